#pragma once

#include <QByteArray>
#include <QString>

// The system's legacy code page of the installations (GBK), in which the
// queue server speaks on the message channel and reads the poll address.
namespace Ansi {
QByteArray encode(const QString &text);
QString decode(const QByteArray &bytes);
// Length of the longest prefix of `bytes` that ends on a character
// boundary: a lead byte whose trail byte has not arrived yet is left out.
qsizetype completePrefix(const QByteArray &bytes);
} // namespace Ansi
