// Whose a message box is and where it opens, under a real window manager
// (openbox, xfwm4, mutter) that frames our windows: frames included,
// transient for its owner; and what a dock panel leaves of the screens, on
// one monitor or two.
#include "MessageBoxes.h"
#include "WindowPlacement.h"
#include "X11Windows.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

constexpr int kSettleMs = 20000; // generous: a loaded machine maps windows slowly, and the waits end early
constexpr int kPanelHeight = 40;

bool centredOver(const QRect &inner, const QRect &outer)
{
    const QPoint offset = inner.center() - outer.center();
    return qAbs(offset.x()) <= 1 && qAbs(offset.y()) <= 1;
}

// The message box that is up, once the window manager has framed it.
QMessageBox *shownBox()
{
    for (QWidget *window : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(window);
            box && box->isVisible() && box->windowHandle() && box->windowHandle()->isExposed()
            && !box->windowHandle()->frameMargins().isNull())
            return box;
    return nullptr;
}

// Runs `whileShown` as soon as the box that `show` opens is up, then closes it.
void withBox(const std::function<void()> &show, const std::function<void(QMessageBox &)> &whileShown)
{
    bool seen = false;
    QTimer::singleShot(0, [&] {
        QMessageBox *box = nullptr;
        if (QTest::qWaitFor([&] { return (box = shownBox()) != nullptr; }, kSettleMs)) {
            seen = true;
            whileShown(*box);
            box->accept();
        }
    });
    show();
    QVERIFY(seen);
}

// A dialog that asks, while it is being shown, whose a message would be.
class AskingDialog : public QDialog {
public:
    using QDialog::QDialog;
    QWidget *ownerWhileShowing = nullptr;

protected:
    void showEvent(QShowEvent *event) override
    {
        QDialog::showEvent(event);
        ownerWhileShowing = WindowPlacement::currentOwner();
    }
};

void showFramed(QWidget &window, const QRect &geometry)
{
    window.setGeometry(geometry);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window, kSettleMs));
    QTRY_VERIFY(!window.windowHandle()->frameMargins().isNull() || window.windowFlags() & Qt::FramelessWindowHint);
}

} // namespace

class TestWindowPlacement : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("TELLARION_WINDOW_MANAGER"))
            QSKIP("needs a window manager's desktop of tests/support/desktop-session.sh");
    }

    void ownerOfAMessage()
    {
        QCOMPARE(WindowPlacement::currentOwner(), nullptr);

        QWidget main;
        showFramed(main, QRect(100, 100, 600, 400));
        main.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&main));
        QCOMPARE(WindowPlacement::currentOwner(), &main);

        // The login window's case: its show handler asks before it is up.
        AskingDialog dialog(&main);
        dialog.setModal(true);
        QWidget *ownerWhileUp = nullptr;
        QTimer::singleShot(0, &dialog, [&] {
            ownerWhileUp = WindowPlacement::currentOwner();
            dialog.accept();
        });
        dialog.exec();
        QCOMPARE(dialog.ownerWhileShowing, &dialog);
        QCOMPARE(ownerWhileUp, &dialog);
    }

    void boxCentredOverItsOwner_data()
    {
        QTest::addColumn<int>("owner"); // 0 none, 1 framed, 2 frameless
        QTest::newRow("no window: the screen") << 0;
        QTest::newRow("framed window") << 1;
        QTest::newRow("frameless window") << 2;
    }
    void boxCentredOverItsOwner()
    {
        QFETCH(int, owner);
        std::unique_ptr<QWidget> window;
        if (owner != 0) {
            window = std::make_unique<QWidget>(nullptr, owner == 2 ? Qt::FramelessWindowHint : Qt::Widget);
            showFramed(*window, QRect(150, 120, 700, 520));
            window->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(window.get()));
        }
        QRect over;
        bool centred = false;
        QWindow *transientParent = nullptr;
        withBox([] { MessageBoxes::info(QStringLiteral("网络连接错误！")); }, [&](QMessageBox &box) {
            over = window ? window->windowHandle()->frameGeometry()
                          : QGuiApplication::primaryScreen()->availableGeometry();
            centred = QTest::qWaitFor(
                [&] { return centredOver(box.windowHandle()->frameGeometry(), over); }, kSettleMs);
            transientParent = box.windowHandle()->transientParent();
        });
        QVERIFY(centred);
        if (window)
            QCOMPARE(transientParent, window->windowHandle());
    }

    // Each opening, over wherever the owner stands then.
    void dialogCentredAtEachOpening()
    {
        QWidget main;
        showFramed(main, QRect(60, 50, 900, 700));
        QDialog dialog(&main);
        dialog.setFixedSize(366, 216);
        WindowPlacement::centreOverParent(dialog);
        for (const QPoint &mainAt : {QPoint(60, 50), QPoint(400, 260)}) {
            main.move(mainAt);
            QTRY_COMPARE(main.windowHandle()->framePosition(), mainAt);
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog, kSettleMs));
            QTRY_VERIFY_WITH_TIMEOUT(centredOver(dialog.windowHandle()->frameGeometry(),
                                                 main.windowHandle()->frameGeometry()),
                                     kSettleMs);
            QCOMPARE(dialog.windowHandle()->transientParent(), main.windowHandle());
            dialog.hide();
        }
    }

    // A panel's strip at the foot of the primary screen is no place for
    // windows; the other screens keep all of theirs.
    void freeAreaLeavesThePanelOut()
    {
        const QScreen *primary = QGuiApplication::primaryScreen();
        const X11Windows::DockPanel panel(primary->geometry(), kPanelHeight);
        QList<QRect> expected{primary->geometry().adjusted(0, 0, 0, -kPanelHeight)};
        for (const QScreen *screen : QGuiApplication::screens())
            if (screen != primary)
                expected.append(screen->geometry());
        QTRY_COMPARE_WITH_TIMEOUT(WindowPlacement::freeAreas(), expected, kSettleMs);

        // A box that belongs to no window opens in the middle of what is left.
        bool centred = false;
        withBox([] { MessageBoxes::info(QStringLiteral("网络连接错误！")); }, [&](QMessageBox &box) {
            centred = QTest::qWaitFor(
                [&] { return centredOver(box.windowHandle()->frameGeometry(), expected.first()); }, kSettleMs);
        });
        QVERIFY(centred);
    }
};

QTEST_MAIN(TestWindowPlacement)
#include "tst_window_placement.moc"
