/*
 * Clears a directory of files that are too old, or dated too far ahead, by comparing each file's
 * date with `now`; subdirectories are left alone.
 */
#include "CleanHistory.h"

#include "Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

void cleanHistoryFiles(const QString &dir, const QDateTime &now)
{
    const QFileInfoList entries =
        QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &file : entries) {
        // Birth time where the file system records it, else the last change.
        QDateTime created = file.birthTime();
        if (!created.isValid())
            created = file.lastModified();
        // Whole minutes: 30 min 59 s are 1859 s, which give 30, and the file stays; at 31 min it
        // goes.
        const qint64 minutes = qAbs(created.secsTo(now)) / 60;
        if (minutes > 30) {
            AppLog::append(QStringLiteral("过期文件删除：") + file.fileName());
            QFile::remove(file.absoluteFilePath());
        }
    }
}
