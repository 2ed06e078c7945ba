#pragma once

#include <QObject>
#include <QString>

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

// The sound device, through the sound library beside the program (QtMultimedia). The library
// and the media back end are loaded with the first sound, not at start-up, where they would
// cost more than the main window does.
class CMediaNotificationPlayer : public CNotificationPlayer
{
    Q_OBJECT

public:
    explicit CMediaNotificationPlayer(QObject *parent = nullptr);

    void play(const QString &file, int volume) override;
    void stop() override;
    bool isPlaying() const override;

private:
    // Empty when the library is there, else why not.
    QString ensurePlayer();

    QObject *m_player = nullptr;
    bool m_stopping = false;
};
