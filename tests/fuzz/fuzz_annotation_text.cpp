// The annotation text as an item stores it: whatever the text box holds,
// at most kMaxTextBytes of GBK, never a character cut in two.
#include "Annotations.h"
#include "Ansi.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
void check(const QString &boxText)
{
    const QByteArray stored = storedText(boxText);
    if (stored.size() > kMaxTextBytes || Ansi::completePrefix(stored) != stored.size())
        std::abort();
    (void)decodeStoredText(stored);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    check(QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size)));
    // The same bytes as UTF-16, odd surrogates and all.
    QString utf16(qsizetype(size / 2), Qt::Uninitialized);
    std::memcpy(utf16.data(), data, (size / 2) * 2);
    check(utf16);
    return 0;
}
