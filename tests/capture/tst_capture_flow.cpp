// The overlay driven by synthesized mouse and key events: selection,
// adjusting, tools, undo, clipboard copy, publishing and the ways out.
#include "CaptureTestSupport.h"
#include "MessageBoxes.h"
#include "Places.h"
#include "Session.h"
#include "SimulatedDisplay.h"
#include "TDM.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QPointer>
#include <QTest>

namespace {
// Client size of the overlays in this file. Expected values such as a right edge of 800 or a
// bottom edge of 600 after a clamped move are derived from it, so a change here has to be carried
// into those literals.
const QSize kScreen(800, 600);
// A loopback host different from the address given to setIpAddress. The publish test can thus tell
// the host that receives the announcement from the one written into the image URL.
const QHostAddress kDisplayHost(QStringLiteral("127.0.0.77"));

// Counts pixels by two thresholds, red above 200 and green below 100, so softened edges of red
// text still count. Blue is not looked at.
int redPixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qRed(image.pixel(x, y)) > 200 && qGreen(image.pixel(x, y)) < 100;
    return count;
}

// Mean absolute difference per colour channel, on a scale of 0 to 255. The loops follow the size
// of a, so b must be at least as large; callers compare sizes first where these could differ. An
// empty a gives 0 / 0, a NaN, which fails a "less than" check.
double meanDifference(const QImage &a, const QImage &b)
{
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * a.width() * a.height());
}

// The selection image is one pixel narrower and lower than its rectangle: {170, 130, 500, 330} has
// extents 330 x 200 and gives 329 x 199 pixels. Expects a rectangle with left before right and top
// before bottom.
QImage screenPart(const Rect &rt)
{
    return patternScreen(kScreen).copy(rt.Left, rt.Top, rt.width() - 1, rt.height() - 1);
}
} // namespace

// Runs one overlay per test, or two in a row, over a session, data module and simulated display
// that are made once. The tests feed in mouse and key events and then read the overlay's state,
// its selection image, the clipboard, the capture directory and the recorded announcements. What
// outlives a single test is reset or re-measured in init(), so the tests do not depend on their
// order.
class TestCaptureFlow : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this once before the first test and calls init() and cleanup() around each
    // test function, or around each row of one driven by data.
    void initTestCase();
    void init();
    void cleanup();

    void selectAdjustDrawUndoPublish();
    void clickWithoutMovement();
    void releaseNormalisesAndHandlesFollow();
    void rightButtonSelection();
    void rightDoublePressIsAPress();
    void escapeWithAToolbarButtonFocused();
    void keysOnlyOnceASelectionExists();
    void tabOrder();
    void quitButtonCloses();
    void doubleClickBeforeAnySelection();
    void doubleClickCopiesTheSelection();
    // Found by Qt Test through its name: the slot with the _data suffix fills the table, and the
    // slot without it then runs once per row.
    void textToolPlacesAndCommits_data();
    void textToolPlacesAndCommits();
    void textToolDragShowsTheCleanImage();
    void toolCursorsAndNoMoreAdjusting();
    void publishingAnEmptySelectionFails();
    void publishingWithoutCaptureDirectoryFails();
    void secondCaptureStartsLikeTheFirst();

private:
    // Creates the overlay over the pattern screen and remembers it in frmCapture, which cleanup()
    // deletes. Call it again within one test only after the previous overlay is gone, because the
    // pointer holds a single overlay and the earlier one would no longer be cleaned up.
    TfrmCapture *openOverlay()
    {
        frmCapture = newOverlay(patternScreen(kScreen));
        announceThroughDataModule(frmCapture, *DM);
        frmCapture->show();
        frmCapture->activateWindow();
        // Focus and key checks depend on an active window. QVERIFY returns without a value and
        // cannot be used in a function that returns a pointer, so a failed activation is reported
        // as a warning and the caller carries on.
        if (!QTest::qWaitForWindowActive(frmCapture))
            qWarning("overlay not active");
        return frmCapture;
    }
    // A selection made by a first drag, released.
    TfrmCapture *selected(const Rect &rt)
    {
        TfrmCapture *overlay = openOverlay();
        MouseDriver mouse(overlay);
        mouse.move(QPoint(rt.Left, rt.Top));
        mouse.drag(QPoint(rt.Left, rt.Top), QPoint(rt.Right, rt.Bottom));
        // On to the toolbar: the move cuts the selection image for the
        // final rectangle.
        mouse.move(overlay->Panel1->geometry().center());
        return overlay;
    }

    // Filled in by initTestCase() before DM is constructed on it, and shared by the tests from
    // then on.
    Session m_session;
    TDM *DM = nullptr;
    // Turns null by itself when the overlay is destroyed. Tests use this to see that a closed
    // overlay has really gone, and cleanup() can delete through it whether or not the overlay
    // still exists.
    QPointer<TfrmCapture> frmCapture;
    // Message boxes shown since init(), appended by the observer. A test for a failure expects
    // exactly one, the successful publish none.
    QList<MessageBoxes::Shown> m_boxes;
    std::unique_ptr<SimulatedDisplay> m_display;
    // The display keeps its announcements across tests, so each test counts from this mark instead
    // of from zero.
    qsizetype m_announcedBefore = 0;
};

void TestCaptureFlow::initTestCase()
{
    MessageBoxes::setObserver([this](const MessageBoxes::Shown &box) { m_boxes.append(box); });
    // Has to listen before the session takes its host. If the port is taken or not permitted, the
    // check below fails, and Qt Test then runs none of the test functions.
    m_display = std::make_unique<SimulatedDisplay>(kDisplayHost, false);
    QVERIFY2(m_display->isListening(), "port 80 of 127.0.0.77");
    m_session.setGlobalDomain(m_display->host());
    m_session.setGwindowCode(QStringLiteral("12"));
    // Expected back as the host of the announced image URL, just as the window code set above is
    // expected back in the announcement.
    m_session.setIpAddress(QStringLiteral("127.0.0.1"));
    DM = new TDM(m_session);
}

void TestCaptureFlow::init()
{
    m_boxes.clear();
    m_announcedBefore = m_display->announcements().size();
    // Removing and recreating are both needed: an earlier test may have left a published image
    // behind, or may have deleted the directory itself.
    QDir(Places::current().captureDir()).removeRecursively();
    QVERIFY(QDir().mkpath(Places::current().captureDir()));
}

void TestCaptureFlow::cleanup()
{
    // Also reached when a test stopped at a failed check with its overlay still open. Deleting a
    // null pointer does nothing, so tests that closed the overlay themselves need no special case.
    delete frmCapture;
    QCOMPARE(frmCapture.data(), nullptr);
}

// One session from start to end. The steps build on each other: the rectangle left by the
// adjustments is the origin for the item coordinates, and the image read last before publishing is
// the reference for the written file.
void TestCaptureFlow::selectAdjustDrawUndoPublish()
{
    TfrmCapture *overlay = openOverlay();
    MouseDriver mouse(overlay);
    mouse.move(QPoint(150, 120));
    QCOMPARE(overlay->backgroundState(), 0);
    QVERIFY(overlay->autoSelecting());

    mouse.drag(QPoint(150, 120), QPoint(450, 320));
    // The parentheses around the rectangle keep the commas inside its braces from splitting the
    // macro's arguments.
    QCOMPARE(overlay->selection().rt, (Rect{150, 120, 450, 320}));
    QVERIFY(overlay->dragged() && !overlay->drawing() && !overlay->autoSelecting());
    QCOMPARE(overlay->backgroundState(), 1);
    QVERIFY(overlay->Panel1->isVisible());
    // The panel's right edge lines up with the selection's right edge at 450, and its top lies 8
    // pixels under the bottom edge: 320 + 8 = 328.
    QCOMPARE(overlay->Panel1->pos(), QPoint(450 - overlay->Panel1->width(), 328));

    // Adjusting: move by (+20, +10), then widen by the right edge.
    mouse.move(QPoint(300, 200));
    QCOMPARE(overlay->cursor().shape(), Qt::SizeAllCursor);
    mouse.drag(QPoint(300, 200), QPoint(320, 210));
    QCOMPARE(overlay->selection().rt, (Rect{170, 130, 470, 330}));
    mouse.move(QPoint(470, 250));
    QCOMPARE(overlay->cursor().shape(), Qt::SizeHorCursor);
    // The drag is (+30, +10), but a press on the right edge takes over the horizontal part alone:
    // 470 becomes 500 and the bottom stays at 330.
    mouse.drag(QPoint(470, 250), QPoint(500, 260));
    const Rect rt{170, 130, 500, 330};
    QCOMPARE(overlay->selection().rt, rt);
    QCOMPARE(overlay->selectionImage(), screenPart(rt));

    // Two rectangles (one dragged backwards) and a line.
    overlay->Button3->click();
    mouse.drag(QPoint(200, 150), QPoint(260, 200));
    mouse.drag(QPoint(400, 300), QPoint(300, 250));
    overlay->Button5->click();
    mouse.drag(QPoint(180, 300), QPoint(480, 140));
    QCOMPARE(overlay->items().PLength(), quint16(3));
    // Items are stored relative to the selection's corner (170, 130) and in drag order. The press
    // at (400, 300) becomes (230, 170) and the release at (300, 250) becomes (130, 120), so left
    // is greater than right here.
    const TbgedPoint backwards = overlay->items().items()[1];
    QVERIFY(backwards.isRect);
    QCOMPARE(QList<int>({backwards.left, backwards.top, backwards.right, backwards.bottom}),
             QList<int>({230, 170, 130, 120}));
    mouse.move(QPoint(250, 250));
    QImage annotated = overlay->selectionImage();
    // Opaque red at image coordinates: (200, 150) less the corner (170, 130) is (30, 20). The
    // opposite corner (260, 200) gives (90, 70) in the same way.
    QCOMPARE(annotated.pixel(30, 20), 0xFFFF0000u); // corner of the first rectangle
    QCOMPARE(annotated.pixel(90, 70), 0xFFFF0000u);
    QCOMPARE(annotated.pixel(130, 120), 0xFFFF0000u); // the backwards one paints the same
    // At a stroke width of one pixel the outlines have about 220 and 300 pixels and the line spans
    // 300 columns, some 820 together. The threshold leaves room for crossings.
    QVERIFY(redPixels(annotated) > 600);

    // Undo three times gives the clean image; a fourth changes nothing.
    overlay->Button6->click();
    overlay->Button6->click();
    // Checked before the third click to show that undo takes items off singly instead of clearing
    // the list.
    QCOMPARE(overlay->items().PLength(), quint16(1));
    overlay->Button6->click();
    QCOMPARE(overlay->selectionImage(), screenPart(rt));
    // The count is compared as a quint16, where a step below zero would wrap to 65535, so undo on
    // an empty list has to leave it alone.
    overlay->Button6->click();
    QVERIFY(overlay->items().isEmpty());
    QCOMPARE(overlay->selectionImage(), screenPart(rt));

    // Draw once more and publish.
    overlay->Button3->click();
    mouse.drag(QPoint(200, 150), QPoint(260, 200));
    mouse.move(QPoint(250, 250));
    // Kept as a copy, because the overlay is gone by the time the file is compared with it.
    const QImage published = overlay->selectionImage();
    QPointer<TfrmCapture> watch(overlay);
    overlay->Button1->click();
    QVERIFY(m_boxes.isEmpty());
    // The overlay is hidden at once but destroyed later from the event loop. That is why it can
    // still be queried here, and why the next check has to wait.
    QVERIFY(overlay->isHidden());
    QTRY_VERIFY(watch.isNull());
    QCOMPARE(frmCapture.data(), nullptr);

    // Hidden files are listed too, so a leftover whose name starts with a dot would also spoil the
    // count of one.
    const QStringList files = QDir(Places::current().captureDir()).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(files.size(), 1);
    const QString name = files.first();
    // Just the shape of the name is fixed. The name itself is used again below to check that the
    // announced URL points to the file that was written.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{8}\\.jpg$")).match(name).hasMatch(), qPrintable(name));
    QFile file(QDir(Places::current().captureDir()).filePath(name));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Quality 90 scales the standard luminance table to 20 %: its first
    // entry 16 becomes 3, its last 99 becomes 20 (89 and 91 give 4 and 18).
    const qsizetype dqt = bytes.indexOf("\xFF\xDB");
    // The table segment takes 69 bytes: two for the marker, two for the length, one for precision
    // and table number, then 64 entries. The bound keeps the reads below inside the data.
    QVERIFY(dqt > 0 && dqt + 69 <= bytes.size());
    QCOMPARE(quint8(bytes[dqt + 4]), quint8(0)); // 8-bit table 0, luminance
    // The library's integer scaling is (entry * 20 + 50) / 100: 16 gives 370 / 100 = 3, and 99
    // gives 2030 / 100 = 20.
    QCOMPARE(quint8(bytes[dqt + 5]), quint8(3));
    QCOMPARE(quint8(bytes[dqt + 5 + 63]), quint8(20));
    QImage decoded = QImage::fromData(bytes);
    QCOMPARE(decoded.size(), published.size());
    // Within JPEG tolerance of the selection image, and as close to Qt's own
    // quality-90 encoding of it as two encoders of one library get.
    QVERIFY(meanDifference(decoded, published) < 8.0);
    QBuffer reference;
    QVERIFY(reference.open(QIODevice::WriteOnly) && published.save(&reference, "JPG", 90));
    // Both encodings are compared after decoding, not byte by byte, since the headers of two
    // encoders may differ for the same picture.
    const double difference = meanDifference(decoded, QImage::fromData(reference.data()));
    QVERIFY2(difference < 0.5, qPrintable(QString::number(difference)));

    const auto announced = m_display->announcements().mid(m_announcedBefore);
    QCOMPARE(announced.size(), 1);
    QCOMPARE(announced[0].path, QStringLiteral("/callManager/showCapture.do"));
    QCOMPARE(announced[0].windowCode, QStringLiteral("12"));
    QCOMPARE(announced[0].imgUrl, QStringLiteral("http://127.0.0.1:10095/capture/") + name);
}

// A press and release on one spot ends the automatic selection but leaves an empty rectangle at
// the origin, which must still be usable.
void TestCaptureFlow::clickWithoutMovement()
{
    TfrmCapture *overlay = openOverlay();
    MouseDriver mouse(overlay);
    mouse.move(QPoint(5, 5));
    mouse.click(QPoint(5, 5));
    QVERIFY(!overlay->autoSelecting());
    QCOMPARE(overlay->selection().rt, Rect{});
    // Right-aligning to an edge at 0 would put the panel left of the client, so x is held at 0; y
    // is the bottom edge 0 plus the gap of 8.
    QCOMPARE(overlay->Panel1->pos(), QPoint(0, 8));
    QCOMPARE(overlay->selectionImage().size(), QSize(1, 1));
    // The empty selection grows by its top-left handle.
    mouse.drag(QPoint(1, 1), QPoint(100, 80));
    // The press at (1, 1) hits the top-left handle at the origin. Moving by (+99, +79) gives {99,
    // 79, 0, 0}, and the release turns this round to {0, 0, 99, 79}.
    QCOMPARE(overlay->selection().rt, (Rect{0, 0, 99, 79}));
}

// During a drag the rectangle may be inverted; the release puts its sides in order. The later
// drags then rely on the handles matching the ordered rectangle.
void TestCaptureFlow::releaseNormalisesAndHandlesFollow()
{
    TfrmCapture *overlay = selected({100, 100, 200, 180});
    MouseDriver mouse(overlay);
    // The top-left handle dragged past the bottom-right corner.
    mouse.press(QPoint(100, 100));
    mouse.move(QPoint(250, 230));
    // The corner (100, 100) moved by (+150, +130). Right and bottom are untouched, so left now
    // exceeds right, and the toolbar stays hidden until the release.
    QCOMPARE(overlay->selection().rt, (Rect{250, 230, 200, 180}));
    QVERIFY(!overlay->Panel1->isVisible());
    mouse.move(QPoint(260, 240));
    mouse.release(QPoint(260, 240));
    QCOMPARE(overlay->selection().rt, (Rect{200, 180, 260, 240}));
    // The handle shown at the bottom-right corner resizes that corner.
    mouse.drag(QPoint(260, 240), QPoint(280, 250));
    QCOMPARE(overlay->selection().rt, (Rect{200, 180, 280, 250}));
    // Moving against the edges stops flush with them.
    mouse.drag(QPoint(240, 200), QPoint(-50, -50));
    // The pointer moves by (-290, -250), which would take the corner (200, 180) off the screen. It
    // is held at (0, 0) and the size of 80 x 70 is kept.
    QCOMPARE(overlay->selection().rt, (Rect{0, 0, 80, 70}));
    mouse.drag(QPoint(40, 30), QPoint(900, 700));
    QCOMPARE(overlay->selection().rt, (Rect{720, 530, 800, 600}));
    // With the selection at the bottom the toolbar goes above it.
    QCOMPARE(overlay->Panel1->pos(), QPoint(800 - overlay->Panel1->width(), 530 - 41 - 8));
    // A press outside the selection changes nothing.
    mouse.drag(QPoint(100, 100), QPoint(300, 300));
    QCOMPARE(overlay->selection().rt, (Rect{720, 530, 800, 600}));
}

void TestCaptureFlow::rightButtonSelection()
{
    TfrmCapture *overlay = openOverlay();
    MouseDriver mouse(overlay);
    mouse.move(QPoint(100, 100));
    mouse.drag(QPoint(100, 100), QPoint(200, 220), Qt::RightButton);
    QCOMPARE(overlay->selection().rt, (Rect{100, 100, 200, 220}));
    QVERIFY(overlay->dragged());
    // Unlike a drag with the left button, one with the right button leaves automatic selection
    // switched on, and so its rectangle does not last.
    QVERIFY(overlay->autoSelecting());
    QCOMPARE(overlay->backgroundState(), 1);
    // The next paint puts the automatic selection back.
    mouse.move(QPoint(300, 300));
    QCOMPARE(overlay->selection().rt, Rect{});
}

void TestCaptureFlow::rightDoublePressIsAPress()
{
    TfrmCapture *overlay = selected({100, 100, 300, 200});
    MouseDriver mouse(overlay);
    // The second press of a quick right double click moves the selection.
    mouse.doublePress(QPoint(200, 150), Qt::RightButton);
    QVERIFY(overlay->drawing());
    QVERIFY(!overlay->Panel1->isVisible());
    mouse.move(QPoint(230, 170));
    mouse.release(QPoint(230, 170), Qt::RightButton);
    // A left double click copies and closes; with the right button the overlay has to stay open
    // and treat the second press as the start of a move.
    QVERIFY(overlay->isVisible());
    QCOMPARE(overlay->selection().rt, (Rect{130, 120, 330, 220}));
}

void TestCaptureFlow::escapeWithAToolbarButtonFocused()
{
    TfrmCapture *overlay = selected({100, 100, 300, 200});
    overlay->Button3->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), overlay->Button3);
    // Qt offers a key that a button ignores to the button's parent, so this also shows that an
    // Escape arriving by that route does not close the overlay.
    QTest::keyClick(overlay->Button3, Qt::Key_Escape);
    QVERIFY(overlay->isVisible());
    overlay->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(overlay));
    QTest::keyClick(overlay, Qt::Key_Escape);
    QVERIFY(overlay->isHidden());
    QTRY_COMPARE(frmCapture, nullptr);
}

// The keys move and resize only an existing selection that is not being
// dragged and has no tool; copying wants a selection and a closed text box.
void TestCaptureFlow::keysOnlyOnceASelectionExists()
{
    TfrmCapture *overlay = openOverlay();
    MouseDriver mouse(overlay);
    mouse.move(QPoint(150, 120));
    const CaptureState hovering = overlay->state();
    // One key of each kind: move, grow, shrink and copy. While the pointer merely hovers, none of
    // them may alter the state, show the toolbar or close the overlay.
    for (const auto &[key, modifiers] : {std::pair{Qt::Key_Right, Qt::NoModifier}, std::pair{Qt::Key_Down, Qt::ShiftModifier},
                                         std::pair{Qt::Key_Left, Qt::ControlModifier}, std::pair{Qt::Key_C, Qt::ControlModifier}}) {
        QTest::keyClick(overlay, key, modifiers);
        QVERIFY(overlay->isVisible());
        QVERIFY(overlay->state() == hovering);
        QCOMPARE(overlay->selection().rt, Rect{});
        QVERIFY(overlay->Panel1->isHidden());
    }

    mouse.drag(QPoint(150, 120), QPoint(450, 320));
    mouse.move(QPoint(600, 450));
    QTest::keyClick(overlay, Qt::Key_Left);
    QTest::keyClick(overlay, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(overlay, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(overlay, Qt::Key_Down, Qt::ControlModifier);
    // Starting at {150, 120, 450, 320}: Left shifts both sides to 149 and 449, two Shift+Right
    // steps widen the right edge to 451, and Ctrl+Down pulls the bottom up to 319.
    const Rect rt{149, 120, 451, 319};
    QCOMPARE(overlay->selection().rt, rt);
    QCOMPARE(overlay->selection().pts, RectToPoints(rt));
    QCOMPARE(overlay->selectionImage(), screenPart(rt));
    QVERIFY(overlay->Panel1->isVisible());
    QCOMPARE(overlay->Panel1->pos(), QPoint(451 - overlay->Panel1->width(), 327));

    // While a button is held the mouse has the selection.
    mouse.press(QPoint(300, 200));
    QTest::keyClick(overlay, Qt::Key_Right);
    QTest::keyClick(overlay, Qt::Key_C, Qt::ControlModifier);
    QVERIFY(overlay->isVisible());
    QCOMPARE(overlay->selection().rt, rt);
    // Released where it was pressed, so the move adds nothing and rt still holds for the checks
    // that follow.
    mouse.release(QPoint(300, 200));

    // With a tool chosen the selection stays; the text box keeps the copy key.
    overlay->Button4->click();
    overlay->setFocus();
    QTest::keyClick(overlay, Qt::Key_Up);
    QCOMPARE(overlay->selection().rt, rt);
    mouse.click(QPoint(200, 160));
    QVERIFY(overlay->Edit1->isVisible());
    QTest::keyClick(overlay, Qt::Key_C, Qt::ControlModifier);
    QVERIFY(overlay->isVisible());
    // This second click closes the text box, which lifts the block on the copy key for the last
    // part.
    mouse.click(QPoint(200, 160));
    QVERIFY(overlay->Edit1->isHidden());

    // Ctrl+C copies what the double click copies, and closes.
    QGuiApplication::clipboard()->clear();
    const QImage expected = overlay->selectionImage();
    QTest::keyClick(overlay, Qt::Key_C, Qt::ControlModifier);
    QVERIFY(overlay->isHidden());
    QCOMPARE(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32), expected);
    QTRY_COMPARE(frmCapture, nullptr);
}

void TestCaptureFlow::tabOrder()
{
    TfrmCapture *overlay = openOverlay();
    QList<QWidget *> chain;
    // The focus chain is a ring, so the walk ends on coming back to the overlay. Widgets that do
    // not accept Tab are passed over, which leaves the order a user steps through.
    for (QWidget *w = overlay->nextInFocusChain(); w != overlay; w = w->nextInFocusChain())
        if (w->focusPolicy() & Qt::TabFocus)
            chain.append(w);
    QCOMPARE(chain, (QList<QWidget *>{overlay->Edit1, overlay->Button1, overlay->Button2, overlay->Button3,
                                      overlay->Button4, overlay->Button5, overlay->Button6}));
}

void TestCaptureFlow::quitButtonCloses()
{
    TfrmCapture *overlay = selected({100, 100, 300, 200});
    overlay->Button2->click();
    QVERIFY(overlay->isHidden());
    QTRY_COMPARE(frmCapture, nullptr);
}

void TestCaptureFlow::doubleClickBeforeAnySelection()
{
    TfrmCapture *overlay = openOverlay();
    MouseDriver mouse(overlay);
    mouse.move(QPoint(300, 300));
    QGuiApplication::clipboard()->clear();
    mouse.doubleClick(QPoint(300, 300));
    QVERIFY(overlay->isHidden());
    // The automatic selection is empty, and an empty selection yields an image of 1 x 1 pixels;
    // that image is what the double click copies.
    QCOMPARE(QGuiApplication::clipboard()->image().size(), QSize(1, 1));
    QTRY_COMPARE(frmCapture, nullptr);
}

void TestCaptureFlow::doubleClickCopiesTheSelection()
{
    TfrmCapture *overlay = selected({100, 100, 300, 200});
    overlay->Button5->click();
    MouseDriver mouse(overlay);
    mouse.drag(QPoint(110, 110), QPoint(290, 190));
    mouse.move(QPoint(200, 150));
    const QImage expected = overlay->selectionImage();
    mouse.doubleClick(QPoint(200, 150));
    QVERIFY(overlay->isHidden());
    // QImage's equality also compares the pixel format, and the clipboard may hand the image back
    // in another one, hence the conversion.
    const QImage copied = QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(copied.size(), QSize(199, 99));
    QCOMPARE(copied, expected);
    // The line spans 180 columns, so more than 100 red pixels show that the drawing is in the
    // copy. A chosen tool does not stop the double click from copying.
    QVERIFY(redPixels(copied) > 100);
}

void TestCaptureFlow::textToolPlacesAndCommits_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("paints");
    QTest::newRow("word") << QStringLiteral("Hello") << QByteArray("Hello") << true;
    // At most 200 characters are stored. The test reads the text box's own limit when it checks
    // what was accepted, so both limits are covered.
    QTest::newRow("250 characters") << QString(250, u'W') << QByteArray(200, 'W') << true;
    // Text made of spaces is stored as an empty string. It still counts as one item, so undo has
    // something to remove, but it paints nothing.
    QTest::newRow("spaces only") << QStringLiteral("    ") << QByteArray() << false;
}

void TestCaptureFlow::textToolPlacesAndCommits()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, stored);
    QFETCH(bool, paints);
    const Rect rt{100, 100, 500, 300};
    TfrmCapture *overlay = selected(rt);
    overlay->Button4->click();
    MouseDriver mouse(overlay);
    mouse.move(QPoint(150, 160));
    mouse.click(QPoint(150, 160));
    QVERIFY(overlay->Edit1->isVisible());
    QCOMPARE(overlay->Edit1->pos(), QPoint(150, 160));
    QVERIFY(overlay->items().isEmpty());
    QTest::keyClicks(overlay->Edit1, typed);
    QCOMPARE(overlay->Edit1->text(), typed.left(overlay->Edit1->maxLength()));
    // The second click commits the text at the place of the first: the item is expected at (150 -
    // 100, 160 - 100) = (50, 60), not where this click lands.
    mouse.move(QPoint(400, 250));
    mouse.click(QPoint(400, 250));
    QVERIFY(overlay->Edit1->isHidden());
    QVERIFY(overlay->Edit1->text().isEmpty());
    QCOMPARE(overlay->items().PLength(), quint16(1));
    const TbgedPoint item = overlay->items().items().front();
    QVERIFY(item.isText);
    QCOMPARE(QPoint(item.left, item.top), QPoint(50, 60));
    QCOMPARE(item.text, stored);
    const QImage image = overlay->selectionImage();
    // The area starts at the item's position and stays inside the 399 x 199 image. A low threshold
    // keeps the check independent of the font in use.
    QCOMPARE(redPixels(image.copy(50, 60, 340, 30)) > 20, paints);
    if (!paints)
        QCOMPARE(image, screenPart(rt));
}

void TestCaptureFlow::textToolDragShowsTheCleanImage()
{
    const Rect rt{100, 100, 500, 300};
    TfrmCapture *overlay = selected(rt);
    overlay->Button4->click();
    MouseDriver mouse(overlay);
    // The two texts start at heights 60 and 140 of the selection image, far enough apart to be
    // looked at separately after the undo.
    for (const QPoint at : {QPoint(150, 160), QPoint(150, 240)}) {
        mouse.click(at);
        QTest::keyClicks(overlay->Edit1, QStringLiteral("Hello"));
        mouse.click(QPoint(400, 250));
    }
    QCOMPARE(overlay->items().PLength(), quint16(2));
    // A drag with the text tool cuts the image anew and paints no items...
    mouse.press(QPoint(200, 200));
    mouse.move(QPoint(220, 210));
    QCOMPARE(overlay->selectionImage(), screenPart(rt));
    mouse.release(QPoint(220, 210));
    // ...until undo paints the remaining one again.
    overlay->Button6->click();
    QCOMPARE(overlay->items().PLength(), quint16(1));
    // Undo removed the later text, so red is left at height 60 and none at height 140.
    QVERIFY(redPixels(overlay->selectionImage().copy(50, 60, 200, 20)) > 20);
    QCOMPARE(redPixels(overlay->selectionImage().copy(50, 140, 200, 20)), 0);
}

void TestCaptureFlow::toolCursorsAndNoMoreAdjusting()
{
    TfrmCapture *overlay = selected({100, 100, 300, 200});
    overlay->Button3->click();
    MouseDriver mouse(overlay);
    mouse.move(QPoint(200, 150));
    QCOMPARE(overlay->cursor().shape(), Qt::CrossCursor);
    mouse.move(QPoint(350, 250));
    QCOMPARE(overlay->cursor().shape(), Qt::ArrowCursor);
    // A press on a handle draws instead of resizing.
    mouse.drag(QPoint(300, 200), QPoint(350, 260));
    QCOMPARE(overlay->selection().rt, (Rect{100, 100, 300, 200}));
    // A press and release without movement stores a rectangle that paints nothing.
    mouse.click(QPoint(150, 150));
    // The earlier drag from the handle is the first of the two items, which confirms that it drew
    // instead of resizing.
    QCOMPARE(overlay->items().PLength(), quint16(2));
    const TbgedPoint still = overlay->items().items().back();
    QCOMPARE(QPoint(still.left, still.top), QPoint(still.right, still.bottom));
}

void TestCaptureFlow::publishingAnEmptySelectionFails()
{
    // Extents of 1 x 100 give an image 0 pixels wide, as the image is one pixel short of the
    // rectangle. There is nothing to encode, and publishing has to stop before a file or an
    // announcement appears.
    TfrmCapture *overlay = selected({100, 100, 101, 200});
    QCOMPARE(overlay->selectionImage().width(), 0);
    overlay->Button1->click();
    QCOMPARE(m_boxes.size(), 1);
    QVERIFY(!m_boxes[0].text.isEmpty());
    QVERIFY(overlay->isVisible());
    QVERIFY(QDir(Places::current().captureDir()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    QCOMPARE(m_display->announcements().size(), m_announcedBefore);
}

void TestCaptureFlow::publishingWithoutCaptureDirectoryFails()
{
    TfrmCapture *overlay = selected({100, 100, 300, 200});
    overlay->Button3->click();
    MouseDriver(overlay).drag(QPoint(120, 120), QPoint(200, 180));
    // Removed only now, with the overlay open and a drawing made, so that the failure strikes
    // while there is work to lose. The checks below require the selection and the item to survive
    // it.
    QVERIFY(QDir(Places::current().captureDir()).removeRecursively());
    overlay->Button1->click();
    QCOMPARE(m_boxes.size(), 1);
    QVERIFY2(m_boxes[0].text.contains(Places::current().captureDir()), qPrintable(m_boxes[0].text));
    QVERIFY(overlay->isVisible());
    QCOMPARE(overlay->items().PLength(), quint16(1));
    QCOMPARE(overlay->selection().rt, (Rect{100, 100, 300, 200}));
    QCOMPARE(m_display->announcements().size(), m_announcedBefore);
}

void TestCaptureFlow::secondCaptureStartsLikeTheFirst()
{
    TfrmCapture *first = selected({100, 100, 300, 200});
    first->Button3->click();
    MouseDriver(first).drag(QPoint(120, 120), QPoint(200, 180));
    first->Button2->click();
    // The first overlay has to be destroyed before openOverlay() reuses frmCapture; otherwise
    // cleanup() would know the second one alone.
    QTRY_COMPARE(frmCapture, nullptr);

    TfrmCapture *second = openOverlay();
    QCOMPARE(second->backgroundState(), 0);
    QVERIFY(second->autoSelecting() && !second->dragged() && !second->drawing());
    QVERIFY(second->items().isEmpty());
    QVERIFY(second->Panel1->isHidden() && second->Edit1->isHidden());
    MouseDriver mouse(second);
    mouse.move(QPoint(400, 300));
    // A tool-less overlay adjusts: no tool carried over.
    mouse.drag(QPoint(100, 100), QPoint(300, 200));
    mouse.drag(QPoint(200, 150), QPoint(210, 160));
    // With a tool still chosen, the second drag would draw. Without one it moves the rectangle by
    // (+10, +10).
    QCOMPARE(second->selection().rt, (Rect{110, 110, 310, 210}));
}

QTEST_MAIN(TestCaptureFlow)
#include "tst_capture_flow.moc"
