#include "Ansi.h"

#include <QStringDecoder>
#include <QStringEncoder>

QByteArray Ansi::encode(const QString &text)
{
    QStringEncoder encoder(kCodePage, QStringConverter::Flag::Stateless);
    return encoder.encode(text);
}

QString Ansi::decode(const QByteArray &bytes)
{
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
