// Every window's texts fit their controls on scaled desktops, in Chinese and
// in English. The process runs itself once per scale and language (QT_SCALE_FACTOR, QT_FONT_DPI, Xft.dpi in the
// X server's resources, and a font DPI with Qt's scaling off) on the same X
// server; that child opens each window as the program does, in the
// program's style, and measures each text against its control: by the
// fonts' metrics and by the pixels shown.
#include "AppPaths.h"
#include "Config.h"
#include "Ini.h"
#include "LoginHost.h"
#include "MessageBoxes.h"
#include "Session.h"
#include "Style.h"
#include "TApplication.h"
#include "TFormLog.h"
#include "TForm_Main.h"
#include "TForm_about.h"
#include "TForm_config.h"
#include "TForm_login.h"
#include "Translation.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <cstdio>
#include <functional>
#include <optional>

namespace {

const char kChildArgument[] = "--measure-windows";

// A control's text as drawn (an edit's password characters) and laid out,
// how wide it needs its control with the style's margins round it, and a
// way to take it away and give it back.
struct TextControl {
    QString shown;
    int flags = 0;     // alignment and wrapping of the drawing
    int wrapWidth = 0; // the line width of wrapped text
    int neededWidth = 0;
    std::function<void(bool)> showText;
};

std::optional<TextControl> textControl(QWidget *widget)
{
    const QFontMetrics fm = widget->fontMetrics();
    if (auto *label = qobject_cast<QLabel *>(widget)) {
        const QString text = label->text();
        if (text.isEmpty())
            return {}; // a picture
        const int margin = label->margin();
        const QRect room = label->contentsRect().adjusted(margin, margin, -margin, -margin);
        int flags = int(label->alignment());
        if (label->wordWrap())
            flags |= Qt::TextWordWrap;
        const int needed = fm.boundingRect(room, flags, text).width() + label->width() - room.width();
        return TextControl{text, flags, label->wordWrap() ? room.width() : 0, needed,
                           [label, text](bool on) { label->setText(on ? text : QString()); }};
    }
    if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
        const QString text = edit->text();
        if (text.isEmpty())
            return {};
        // The style's frame and the edit's own margins: what sizeHint() adds
        // to its room for 17 characters.
        const int around = edit->sizeHint().width() - 17 * fm.horizontalAdvance(QLatin1Char('x'));
        return TextControl{edit->displayText(), 0, 0, fm.horizontalAdvance(edit->displayText()) + around,
                           [edit, text](bool on) { edit->setText(on ? text : QString()); }};
    }
    if (auto *box = qobject_cast<QGroupBox *>(widget)) {
        const QString title = box->title();
        if (title.isEmpty())
            return {};
        return TextControl{title, 0, 0, box->minimumSizeHint().width(),
                           [box, title](bool on) { box->setTitle(on ? title : QString()); }};
    }
    if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
        const QString text = button->text();
        if (text.isEmpty())
            return {};
        return TextControl{text, 0, 0, button->sizeHint().width(),
                           [button, text](bool on) { button->setText(on ? text : QString()); }};
    }
    // An editable combo box shows its text in its line edit; no window has
    // another kind.
    return {};
}

// A button's picture is drawn clear while its text is measured: without its
// text the picture would move, and its move would count as ink.
class ClearIcon {
public:
    explicit ClearIcon(QWidget *widget) : m_button(qobject_cast<QAbstractButton *>(widget))
    {
        if (!m_button || m_button->icon().isNull())
            return;
        m_icon = m_button->icon();
        QPixmap clear(m_button->iconSize() * m_button->devicePixelRatio());
        clear.setDevicePixelRatio(m_button->devicePixelRatio());
        clear.fill(Qt::transparent);
        m_button->setIcon(QIcon(clear));
    }
    ~ClearIcon()
    {
        if (!m_icon.isNull())
            m_button->setIcon(m_icon);
    }
    ClearIcon(const ClearIcon &) = delete;
    ClearIcon &operator=(const ClearIcon &) = delete;

private:
    QAbstractButton *m_button;
    QIcon m_icon;
};

// Where, in device pixels, two pictures of the same window differ.
QRect differing(const QImage &a, const QImage &b)
{
    QRect found;
    for (int y = 0; y < a.height(); ++y) {
        const auto *lineA = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *lineB = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            if (lineA[x] != lineB[x])
                found |= QRect(x, y, 1, 1);
    }
    return found;
}

// The size, in device pixels, of the ink of `control`'s text drawn with
// nothing in its way.
QSize freeInk(const QWidget &widget, const TextControl &control, qreal ratio)
{
    const QFontMetrics fm = widget.fontMetrics();
    const int lineWidth = control.wrapWidth > 0 ? control.wrapWidth : 100000;
    const QRect box = fm.boundingRect(QRect(0, 0, lineWidth, 100000), control.flags, control.shown);
    const int pad = fm.height();
    QImage canvas((QSizeF(box.size() + QSize(2 * pad, 2 * pad)) * ratio).toSize(), QImage::Format_RGB32);
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(Qt::white);
    QImage blank = canvas.copy();
    {
        QPainter painter(&canvas);
        painter.setFont(widget.font());
        painter.setPen(Qt::black);
        painter.drawText(box.translated(pad - box.x(), pad - box.y()), control.flags, control.shown);
    }
    return differing(canvas, blank).size();
}

// The report's name of a control: its member name where the window gives
// one, else its class.
using Names = QHash<const QWidget *, QString>;

QString nameOf(const QWidget *widget, const Names &names)
{
    if (const auto found = names.constFind(widget); found != names.constEnd())
        return *found;
    return QString::fromLatin1(widget->metaObject()->className());
}

QString sizeText(const QSize &size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

// One line per text of `window` that does not fit: wider with the style's
// margins than its control, or showing less of its ink on screen (other
// controls over it included) than it has when drawn freely. Antialiasing at
// other sub-pixel positions may move an edge by one device pixel.
QStringList clippedTexts(QWidget &window, const QString &title, const Names &names)
{
    if (QWidget *focused = QApplication::focusWidget())
        focused->clearFocus(); // no caret in the pictures
    const qreal ratio = window.devicePixelRatioF();
    const auto picture = [&window] { return window.grab().toImage().convertToFormat(QImage::Format_RGB32); };
    QStringList lines;
    for (QWidget *widget : window.findChildren<QWidget *>()) {
        if (!widget->isVisibleTo(&window))
            continue;
        const std::optional<TextControl> control = textControl(widget);
        if (!control)
            continue;
        const QString where = QStringLiteral("%1 %2 \"%3\"").arg(title, nameOf(widget, names), control->shown);
        if (control->neededWidth > widget->width())
            lines.append(
                QStringLiteral("%1 needs %2 px, has %3").arg(where).arg(control->neededWidth).arg(widget->width()));

        // The pixels that change when the text goes are its ink as the
        // window shows it, other controls over it included.
        QSize shown;
        {
            const ClearIcon clear(widget);
            const QImage withText = picture();
            control->showText(false);
            const QImage without = picture();
            control->showText(true);
            shown = differing(withText, without).size();
        }
        const QSize ink = freeInk(*widget, *control, ratio);
        if (shown.width() < ink.width() - 1 || shown.height() < ink.height() - 1)
            lines.append(QStringLiteral("%1 shows %2 of its %3 device px of ink in %4")
                             .arg(where, sizeText(shown), sizeText(ink), sizeText(widget->size())));
    }
    return lines;
}

struct NoHost : LoginHost {
    void loadWebAfterLogin() override {}
    void init() override {}
};

// The child: every window at the scale this process was started with.
class Measuring {
public:
    explicit Measuring(QString language) : m_language(std::move(language)) {}
    int run()
    {
        std::printf("ratio %g\n", QGuiApplication::primaryScreen()->devicePixelRatio());
        std::printf("language %s\n", m_language.isEmpty() ? "source" : qPrintable(m_language));
        copyPictures();
        measureMode(QStringLiteral("local"), QStringLiteral("LOCAL"));
        measureMode(QStringLiteral("cloud"), QString());
        measureMessageBoxes();
        std::fflush(stdout);
        return 0;
    }

private:
    void report(const QString &window, const QStringList &clipped)
    {
        std::printf("window %s\n", qPrintable(window));
        for (const QString &line : clipped)
            std::printf("clipped %s\n", qPrintable(line));
    }

    void measure(QWidget &window, const QString &title, const Names &names)
    {
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) {
            std::printf("unexposed %s\n", qPrintable(title));
            return;
        }
        report(title, clippedTexts(window, title, names));
    }

    static void copyPictures()
    {
        const QString from = qEnvironmentVariable("TELLARION_SOURCE_DIR") + QStringLiteral("/assets/runtime/");
        for (const char *name : {"login-background.png", "logo.png", "button-ok.png", "button-cancel.png",
                                 "company-logo.png"}) {
            const QString to = AppPaths::besideExe(QString::fromLatin1(name));
            QFile::remove(to);
            QFile::copy(from + QString::fromLatin1(name), to);
        }
    }

    void measureMode(const QString &mode, const QString &runModeValue)
    {
        QFile::remove(AppPaths::configFile());
        if (!runModeValue.isEmpty())
            writeini(Config::kSettingsSection, Config::kRunMode, runModeValue);
        Session session(QString::fromLatin1(kDefaultProductName));
        TForm_Main main(session, nullptr);
        measure(main, QStringLiteral("TForm_Main(%1)").arg(mode),
                {{main.btnCapture, QStringLiteral("btnCapture")},
                 {main.SpeedButton4, QStringLiteral("SpeedButton4")},
                 {main.changeStaff, QStringLiteral("changeStaff")},
                 {main.SpeedButton3, QStringLiteral("SpeedButton3")},
                 {main.btnAbout, QStringLiteral("btnAbout")}});

        NoHost host;
        TForm_login login(session, host, &main);
        login.show();
        login.Timer1->stop();
        // The longest texts a counter shows.
        login.edtIp->setText(QStringLiteral("255.255.255.255"));
        login.cmbWindow->addItem(QStringLiteral("综合业务窗口[12]"));
        login.cmbWindow->setCurrentIndex(0);
        login.RzEdit_user->setText(QStringLiteral("staff-00012"));
        login.RzEdit_pas->setText(QStringLiteral("secret-pass"));
        measure(login, QStringLiteral("TForm_login(%1)").arg(mode),
                {{login.lbcaption, QStringLiteral("lbcaption")},
                 {login.Label1, QStringLiteral("Label1")},
                 {login.Label3, QStringLiteral("Label3")},
                 {login.edtIp, QStringLiteral("edtIp")},
                 {login.btnConnect, QStringLiteral("btnConnect")},
                 {login.cmbWindow->lineEdit(), QStringLiteral("cmbWindow.lineEdit")},
                 {login.RzEdit_user, QStringLiteral("RzEdit_user")},
                 {login.RzEdit_pas, QStringLiteral("RzEdit_pas")},
                 {login.RzCheckBox1, QStringLiteral("RzCheckBox1")},
                 {login.BitBtn1, QStringLiteral("BitBtn1")},
                 {login.sBitBtn2, QStringLiteral("sBitBtn2")}});
        login.hide();

        if (mode != QLatin1String("local"))
            return; // the dialogs are the same in both modes
        {
            TForm_config config(session, &main);
            measure(config, QStringLiteral("TForm_config"),
                    {{config.CheckBox1, QStringLiteral("CheckBox1")},
                     {config.CheckBox2, QStringLiteral("CheckBox2")},
                     {config.BitBtn1, QStringLiteral("BitBtn1")}});
        }
        {
            TForm_about about(&main);
            measure(about, QStringLiteral("TForm_about"),
                    {{about.lblAbountUs, QStringLiteral("lblAbountUs")},
                     {about.version, QStringLiteral("version")},
                     {about.BitBtn1, QStringLiteral("BitBtn1")}});
        }
        {
            TFormLog viewer(&main);
            measure(viewer, QStringLiteral("TFormLog"), Names{{viewer.RichEdit1, QStringLiteral("RichEdit1")}});
        }
    }

    // Each kind of box with a text the program shows in it, measured while
    // it is open and then closed.
    void measureMessageBoxes()
    {
        const QList<std::pair<QString, std::function<void()>>> boxes{
            {QStringLiteral("info"), [] { MessageBoxes::info(QCoreApplication::translate("TForm_login", "请先设置ip连接服务器！")); }},
            // The longest detail a failed login shows: the setup line of a new
            // installation, then the cloud address tried and curl's reason.
            {QStringLiteral("info with detail"),
             [] {
                 MessageBoxes::info(
                     QCoreApplication::translate("TForm_login", "网络连接错误！"),
                     QStringLiteral("未配置云服务器：配置文件“/opt/tellarion/pro_config.ini”不存在，其中的[综合设置]serverAddress未设置，"
                                    "现用内置地址queue.orvane.cn；请在该文件中设置它\n"
                                    "登录请求失败：https://queue.orvane.cn/index.php?g=Alone&m=StaffLogin&a=ajaxLogin"
                                    "&userName=staff-00012&userPwd=***：Failed to connect to queue.orvane.cn port 443 "
                                    "after 10 ms: Couldn't connect to server"));
             }},
            {QStringLiteral("plain"), [] { MessageBoxes::plain(QCoreApplication::translate("TForm_login", "非法IP")); }},
            {QStringLiteral("error"),
             [] { MessageBoxes::error(QStringLiteral("Unable to write to /opt/tellarion/pro_config.ini")); }},
            {QStringLiteral("information"),
             [] {
                 MessageBoxes::information(QCoreApplication::translate("tellarion", "信息"),
                                           QCoreApplication::translate("tellarion", "程序已经运行！"));
             }},
        };
        for (const auto &[kind, open] : boxes) {
            const QString title = QStringLiteral("MessageBoxes::%1").arg(kind);
            QTimer poll;
            QElapsedTimer waited;
            waited.start();
            QObject::connect(&poll, &QTimer::timeout, [&] {
                auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                if (!box)
                    return;
                const bool exposed = box->windowHandle() && box->windowHandle()->isExposed();
                if (!exposed && !waited.hasExpired(10000))
                    return;
                poll.stop();
                if (exposed)
                    report(title, clippedTexts(*box, title, {}));
                else
                    std::printf("unexposed %s\n", qPrintable(title));
                box->done(0);
            });
            poll.start(20);
            open();
        }
    }

    QString m_language;
};

} // namespace

class TestScaledLayout : public QObject {
    Q_OBJECT

private slots:
    void measuringSeesClippedTexts();
    void textsFit_data();
    void textsFit();
};

// The measuring itself, in this process at ratio 1: a text cut short, one
// cut flat, one under another control, one in a narrow edit and a narrow
// button are found; texts that fit and hidden controls are not.
void TestScaledLayout::measuringSeesClippedTexts()
{
    QWidget window;
    window.resize(400, 240);
    QFont bold = window.font();
    bold.setPixelSize(14);
    bold.setBold(true);
    QPixmap picture(16, 16);
    picture.fill(Qt::red);
    const QIcon icon(picture);
    Names names;
    const auto place = [&](QWidget *control, const char *name, const QRect &geometry) {
        names.insert(control, QString::fromLatin1(name));
        if (geometry.isValid())
            control->setGeometry(geometry);
    };
    auto *fitting = new QLabel(QStringLiteral("服务器IP："), &window);
    fitting->setFont(bold);
    place(fitting, "fitting", {});
    fitting->move(10, 10);
    auto *narrow = new QLabel(QStringLiteral("服务器IP："), &window);
    narrow->setFont(bold);
    place(narrow, "narrow", {10, 40, 30, 20});
    place(new QLabel(QStringLiteral("窗 口："), &window), "covered", {10, 70, 80, 20});
    place(new QLineEdit(&window), "cover", {30, 68, 100, 24}); // made later, so on top
    place(new QCheckBox(QStringLiteral("自动登录"), &window), "check", {200, 10, 83, 15});
    place(new QCheckBox(QStringLiteral("自动登录"), &window), "flat", {200, 40, 83, 6});
    place(new QPushButton(icon, QStringLiteral("确定"), &window), "button", {10, 110, 75, 24});
    place(new QPushButton(icon, QStringLiteral("确定"), &window), "narrowButton", {200, 110, 30, 24});
    place(new QLineEdit(QStringLiteral("255.255.255.255"), &window), "edit", {10, 150, 164, 21});
    place(new QLineEdit(QStringLiteral("255.255.255.255"), &window), "shortEdit", {200, 150, 50, 21});
    auto *hidden = new QLabel(QStringLiteral("服务器IP："), &window);
    place(hidden, "hidden", {10, 200, 20, 20});
    hidden->hide();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QStringList found;
    for (const QString &line : clippedTexts(window, QStringLiteral("probe"), names))
        found.append(line.section(u' ', 1, 1));
    found.removeDuplicates();
    found.sort();
    QCOMPARE(found, (QStringList{QStringLiteral("covered"), QStringLiteral("flat"), QStringLiteral("narrow"),
                                 QStringLiteral("narrowButton"), QStringLiteral("shortEdit")}));
}

void TestScaledLayout::textsFit_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QByteArray>("xResource");
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QString>("language");
    // The C locale shows the source texts, an English one the translation.
    for (const auto &[locale, language] : {std::pair{"C.UTF-8", ""}, {"en_US.UTF-8", "en"}}) {
        const QString lang = QStringLiteral("LANG=") + QLatin1String(locale);
        const QString shown = QLatin1String(language);
        const char *in = *language ? " (en)" : "";
        QTest::addRow("ratio 1%s", in) << QStringList{lang} << QByteArray() << 1.0 << shown;
        for (const auto &[factor, ratio] : {std::pair{"1.25", 1.25}, {"1.5", 1.5}, {"2", 2.0}})
            QTest::addRow("QT_SCALE_FACTOR=%s%s", factor, in)
                << QStringList{lang, QStringLiteral("QT_SCALE_FACTOR=") + QLatin1String(factor)} << QByteArray()
                << ratio << shown;
        for (const auto &[dpi, ratio] : {std::pair{"120", 1.25}, {"144", 1.5}, {"192", 2.0}}) {
            const QString fontDpi = QStringLiteral("QT_FONT_DPI=") + QLatin1String(dpi);
            QTest::addRow("QT_FONT_DPI=%s%s", dpi, in) << QStringList{lang, fontDpi} << QByteArray() << ratio << shown;
            QTest::addRow("Xft.dpi=%s%s", dpi, in)
                << QStringList{lang} << QByteArray("Xft.dpi: ") + dpi << ratio << shown;
        }
        // Where Qt does not scale, a font DPI grows the fonts given in points and
        // the style's metrics, not the controls. (At 192 the style's check box
        // indicator and button margins double inside the login window's fixed
        // check box and buttons.)
        for (const char *dpi : {"120", "144"})
            QTest::addRow("QT_FONT_DPI=%s, unscaled%s", dpi, in)
                << QStringList{lang, QStringLiteral("QT_FONT_DPI=") + QLatin1String(dpi),
                               QStringLiteral("QT_ENABLE_HIGHDPI_SCALING=0")}
                << QByteArray() << 1.0 << shown;
    }
}

// Sets an X resource of the test's X server for the processes started
// meanwhile (this process keeps the server from resetting); takes every
// resource away at its end.
class XResource {
public:
    explicit XResource(const QByteArray &line)
    {
        if (line.isEmpty())
            return;
        m_set = true;
        run({QStringLiteral("-nocpp"), QStringLiteral("-merge")}, line + '\n');
    }
    ~XResource()
    {
        if (m_set)
            run({QStringLiteral("-remove")}, {});
    }
    XResource(const XResource &) = delete;
    XResource &operator=(const XResource &) = delete;

private:
    static void run(const QStringList &arguments, const QByteArray &input)
    {
        QProcess xrdb;
        xrdb.start(QStringLiteral("xrdb"), arguments);
        xrdb.write(input);
        xrdb.closeWriteChannel();
        if (!xrdb.waitForFinished(10000) || xrdb.exitCode() != 0)
            qWarning("xrdb %s failed: %s", qPrintable(arguments.join(u' ')),
                     xrdb.readAllStandardError().constData());
    }
    bool m_set = false;
};

void TestScaledLayout::textsFit()
{
    QFETCH(QStringList, environment);
    QFETCH(QByteArray, xResource);
    QFETCH(qreal, ratio);
    QFETCH(QString, language);

    QProcessEnvironment scaled = QProcessEnvironment::systemEnvironment();
    for (const char *scaling : {"QT_SCALE_FACTOR", "QT_FONT_DPI", "QT_SCREEN_SCALE_FACTORS",
                                "QT_SCALE_FACTOR_ROUNDING_POLICY", "QT_ENABLE_HIGHDPI_SCALING", "LANGUAGE",
                                "LC_ALL", "LC_MESSAGES"})
        scaled.remove(QString::fromLatin1(scaling));
    for (const QString &setting : environment)
        scaled.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));
    const XResource resource(xResource);
    QProcess child;
    child.setProcessEnvironment(scaled);
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kChildArgument)});
    QVERIFY(child.waitForFinished(120000));
    const QString errors = QString::fromLocal8Bit(child.readAllStandardError());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(errors));

    const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    QVERIFY2(!lines.isEmpty() && lines.first().startsWith(QStringLiteral("ratio ")), qPrintable(errors));
    QCOMPARE(lines.first().mid(6).toDouble(), ratio);
    QVERIFY(lines.size() > 1);
    QCOMPARE(lines[1], QStringLiteral("language ") + (language.isEmpty() ? QStringLiteral("source") : language));
    QStringList windows, clipped;
    for (const QString &line : lines.mid(2)) {
        if (line.startsWith(QStringLiteral("window ")))
            windows.append(line.mid(7));
        else
            clipped.append(line);
    }
    const QStringList expected{QStringLiteral("TForm_Main(local)"),   QStringLiteral("TForm_login(local)"),
                               QStringLiteral("TForm_config"),        QStringLiteral("TForm_about"),
                               QStringLiteral("TFormLog"),            QStringLiteral("TForm_Main(cloud)"),
                               QStringLiteral("TForm_login(cloud)"),  QStringLiteral("MessageBoxes::info"),
                               QStringLiteral("MessageBoxes::info with detail"),
                               QStringLiteral("MessageBoxes::plain"), QStringLiteral("MessageBoxes::error"),
                               QStringLiteral("MessageBoxes::information")};
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(u'\n')));
    QCOMPARE(windows, expected);
}

int main(int argc, char *argv[])
{
    const bool child = argc == 2 && qstrcmp(argv[1], kChildArgument) == 0;
    TApplication app(argc, argv);
    Q_INIT_RESOURCE(style); // the program's look, from a static library's resources
    if (!applyObsidianStyle(app)) {
        std::fprintf(stderr, "The Obsidian style could not be applied\n");
        return 1;
    }
    if (child)
        return Measuring(Translation::install(QLocale::system(), QStringLiteral(TELLARION_TRANSLATIONS_DIR))).run();
    TestScaledLayout test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_scaled_layout.moc"
