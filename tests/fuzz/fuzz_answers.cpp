// The servers' answers as the client reads them: the poll answer (GBK),
// the counter list and both login answers (UTF-8 bytes), the capture
// publishing answer (decoded UTF-8). Refusals are errors of ours, never a
// crash.
#include "AppError.h"
#include "Ansi.h"
#include "LoginProtocol.h"
#include "NotifySchedule.h"
#include "PublishAnswer.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        (void)interpretNotify(Ansi::decode(body));
    } catch (const AppError &) {
    }
    (void)LoginProtocol::readCounterList(body);
    (void)LoginProtocol::readLocalLogin(body);
    (void)LoginProtocol::readCloudLogin(body);
    try {
        (void)readPublishAnswer(QString::fromUtf8(body));
    } catch (const AppError &) {
    }
    return 0;
}
