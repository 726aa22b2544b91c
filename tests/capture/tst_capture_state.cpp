// The capture state: what each event sequence leaves, read through the
// flags the overlay's rules use.
#include "CaptureState.h"

#include <QTest>

Q_DECLARE_METATYPE(CapturePhase)

namespace {
// One letter per event: p press, c click, r release, d double click,
// k a left release inside asks whether it clicks, R rectangle tool,
// L line tool, T text tool, o text box opened, x text box closed.
CaptureState run(const QString &events)
{
    CaptureState s;
    for (const QChar e : events) {
        switch (e.unicode()) {
        case 'p': s.press(); break;
        case 'c': s.click(); break;
        case 'r': s.release(); break;
        case 'd': s.doubleClick(); break;
        case 'k': s.releaseClicks(Qt::LeftButton, true); break;
        case 'R': s.chooseTool(AnnotationTool::Rect); break;
        case 'L': s.chooseTool(AnnotationTool::Line); break;
        case 'T': s.chooseTool(AnnotationTool::Text); break;
        case 'o': s.openTextBox(); break;
        case 'x': s.closeTextBox(); break;
        default: qFatal("unknown event");
        }
    }
    return s;
}

enum Tool { None = -1, Rect = int(AnnotationTool::Rect), Line = int(AnnotationTool::Line), Text = int(AnnotationTool::Text) };
} // namespace

class TestCaptureState : public QObject {
    Q_OBJECT
private slots:
    void transitions_data();
    void transitions();
    void clickOfARelease_data();
    void clickOfARelease();
    void whatTheKeysMayDo_data();
    void whatTheKeysMayDo();
};

void TestCaptureState::whatTheKeysMayDo_data()
{
    QTest::addColumn<QString>("events");
    QTest::addColumn<bool>("adjust");
    QTest::addColumn<bool>("copy");
    QTest::newRow("start") << "" << false << false;
    QTest::newRow("first drag") << "p" << false << false;
    QTest::newRow("selected") << "pcr" << true << true;
    QTest::newRow("right-button selection") << "pr" << true << true;
    QTest::newRow("adjusting with the mouse") << "pcrp" << false << false;
    QTest::newRow("rectangle tool") << "pcrR" << false << true;
    QTest::newRow("drawing with the line tool") << "pcrLp" << false << false;
    QTest::newRow("text box open") << "pcrTo" << false << false;
    QTest::newRow("text box committed") << "pcrTox" << false << true;
}

void TestCaptureState::whatTheKeysMayDo()
{
    QFETCH(QString, events);
    QFETCH(bool, adjust);
    QFETCH(bool, copy);
    const CaptureState s = run(events);
    QCOMPARE(s.keysAdjust(), adjust);
    QCOMPARE(s.keysCopy(), copy);
}

void TestCaptureState::transitions_data()
{
    QTest::addColumn<QString>("events");
    QTest::addColumn<CapturePhase>("phase");
    QTest::addColumn<bool>("IsDraw");
    QTest::addColumn<bool>("isDrag");
    QTest::addColumn<bool>("isAutoSelect");
    QTest::addColumn<int>("tool");
    QTest::addColumn<bool>("textBoxOpen");
    using P = CapturePhase;
    QTest::newRow("start") << "" << P::AutoSelect << false << false << true << int(None) << false;
    QTest::newRow("first press") << "p" << P::Selecting << true << false << true << int(None) << false;
    QTest::newRow("first click") << "pcr" << P::Adjusting << false << true << false << int(None) << false;
    QTest::newRow("right-button selection keeps the automatic selection")
        << "pr" << P::Adjusting << false << true << true << int(None) << false;
    QTest::newRow("release without a press") << "r" << P::Adjusting << false << true << true << int(None) << false;
    QTest::newRow("second press adjusts") << "pcrp" << P::Adjusting << true << true << false << int(None) << false;
    QTest::newRow("second press with another button held")
        << "pp" << P::Selecting << true << false << true << int(None) << false;
    QTest::newRow("one release ends a two-button press")
        << "pcrppr" << P::Adjusting << false << true << false << int(None) << false;
    QTest::newRow("rectangle tool") << "pcrR" << P::Drawing << false << true << false << int(Rect) << false;
    QTest::newRow("drawing a line") << "pcrLp" << P::Drawing << true << true << false << int(Line) << false;
    QTest::newRow("tools replace each other") << "pcrRLT" << P::Drawing << false << true << false << int(Text)
                                              << false;
    QTest::newRow("text box opened") << "pcrTpcor" << P::Typing << false << true << false << int(Text) << true;
    QTest::newRow("text box committed") << "pcrTpcorpcxr" << P::Drawing << false << true << false << int(Text)
                                        << false;
    QTest::newRow("another tool leaves the box open")
        << "pcrTpcorR" << P::Typing << false << true << false << int(Rect) << true;
    QTest::newRow("back to the text tool, the box still open")
        << "pcrTpcorRpcrT" << P::Typing << false << true << false << int(Text) << true;
    QTest::newRow("no way back to adjusting") << "pcrRpcr" << P::Drawing << false << true << false << int(Rect)
                                              << false;
    QTest::newRow("double click") << "pcrdp" << P::Adjusting << true << true << false << int(None) << false;
}

void TestCaptureState::transitions()
{
    QFETCH(QString, events);
    QFETCH(CapturePhase, phase);
    QFETCH(bool, IsDraw);
    QFETCH(bool, isDrag);
    QFETCH(bool, isAutoSelect);
    QFETCH(int, tool);
    QFETCH(bool, textBoxOpen);
    const CaptureState s = run(events);
    QCOMPARE(s.phase(), phase);
    QCOMPARE(s.IsDraw(), IsDraw);
    QCOMPARE(s.isDrag(), isDrag);
    QCOMPARE(s.clNum(), isDrag ? 1 : 0);
    QCOMPARE(s.isAutoSelect(), isAutoSelect);
    QCOMPARE(s.m_tool() ? int(*s.m_tool()) : int(None), tool);
    QCOMPARE(s.isEditRecr(), tool == Rect);
    QCOMPARE(s.isEditLine(), tool == Line);
    QCOMPARE(s.isEditFont(), tool == Text);
    QCOMPARE(s.textBoxOpen(), textBoxOpen);
}

void TestCaptureState::clickOfARelease_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("inside");
    QTest::addColumn<bool>("clicks");
    QTest::newRow("left inside") << "p" << int(Qt::LeftButton) << true << true;
    QTest::newRow("left outside the overlay") << "p" << int(Qt::LeftButton) << false << false;
    QTest::newRow("right") << "p" << int(Qt::RightButton) << true << false;
    QTest::newRow("middle") << "p" << int(Qt::MiddleButton) << true << false;
    QTest::newRow("second of a double click") << "pcrd" << int(Qt::LeftButton) << true << false;
    QTest::newRow("after the double click's release") << "pcrdkrp" << int(Qt::LeftButton) << true << true;
}

void TestCaptureState::clickOfARelease()
{
    QFETCH(QString, before);
    QFETCH(int, button);
    QFETCH(bool, inside);
    QFETCH(bool, clicks);
    CaptureState s = run(before);
    QCOMPARE(s.releaseClicks(Qt::MouseButton(button), inside), clicks);
    // The question is asked once per release.
    QCOMPARE(s.releaseClicks(Qt::MouseButton(button), inside), button == Qt::LeftButton && inside);
}

QTEST_APPLESS_MAIN(TestCaptureState)
#include "tst_capture_state.moc"
