// Draws the login window's pictures into assets/runtime/: the background,
// the logo and the two button pictures. Run by hand after a design change:
//
//   g++ -std=c++20 -fPIC draw_login_assets.cpp -o /tmp/draw_login_assets \
//       $(pkg-config --cflags --libs Qt6Gui)
//   QT_QPA_PLATFORM=offscreen /tmp/draw_login_assets assets/runtime
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

const QColor kHeaderTop(0x1b, 0x20, 0x27), kHeaderBottom(0x26, 0x2d, 0x36);
const QColor kBodyTop(0xdf, 0xe4, 0xea), kBodyBottom(0xc6, 0xcd, 0xd6);
const QColor kAccent(0x3d, 0x8b, 0xd9), kSilver(0xc8, 0xcd, 0xd3), kSlate(0x8d, 0x97, 0xa4);
// The body gets the rows below the header: 234 - 58 = 176.
constexpr int kWidth = 459, kHeight = 234, kHeaderHeight = 58;

// A new QImage holds uninitialised pixels, so the fill is what keeps stray data from showing
// around the badge and the button marks.
QImage canvas(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Three figures waiting before a counter: the product's subject, quietly.
void drawQueueMotif(QPainter &p, QPointF origin, qreal scale, const QColor &color)
{
    // The translation, scale, pen and brush set below end at restore(), so callers can go on
    // drawing in image coordinates.
    p.save();
    p.translate(origin);
    p.scale(scale, scale);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    for (int i = 0; i < 3; ++i) {
        // Bodies are 30, 25 and 20 high and start at x 0, 22 and 44, all standing on y = 40. Each
        // head, radius 6, has its centre 7 above the body, which leaves a gap of 1. With the
        // counter the motif spans x 0 to 78 and y -3 to 40 before scaling.
        const qreal x = i * 22.0, h = 30.0 - i * 5.0;
        p.drawEllipse(QPointF(x + 7, 40 - h - 7), 6, 6);
        p.drawRoundedRect(QRectF(x, 40 - h, 14, h), 5, 5);
    }
    p.drawRoundedRect(QRectF(70, 8, 8, 32), 3, 3); // the counter
    p.restore();
}

QImage background()
{
    QImage image = canvas(kWidth, kHeight);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient header(0, 0, 0, kHeaderHeight);
    header.setColorAt(0, kHeaderTop);
    header.setColorAt(1, kHeaderBottom);
    p.fillRect(0, 0, kWidth, kHeaderHeight, header);

    // Gradient points are image coordinates, not relative to the filled rectangle, so this one has
    // to start at the header's lower edge.
    QLinearGradient body(0, kHeaderHeight, 0, kHeight);
    body.setColorAt(0, kBodyTop);
    body.setColorAt(1, kBodyBottom);
    p.fillRect(0, kHeaderHeight, kWidth, kHeight - kHeaderHeight, body);

    // Covers the header's last two rows, 56 and 57, so it must come after the header fill.
    p.fillRect(0, kHeaderHeight - 2, kWidth, 2, kAccent);
    drawQueueMotif(p, QPointF(28, 110), 1.2, QColor(kSlate.red(), kSlate.green(), kSlate.blue(), 90));

    p.setPen(QPen(QColor(0x12, 0x15, 0x19), 1));
    p.setBrush(Qt::NoBrush);
    // A one pixel pen centred on half coordinates fills exactly the outermost pixels: 0.5 + 458 =
    // 458.5 lies in column 458. Whole coordinates would smear the line over two columns under
    // antialiasing.
    p.drawRect(QRectF(0.5, 0.5, kWidth - 1, kHeight - 1));
    return image;
}

QImage logo()
{
    QImage image = canvas(73, 53);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Centred in the 73 x 53 canvas: 16.5 + 40 + 16.5 = 73 and 6.5 + 40 + 6.5 = 53.
    const QRectF badge(16.5, 6.5, 40, 40);
    QLinearGradient fill(badge.topLeft(), badge.bottomRight());
    fill.setColorAt(0, kAccent.lighter(115));
    fill.setColorAt(1, kAccent.darker(140));
    p.setPen(QPen(kSilver, 1.5));
    p.setBrush(fill);
    p.drawRoundedRect(badge, 9, 9);
    // At 0.38 the motif is about 29.6 wide and runs from x 21 to 50.6, inside the badge's 16.5 to
    // 56.5.
    drawQueueMotif(p, QPointF(21, 14), 0.38, QColor(0xf2, 0xf4, 0xf6));
    return image;
}

QImage buttonPicture(bool ok)
{
    QImage image = canvas(16, 16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath mark;
    if (ok) {
        mark.moveTo(3, 8.5);
        mark.lineTo(6.5, 12);
        mark.lineTo(13, 4);
    } else {
        // The second moveTo starts a separate stroke, so the cross's arms aren't joined by a line.
        mark.moveTo(4, 4);
        mark.lineTo(12, 12);
        mark.moveTo(12, 4);
        mark.lineTo(4, 12);
    }
    // No brush is set, so the open tick is only stroked, not filled as a triangle. The round caps
    // reach 1.1 past the end points, still within the 16 pixels.
    p.setPen(QPen(ok ? QColor(0x4c, 0xaf, 0x7d) : QColor(0xc8, 0x5a, 0x5a), 2.2, Qt::SolidLine,
                  Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(mark);
    return image;
}

} // namespace

int main(int argc, char *argv[])
{
    // Qt removes the options it knows, such as -platform, from argc and argv here, so the count
    // below sees only what is left.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <assets/runtime directory>\n", argv[0]);
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]) + QLatin1Char('/');
    // The && chain stops at the first failed save: later pictures are not drawn, and those already
    // written stay. The .png suffix selects the format.
    const bool saved = background().save(dir + QStringLiteral("login-background.png"))
        && logo().save(dir + QStringLiteral("logo.png"))
        && buttonPicture(true).save(dir + QStringLiteral("button-ok.png"))
        && buttonPicture(false).save(dir + QStringLiteral("button-cancel.png"));
    if (!saved)
        std::fprintf(stderr, "could not write the pictures into %s\n", argv[1]);
    return saved ? 0 : 1;
}
