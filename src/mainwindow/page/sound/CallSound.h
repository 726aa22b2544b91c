#pragma once

#include <QObject>
#include <QString>
#include <memory>

class QSoundEffect;

// Plays a WAV file of the sound directory asynchronously. A new play stops
// and replaces a sound still playing; a file that is missing or cannot be
// played is silence, with nothing logged. Lives on the main thread.
class CallSound : public QObject {
    Q_OBJECT
public:
    explicit CallSound(QObject *parent = nullptr);
    ~CallSound() override;

    // soundFileName is taken as it is, relative to AppPaths::soundDir().
    void callSound(const QString &soundFileName);

private:
    QSoundEffect *effectFor(const QString &path);

    std::unique_ptr<QSoundEffect> m_effect;
};
