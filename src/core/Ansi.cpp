#include "Ansi.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>

QByteArray Ansi::encode(const QString &text)
{
    QStringEncoder encoder(kCodePage, QStringConverter::Flag::Stateless);
    return encoder.encode(text);
}

// The code page keeps ASCII as it is, and opening its converter costs more
// than most texts take to decode.
QString Ansi::decode(const QByteArray &bytes)
{
    if (std::all_of(bytes.cbegin(), bytes.cend(), [](char byte) { return static_cast<unsigned char>(byte) < 0x80; }))
        return QString::fromLatin1(bytes);
    QStringDecoder decoder(kCodePage, QStringConverter::Flag::Stateless);
    return decoder.decode(bytes);
}

bool Ansi::isLeadByte(char byte)
{
    const auto b = static_cast<unsigned char>(byte);
    return b >= 0x81 && b <= 0xFE;
}

qsizetype Ansi::completePrefix(const QByteArray &bytes, qsizetype limit)
{
    qsizetype at = 0;
    while (at < bytes.size()) {
        const qsizetype width = isLeadByte(bytes[at]) ? 2 : 1;
        if (at + width > limit || at + width > bytes.size())
            break;
        at += width;
    }
    return at;
}
