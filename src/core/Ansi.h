#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <limits>

// The installations' legacy code page (GBK): the message channel, the poll
// address, configuration files without a byte-order mark, annotation texts.
namespace Ansi {
inline constexpr auto kCodePage = "GBK";

QByteArray encode(const QString &text);
QString decode(const QByteArray &bytes);
// Bytes below 0x80 only: the same text in the code page, Latin-1 and UTF-8.
bool isAscii(QByteArrayView bytes);
bool isLeadByte(char byte);
// Length of the longest prefix of `bytes`, at most `limit` bytes, that ends
// on a character boundary: a lead byte without its trail byte is left out.
qsizetype completePrefix(const QByteArray &bytes,
                         qsizetype limit = std::numeric_limits<qsizetype>::max());
} // namespace Ansi
