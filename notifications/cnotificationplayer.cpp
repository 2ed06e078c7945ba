/*
 * Plays notification sounds through a sound library loaded at run time from the application
 * directory, on the first sound. soundLibrary() loads and checks the library once per process and
 * keeps its function pointers. CMediaNotificationPlayer creates its library-side player lazily in
 * ensurePlayer(). The player passes itself as context to the callbacks, which re-emit the
 * library's end and error as stopped() and error(). A missing or mismatched library leaves every
 * pointer null and its error text is returned on each play.
 */
#include "notifications/cnotificationplayer.h"

#include "core/global.h"
#include "plugins/soundapi.h"

#include <QLibrary>

namespace {

struct SoundLibrary
{
    SoundApi::CreateFunction create = nullptr;
    SoundApi::PlayFunction play = nullptr;
    SoundApi::StopFunction stop = nullptr;
    SoundApi::IsPlayingFunction isPlaying = nullptr;
    QString error;
};

// Loaded once per process, on the first sound; stays loaded.
const SoundLibrary &soundLibrary()
{
    // A static local is initialised once and is thread-safe since C++11; a failure is cached too,
    // so loading is never retried.
    static const SoundLibrary library = [] {
        SoundLibrary loaded;
        const QString path = Global::appDir().absoluteFilePath(QString::fromLatin1(SoundApi::libraryName()));
        // Never deleted once load() succeeds, so the library stays mapped for the life of the
        // process.
        auto *lib = new QLibrary(path);
        if (!lib->load()) {
            loaded.error = QStringLiteral("Не удалось загрузить библиотеку звука %1. %2").arg(path, lib->errorString());
            delete lib;
            return loaded;
        }
        const auto version = reinterpret_cast<SoundApi::VersionFunction>(lib->resolve("nirtaSoundVersion"));
        loaded.create = reinterpret_cast<SoundApi::CreateFunction>(lib->resolve("nirtaSoundCreate"));
        loaded.play = reinterpret_cast<SoundApi::PlayFunction>(lib->resolve("nirtaSoundPlay"));
        loaded.stop = reinterpret_cast<SoundApi::StopFunction>(lib->resolve("nirtaSoundStop"));
        loaded.isPlaying = reinterpret_cast<SoundApi::IsPlayingFunction>(lib->resolve("nirtaSoundIsPlaying"));
        if (!version || version() != SoundApi::version || !loaded.create || !loaded.play || !loaded.stop
            || !loaded.isPlaying) {
            // Any missing symbol or a version mismatch clears every pointer, so a null create
            // alone marks a failed library.
            loaded = SoundLibrary();
            loaded.error = QStringLiteral("Библиотека звука %1 не подходит к программе").arg(path);
        }
        return loaded;
    }();
    return library;
}

} // namespace

CMediaNotificationPlayer::CMediaNotificationPlayer(QObject *parent) : CNotificationPlayer(parent) {}

QString CMediaNotificationPlayer::ensurePlayer()
{
    if (m_player)
        return QString();
    const SoundLibrary &library = soundLibrary();
    if (!library.create)
        return library.error;
    // Capture-less lambdas convert to plain function pointers; the context argument is cast back
    // to reach this object.
    m_player = library.create(
        this,
        [](void *context) {
            auto *self = static_cast<CMediaNotificationPlayer *>(context);
            // m_stopping is true only during stop(), so an end reported from inside that call is
            // swallowed, as the base class promises.
            if (!self->m_stopping)
                emit self->stopped();
        },
        [](void *context, int code, const QString &text) {
            emit static_cast<CMediaNotificationPlayer *>(context)->error(code, text);
        },
        this);
    return QString();
}

void CMediaNotificationPlayer::play(const QString &file, int volume)
{
    const QString error = ensurePlayer();
    if (!error.isEmpty()) {
        // Told as the player tells its own failures: after the call, through the event loop.
        QMetaObject::invokeMethod(this, [this, error] { emit this->error(-1, error); }, Qt::QueuedConnection);
        return;
    }
    soundLibrary().play(m_player, file, volume);
}

void CMediaNotificationPlayer::stop()
{
    if (!m_player)
        return;
    // The flag is set around the call so that a stopped callback fired during it is ignored.
    m_stopping = true;
    soundLibrary().stop(m_player);
    m_stopping = false;
}

bool CMediaNotificationPlayer::isPlaying() const
{
    // False until the first play() creates a player.
    return m_player && soundLibrary().isPlaying(m_player);
}
