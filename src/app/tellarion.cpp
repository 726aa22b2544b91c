// The program's entry: its command line, Qt WebEngine's start, the single
// instance, the application object, then the program's objects
// (Application: the session, the data module and the three windows).
#include "Application.h"
#include "CommandLine.h"
#include "Config.h"
#include "Ini.h"
#include "Log.h"
#include "LogFile.h"
#include "MessageBoxes.h"
#include "StartUp.h"
#include "Style.h"
#include "TApplication.h"
#include "TForm_login.h"
#include "Translation.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char *argv[])
{
    // The command line first: its options and verbs need no display, and no
    // application object may exist yet (a QApplication aborts without one).
    {
        QStringList arguments;
        for (int i = 1; i < argc; ++i)
            arguments << QString::fromLocal8Bit(argv[i]);
        QTextStream in(stdin), out(stdout), err(stderr);
        if (const std::optional<int> status = CommandLine::run(arguments, in, out, err))
            return *status;
    }
    // Beside everything up to the first window, which needs its fonts.
    StartUp::FontConfigWarmUp fonts;
    StartUp::quietLibraryLogging();

    QString why;
    if (!StartUp::desktopSessionReachable(&why)) {
        std::fprintf(stderr,
                     "tellarion: the counter client needs a desktop session (X11 or Wayland): %s\n"
                     "Without one, 'tellarion config' reads and sets its configuration; see 'tellarion --help'.\n",
                     qPrintable(why));
        return 1;
    }
    if (!StartUp::prepareWebEngine(&why)) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        return 0;
    }

    StartUp::SingleInstanceLock instance(QStringLiteral("Kestrune"));
    if (instance.heldElsewhere()) {
        TApplication app(argc, argv);
        Translation::install();
        MessageBoxes::information(QCoreApplication::translate("tellarion", "信息"),
                                  QCoreApplication::translate("tellarion", "程序已经运行！"));
        return 0;
    }
    if (!instance.acquired())
        std::fprintf(stderr, "The single-instance lock could not be taken in any of %s\n",
                     qPrintable(StartUp::SingleInstanceLock::lockDirectories().join(u' ')));
    AppLog::startFile(LogFile::defaultDirectory());
    Ini::cleanUpAfterInterruptedWrites();
    // The first read of the configuration, after the clean-up. The application
    // title; window titles stay exactly their captions, so it is no display
    // name (Qt would add that to every title).
    const QString productName = Config::productName();

    TApplication app(argc, argv);
    TForm_login::preloadPictures(); // beside the main window's making
    Translation::install();
    Q_INIT_RESOURCE(style); // the style sheet lives in a static library's resources
    if (!applyObsidianStyle(app))
        std::fprintf(stderr, "The Obsidian style could not be applied; the default look stays\n");

    fonts.finish();
    Application program(productName);
    program.show();
    app.exec();
    // Only a cancelled login gets here; closing the main window ends the
    // process on the spot.
    return 0;
}
