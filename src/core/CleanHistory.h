#pragma once

#include <QDateTime>
#include <QString>

// Deletes files of `dir` whose creation time (birth time where the file
// system has one, else modification time) lies more than 30 whole minutes
// from `now`, either way. Logs "过期文件删除：" + name for each.
void cleanHistoryFiles(const QString &dir, const QDateTime &now = QDateTime::currentDateTime());
