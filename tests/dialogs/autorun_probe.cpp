// One start-at-logon operation run from wherever this program is copied to:
// prints the result, or the error and exits with 1.
#include "AppError.h"
#include "AutoRun.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    try {
        std::puts(SetAutoRun(QString::fromLocal8Bit(argv[1]), kAutoRunValueName) ? "true" : "false");
        return 0;
    } catch (const AppError &e) {
        std::fputs(e.what(), stderr);
        return 1;
    }
}
