#pragma once

// Hands a directory tree a test made to another account (lchown: links stay
// links and are not followed).

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <unistd.h>

inline bool chownTree(const QString &path, uid_t uid)
{
    if (::lchown(QFile::encodeName(path).constData(), uid, uid) != 0)
        return false;
    if (!QFileInfo(path).isDir() || QFileInfo(path).isSymLink())
        return true;
    for (const QString &name : QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        if (!chownTree(path + u'/' + name, uid))
            return false;
    return true;
}
