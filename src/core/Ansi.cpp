#include "Ansi.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>

// The code page agrees with ASCII below 0x80, and nearly everything that
// passes here is ASCII; a converter by name is an ICU look-up each time, so
// each thread keeps one (the stateless ones carry nothing from call to call).

QByteArray Ansi::encode(const QString &text)
{
    if (std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; }))
        return text.toLatin1();
    thread_local QStringEncoder encoder(kCodePage, QStringConverter::Flag::Stateless);
    return encoder.encode(text);
}

QString Ansi::decode(const QByteArray &bytes)
{
    if (isAscii(bytes))
        return QString::fromLatin1(bytes);
    thread_local QStringDecoder decoder(kCodePage, QStringConverter::Flag::Stateless);
    return decoder.decode(bytes);
}

bool Ansi::isAscii(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char b) { return static_cast<unsigned char>(b) < 0x80; });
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
