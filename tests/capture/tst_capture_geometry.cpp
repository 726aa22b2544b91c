// Selection geometry and the toolbar's place, without a window.
#include "CaptureGeometry.h"

#include <QImage>
#include <QTest>

// QTest::addColumn and QFETCH pass values through Qt's meta-type system, which has to know these
// types. The declarations stand outside any namespace and ahead of their first use, as the macro
// requires.
Q_DECLARE_METATYPE(Rect)
Q_DECLARE_METATYPE(Outline)
Q_DECLARE_METATYPE(std::optional<Outline>)
Q_DECLARE_METATYPE(std::optional<Rect>)

namespace {
// Sets the handle points together with the rectangle, because hit testing reads both and they must
// agree. The other members keep their defaults, and tests that need them set them afterwards.
Selection selectionOf(Rect rt)
{
    Selection s;
    s.rt = rt;
    s.pts = RectToPoints(rt);
    return s;
}
} // namespace

// Checks the geometry functions on plain values, mostly through tables of input and expected
// output. A Selection carries the state between them: the rectangle, the handle points derived
// from it, the flag of the part that was hit and the last pointer position. Functions that change
// the rectangle must leave the handle points in step with it, which several tests check by
// computing them afresh.
class TestCaptureGeometry : public QObject {
    Q_OBJECT
private slots:
    void handlePositions_data();
    void handlePositions();
    void hitFlags_data();
    void hitFlags();
    void lineCursor_data();
    void lineCursor();
    void cursors();
    void changeRect_data();
    void changeRect();
    void keyStep_data();
    void keyStep();
    void normaliseOnRelease_data();
    void normaliseOnRelease();
    void firstDrag_data();
    void firstDrag();
    void frameAndSelectionImage_data();
    void frameAndSelectionImage();
    void copyIsPlainPixelCopy();
    void toolBarPos_data();
    void toolBarPos();
};

// The order of the points is part of the contract, since a point's index is also its hit flag:
// from the top-left corner down the left side, along the bottom, up the right side and back along
// the top to the middle.
void TestCaptureGeometry::handlePositions_data()
{
    QTest::addColumn<Rect>("rt");
    QTest::addColumn<QList<QPoint>>("expected");
    QTest::newRow("normal") << Rect{10, 20, 110, 70}
                            << QList<QPoint>{{10, 20}, {10, 45}, {10, 70}, {60, 70},
                                             {110, 70}, {110, 45}, {110, 20}, {60, 20}};
    // Midpoints are integer halves: 5 / 2 gives 2 and 3 / 2 gives 1.
    QTest::newRow("odd size truncates") << Rect{0, 0, 5, 3}
                                        << QList<QPoint>{{0, 0}, {0, 1}, {0, 3}, {2, 3},
                                                         {5, 3}, {5, 1}, {5, 0}, {2, 0}};
    // C++ division drops the fraction toward zero, so -5 / 2 is -2 and -3 / 2 is -1. Rounding down
    // would give -3 and -2 and shift the middle handles of a rectangle still being dragged.
    QTest::newRow("inverted truncates toward zero") << Rect{0, 0, -5, -3}
                                                    << QList<QPoint>{{0, 0}, {0, -1}, {0, -3}, {-2, -3},
                                                                     {-5, -3}, {-5, -1}, {-5, 0}, {-2, 0}};
    QTest::newRow("empty at origin") << Rect{} << QList<QPoint>(8, QPoint(0, 0));
}

void TestCaptureGeometry::handlePositions()
{
    QFETCH(Rect, rt);
    QFETCH(QList<QPoint>, expected);
    const HandlePoints pts = RectToPoints(rt);
    // Copied into a QList because that is the type of the expected column.
    QCOMPARE(QList<QPoint>(pts.begin(), pts.end()), expected);
}

// A handle is hit from 2 pixels before its point to 1 pixel after it in both directions, a square
// of 4 x 4. Edges are one pixel thick, and what is neither handle nor edge is inside or outside.
void TestCaptureGeometry::hitFlags_data()
{
    QTest::addColumn<Rect>("rt");
    QTest::addColumn<QPoint>("pt");
    QTest::addColumn<int>("flag");
    const Rect r{100, 100, 200, 180};
    QTest::newRow("top-left corner point") << r << QPoint(100, 100) << 0;
    QTest::newRow("top-left square, outer corner") << r << QPoint(98, 98) << 0;
    QTest::newRow("top-left square, inner corner") << r << QPoint(101, 101) << 0;
    // 97 is 3 pixels left of the corner at 100, one more than the square reaches; 98 in the rows
    // above is still a hit.
    QTest::newRow("just outside the square") << r << QPoint(97, 100) << kFlagOutside;
    QTest::newRow("left-middle handle") << r << QPoint(99, 140) << 1;
    QTest::newRow("left edge between handles") << r << QPoint(100, 120) << 1;
    QTest::newRow("bottom-left handle") << r << QPoint(100, 181) << 2;
    // Row 180 is the bottom coordinate itself and no longer belongs to the rectangle's area, yet
    // it has to be grabbable as the bottom edge.
    QTest::newRow("bottom edge, outside the rectangle") << r << QPoint(130, 180) << 3;
    QTest::newRow("bottom-right corner point") << r << QPoint(200, 180) << 4;
    QTest::newRow("right edge") << r << QPoint(200, 120) << 5;
    QTest::newRow("top-right handle") << r << QPoint(201, 99) << 6;
    QTest::newRow("top edge") << r << QPoint(130, 100) << 7;
    // One pixel right of the left edge and below the left-middle handle, whose square ends at row
    // 141, so neither claims it.
    QTest::newRow("inside") << r << QPoint(101, 150) << kFlagInside;
    // The bottom-right square begins at (198, 178), so (197, 177) is the last diagonal point that
    // still moves the selection.
    QTest::newRow("inside, near the bottom-right handle") << r << QPoint(197, 177) << kFlagInside;
    QTest::newRow("outside") << r << QPoint(300, 300) << kFlagOutside;
    // Handle squares of a tiny selection overlap: the lowest index wins.
    const Rect tiny{10, 10, 12, 12};
    QTest::newRow("tiny: centre is the top-left handle") << tiny << QPoint(11, 11) << 0;
    // The bottom-middle point (11, 12) has a square reaching to column 12, so it covers the corner
    // as well and comes first with index 3 against 4.
    QTest::newRow("tiny: bottom-right corner is bottom-middle") << tiny << QPoint(12, 12) << 3;
    QTest::newRow("tiny: below left is bottom-left") << tiny << QPoint(9, 13) << 2;
    // Lets an empty selection be enlarged: a press near the origin takes hold of the top-left
    // handle, although the rectangle has no area.
    QTest::newRow("empty selection at origin") << Rect{} << QPoint(1, 1) << 0;
    // A flat selection: the left-middle handle's square reaches the bottom
    // edge, and the edge wins over the handle.
    QTest::newRow("flat: left-middle handle on the bottom edge") << Rect{10, 10, 100, 12} << QPoint(11, 12) << 3;
}

void TestCaptureGeometry::hitFlags()
{
    QFETCH(Rect, rt);
    QFETCH(QPoint, pt);
    QFETCH(int, flag);
    QCOMPARE(GetFlag(selectionOf(rt), pt), flag);
}

// An edge includes its first point and excludes its last. When two edges share a point, the one
// tested later replaces the earlier result.
void TestCaptureGeometry::lineCursor_data()
{
    QTest::addColumn<QPoint>("pt");
    QTest::addColumn<int>("flag");
    // Edges of (100, 100, 200, 180), tested left, bottom, right, top.
    QTest::newRow("left") << QPoint(100, 179) << 1;
    QTest::newRow("bottom") << QPoint(199, 180) << 3;
    QTest::newRow("right") << QPoint(200, 100) << 5;
    QTest::newRow("top") << QPoint(199, 100) << 7;
    // Both the left and the top edge contain this point. Top is tested last, so 1 is overwritten
    // by 7.
    QTest::newRow("top-left: top wins over left") << QPoint(100, 100) << 7;
    // The left edge covers rows 100 to 179. At row 180 just the bottom edge matches, which gives
    // 3.
    QTest::newRow("left edge ends above the bottom") << QPoint(100, 180) << 3;
    // The last argument is handed back unchanged when no edge matches. 42 is none of the edge
    // flags 1, 3, 5 and 7, so it cannot be mistaken for a hit.
    QTest::newRow("no edge keeps j") << QPoint(150, 150) << 42;
    // The right edge stops before row 180 and the bottom edge before column 200, which leaves this
    // corner to neither.
    QTest::newRow("bottom-right corner point is on no edge") << QPoint(200, 180) << 42;
}

void TestCaptureGeometry::lineCursor()
{
    QFETCH(QPoint, pt);
    QFETCH(int, flag);
    QCOMPARE(LineCursor(Rect{100, 100, 200, 180}, pt, 42), flag);
}

// Opposite handles lie 4 flags apart and share a cursor, because both resize along the same axis
// or diagonal.
void TestCaptureGeometry::cursors()
{
    QCOMPARE(cursorForFlag(0), Qt::SizeFDiagCursor);
    QCOMPARE(cursorForFlag(4), Qt::SizeFDiagCursor);
    QCOMPARE(cursorForFlag(2), Qt::SizeBDiagCursor);
    QCOMPARE(cursorForFlag(6), Qt::SizeBDiagCursor);
    QCOMPARE(cursorForFlag(1), Qt::SizeHorCursor);
    QCOMPARE(cursorForFlag(5), Qt::SizeHorCursor);
    QCOMPARE(cursorForFlag(3), Qt::SizeVerCursor);
    QCOMPARE(cursorForFlag(7), Qt::SizeVerCursor);
    QCOMPARE(cursorForFlag(kFlagInside), Qt::SizeAllCursor);
    QCOMPARE(cursorForFlag(kFlagOutside), Qt::ArrowCursor);
}

void TestCaptureGeometry::changeRect_data()
{
    QTest::addColumn<int>("flag");
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<Rect>("expected");
    // Selection (100, 100, 200, 180) on a 640 x 480 client; steps of (+7, -5).
    const QPoint from(150, 150);
    const QPoint to(157, 145);
    QTest::newRow("0 top-left") << 0 << from << to << Rect{107, 95, 200, 180};
    QTest::newRow("1 left") << 1 << from << to << Rect{107, 100, 200, 180};
    QTest::newRow("2 bottom-left") << 2 << from << to << Rect{107, 100, 200, 175};
    QTest::newRow("3 bottom") << 3 << from << to << Rect{100, 100, 200, 175};
    QTest::newRow("4 bottom-right") << 4 << from << to << Rect{100, 100, 207, 175};
    QTest::newRow("5 right") << 5 << from << to << Rect{100, 100, 207, 180};
    QTest::newRow("6 top-right") << 6 << from << to << Rect{100, 95, 207, 180};
    QTest::newRow("7 top") << 7 << from << to << Rect{100, 95, 200, 180};
    // A move applies the step to all four sides, so the size stays 100 x 80.
    QTest::newRow("move") << kFlagInside << from << to << Rect{107, 95, 207, 175};
    QTest::newRow("outside does nothing") << kFlagOutside << from << to << Rect{100, 100, 200, 180};
    // The step of -150 would put the left side at -50. It is held at 0 and the right side follows
    // to 100, so the selection slides to the edge without shrinking.
    QTest::newRow("move clamped at the left") << kFlagInside << from << QPoint(0, 150) << Rect{0, 100, 100, 180};
    QTest::newRow("move clamped at the top") << kFlagInside << from << QPoint(150, 0) << Rect{100, 0, 200, 80};
    // The step is +489, which would give 589 to 689. The right side stops at the client width 640
    // and the left side at 640 - 100 = 540.
    QTest::newRow("move clamped at the right") << kFlagInside << from << QPoint(639, 150)
                                               << Rect{540, 100, 640, 180};
    // The step of +329 would give 429 to 509; the bottom stops at 480 and the top at 400.
    QTest::newRow("move clamped at the bottom") << kFlagInside << from << QPoint(150, 479)
                                                << Rect{100, 400, 200, 480};
    // Resizing does not put the sides in order: 100 + 150 = 250 passes the right side at 200 and
    // stays there. Ordering is left to normaliseOnRelease().
    QTest::newRow("top-left past bottom-right inverts") << 0 << from << QPoint(300, 300)
                                                        << Rect{250, 250, 200, 180};
}

void TestCaptureGeometry::changeRect()
{
    QFETCH(int, flag);
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(Rect, expected);
    Selection s = selectionOf({100, 100, 200, 180});
    s.flag = flag;
    // The step is measured from this point to the new pointer position, so it has to be set before
    // the call.
    s.temppoint = from;
    ChangeRect(s, to, QSize(640, 480));
    QCOMPARE(s.rt, expected);
    // The reference point follows the pointer even when the move was clamped or the flag is
    // outside, so the next step is measured from where the pointer really is.
    QCOMPARE(s.temppoint, to);
    QCOMPARE(s.pts, RectToPoints(expected));
}

// A result without a value means that the key is not one for the selection. An unchanged rectangle
// is a different answer: the key was accepted, but a limit stopped it.
void TestCaptureGeometry::keyStep_data()
{
    QTest::addColumn<Rect>("rt");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<std::optional<Rect>>("expected");
    // On a 640 x 480 client.
    const Rect rt{100, 100, 200, 180};
    const int none = Qt::NoModifier;
    const int shift = Qt::ShiftModifier;
    const int ctrl = Qt::ControlModifier;
    const int keypad = Qt::KeypadModifier;
    QTest::newRow("left moves") << rt << int(Qt::Key_Left) << none << std::optional(Rect{99, 100, 199, 180});
    QTest::newRow("right moves") << rt << int(Qt::Key_Right) << none << std::optional(Rect{101, 100, 201, 180});
    QTest::newRow("up moves") << rt << int(Qt::Key_Up) << none << std::optional(Rect{100, 99, 200, 179});
    QTest::newRow("down moves") << rt << int(Qt::Key_Down) << none << std::optional(Rect{100, 101, 200, 181});
    // Qt adds the keypad modifier to arrows from the numeric keypad. It has to be ignored, or
    // those keys would count as an unknown combination.
    QTest::newRow("keypad arrow moves") << rt << int(Qt::Key_Down) << keypad
                                        << std::optional(Rect{100, 101, 200, 181});
    QTest::newRow("shift right grows right") << rt << int(Qt::Key_Right) << shift
                                             << std::optional(Rect{100, 100, 201, 180});
    // With Shift or Ctrl the arrow chooses the axis and not the direction: Left and Right both act
    // on the right side, Up and Down both on the bottom, while left and top stay fixed.
    QTest::newRow("shift left grows right") << rt << int(Qt::Key_Left) << shift
                                            << std::optional(Rect{100, 100, 201, 180});
    QTest::newRow("shift down grows down") << rt << int(Qt::Key_Down) << shift
                                           << std::optional(Rect{100, 100, 200, 181});
    QTest::newRow("shift up grows down") << rt << int(Qt::Key_Up) << shift
                                         << std::optional(Rect{100, 100, 200, 181});
    QTest::newRow("ctrl left shrinks from the right") << rt << int(Qt::Key_Left) << ctrl
                                                      << std::optional(Rect{100, 100, 199, 180});
    QTest::newRow("ctrl right shrinks from the right") << rt << int(Qt::Key_Right) << ctrl
                                                       << std::optional(Rect{100, 100, 199, 180});
    QTest::newRow("ctrl up shrinks from the bottom") << rt << int(Qt::Key_Up) << ctrl
                                                     << std::optional(Rect{100, 100, 200, 179});
    QTest::newRow("ctrl down shrinks from the bottom") << rt << int(Qt::Key_Down) << ctrl
                                                       << std::optional(Rect{100, 100, 200, 179});

    // Kept on the client area, flush with its edges.
    QTest::newRow("left stops at 0") << Rect{0, 100, 100, 180} << int(Qt::Key_Left) << none
                                     << std::optional(Rect{0, 100, 100, 180});
    QTest::newRow("up stops at 0") << Rect{100, 0, 200, 80} << int(Qt::Key_Up) << none
                                   << std::optional(Rect{100, 0, 200, 80});
    QTest::newRow("right stops at the width") << Rect{540, 100, 640, 180} << int(Qt::Key_Right) << none
                                              << std::optional(Rect{540, 100, 640, 180});
    QTest::newRow("down stops at the height") << Rect{100, 400, 200, 480} << int(Qt::Key_Down) << none
                                              << std::optional(Rect{100, 400, 200, 480});
    QTest::newRow("grow stops at the width") << Rect{540, 100, 640, 180} << int(Qt::Key_Right) << shift
                                             << std::optional(Rect{540, 100, 640, 180});
    QTest::newRow("grow stops at the height") << Rect{100, 400, 200, 480} << int(Qt::Key_Down) << shift
                                              << std::optional(Rect{100, 400, 200, 480});
    // From 639 one step reaches 640 exactly: the limit is the client width itself, not the last
    // pixel column.
    QTest::newRow("grow one short of the width") << Rect{540, 100, 639, 180} << int(Qt::Key_Right) << shift
                                                 << std::optional(Rect{540, 100, 640, 180});
    // Left is 0 and right is the full width, so there is no room either way and the rectangle
    // comes back unchanged.
    QTest::newRow("full screen moves nowhere") << Rect{0, 0, 640, 480} << int(Qt::Key_Right) << none
                                               << std::optional(Rect{0, 0, 640, 480});

    // Never smaller than two pixels: the selection image keeps one.
    QTest::newRow("shrink to the minimum width") << Rect{100, 100, 103, 180} << int(Qt::Key_Left) << ctrl
                                                 << std::optional(Rect{100, 100, 102, 180});
    // An extent of 2 leaves an image one pixel wide; 1 would leave none, and publishing such a
    // selection fails.
    QTest::newRow("no narrower than the minimum") << Rect{100, 100, 102, 180} << int(Qt::Key_Left) << ctrl
                                                  << std::optional(Rect{100, 100, 102, 180});
    QTest::newRow("no shorter than the minimum") << Rect{100, 100, 200, 102} << int(Qt::Key_Up) << ctrl
                                                 << std::optional(Rect{100, 100, 200, 102});
    // The minimum applies to shrinking and does not enlarge: an extent already below 2 stays at 0
    // instead of being raised.
    QTest::newRow("an empty selection does not shrink") << Rect{} << int(Qt::Key_Left) << ctrl
                                                        << std::optional(Rect{});
    // Growing changes one axis by one pixel, so the result is 1 wide and still 0 high.
    QTest::newRow("an empty selection grows") << Rect{} << int(Qt::Key_Right) << shift
                                              << std::optional(Rect{0, 0, 1, 0});
    QTest::newRow("an empty selection moves") << Rect{} << int(Qt::Key_Right) << none
                                              << std::optional(Rect{1, 0, 1, 0});

    // Not the selection's keys.
    QTest::newRow("other key") << rt << int(Qt::Key_C) << ctrl << std::optional<Rect>();
    QTest::newRow("tab") << rt << int(Qt::Key_Tab) << none << std::optional<Rect>();
    // Shift asks for growing and Ctrl for shrinking. Together they have no meaning here, so the
    // key is declined.
    QTest::newRow("shift and ctrl") << rt << int(Qt::Key_Right) << (shift | ctrl) << std::optional<Rect>();
    QTest::newRow("alt") << rt << int(Qt::Key_Right) << int(Qt::AltModifier) << std::optional<Rect>();
}

void TestCaptureGeometry::keyStep()
{
    QFETCH(Rect, rt);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(std::optional<Rect>, expected);
    // The leading colons are needed because the test slot has the same name and would hide the
    // free function inside the class.
    const std::optional<Rect> got = ::keyStep(rt, key, Qt::KeyboardModifiers(modifiers), QSize(640, 480));
    // Compared before the values, so that neither side is dereferenced while empty.
    QCOMPARE(got.has_value(), expected.has_value());
    if (got)
        QCOMPARE(*got, *expected);
}

void TestCaptureGeometry::normaliseOnRelease_data()
{
    QTest::addColumn<Rect>("rt");
    QTest::addColumn<Rect>("expected");
    // Already ordered, so it passes through untouched. The three rows after it reach this same
    // rectangle by swapping top and bottom, left and right, or both.
    QTest::newRow("normal") << Rect{1, 2, 30, 40} << Rect{1, 2, 30, 40};
    QTest::newRow("upside down") << Rect{1, 40, 30, 2} << Rect{1, 2, 30, 40};
    QTest::newRow("mirrored") << Rect{30, 2, 1, 40} << Rect{1, 2, 30, 40};
    QTest::newRow("both") << Rect{30, 40, 1, 2} << Rect{1, 2, 30, 40};
    // With one extent 0 the other is left as it is.
    QTest::newRow("flat and mirrored") << Rect{30, 5, 1, 5} << Rect{30, 5, 1, 5};
}

void TestCaptureGeometry::normaliseOnRelease()
{
    // QFETCH makes a local copy of the table's value, and the function then changes that copy in
    // place.
    QFETCH(Rect, rt);
    QFETCH(Rect, expected);
    ::normaliseOnRelease(rt);
    QCOMPARE(rt, expected);
}

// The first drag may run in any direction. The outline is given as left, top, width and height,
// and rt comes out ordered: from (50, 80) to (10, 20) it is {10, 20, 50, 80} with an outline of 40
// x 60.
void TestCaptureGeometry::firstDrag_data()
{
    QTest::addColumn<QPoint>("b");
    QTest::addColumn<QPoint>("e");
    QTest::addColumn<std::optional<Outline>>("outline");
    QTest::addColumn<Rect>("rt");
    QTest::newRow("down-right") << QPoint(10, 20) << QPoint(50, 80) << std::optional(Outline{10, 20, 40, 60})
                                << Rect{10, 20, 50, 80};
    QTest::newRow("up-right") << QPoint(10, 80) << QPoint(50, 20) << std::optional(Outline{10, 20, 40, 60})
                              << Rect{10, 20, 50, 80};
    // A drag without height still gives an outline, 0 high, and updates rt. A drag without width,
    // in the last row, does neither.
    QTest::newRow("flat, right") << QPoint(10, 20) << QPoint(50, 20) << std::optional(Outline{10, 20, 40, 0})
                                 << Rect{10, 20, 50, 20};
    QTest::newRow("up-left") << QPoint(50, 80) << QPoint(10, 20) << std::optional(Outline{10, 20, 40, 60})
                             << Rect{10, 20, 50, 80};
    QTest::newRow("down-left") << QPoint(50, 20) << QPoint(10, 80) << std::optional(Outline{10, 20, 40, 60})
                               << Rect{10, 20, 50, 80};
    QTest::newRow("same x keeps rt") << QPoint(10, 20) << QPoint(10, 80) << std::optional<Outline>()
                                     << Rect{1, 2, 3, 4};
}

void TestCaptureGeometry::firstDrag()
{
    QFETCH(QPoint, b);
    QFETCH(QPoint, e);
    QFETCH(std::optional<Outline>, outline);
    QFETCH(Rect, rt);
    // Starts from a rectangle that no drag here produces, so the row that keeps rt can be told
    // from one that resets it.
    Selection s = selectionOf({1, 2, 3, 4});
    s.beginpoint = b;
    s.endpoint = e;
    QCOMPARE(DrawMyR(s), outline);
    QCOMPARE(s.rt, rt);
    // Holds for the kept rectangle as well, where ltpoint has to be (1, 2).
    QCOMPARE(s.ltpoint, QPoint(rt.Left, rt.Top));
    QCOMPARE(s.pts, RectToPoints(rt));
}

// The rectangle may arrive inverted. The outline and ltpoint come out ordered, and the image is
// one pixel smaller than the outline in each direction: 40 x 60 gives 39 x 59.
void TestCaptureGeometry::frameAndSelectionImage_data()
{
    QTest::addColumn<Rect>("rt");
    QTest::addColumn<std::optional<Outline>>("outline");
    QTest::addColumn<QPoint>("ltpoint");
    QTest::addColumn<QSize>("imageSize");
    QTest::newRow("normal") << Rect{10, 20, 50, 80} << std::optional(Outline{10, 20, 40, 60}) << QPoint(10, 20)
                            << QSize(39, 59);
    QTest::newRow("mirrored") << Rect{50, 20, 10, 80} << std::optional(Outline{10, 20, 40, 60})
                              << QPoint(10, 20) << QSize(39, 59);
    QTest::newRow("upside down") << Rect{10, 80, 50, 20} << std::optional(Outline{10, 20, 40, 60})
                                 << QPoint(10, 20) << QSize(39, 59);
    QTest::newRow("both") << Rect{50, 80, 10, 20} << std::optional(Outline{10, 20, 40, 60}) << QPoint(10, 20)
                          << QSize(39, 59);
    // An extent of 0 gives an image extent of 1, while an extent of 1 gives 0, as the last row
    // shows. This is why an empty selection has an image of 1 x 1.
    QTest::newRow("flat keeps ltpoint") << Rect{10, 20, 50, 20} << std::optional<Outline>() << QPoint(7, 7)
                                        << QSize(39, 1);
    QTest::newRow("one pixel wide gives an empty image") << Rect{10, 20, 11, 80} << std::optional(Outline{10, 20, 1, 60})
                                                         << QPoint(10, 20) << QSize(0, 59);
}

void TestCaptureGeometry::frameAndSelectionImage()
{
    QFETCH(Rect, rt);
    QFETCH(std::optional<Outline>, outline);
    QFETCH(QPoint, ltpoint);
    QFETCH(QSize, imageSize);
    Selection s = selectionOf(rt);
    // A marker value: it must still be there when no outline is drawn, and be replaced by the
    // top-left corner otherwise.
    s.ltpoint = QPoint(7, 7);
    QCOMPARE(DrawRectD(s), outline);
    QCOMPARE(s.ltpoint, ltpoint);
    const Rect source = GetRectImg(s);
    // Compared by magnitude, because the source rectangle of an inverted selection may have its
    // sides in reverse order.
    QCOMPARE(QSize(std::abs(source.width()), std::abs(source.height())), imageSize);
}

void TestCaptureGeometry::copyIsPlainPixelCopy()
{
    QImage screen(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x)
            screen.setPixel(x, y, qRgb(x * 3, y * 5, (x ^ y) & 0xFF));
    QImage copy;
    CopyImg(copy, screen, Rect{5, 6, 25, 36});
    // CopyImg takes the full extents, 25 - 5 = 20 and 36 - 6 = 30. The one pixel less in a
    // selection image comes from GetRectImg.
    QCOMPARE(copy.size(), QSize(20, 30));
    QCOMPARE(copy, screen.copy(5, 6, 20, 30));

    // The automatic selection: a 1 x 1 image from outside the screen.
    Selection empty = selectionOf(Rect{});
    CopyImg(copy, screen, GetRectImg(empty));
    QCOMPARE(copy.size(), QSize(1, 1));
    // A pixel without a counterpart on the screen has to be black, not whatever the memory held.
    QCOMPARE(copy.pixel(0, 0), qRgb(0, 0, 0));
}

// The panel's x is the selection's right side less the panel width, held at 0: 700 - 292 = 408.
// Its y is 8 below the selection or, without enough room there, 8 above it.
void TestCaptureGeometry::toolBarPos_data()
{
    QTest::addColumn<Rect>("rt");
    QTest::addColumn<QPoint>("pos");
    // Panel 292 x 41 on a 1080-pixel-high client.
    QTest::newRow("below, right-aligned") << Rect{300, 100, 700, 400} << QPoint(408, 408);
    QTest::newRow("inverted rectangle") << Rect{700, 400, 300, 100} << QPoint(408, 408);
    // The room below is 1080 - 1039 = 41, the same as the panel height, and that is not enough;
    // more is needed. Above, it stands at 100 - 41 - 8 = 51.
    QTest::newRow("41 below the bottom: above") << Rect{300, 100, 700, 1039} << QPoint(408, 51);
    QTest::newRow("42 below the bottom: below") << Rect{300, 100, 700, 1038} << QPoint(408, 1046);
    // With no room on either side the place above is still used: 0 - 41 - 8 = -49.
    QTest::newRow("full height: above, out of view") << Rect{300, 0, 700, 1080} << QPoint(408, -49);
    // 291 - 292 would be -1, so x is held at 0. In the next row 292 - 292 reaches 0 without the
    // limit.
    QTest::newRow("narrow near the left edge") << Rect{10, 100, 291, 200} << QPoint(0, 208);
    QTest::newRow("right edge at the panel width") << Rect{10, 100, 292, 200} << QPoint(0, 208);
    QTest::newRow("automatic selection") << Rect{} << QPoint(0, 8);
}

void TestCaptureGeometry::toolBarPos()
{
    QFETCH(Rect, rt);
    QFETCH(QPoint, pos);
    QCOMPARE(ToolBarPos(rt, QSize(292, 41), 1080, 4), pos);
}

// Creates no GUI application, so the tests run without a display. QImage works without one, but a
// widget or pixmap would not.
QTEST_GUILESS_MAIN(TestCaptureGeometry)
#include "tst_capture_geometry.moc"
