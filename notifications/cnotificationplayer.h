#pragma once

#include <QObject>
#include <QString>

class QMediaPlayer;

// What plays the notification sounds. The engine sees only this, so that a test can put in
// a player it watches instead of the sound device.
class CNotificationPlayer : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // An absolute file path, volume 0..100.
    virtual void play(const QString &file, int volume) = 0;
    // Stops without emitting stopped(): whoever stops knows it.
    virtual void stop() = 0;
    virtual bool isPlaying() const = 0;

signals:
    // The sound came to its end by itself.
    void stopped();
    void error(int code, QString text);
};

// The sound device, through QtMultimedia.
class CMediaNotificationPlayer : public CNotificationPlayer
{
    Q_OBJECT

public:
    explicit CMediaNotificationPlayer(QObject *parent = nullptr);

    void play(const QString &file, int volume) override;
    void stop() override;
    bool isPlaying() const override;

private:
    QMediaPlayer *m_player;
    bool m_stopping = false;
};
