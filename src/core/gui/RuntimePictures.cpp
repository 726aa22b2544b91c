#include "RuntimePictures.h"

#include "AppPaths.h"
#include "Files.h"

#include <QImage>

#include <future>
#include <map>
#include <mutex>

namespace {

using Pictures = std::map<QString, QImage>;

// Pictures are decoded as images, which any thread may make; pixmaps only on
// the main thread.
QImage readPicture(const QString &name)
{
    QImage picture;
    if (const auto bytes = Files::readInputFile(AppPaths::besideExe(name)))
        picture.loadFromData(*bytes);
    return picture;
}

struct ReadAhead {
    std::mutex mutex;
    std::future<Pictures> pending; // joined at the latest when the process ends
    Pictures ready;
};

ReadAhead &readAhead()
{
    static ReadAhead state;
    return state;
}

} // namespace

void RuntimePictures::preload(const QStringList &names)
{
    ReadAhead &state = readAhead();
    const std::lock_guard lock(state.mutex);
    if (state.pending.valid() || !state.ready.empty())
        return;
    state.pending = std::async(std::launch::async, [names] {
        Pictures pictures;
        for (const QString &name : names)
            pictures.emplace(name, readPicture(name));
        return pictures;
    });
}

QPixmap RuntimePictures::picture(const QString &name)
{
    ReadAhead &state = readAhead();
    {
        const std::lock_guard lock(state.mutex);
        if (state.pending.valid())
            state.ready = state.pending.get();
        if (const auto found = state.ready.find(name); found != state.ready.end()) {
            const QImage image = std::move(found->second);
            state.ready.erase(found); // taken once; a later window reads it anew
            return QPixmap::fromImage(image);
        }
    }
    return QPixmap::fromImage(readPicture(name));
}
