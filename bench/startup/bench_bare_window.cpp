// The start-up benchmark's peer: the least a Qt Widgets program does to
// show a window of the login window's size and title.
#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("登陆"));
    window.setFixedSize(459, 234);
    window.show();
    return app.exec();
}
