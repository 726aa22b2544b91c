// The configuration access of the program, run from wherever a test copies
// it and as whichever account the test chooses. Prints what it read, or the
// error and exits with 1.
#include "AppError.h"
#include "Ini.h"
#include "Places.h"

#include <QString>

#include <cstdio>
#include <cstring>

namespace {

QString arg(char **argv, int i) { return QString::fromLocal8Bit(argv[i]); }

void print(const QString &text) { std::puts(text.toUtf8().constData()); }

int fail(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stderr);
    return 1;
}

// A value the writers above make: a number and then x's, as many as they
// make for that number (or nothing yet).
bool wellFormed(const QString &value)
{
    if (value.isEmpty())
        return true;
    qsizetype digits = 0;
    while (digits < value.size() && value[digits].isDigit())
        ++digits;
    bool ok = false;
    const long long n = value.left(digits).toLongLong(&ok);
    const qsizetype xs = value.size() - digits;
    return ok && value.mid(digits) == QString(xs, u'x')
        && (xs == n % 97 || xs == qMin<qsizetype>((n * 7919) % 4001, 2047 - digits));
}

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
        } else if (op == "write-forever-big") { // the same with values up to a few KiB
            // Said once the probe is up, so that a kill timed from here meets
            // the writes and not the start (slow under the sanitizers).
            print(QStringLiteral("writing"));
            std::fflush(stdout);
            for (int i = 1;; ++i)
                writeini(QStringLiteral("综合设置"), QStringLiteral("k%1").arg(i % 5),
                         QString::number(i) + QString((i * 7919) % 4001, u'x'));
        } else if (op == "check-forever") { // reads until killed; exits 1 at a value no write made
            for (;;) {
                for (int k = 0; k < 5; ++k) {
                    const QString value = readini(QStringLiteral("综合设置"), QStringLiteral("k%1").arg(k));
                    if (!wellFormed(value))
                        return fail(QStringLiteral("k%1=").arg(k) + value.left(80));
                }
                if (const QString name = readini(QStringLiteral("登陆信息"), QStringLiteral("windowName"));
                    name != QStringLiteral("柜台一"))
                    return fail(QStringLiteral("windowName=") + name.left(80));
                if (const QString end = readini(QStringLiteral("尾"), QStringLiteral("end")); end != u"1")
                    return fail(QStringLiteral("end=") + end.left(80));
                if (const QString b = readini(QStringLiteral("综合设置"), QStringLiteral("b"));
                    !b.isEmpty() && !b.startsWith(u'b'))
                    return fail(QStringLiteral("b=") + b.left(80));
            }
        } else if (op == "clean-up") {
            Ini::cleanUpAfterInterruptedWrites();
        } else if (op == "places") {
            print(Places::current().configInEffect());
            print(Places::current().captureDir());
            print(Places::current().downloadDir());
        } else {
            return 2;
        }
    } catch (const AppError &e) {
        std::fputs(e.what(), stderr);
        return 1;
    }
    return 0;
}
