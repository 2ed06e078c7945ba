// The sound library: a QMediaPlayer behind the plain entry points of soundapi.h.
#include "plugins/pluginexport.h"
#include "plugins/soundapi.h"

#include <QMediaPlayer>
#include <QUrl>

// The sound interface version this library was built for, to compare with SoundApi::version.
NIRTA_PLUGIN_EXPORT int nirtaSoundVersion()
{
    return SoundApi::version;
}

NIRTA_PLUGIN_EXPORT QObject *nirtaSoundCreate(QObject *parent, SoundApi::StoppedCallback stopped,
                                              SoundApi::ErrorCallback error, void *context)
{
    auto *player = new QMediaPlayer(parent);
    // Called on every change to the stopped state, whether the sound reached its end or
    // nirtaSoundStop was called.
    QObject::connect(player, &QMediaPlayer::stateChanged, player, [stopped, context](QMediaPlayer::State state) {
        if (state == QMediaPlayer::StoppedState)
            stopped(context);
    });
    QObject::connect(player, QOverload<QMediaPlayer::Error>::of(&QMediaPlayer::error), player,
                     [player, error, context](QMediaPlayer::Error code) { error(context, int(code), player->errorString()); });
    return player;
}

NIRTA_PLUGIN_EXPORT void nirtaSoundPlay(QObject *player, const QString &file, int volume)
{
    // The player must be one made by nirtaSoundCreate; the cast is not checked.
    auto *media = static_cast<QMediaPlayer *>(player);
    media->setVolume(volume);
    media->setMedia(QUrl::fromLocalFile(file));
    media->play();
}

NIRTA_PLUGIN_EXPORT void nirtaSoundStop(QObject *player)
{
    static_cast<QMediaPlayer *>(player)->stop();
}

NIRTA_PLUGIN_EXPORT bool nirtaSoundIsPlaying(const QObject *player)
{
    // A paused player counts as not playing.
    return static_cast<const QMediaPlayer *>(player)->state() == QMediaPlayer::PlayingState;
}
