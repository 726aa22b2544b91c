// The configuration access of the program, run from wherever a test copies
// it and as whichever account the test chooses. Prints what it read, or the
// error and exits with 1.
#include "AppError.h"
#include "AppPaths.h"
#include "Ini.h"

#include <QString>

#include <cstdio>
#include <cstring>

namespace {

QString arg(char **argv, int i) { return QString::fromLocal8Bit(argv[i]); }

void print(const QString &text) { std::puts(text.toUtf8().constData()); }

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    const QByteArray op = argv[1];
    try {
        if (op == "read" && argc == 4) {
            print(readini(arg(argv, 2), arg(argv, 3)));
        } else if (op == "write" && argc == 5) {
            writeini(arg(argv, 2), arg(argv, 3), arg(argv, 4));
        } else if (op == "write-many" && argc == 4) { // distinct keys prefix0..prefixN-1
            for (int i = 0, n = std::atoi(argv[3]); i < n; ++i)
                writeini(QStringLiteral("写入"), arg(argv, 2) + QString::number(i), QString::number(i));
        } else if (op == "write-forever") { // until killed; values of changing lengths
            for (int i = 1;; ++i)
                writeini(QStringLiteral("综合设置"), QStringLiteral("k%1").arg(i % 5),
                         QString::number(i) + QString(i % 97, u'x'));
        } else if (op == "clean-up") {
            Ini::cleanUpAfterInterruptedWrites();
        } else if (op == "places") {
            print(Ini::configFileToRead());
            print(AppPaths::captureDir());
            print(AppPaths::downloadDir());
        } else {
            return 2;
        }
    } catch (const AppError &e) {
        std::fputs(e.what(), stderr);
        return 1;
    }
    return 0;
}
