#include "tst_local.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    int failed = 0;
    for (const auto run : {&runChannelTests, &runFileServerTests, &runPublishingTests, &runSimulatorTests})
        failed += run(argc, argv);
    return failed;
}
