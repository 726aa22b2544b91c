// The overlay against its earlier build (ReferenceOverlay): both driven by
// the same random sequences of presses, moves, releases, clicks, toolbar
// buttons and typing, and compared after every step in their state, their
// selection image, their full painting and what their windows show.
#include "CaptureTestSupport.h"
#include "ReferenceOverlay.h"

#include <QRandomGenerator>
#include <QScreen>
#include <QTest>

namespace {
// Each seed builds both overlays on the same pattern image and feeds them up to kSteps random
// steps through Twins. describe flattens an overlay's state into a string, fullPaint renders it
// afresh and shown grabs its real window, so each kind of difference is caught by its own check.
// The step choices read only the TfrmCapture overlay; that is enough because the checks after the
// previous step found both in the same state.
const QSize kScreen(800, 600);
constexpr int kSequences = 60;
constexpr int kSteps = 50;

// Leaves out the area argument, so FormPaint paints everything. The image starts uninitialised, so
// a pixel that FormPaint skipped would hold arbitrary data and could fail the comparison.
template <typename Overlay>
QImage fullPaint(Overlay &overlay)
{
    QImage out(overlay.size(), QImage::Format_RGB32);
    QPainter g(&out);
    overlay.FormPaint(g);
    return out;
}

// Grabs what is really on the screen, so a region that a partial repaint missed shows up here
// though a full painting would hide it. Converting to RGB32 gives the format of fullPaint, which
// the failure message compares it with.
QImage shown(QWidget &overlay)
{
    return overlay.screen()->grabWindow(overlay.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// A template because the two overlay classes need only share the member names used here. A value
// left out of the string is not compared, so new state has to be added to it.
template <typename Overlay>
QString describe(Overlay &o)
{
    const Selection &s = o.selection();
    QString text = QStringLiteral("rt %1,%2,%3,%4 flag %5 b %6,%7 e %8,%9 t %10,%11 lt %12,%13 pts")
                       .arg(s.rt.Left).arg(s.rt.Top).arg(s.rt.Right).arg(s.rt.Bottom).arg(s.flag)
                       .arg(s.beginpoint.x()).arg(s.beginpoint.y()).arg(s.endpoint.x()).arg(s.endpoint.y())
                       .arg(s.temppoint.x()).arg(s.temppoint.y()).arg(s.ltpoint.x()).arg(s.ltpoint.y());
    for (const QPoint &p : s.pts)
        text += QStringLiteral(" %1,%2").arg(p.x()).arg(p.y());
    text += QStringLiteral(" | draw %1 drag %2 auto %3 cl %4 cursor %5")
                .arg(o.drawing()).arg(o.dragged()).arg(o.autoSelecting()).arg(o.backgroundState())
                .arg(int(o.cursor().shape()));
    text += QStringLiteral(" | panel %1 %2,%3 edit %4 %5,%6 '%7'")
                .arg(o.Panel1->isVisible()).arg(o.Panel1->x()).arg(o.Panel1->y())
                .arg(o.Edit1->isVisible()).arg(o.Edit1->x()).arg(o.Edit1->y()).arg(o.Edit1->text());
    text += QStringLiteral(" | items");
    // The three flags print as digits in the order rect, text, line: a rectangle reads 100 and a
    // text item 010. The text is printed as hex so that its raw bytes are compared without
    // decoding.
    for (const TbgedPoint &i : o.items().items())
        text += QStringLiteral(" [%1 %2 %3 %4 %5%6%7 %8]")
                    .arg(i.left).arg(i.top).arg(i.right).arg(i.bottom)
                    .arg(i.isRect).arg(i.isText).arg(i.isLine).arg(QString::fromLatin1(i.text.toHex()));
    text += QStringLiteral(" | visible %1").arg(o.isVisible());
    return text;
}

// One user, two overlays: every step goes to both.
class Twins {
public:
    Twins(ReferenceOverlay *before, TfrmCapture *after) : m_before(before), m_after(after) {}

    void press(QPoint pt, Qt::MouseButton button)
    {
        m_b.press(pt, button);
        m_a.press(pt, button);
    }
    void move(QPoint pt)
    {
        m_b.move(pt);
        m_a.move(pt);
    }
    void release(QPoint pt, Qt::MouseButton button)
    {
        m_b.release(pt, button);
        m_a.release(pt, button);
    }
    void doublePress(QPoint pt, Qt::MouseButton button)
    {
        m_b.doublePress(pt, button);
        m_a.doublePress(pt, button);
    }
    // Index 0 to 3 stands for Button3 to Button6. Button1 and Button2 are left out of the random
    // steps.
    void button(int index)
    {
        const auto pick = [index](auto *o) {
            QPushButton *buttons[] = {o->Button3, o->Button4, o->Button5, o->Button6};
            return buttons[index];
        };
        pick(m_before)->click();
        pick(m_after)->click();
    }
    void type(const QString &text)
    {
        // The keys go straight to each edit box, since only one of the two windows can be active
        // and hold the keyboard focus. The character travels in the event's text, as the key code
        // is Key_unknown.
        for (QWidget *box : {static_cast<QWidget *>(m_before->Edit1), static_cast<QWidget *>(m_after->Edit1)})
            for (const QChar c : text)
                QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }

private:
    // The pointers must stay declared before the drivers: members are initialised in declaration
    // order, and the drivers' initialisers read them.
    ReferenceOverlay *m_before;
    TfrmCapture *m_after;
    MouseDriver m_b{m_before};
    MouseDriver m_a{m_after};
};
} // namespace

class TestCaptureCompare : public QObject {
    Q_OBJECT
private slots:
    void sameAsBefore_data();
    void sameAsBefore();
};

void TestCaptureCompare::sameAsBefore_data()
{
    QTest::addColumn<quint32>("seed");
    // The seed is part of the row's name, so a failing sequence can be run again alone.
    for (quint32 seed = 1; seed <= kSequences; ++seed)
        QTest::newRow(qPrintable(QStringLiteral("sequence %1").arg(seed))) << seed;
}

void TestCaptureCompare::sameAsBefore()
{
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    const QImage screen = patternScreen(kScreen);
    const auto grab = [screen](QImage &bitmap) { bitmap = screen; };
    std::unique_ptr<ReferenceOverlay> before(new ReferenceOverlay(grab));
    std::unique_ptr<TfrmCapture> after(new TfrmCapture(grab));
    // The unique_ptrs own the overlays, and their state is still read after a step has closed
    // them, so closing must not delete them.
    before->setAttribute(Qt::WA_DeleteOnClose, false);
    after->setAttribute(Qt::WA_DeleteOnClose, false);
    before->show();
    after->show();
    QVERIFY(QTest::qWaitForWindowExposed(before.get()) && QTest::qWaitForWindowExposed(after.get()));
    // Only one of them can be the active window; the other repaints as it
    // loses that. Both start from a settled, whole painting.
    QTest::qWait(20);
    before->repaint();
    after->repaint();
    Twins user(before.get(), after.get());

    // Points near the selection's corners, edges and handles are where the
    // rules differ most; the others anywhere, a little beyond the edges too.
    const auto point = [&]() {
        const Rect rt = after->selection().rt;
        // 0 picks a corner, shifted by -3 to 3 each way, as the upper bound of bounded is
        // exclusive. 1 picks a point in or around the selection, and falls through to the whole
        // screen while the selection is empty. 2 picks from the whole screen.
        const int near = random.bounded(3);
        if (near == 0) {
            const QPoint corner(random.bounded(2) ? rt.Left : rt.Right, random.bounded(2) ? rt.Top : rt.Bottom);
            return corner + QPoint(random.bounded(-3, 4), random.bounded(-3, 4));
        }
        // For a width of 100 the x offset runs from -4 to 103. std::abs keeps the upper bound
        // above the lower one should the width be negative.
        if (near == 1 && rt.width() != 0 && rt.height() != 0)
            return QPoint(rt.Left + random.bounded(-4, std::abs(rt.width()) + 4),
                          rt.Top + random.bounded(-4, std::abs(rt.height()) + 4));
        return QPoint(random.bounded(-20, kScreen.width() + 20), random.bounded(-20, kScreen.height() + 20));
    };
    QPoint at(random.bounded(kScreen.width()), random.bounded(kScreen.height()));
    Qt::MouseButton held = Qt::NoButton;
    QString steps;
    for (int step = 0; step < kSteps && after->isVisible(); ++step) {
        // One roll decides the step, and the tests below depend on their order. With no button
        // held and both toolbar and edit box visible, 0-13 presses, 14-33 clicks, 34-47 uses the
        // toolbar, 48-53 types, 54-55 double clicks and 56-99 moves. Where toolbar or edit box is
        // hidden, its share goes to a later branch. With a button held, 0-25 releases and the rest
        // drags.
        const int roll = random.bounded(100);
        const bool toolbar = after->Panel1->isVisible() && held == Qt::NoButton;
        if (held == Qt::NoButton && roll < 14) {
            held = random.bounded(5) == 0 ? Qt::RightButton : Qt::LeftButton;
            steps += QStringLiteral(" press%1@%2,%3").arg(held == Qt::LeftButton ? 'L' : 'R').arg(at.x()).arg(at.y());
            user.press(at, held);
        } else if (held != Qt::NoButton && roll < 26) {
            steps += QStringLiteral(" release@%1,%2").arg(at.x()).arg(at.y());
            user.release(at, held);
            held = Qt::NoButton;
        } else if (held == Qt::NoButton && roll < 34) {
            steps += QStringLiteral(" click@%1,%2").arg(at.x()).arg(at.y());
            user.press(at, Qt::LeftButton);
            user.release(at, Qt::LeftButton);
        } else if (toolbar && roll < 48) {
            const int index = random.bounded(4);
            steps += QStringLiteral(" button%1").arg(index);
            user.button(index);
        } else if (after->Edit1->isVisible() && held == Qt::NoButton && roll < 54) {
            const QString alphabet = QStringLiteral("ab 写字Z ");
            QString text;
            for (int i = random.bounded(1, 8); i > 0; --i)
                text += alphabet[random.bounded(alphabet.size())];
            steps += QStringLiteral(" type'%1'").arg(text);
            user.type(text);
        } else if (held == Qt::NoButton && roll < 56) {
            // A right double click is a press; a left one copies and closes.
            const Qt::MouseButton button = random.bounded(2) ? Qt::LeftButton : Qt::RightButton;
            steps += QStringLiteral(" double%1@%2,%3").arg(button == Qt::LeftButton ? 'L' : 'R').arg(at.x()).arg(at.y());
            user.doublePress(at, button);
            // Released at once, so held stays NoButton and the next step may be any of the
            // unpressed kinds.
            user.release(at, button);
        } else {
            at = point();
            steps += QStringLiteral(" move@%1,%2").arg(at.x()).arg(at.y());
            user.move(at);
        }
        // Delivers the pending repaints, without which the grabs below could show the windows as
        // they were before this step.
        QCoreApplication::processEvents();
        // Holds the whole history so far, so a failure message lists the steps that led to it.
        const QString where = QStringLiteral("after step %1:%2").arg(step).arg(steps);
        QVERIFY2(describe(*before) == describe(*after),
                 qPrintable(where + QStringLiteral("\n before %1\n after  %2").arg(describe(*before), describe(*after))));
        QVERIFY2(before->selectionImage() == after->selectionImage(), qPrintable(where));
        // A closed overlay has no window left to grab. Its state and selection image were still
        // compared above, including that both closed on the same step.
        if (!after->isVisible())
            break;
        QVERIFY2(fullPaint(*before) == fullPaint(*after), qPrintable(where));
        const QImage shownBefore = shown(*before);
        const QImage shownAfter = shown(*after);
        // The differing pixels are gathered one by one only after the images are known to differ,
        // so passing steps do not pay for the scan.
        if (shownBefore != shownAfter) {
            QRegion differs;
            for (int y = 0; y < shownBefore.height(); ++y)
                for (int x = 0; x < shownBefore.width(); ++x)
                    if (shownBefore.pixel(x, y) != shownAfter.pixel(x, y))
                        differs += QRect(x, y, 1, 1);
            // The last two values are 1 where a window equals its own full painting. The paintings
            // matched each other just above, so at least one value is 0 and points to the window
            // that is out of step.
            QFAIL(qPrintable(where + QStringLiteral("\n windows differ within %1,%2 %3x%4 (%5 rectangles)")
                                         .arg(differs.boundingRect().x()).arg(differs.boundingRect().y())
                                         .arg(differs.boundingRect().width()).arg(differs.boundingRect().height())
                                         .arg(differs.rectCount())
                                         + QStringLiteral(" before shows its painting %1, after %2")
                                               .arg(shownBefore == fullPaint(*before))
                                               .arg(shownAfter == fullPaint(*after))));
        }
    }
}

// Widgets need a full QApplication, which this main creates.
QTEST_MAIN(TestCaptureCompare)
#include "tst_capture_compare.moc"
