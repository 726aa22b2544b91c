// What the overlay paints, pixel by pixel, from a fixed synthetic screen.
#include "CapturePaint.h"
#include "CaptureTestSupport.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QRawFont>
#include <QScreen>
#include <QTest>
#include <cmath>
#include <memory>

// Makes Rect known to Qt's meta-type system, through which addColumn<Rect>() and QFETCH pass the
// test data.
Q_DECLARE_METATYPE(Rect)

namespace {
const QSize kScreen(800, 600);
constexpr QRgb kRed = 0xFFFF0000;
constexpr QRgb kWhite = 0xFFFFFFFF;

bool isRed(const QImage &image, int x, int y)
{
    return image.pixel(x, y) == kRed;
}

// Holds only for an image whose (0, 0) is the screen's (0, 0) and for an overlay made from
// patternScreen(); the noise screen needs noisePixel() instead.
bool showsScreen(const QImage &image, int x, int y)
{
    return image.pixel(x, y) == patternPixel(x, y);
}

// Every pixel its own colour, never the overlay's red or white: a source
// pixel taken one off shows.
QRgb noisePixel(int x, int y)
{
    // Red stays at 239 or below through the % 240, which keeps the colour apart from kRed and
    // kWhite, both with red 255. Neighbours differ clearly: (1, 0) gives (7, 1, 0) and (2, 0)
    // gives (14, 2, 0).
    return qRgb((x * 7 + y * 3) % 240, (y * 13 + x) % 256, (x * y + x / 3) % 256);
}

QImage noiseScreen(QSize size)
{
    QImage screen(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            screen.setPixel(x, y, noisePixel(x, y));
    return screen;
}

// Each channel may differ by the tolerance on its own; alpha is ignored.
bool near(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
           && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// The test owns the overlay that newOverlay() returns. A plain delete destroys the window as soon
// as the pointer goes out of scope, without waiting for an event loop, so no overlay lives on into
// the next test.
struct OverlayDeleter {
    void operator()(TfrmCapture *overlay) const { delete overlay; }
};
using OverlayPtr = std::unique_ptr<TfrmCapture, OverlayDeleter>;
} // namespace

class TestCapturePaint : public QObject {
    Q_OBJECT
private slots:
    void outlinesAndHandles();
    void repaintAreaIsCoveredByFewRectangles();
    void handlesRegionIsTheUnionOfTheSquares_data();
    void handlesRegionIsTheUnionOfTheSquares();
    void hoveringShowsTheAutomaticMark();
    void magnifierLayout_data();
    void magnifierLayout();
    void magnifiedPictureFollowsThePointer();
    void magnifierAtTheOrigin();
    void magnifiedPictureDoublesEachPixel_data();
    void magnifiedPictureDoublesEachPixel();
    void readoutAsTheToolkitDrawsIt_data();
    void readoutAsTheToolkitDrawsIt();
    void firstDragShowsRubberBandWithoutMagnifier();
    void selectionFrameAndHandles();
    void partialRepaintMatchesFullPaint();

private:
    // Gives an overlay over the pattern screen that is already exposed, so mouse events and window
    // grabs have a real window to work on. The caller owns it.
    OverlayPtr shownOverlay()
    {
        OverlayPtr overlay(newOverlay(patternScreen(kScreen)));
        overlay->show();
        // QVERIFY returns without a value and so cannot be used in a function that returns the
        // overlay; qFatal ends the whole run instead.
        if (!QTest::qWaitForWindowExposed(overlay.get()))
            qFatal("overlay not exposed");
        return overlay;
    }
};

void TestCapturePaint::outlinesAndHandles()
{
    QImage image(40, 40, QImage::Format_RGB32);
    image.fill(Qt::black);
    {
        // The painter lives in its own block so that it has finished before the pixels are read.
        QPainter g(&image);
        drawOutline(g, Outline{10, 20, 5, 3}, QColor::fromRgba(kRed));
        // All corners of this rectangle are the same point, so its handles fall together on one
        // square around (30, 5), columns 28 to 31 and rows 3 to 6.
        DrawPoints(g, RectToPoints(Rect{30, 5, 30, 5}), 4, QColor::fromRgba(kRed));
    }
    // The outline covers width + 1 columns and height + 1 rows.
    for (int x = 10; x <= 15; ++x) {
        QVERIFY(isRed(image, x, 20));
        QVERIFY(isRed(image, x, 23));
    }
    for (int y = 20; y <= 23; ++y) {
        QVERIFY(isRed(image, 10, y));
        QVERIFY(isRed(image, 15, y));
    }
    // The first column to the right, the first row below and the first pixel inside must stay
    // black: the outline is one pixel thick and not filled.
    QVERIFY(!isRed(image, 16, 20));
    QVERIFY(!isRed(image, 10, 24));
    QVERIFY(!isRed(image, 11, 21));
    // A handle covers the 4 x 4 pixels from 2 left of and 2 above its point.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            if (!QRect(10, 20, 6, 4).contains(x, y))
                QCOMPARE(isRed(image, x, y), QRect(28, 3, 4, 4).contains(x, y));
}

void TestCapturePaint::repaintAreaIsCoveredByFewRectangles()
{
    // A frame and its handles before and after a step of the move.
    const Rect before{100, 100, 800, 500};
    // The same frame moved by (3, 2), so old and new lines lie close together but do not coincide.
    const Rect after{103, 102, 803, 502};
    QRegion damage;
    for (const Rect &rt : {before, after}) {
        damage += outlineRegion(Outline{rt.Left, rt.Top, rt.width(), rt.height()});
        damage += handlesRegion(RectToPoints(rt), 4);
    }
    // The cover may be larger than the damage but must not miss a pixel of it, or stale pixels
    // would stay on the window.
    const QRegion cover = coalesced(damage);
    QVERIFY((damage - cover).isEmpty());
    QVERIFY2(cover.rectCount() <= 8, qPrintable(QString::number(cover.rectCount())));
    qint64 covered = 0;
    for (const QRect &r : cover)
        covered += qint64(r.width()) * r.height();
    // One bounding rectangle would also be a single, complete cover, but of about 700 x 400 =
    // 280,000 pixels. This limit demands that the untouched inside of the frame stays out.
    QVERIFY2(covered < 40000, qPrintable(QString::number(covered)));
    // Shows that the damage really was in more pieces, so the merging had something to do.
    QVERIFY(damage.rectCount() > cover.rectCount());
}

void TestCapturePaint::handlesRegionIsTheUnionOfTheSquares_data()
{
    QTest::addColumn<Rect>("rt");
    QTest::addColumn<int>("d");
    QTest::newRow("apart") << Rect{100, 100, 300, 200} << 4;
    // Left and Right as well as Top and Bottom are swapped, so the points arrive in descending
    // order.
    QTest::newRow("inverted") << Rect{300, 200, 100, 100} << 4;
    QTest::newRow("touching sideways") << Rect{100, 100, 108, 200} << 4;
    QTest::newRow("touching up and down") << Rect{100, 100, 300, 108} << 4;
    QTest::newRow("one row apart") << Rect{100, 100, 300, 110} << 4;
    // With d = 4 a handle at x = 100 covers columns 98 to 101 and one at 103 covers 101 to 104;
    // column 101 belongs to both and must be counted once.
    QTest::newRow("overlapping") << Rect{100, 100, 103, 102} << 4;
    QTest::newRow("empty") << Rect{} << 4;
    QTest::newRow("wide handles") << Rect{50, 60, 70, 90} << 10;
}

// Builds the expected region square by square with QRegion's own union and holds handlesRegion()
// against it, first as a region and then by its bounds, differences and pixel count.
void TestCapturePaint::handlesRegionIsTheUnionOfTheSquares()
{
    QFETCH(Rect, rt);
    QFETCH(int, d);
    const HandlePoints pts = RectToPoints(rt);
    QRegion expected;
    for (const QPoint &pt : pts)
        expected += QRect(pt.x() - d / 2, pt.y() - d / 2, d, d);
    const QRegion region = handlesRegion(pts, d);
    QCOMPARE(region, expected);
    // The same pixels, and the region's own rectangles are disjoint.
    QCOMPARE(region.boundingRect(), expected.boundingRect());
    QVERIFY((region - expected).isEmpty() && (expected - region).isEmpty());
    // QRegion's union keeps its rectangles disjoint, so the expected sum is the true number of
    // pixels. If the rectangles of handlesRegion() overlapped, shared pixels would be added twice
    // and its sum would be larger.
    qint64 pixels = 0;
    for (const QRect &r : region)
        pixels += qint64(r.width()) * r.height();
    qint64 expectedPixels = 0;
    for (const QRect &r : expected)
        expectedPixels += qint64(r.width()) * r.height();
    QCOMPARE(pixels, expectedPixels);
}

void TestCapturePaint::hoveringShowsTheAutomaticMark()
{
    OverlayPtr overlay = shownOverlay();
    MouseDriver(overlay.get()).move(QPoint(400, 300));
    const QImage shown = renderOverlay(*overlay);
    // The empty selection's 3-pixel frame from (0, 0) to (-1, -1).
    for (const QPoint pt : {QPoint(0, 0), QPoint(1, 0), QPoint(0, 1), QPoint(1, 1)})
        QVERIFY2(isRed(shown, pt.x(), pt.y()), qPrintable(QStringLiteral("%1,%2").arg(pt.x()).arg(pt.y())));
    // A 3-pixel line centred on 0 covers -1 to 1, so only columns and rows 0 and 1 of the mark are
    // on the screen, and 2 is the first one left alone.
    QVERIFY(showsScreen(shown, 2, 2));
    QVERIFY(showsScreen(shown, 2, 0));
    // The mark is only painted: hovering leaves the selection at its initial value.
    QCOMPARE(overlay->selection().rt, Rect{});
    QCOMPARE(overlay->selectionImage().size(), QSize(1, 1));
}

void TestCapturePaint::magnifierLayout_data()
{
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<QPoint>("picture");
    QTest::newRow("middle") << QPoint(400, 300) << QPoint(402, 302);
    // 672 + 128 = 800 still fits the screen's width, and one pixel further the picture jumps to
    // 673 - 121 = 552. In the same way 467 + 133 = 600 fits the height, and 468 puts the picture
    // at 468 - 126 = 342.
    QTest::newRow("width - 128") << QPoint(800 - 128, 300) << QPoint(674, 302);
    QTest::newRow("width - 127") << QPoint(800 - 127, 300) << QPoint(673 - 121, 302);
    QTest::newRow("height - 133") << QPoint(400, 600 - 133) << QPoint(402, 469);
    QTest::newRow("height - 132") << QPoint(400, 600 - 132) << QPoint(402, 468 - 126);
}

// Checks the parts from the outside in, each by its corners or end points and by the pixels just
// beyond them. The picture's expected corner comes from the data row, not from the magnifier, so a
// wrong place shows as well.
void TestCapturePaint::magnifierLayout()
{
    QFETCH(QPoint, pointer);
    QFETCH(QPoint, picture);
    OverlayPtr overlay = shownOverlay();
    MouseDriver(overlay.get()).move(pointer);
    const QImage shown = renderOverlay(*overlay);
    const int x = picture.x();
    const int y = picture.y();
    // Red panel of 123 x 128 from one pixel up and left of the picture.
    QVERIFY(isRed(shown, x - 1, y - 1));
    QVERIFY(isRed(shown, x + 121, y - 1));
    QVERIFY(isRed(shown, x - 1, y + 126));
    QVERIFY(isRed(shown, x + 121, y + 126));
    // The panel spans x - 1 to x + 121 and y - 1 to y + 126, which is 123 x 128 pixels; these two
    // points are the first ones diagonally outside it.
    QVERIFY(showsScreen(shown, x - 2, y - 2));
    QVERIFY(showsScreen(shown, x + 122, y + 127));
    // White outline of the 120 x 90 picture, 121 x 91 pixels.
    for (const QPoint pt : {QPoint(x, y), QPoint(x + 120, y), QPoint(x, y + 90), QPoint(x + 120, y + 90),
                            QPoint(x + 60, y), QPoint(x, y + 45)})
        QCOMPARE(shown.pixel(pt), kWhite);
    // Red cross-hair, end points included.
    for (const QPoint pt : {QPoint(x + 10, y + 45), QPoint(x + 110, y + 45), QPoint(x + 60, y + 10),
                            QPoint(x + 60, y + 80), QPoint(x + 60, y + 45)})
        QVERIFY(isRed(shown, pt.x(), pt.y()));
    // One step beyond each end of the cross-hair the picture must show. This works because the
    // source of every pointer in the table lies inside the screen; beyond it the red panel would
    // show here.
    QVERIFY(!isRed(shown, x + 9, y + 45));
    QVERIFY(!isRed(shown, x + 111, y + 45));
    QVERIFY(!isRed(shown, x + 60, y + 9));
    QVERIFY(!isRed(shown, x + 60, y + 81));
    // The two white text lines below the picture.
    int white = 0;
    // The rows start below the white outline at y + 90 and stay inside the panel, so white found
    // here comes from the text.
    for (int ty = y + 94; ty < y + 126; ++ty)
        for (int tx = x + 3; tx < x + 120; ++tx)
            white += shown.pixel(tx, ty) == kWhite;
    // This only proves that there is text; its exact pixels are compared in
    // readoutAsTheToolkitDrawsIt().
    QVERIFY2(white > 40, qPrintable(QString::number(white)));
}

void TestCapturePaint::magnifiedPictureFollowsThePointer()
{
    // Blocks of 16 pixels enlarged twice: the picture shows 32-pixel blocks
    // whose colours are those around the pointer.
    OverlayPtr overlay = shownOverlay();
    const QPoint p(407, 311);
    MouseDriver(overlay.get()).move(p);
    const QImage shown = renderOverlay(*overlay);
    // The pointer is far from the right and bottom edges, so the picture has not jumped and lies
    // at pointer + (2, 2).
    const QPoint picture(p.x() + 2, p.y() + 2);
    // The picture's point (t) shows the screen at source + t / 2.
    for (const QPoint t : {QPoint(30, 20), QPoint(90, 70), QPoint(64, 50)}) {
        // For t = (30, 20) the source is (407 - 29 + 15, 311 - 21.5 + 10) = (393, 299.5), which is
        // screen pixel (393, 299). The three points keep clear of the cross-hair at 60 and 45,
        // whose red would hide the picture.
        const QPointF source(p.x() - 29 + t.x() / 2.0, p.y() - 21.5 + t.y() / 2.0);
        const QRgb expected = patternPixel(int(source.x()), int(source.y()));
        const QRgb actual = shown.pixel(picture + t);
        QVERIFY2(near(actual, expected, 40), qPrintable(QStringLiteral("%1,%2: %3 vs %4")
                                                            .arg(t.x()).arg(t.y())
                                                            .arg(actual, 0, 16).arg(expected, 0, 16)));
    }
    QCOMPARE(overlay->magnifier().p1(), p);
}

void TestCapturePaint::magnifierAtTheOrigin()
{
    OverlayPtr overlay = shownOverlay();
    MouseDriver(overlay.get()).move(QPoint(0, 0));
    const QImage shown = renderOverlay(*overlay);
    // The source keeps its full size and runs into negative coordinates; it is not pushed back
    // onto the screen.
    QCOMPARE(overlay->magnifier().sourceRect(), QRectF(-29, -21.5, 60, 45));
    // The panel stays at the bottom right; where the source lies beyond the
    // screen, the panel shows through.
    QVERIFY(isRed(shown, 1, 1));
    QCOMPARE(shown.pixel(2, 2), kWhite);
    QVERIFY(isRed(shown, 7, 7));
    // The picture's point (100, 80) has the source (-29 + 50, -21.5 + 40) = (21, 18.5), which is
    // on the screen again, so the pattern is expected there and not the panel.
    QVERIFY(near(shown.pixel(2 + 100, 2 + 80), patternPixel(-29 + 50, int(-21.5 + 40)), 40));
}

void TestCapturePaint::magnifiedPictureDoublesEachPixel_data()
{
    QTest::addColumn<QPoint>("pointer");
    QTest::newRow("middle") << QPoint(407, 311);
    QTest::newRow("origin") << QPoint(0, 0);
    // The source starts at y = 10 - 21.5 = -11.5, so only the upper part of the picture lies
    // beyond the screen.
    QTest::newRow("top edge") << QPoint(300, 10);
    // The picture goes to (790 - 121, 590 - 126) = (669, 464), while the source reaches x = 821
    // and y = 613.5, past the right and the bottom edge.
    QTest::newRow("jumped left and up") << QPoint(790, 590);
    QTest::newRow("bottom-right pixel") << QPoint(799, 599);
}

// Each picture pixel shows the screen pixel its centre falls on in the
// source rectangle (pointer - (29, 21.5), 60 x 45, enlarged twice); where
// that lies beyond the screen the red panel shows. Outline and cross-hair
// lie on top.
void TestCapturePaint::magnifiedPictureDoublesEachPixel()
{
    QFETCH(QPoint, pointer);
    // Noise instead of the pattern: in blocks of one colour, a source pixel taken one off would
    // mostly look the same.
    OverlayPtr overlay(newOverlay(noiseScreen(kScreen)));
    overlay->show();
    QVERIFY(QTest::qWaitForWindowExposed(overlay.get()));
    MouseDriver(overlay.get()).move(pointer);
    const QImage shown = renderOverlay(*overlay);
    // The place is taken from the magnifier itself, as magnifierLayout() already checks it; here
    // only the content matters.
    const QPoint picture = overlay->magnifier().pictureRect(kScreen).topLeft().toPoint();
    // Both loops include their upper limit, because the white outline covers 121 x 91 pixels, one
    // more each way than the picture.
    for (int ty = 0; ty <= 90; ++ty) {
        for (int tx = 0; tx <= 120; ++tx) {
            // floor is needed for negative values. With the pointer at x = 0, tx = 57 gives -29 +
            // 28.75 = -0.25, which is column -1 and beyond the screen; a plain cast to int would
            // make it column 0.
            const int sx = int(std::floor(pointer.x() - 29 + (tx + 0.5) / 2));
            // The half pixel in 21.5 shifts the pairs of rows: for y = 311, ty = 0 gives 289.75
            // and row 289, while ty = 1 and 2 give 290.25 and 290.75, both row 290.
            const int sy = int(std::floor(pointer.y() - 21.5 + (ty + 0.5) / 2));
            QRgb expected = QRect(QPoint(), kScreen).contains(sx, sy) ? noisePixel(sx, sy) : kRed;
            // The outline and the cross-hair replace whatever the source gives, also where the
            // panel shows through.
            if (tx == 0 || ty == 0 || tx == 120 || ty == 90)
                expected = kWhite;
            else if ((ty == 45 && tx >= 10 && tx <= 110) || (tx == 60 && ty >= 10 && ty <= 80))
                expected = kRed;
            const QPoint at = picture + QPoint(tx, ty);
            if (shown.pixel(at) != expected)
                QFAIL(qPrintable(QStringLiteral("picture %1,%2 (source %3,%4): %5, expected %6")
                                     .arg(tx).arg(ty).arg(sx).arg(sy)
                                     .arg(shown.pixel(at), 0, 16).arg(expected, 0, 16)));
        }
    }
}

void TestCapturePaint::readoutAsTheToolkitDrawsIt_data()
{
    QTest::addColumn<QPoint>("pointer");
    QTest::newRow("middle") << QPoint(400, 300);
    QTest::newRow("hex letters, right edge") << QPoint(763, 214);
    // Here 590 + 133 exceeds the height of 600, so the picture and its text move up to y = 590 -
    // 126 = 464.
    QTest::newRow("jumped above") << QPoint(123, 590);
}

// The readout's glyphs as the toolkit paints them, one glyph run per line
// placed by the glyphs' advances on whole pixels, white over the red panel
// and over the screen where the second line reaches below the panel.
void TestCapturePaint::readoutAsTheToolkitDrawsIt()
{
    QFETCH(QPoint, pointer);
    OverlayPtr overlay = shownOverlay();
    MouseDriver(overlay.get()).move(pointer);
    const QImage shown = renderOverlay(*overlay);
    const Magnifier &m = overlay->magnifier();
    const QPoint picture = m.pictureRect(kScreen).topLeft().toPoint();

    // Only the panel and the text are drawn into the expected image, not the magnified picture,
    // its outline or the cross-hair. The comparison is therefore limited to the area below the
    // outline.
    QImage expected = patternScreen(kScreen);
    {
        QPainter g(&expected);
        g.fillRect(QRect(picture - QPoint(1, 1), QSize(123, 128)), QColor::fromRgba(kRed));
        const QRawFont raw = QRawFont::fromFont(captureFont());
        const QFontMetricsF metrics(captureFont());
        g.setPen(QColor::fromRgba(kWhite));
        const QStringList lines = m.readoutText().split(QLatin1Char('\n'));
        for (int line = 0; line < lines.size(); ++line) {
            const QList<quint32> glyphs = raw.glyphIndexesForString(lines[line]);
            const QList<QPointF> advances = raw.advancesForGlyphIndexes(glyphs);
            QList<QPointF> positions;
            // Glyph positions are baselines, so the first line starts one ascent below the text's
            // top, and each further line one line spacing lower.
            QPointF pen(0, metrics.ascent() + line * metrics.lineSpacing());
            for (const QPointF &advance : advances) {
                // Only the placed position is rounded; the pen keeps its fraction. With advances
                // of 6.4 the glyphs stand at 0, 6 and 13, whereas adding up rounded advances would
                // put the third at 12.
                positions << QPointF(std::round(pen.x()), std::round(pen.y()));
                pen.rx() += advance.x();
            }
            QGlyphRun run;
            run.setRawFont(raw);
            run.setGlyphIndexes(glyphs);
            run.setPositions(positions);
            g.drawGlyphRun(QPointF(picture + QPoint(3, 96)), run);
        }
    }
    // Below the picture's outline; the text never reaches above it.
    const QRect text = QRect(picture.x() - 2, picture.y() + 91, 160, 50) & QRect(QPoint(), kScreen);
    int white = 0;
    // The compared area is wider than the panel and reaches below it, so text that runs over the
    // panel's edge is compared too. It is clipped to the screen, as pixel() needs valid
    // coordinates.
    for (int y = text.top(); y <= text.bottom(); ++y) {
        for (int x = text.left(); x <= text.right(); ++x) {
            const QRgb a = shown.pixel(x, y);
            const QRgb b = expected.pixel(x, y);
            white += a == kWhite;
            if (a != b)
                QFAIL(qPrintable(QStringLiteral("%1,%2: %3, expected %4").arg(x).arg(y).arg(a, 0, 16).arg(b, 0, 16)));
        }
    }
    // Without this, a font that yields no visible glyphs would leave both images equally empty and
    // the comparison would still pass.
    QVERIFY2(white > 40, qPrintable(QString::number(white)));
    // The repainted region holds every pixel the readout changed.
    const QRegion painted = m.paintedRegion(kScreen);
    // The plain screen tells which pixels the magnifier changed. Each of them must lie in
    // paintedRegion(), or a partial repaint would leave bits of old text behind when the pointer
    // moves on.
    const QImage screen = patternScreen(kScreen);
    for (int y = text.top(); y <= text.bottom(); ++y)
        for (int x = text.left(); x <= text.right(); ++x)
            if (shown.pixel(x, y) != screen.pixel(x, y))
                QVERIFY2(painted.contains(QPoint(x, y)), qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
}

void TestCapturePaint::firstDragShowsRubberBandWithoutMagnifier()
{
    OverlayPtr overlay = shownOverlay();
    MouseDriver mouse(overlay.get());
    mouse.move(QPoint(100, 100));
    mouse.press(QPoint(100, 100));
    mouse.move(QPoint(200, 150));
    mouse.move(QPoint(300, 200));
    const QImage shown = renderOverlay(*overlay);
    // The second corner is the pointer's last position itself, so the frame runs through (300,
    // 200).
    QCOMPARE(overlay->selection().rt, (Rect{100, 100, 300, 200}));
    QVERIFY(isRed(shown, 100, 100));
    QVERIFY(isRed(shown, 300, 200));
    QVERIFY(isRed(shown, 200, 200));
    QVERIFY(showsScreen(shown, 200, 150));
    // No magnifier while a button is held.
    QVERIFY(showsScreen(shown, 305, 205));
    // For the pointer (300, 200) the magnifier's picture would start at (302, 202), and both
    // points checked here would lie inside it.
    QVERIFY(showsScreen(shown, 360, 250));
}

void TestCapturePaint::selectionFrameAndHandles()
{
    OverlayPtr overlay = shownOverlay();
    MouseDriver mouse(overlay.get());
    mouse.drag(QPoint(100, 100), QPoint(301, 201));
    // The pointer moves on with no button held, where the magnifier showed while hovering. The
    // full comparison below proves that it stays away once there is a selection.
    mouse.move(QPoint(400, 300));
    const QImage shown = renderOverlay(*overlay);
    const Rect rt{100, 100, 301, 201};
    QCOMPARE(overlay->selection().rt, rt);
    // Every pixel of the screen is checked, so anything painted besides the frame and its handles
    // fails as well.
    for (int y = 0; y < kScreen.height(); ++y) {
        for (int x = 0; x < kScreen.width(); ++x) {
            const bool onFrame = ((x == 100 || x == 301) && y >= 100 && y <= 201)
                                 || ((y == 100 || y == 201) && x >= 100 && x <= 301);
            const bool onHandle = handlesRegion(RectToPoints(rt), 4).contains(QPoint(x, y));
            if (onFrame || onHandle)
                QVERIFY2(isRed(shown, x, y), qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
            else
                QVERIFY2(showsScreen(shown, x, y), qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
        }
    }
    // The image is 200 x 100 from (100, 100), one less each way than the differences 301 - 100 and
    // 201 - 100 of the selection's edges. It holds the plain screen without the red frame.
    QCOMPARE(overlay->selectionImage(), patternScreen(kScreen).copy(100, 100, 200, 100));
}

// Takes one overlay through hovering, selecting, moving, resizing, drawing and undoing. After the
// steps it compares the window, built up from partial repaints, with a fresh full paint; a region
// missing from a repaint shows as a difference. Each stage starts from the selection the previous
// one left, so the order matters.
void TestCapturePaint::partialRepaintMatchesFullPaint()
{
    OverlayPtr overlay = shownOverlay();
    MouseDriver mouse(overlay.get());
    const auto compareShown = [&](const char *step) {
        // Repaints are only queued by the mouse steps; they must be carried out before the window
        // is grabbed.
        QCoreApplication::processEvents();
        // The grab may come in another pixel format; RGB32 gives both images the same alpha, so
        // whole pixel values can be compared.
        QImage shown = overlay->screen()->grabWindow(overlay->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage full = renderOverlay(*overlay);
        // The loops below use the coordinates of the full paint for both images, so their sizes
        // must agree first.
        QVERIFY2(shown.size() == full.size(), step);
        // The toolbar is a child control: the overlay's own painting is compared.
        QRegion children;
        // Only visible children are left out, so the places of hidden ones are still compared. The
        // cast gives both entries of the list the same type.
        for (QWidget *child : {overlay->Panel1, static_cast<QWidget *>(overlay->Edit1)})
            if (child->isVisible())
                children += child->geometry();
        for (int y = 0; y < full.height(); ++y)
            for (int x = 0; x < full.width(); ++x)
                if (shown.pixel(x, y) != full.pixel(x, y) && !children.contains(QPoint(x, y)))
                    QFAIL(qPrintable(QStringLiteral("%1: differs at %2,%3").arg(step).arg(x).arg(y)));
    };
    // A small step makes the old and new magnifier overlap, and a long one separates them. At
    // (700, 500) it also jumps left and up, since 828 and 633 exceed 800 and 600.
    for (const QPoint pt : {QPoint(50, 50), QPoint(52, 53), QPoint(700, 500), QPoint(300, 300)}) {
        mouse.move(pt);
        compareShown("hovering");
    }
    mouse.press(QPoint(300, 300));
    // The first step still shows the automatic selection's image of the
    // previous paint.
    mouse.move(QPoint(350, 320));
    // The second point lies back towards the start: the selection shrinks, and the frame's old
    // right and bottom edges must be cleared.
    for (const QPoint pt : {QPoint(420, 380), QPoint(410, 370)}) {
        mouse.move(pt);
        compareShown("first drag");
    }
    mouse.release(QPoint(410, 370));
    mouse.move(QPoint(360, 340));
    compareShown("selected");
    // The press lies inside the selection (300, 300) to (410, 370) and away from its handles, so
    // the drag moves it instead of starting a new one.
    mouse.press(QPoint(360, 340));
    for (const QPoint pt : {QPoint(380, 350), QPoint(500, 420), QPoint(480, 400)}) {
        mouse.move(pt);
        compareShown("moving the selection");
    }
    mouse.release(QPoint(480, 400));
    // The pointer went from (360, 340) to (480, 400), a shift of (120, 60): 300 + 120 = 420, 300 +
    // 60 = 360, 410 + 120 = 530 and 370 + 60 = 430. The detour over (500, 420) leaves no trace.
    QCOMPARE(overlay->selection().rt, (Rect{420, 360, 530, 430}));
    mouse.press(QPoint(530, 430)); // the bottom-right handle
    for (const QPoint pt : {QPoint(560, 470), QPoint(600, 480)}) {
        mouse.move(pt);
        compareShown("resizing");
    }
    mouse.release(QPoint(600, 480));
    // While a tool draws, the overlay shows the selection image of the
    // previous paint; once the drawing is done both agree again.
    overlay->Button3->click();
    // The press and all following points lie inside the selection, which starts at (420, 360). No
    // comparison is made until the button is up.
    mouse.press(QPoint(450, 400));
    mouse.move(QPoint(470, 420));
    mouse.move(QPoint(520, 450));
    mouse.release(QPoint(520, 450));
    mouse.move(QPoint(480, 430));
    compareShown("drawn");
    // The repaint must also cover the area of the removed item, or the window would keep red
    // pixels that the full paint no longer has.
    overlay->Button6->click();
    compareShown("undone");
}

// The overlay is a real widget window, so the full application object is needed here and not the
// one without a GUI.
QTEST_MAIN(TestCapturePaint)
#include "tst_capture_paint.moc"
