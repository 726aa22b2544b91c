// The message channel's receive stream, read by read. A 0xFF byte in the
// input ends a read (GBK never uses that byte), so the seeds can give the
// split points; whatever the bytes and the splits, only messages come out
// and the buffer stays bounded.
#include "ChannelStream.h"
#include "Json.h"

#include <QList>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    ChannelStream stream;
    for (const QByteArray &read : input.split('\xFF')) {
        for (const ChannelStream::Item &item : stream.feed(read)) {
            if (const auto *message = std::get_if<nlohmann::json>(&item)) {
                if (!message->is_object() || !message->contains("action"))
                    std::abort();
                (void)Json::text(*message, "action");
            }
        }
        if (stream.buffered() > ChannelStream::kMaxBuffered + 1)
            std::abort();
    }
    return 0;
}
