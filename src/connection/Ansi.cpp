#include "Ansi.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace {
constexpr auto kCodec = "GBK";

bool isLeadByte(char byte)
{
    const auto b = static_cast<unsigned char>(byte);
    return b >= 0x81 && b <= 0xFE;
}
} // namespace

QByteArray Ansi::encode(const QString &text)
{
    QStringEncoder encoder(kCodec, QStringConverter::Flag::Stateless);
    return encoder.encode(text);
}

QString Ansi::decode(const QByteArray &bytes)
{
    QStringDecoder decoder(kCodec, QStringConverter::Flag::Stateless);
    return decoder.decode(bytes);
}

qsizetype Ansi::completePrefix(const QByteArray &bytes)
{
    qsizetype at = 0;
    while (at < bytes.size()) {
        const qsizetype width = isLeadByte(bytes[at]) ? 2 : 1;
        if (at + width > bytes.size())
            break;
        at += width;
    }
    return at;
}
