#include "notifications/cnotificationplayer.h"

#include <QMediaPlayer>
#include <QUrl>

CMediaNotificationPlayer::CMediaNotificationPlayer(QObject *parent)
    : CNotificationPlayer(parent), m_player(new QMediaPlayer(this))
{
    connect(m_player, &QMediaPlayer::stateChanged, this, [this](QMediaPlayer::State state) {
        if (state == QMediaPlayer::StoppedState && !m_stopping)
            emit stopped();
    });
    connect(m_player, QOverload<QMediaPlayer::Error>::of(&QMediaPlayer::error), this,
            [this](QMediaPlayer::Error code) { emit error(int(code), m_player->errorString()); });
}

void CMediaNotificationPlayer::play(const QString &file, int volume)
{
    m_player->setVolume(volume);
    m_player->setMedia(QUrl::fromLocalFile(file));
    m_player->play();
}

void CMediaNotificationPlayer::stop()
{
    m_stopping = true;
    m_player->stop();
    m_stopping = false;
}

bool CMediaNotificationPlayer::isPlaying() const
{
    return m_player->state() == QMediaPlayer::PlayingState;
}
