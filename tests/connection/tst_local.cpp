/*
 * Runs the four local-mode test groups one after another and returns their failures added up.
 */
#include "tst_local.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int failed = 0;
    for (const auto run : {&runChannelTests, &runFileServerTests, &runPublishingTests, &runSimulatorTests})
        failed += run(argc, argv);
    return failed;
}
