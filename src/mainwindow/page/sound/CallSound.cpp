#include "CallSound.h"

#include "AppPaths.h"
#include "Files.h"

#include <QFileInfo>
#include <QSoundEffect>
#include <QUrl>

CallSound::CallSound(QObject *parent) : QObject(parent) {}

CallSound::~CallSound() = default;

void CallSound::callSound(const QString &soundFileName)
{
    const QString path = AppPaths::soundDir() + QLatin1Char('/') + soundFileName;
    // Checked on every call: the effect would otherwise report a missing
    // file on the console, and a file that appears later must still play.
    if (!QFileInfo::exists(path) || !Files::isUsableInputFile(path))
        return;
    QSoundEffect *effect = effectFor(path);
    effect->stop();
    effect->play();
}

// One effect is kept decoded in memory while the same file is asked for; a
// different file, or one that failed to decode, gets a fresh effect.
QSoundEffect *CallSound::effectFor(const QString &path)
{
    const QUrl source = QUrl::fromLocalFile(path);
    if (!m_effect || m_effect->source() != source || m_effect->status() == QSoundEffect::Error) {
        m_effect = std::make_unique<QSoundEffect>();
        m_effect->setSource(source);
    }
    return m_effect.get();
}
