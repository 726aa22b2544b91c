#pragma once

#include <QString>
#include <QStringList>

QStringList split(const QString &text, const QString &dec);
QString substring(const QString &text, const QString &firstDec, const QString &secondDec);
bool IsValidIP(const QString &text);

// Blocking GET; body decoded as UTF-8. Throws AppError on every failure
// (no connection, read time-out of 5 s, status that is not a success).
QString getHttpContent(const QString &address);
