// The product's mark: a speech bubble calling the first of a queue of three,
// in the accent blue of the dark style.
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

const QColor kAccent(0x3d, 0x8b, 0xd9);
const QColor kAccentDeep(0x2a, 0x6f, 0xb5);
const QColor kCalled(0xf0, 0xa0, 0x30);
const QColor kText(0xe6, 0xe6, 0xe6);
const QColor kSubtle(0x9a, 0xa4, 0xb0);

// The mark on a 256 x 256 canvas; the painter's transform scales it.
void drawMark(QPainter &p)
{
    QLinearGradient tile(0, 0, 0, 256);
    tile.setColorAt(0, kAccent.lighter(112));
    tile.setColorAt(1, kAccentDeep);
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(8, 8, 240, 240), 54, 54);

    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(44, 60, 168, 112), 34, 34);
    QPainterPath tail;
    tail.moveTo(78, 160);
    tail.lineTo(70, 206);
    tail.lineTo(118, 166);
    tail.closeSubpath();
    p.setBrush(Qt::white);
    p.drawPath(bubble.united(tail));

    const qreal dotY = 116, radius = 15;
    p.setBrush(kCalled);
    p.drawEllipse(QPointF(88, dotY), radius, radius);
    p.setBrush(kAccentDeep);
    p.drawEllipse(QPointF(128, dotY), radius, radius);
    p.setBrush(kAccent.lighter(130));
    p.drawEllipse(QPointF(168, dotY), radius, radius);
}

QImage canvas(const QSize &size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

QImage icon(int size)
{
    QImage image = canvas(QSize(size, size));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 256.0, size / 256.0);
    drawMark(p);
    return image;
}

QFont font(const QString &family, int pixelSize, QFont::Weight weight)
{
    QFont f(family);
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

// Twice the size of the about box's picture (265 x 81), so that it stays
// sharp when the box stretches it.
QImage companyLogo()
{
    QImage image = canvas(QSize(530, 162));
    QPainter p(&image);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);

    p.save();
    p.translate(14, 14);
    p.scale(134 / 256.0, 134 / 256.0);
    drawMark(p);
    p.restore();

    p.setPen(kText);
    p.setFont(font(QStringLiteral("DejaVu Sans"), 66, QFont::Bold));
    p.drawText(QPointF(170, 92), QStringLiteral("Orvane"));

    p.setPen(Qt::NoPen);
    p.setBrush(kAccent);
    p.drawRoundedRect(QRectF(172, 106, 56, 5), 2.5, 2.5);

    p.setPen(kSubtle);
    p.setFont(font(QStringLiteral("Noto Sans CJK SC"), 26, QFont::Normal));
    p.drawText(QPointF(240, 118), QStringLiteral("排队叫号系统"));
    return image;
}

bool save(const QImage &image, const QString &path)
{
    if (image.save(path, "PNG"))
        return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: make-artwork <runtime-assets-dir> <icons-dir>\n");
        return 2;
    }
    const QDir runtime(QString::fromLocal8Bit(argv[1]));
    const QDir icons(QString::fromLocal8Bit(argv[2]));
    bool ok = save(companyLogo(), runtime.filePath(QStringLiteral("company-logo.png")));
    for (const int size : {48, 128, 256})
        ok = save(icon(size), icons.filePath(QStringLiteral("tellarion-%1.png").arg(size))) && ok;
    return ok ? 0 : 1;
}
