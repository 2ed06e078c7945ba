#pragma once

#include "messages/cmessagenodes.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class CAbonentsModel;
class CAbonentsStates;
class CChannelsModel;

// Why an outgoing message has not reached a receiver yet, told from what the interface
// already knows: the transport's link, the operator's channel switches, the abonents'
// answers to the transport's queries, and the transfer under way. Nothing here asks the
// transport anything.
class CWaitingReasons : public QObject
{
    Q_OBJECT

public:
    explicit CWaitingReasons(const CAbonentsModel *abonents, QObject *parent = nullptr);

    // The channels as the transport reports them; none until the main window has them. A
    // report that changes what the reasons read (a channel switched, the brokers lost or
    // back) is told by changed().
    void setChannels(const CChannelsModel *channels);
    void setTransportRunning(bool running);
    void setLastQuery(const QString &nameKey, const QDateTime &time);
    void setLastAnswer(const QString &nameKey, const QDateTime &time);
    // The transport's abonents.states as read at start.
    void setStates(const CAbonentsStates &states);
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }
    // A line of the transport's working protocol: one that says a message's file is refused
    // (a link in place of a file) holds that message until it goes.
    void noteProtocolLine(const QString &line);
    QDateTime now() const { return m_now(); }

    // Whether the receiver's copy of an outgoing or transit message is still to go.
    static bool isWaiting(const CMessageNodes::MessageNode *message, const CMessageNodes::AbonentNode *receiver);
    // The reason in the operator's words, empty when the copy is not waiting.
    QString reason(const CMessageNodes::MessageNode *message, const CMessageNodes::AbonentNode *receiver) const;
    // Since when a copy has waited: the transit message's arrival, or the message's making.
    static QDateTime waitingSince(const CMessageNodes::MessageNode *message);
    // A time as the operator reads it in these texts.
    static QString timeText(const QDateTime &time);
    // The first waiting receiver's reason, empty when none waits.
    QString reason(const CMessageNodes::MessageNode *message) const;

signals:
    // A fact behind the reasons changed: what shows them reads them again.
    void changed();

private:
    void channelsReported();
    QStringList channelFacts() const;
    QString routeReason(const QString &receiverKey) const;
    QString channelsReason(const QString &stationName, const QString &stationKey) const;
    QString answerReason(const QString &stationName, const QString &stationKey) const;

    const CAbonentsModel *m_abonents;
    const CChannelsModel *m_channels = nullptr;
    QStringList m_channelFacts; // what the reasons read of the last channels report
    bool m_transportRunning = false;
    QHash<QString, QDateTime> m_lastQuery;
    QHash<QString, QDateTime> m_lastAnswer;
    QHash<QString, QString> m_refusedFiles; // by message directory
    std::function<QDateTime()> m_now = [] { return QDateTime::currentDateTime(); };
};
