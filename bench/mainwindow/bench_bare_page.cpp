// The page start-up benchmark's floor: the least a Qt WebEngine Widgets
// program does to show a page in a window of the main window's size, with
// the engine switches of its environment. Without options Qt's defaults (the
// shared OpenGL contexts set before the application, as Qt WebEngine asks);
// with --engine-setup the program's own engine setup (EngineSetup).
//
//   bench_bare_page [--engine-setup] URL
#include "EngineSetup.h"

#include <QApplication>
#include <QWebEngineView>

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    const bool engineSetup = argc > 2 && std::strcmp(argv[1], "--engine-setup") == 0;
    if (argc < 2 || (argc > 2 && !engineSetup)) {
        std::fprintf(stderr, "usage: bench_bare_page [--engine-setup] URL\n");
        return 2;
    }
    const QUrl url = QUrl::fromUserInput(QString::fromLocal8Bit(argv[argc - 1]));
    if (engineSetup)
        EngineSetup::prepare();
    else
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QWebEngineView view;
    view.resize(460, 500);
    view.load(url);
    view.show();
    return app.exec();
}
