#pragma once

#include "daemons/transport/cstationwork.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>
#include <memory>

class CIpStationChannel;
class CStationConnection;

// Our connection to one directly reached station: it opens when there is work for that
// station (or a poll), carries the work one item at a time and closes when there is none.
// A failed station is tried again after a wait that doubles up to the longest one.
class CStationPeer : public QObject
{
    Q_OBJECT

public:
    CStationPeer(const QString &key, CIpStationChannel *channel, QObject *parent = nullptr);
    ~CStationPeer() override;

    // There may be new work (or a poll is due): connect unless connected or waiting.
    void wake(bool poll = false);
    // Stops a transfer of that message at once; the connection is opened again for the
    // rest of the work.
    void withdraw(const QString &messageId);
    // The channel was switched off or the station left the book.
    void stop(const QString &reason);

private:
    enum State { Idle, Connecting, WaitWelcome, Ready, WaitOfferAnswer, Sending, WaitResult, WaitAck };

    void connectNow();
    void onFrame(const Station::Frame &frame);
    void onClosed(const QString &reason);
    void runNext();
    void offer();
    void pump();
    bool openNextFile();
    void failed(const QString &reason);
    void progress(bool force);

    QString m_key;
    CIpStationChannel *m_channel;
    CStationConnection *m_connection = nullptr;
    State m_state = Idle;
    bool m_poll = false;
    int m_failures = 0;
    QTimer m_retry;

    CStationJob m_job;
    Station::OfferBody m_offer;
    int m_fileIndex = -1;
    qint64 m_sent = 0;
    std::unique_ptr<QFile> m_file;
    QString m_filePath;
    std::unique_ptr<QCryptographicHash> m_hash;
    QStringList m_sums;
    int m_lastPercent = -1;
    QElapsedTimer m_progressClock;
};
