// The settings dialog and the about box as a real window manager frames
// them (openbox, xfwm4, mutter): a dialog frame that offers neither
// minimise, maximise nor resize, nor loses its frame; and
// the settings dialog's check boxes readable in the program's dark look,
// measured on the rendered pixels (WCAG 2.1: 3:1 for a control's edge, 4.5:1
// for text).
#include "Style.h"
#include "TApplication.h"
#include "TForm_about.h"
#include "Session.h"
#include "TForm_config.h"
#include "X11Windows.h"

#include <QCheckBox>
#include <QProcess>
#include <QStyleOptionButton>
#include <QWindow>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {

// The actions the window manager offers for a window, once it manages it.
QStringList allowedActions(const QWidget &window)
{
    QStringList actions;
    QTest::qWaitFor([&] {
        QProcess xprop;
        xprop.start(QStringLiteral("xprop"),
                    {"-id", QString::number(window.winId()), "_NET_WM_ALLOWED_ACTIONS"});
        xprop.waitForFinished(10000);
        const QString line = QString::fromLatin1(xprop.readAllStandardOutput());
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            return false;
        actions = line.mid(equals + 1).split(u',', Qt::SkipEmptyParts);
        for (QString &action : actions)
            action = action.trimmed();
        return actions.contains(QStringLiteral("_NET_WM_ACTION_CLOSE"));
    }, 10000);
    return actions;
}

double luminance(QRgb rgb)
{
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a), lb = luminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

// The strongest contrast to `against` among the pixels of `area`.
double strongest(const QImage &image, const QRect &area, QRgb against)
{
    double best = 1;
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            best = qMax(best, contrast(image.pixel(x, y), against));
    return best;
}

// A check box's box and text, in the coordinates of its window.
QRect indicatorOf(const QCheckBox &box)
{
    QStyleOptionButton option;
    option.initFrom(&box);
    const QRect rect = box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
    return rect.translated(box.mapTo(box.window(), QPoint()));
}

QRect textOf(const QCheckBox &box)
{
    QStyleOptionButton option;
    option.initFrom(&box);
    const QRect rect = box.style()->subElementRect(QStyle::SE_CheckBoxContents, &option, &box);
    return rect.translated(box.mapTo(box.window(), QPoint()));
}

// Whether a window has been taken off the screen since this was made.
class WentDown : public QObject {
public:
    explicit WentDown(QWindow &window) : m_window(window) { window.installEventFilter(this); }
    bool seen = false;

    bool eventFilter(QObject *, QEvent *event) override
    {
        if ((event->type() == QEvent::Expose && !m_window.isExposed())
            || (event->type() == QEvent::WindowStateChange && (m_window.windowStates() & Qt::WindowMinimized)))
            seen = true;
        return false;
    }

private:
    QWindow &m_window;
};

// Whether a window has been in full screen since this was made.
class FilledTheScreen : public QObject {
public:
    explicit FilledTheScreen(QWindow &window) : m_window(window) { window.installEventFilter(this); }
    bool seen = false;

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::WindowStateChange && (m_window.windowStates() & Qt::WindowFullScreen))
            seen = true;
        return false;
    }

private:
    QWindow &m_window;
};

} // namespace

class TestDialogFrames : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> main;
    Session session;

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("TELLARION_WINDOW_MANAGER"))
            QSKIP("needs a window manager's desktop of tests/support/desktop-session.sh");
        Q_INIT_RESOURCE(style);
        QVERIFY(applyObsidianStyle(*qApp));
        main = std::make_unique<QWidget>();
        main->setWindowTitle(QStringLiteral("Form_Main"));
        main->setGeometry(400, 200, 672, 600);
        main->show();
        QVERIFY(QTest::qWaitForWindowExposed(main.get()));
    }
    void cleanupTestCase() { main.reset(); }

    void dialogFrame_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::newRow("参数设置") << QStringLiteral("config");
        QTest::newRow("关于我们") << QStringLiteral("about");
    }
    void dialogFrame()
    {
        QFETCH(QString, dialog);
        std::unique_ptr<QDialog> window;
        if (dialog == QLatin1String("config"))
            window = std::make_unique<TForm_config>(session, main.get());
        else
            window = std::make_unique<TForm_about>(main.get());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const QSize size = window->size();
        const QStringList actions = allowedActions(*window);
        const QString offered = actions.join(u' ');
        QVERIFY2(actions.contains(QStringLiteral("_NET_WM_ACTION_CLOSE")), qPrintable(offered));
        QVERIFY2(actions.contains(QStringLiteral("_NET_WM_ACTION_MOVE")), qPrintable(offered));
        for (const char *action : {"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT",
                                   "_NET_WM_ACTION_RESIZE"})
            QVERIFY2(!actions.contains(QLatin1String(action)), qPrintable(offered));
        if (qEnvironmentVariable("TELLARION_WINDOW_MANAGER") == QLatin1String("openbox"))
            QEXPECT_FAIL("",
                         "openbox offers minimise for every window but a menu's or a toolbar's; "
                         "of the Motif hint it heeds only resize and move",
                         Continue);
        QVERIFY2(!actions.contains(QStringLiteral("_NET_WM_ACTION_MINIMIZE")), qPrintable(offered));

        // Minimised all the same, as a taskbar would: it comes straight back.
        WentDown wentDown(*window->windowHandle());
        QProcess::execute(QStringLiteral("xdotool"), {"windowminimize", QString::number(window->winId())});
        if (qEnvironmentVariable("TELLARION_WINDOW_MANAGER") != QLatin1String("mutter"))
            QTRY_VERIFY(wentDown.seen); // mutter refuses to minimise a dialog
        QTRY_VERIFY(window->isVisible() && !(window->windowState() & Qt::WindowMinimized)
                    && window->windowHandle()->isExposed());
        // openbox minimises a dialog's owner with it; the owner comes back too.
        QTRY_VERIFY(!(main->windowState() & Qt::WindowMinimized) && main->windowHandle()->isExposed());

        // Asked to fill the screen (openbox offers it), it keeps its frame.
        FilledTheScreen filled(*window->windowHandle());
        X11Windows::sendClientMessage({QString::number(window->winId()), {}}, "_NET_WM_STATE", true,
                                      {quint32(1), "_NET_WM_STATE_FULLSCREEN", quint32(0), quint32(1)});
        if (qEnvironmentVariable("TELLARION_WINDOW_MANAGER") == QLatin1String("openbox"))
            QTRY_VERIFY(filled.seen);
        else
            QTest::qWaitFor([&] { return filled.seen; }, 1000); // xfwm4 and mutter refuse
        QTRY_VERIFY(!(window->windowState() & Qt::WindowFullScreen) && window->windowHandle()->isExposed());
        QTRY_VERIFY(!window->windowHandle()->frameMargins().isNull());
        QCOMPARE(window->size(), size);
    }

    void checkBoxesReadable_data()
    {
        QTest::addColumn<bool>("ticked");
        QTest::newRow("unticked") << false;
        QTest::newRow("ticked") << true;
    }
    void checkBoxesReadable()
    {
        QFETCH(bool, ticked);
        TForm_config dialog(session, main.get());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        for (QCheckBox *box : {dialog.CheckBox1, dialog.CheckBox2})
            box->setChecked(ticked);
        QCoreApplication::processEvents();
        const QImage picture = dialog.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(picture.size(), dialog.size()); // rendered at one device pixel per pixel
        const QRgb background = picture.pixel(5, 5);

        for (const QCheckBox *box : {dialog.CheckBox1, dialog.CheckBox2}) {
            const QRect indicator = indicatorOf(*box);
            QVERIFY(!indicator.isEmpty());
            // Each side of the box shows an edge: within two pixels of the
            // box's bounds, some pixel across the middle of the side.
            const QPoint middle = indicator.center();
            const QList<QRect> sides{QRect(indicator.left() - 1, middle.y(), 3, 1),
                                     QRect(indicator.right() - 1, middle.y(), 3, 1),
                                     QRect(middle.x(), indicator.top() - 1, 1, 3),
                                     QRect(middle.x(), indicator.bottom() - 1, 1, 3)};
            for (const QRect &side : sides)
                QVERIFY2(strongest(picture, side, background) >= 3.0,
                         qPrintable(box->text() + QStringLiteral(": edge %1").arg(strongest(picture, side, background))));
            const QRect text = textOf(*box);
            QVERIFY2(strongest(picture, text, background) >= 4.5,
                     qPrintable(box->text() + QStringLiteral(": text %1").arg(strongest(picture, text, background))));
        }

        // A ticked box tells itself from an unticked one: its inside holds
        // pixels that stand 3:1 against the inside of an unticked box.
        if (ticked) {
            dialog.CheckBox2->setChecked(false);
            QCoreApplication::processEvents();
            const QImage unticked = dialog.grab().toImage().convertToFormat(QImage::Format_RGB32);
            const QRect inside = indicatorOf(*dialog.CheckBox1).adjusted(3, 3, -3, -3);
            const QRgb empty = unticked.pixel(indicatorOf(*dialog.CheckBox2).center());
            QVERIFY2(strongest(picture, inside, empty) >= 3.0,
                     qPrintable(QStringLiteral("tick %1").arg(strongest(picture, inside, empty))));
        }
    }
};

int main(int argc, char **argv)
{
    TApplication app(argc, argv);
    TestDialogFrames test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dialog_frames.moc"
