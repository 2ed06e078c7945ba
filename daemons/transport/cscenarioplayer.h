#pragma once

#include "daemons/transport/transporthooks.h"
#include "daemons/transport/transportscenario.h"

#include <QHash>
#include <QJsonArray>
#include <QObject>
#include <QVariantMap>

class CNirtaMessage;
class QDir;

// Plays a scenario's timed events, in either mode of the daemon: reports, incoming
// messages, questions about automatic deletion, channel states and the daemon's own stops.
// The channel states it holds are what the scenario mode reports when asked.
class CScenarioPlayer : public QObject
{
    Q_OBJECT

public:
    CScenarioPlayer(const TransportScenario &scenario, const TransportHooks &hooks, QObject *parent = nullptr);

    // Schedules the events, timed from now; only the first call does.
    void start();
    QByteArray channelsStateData() const;
    // The interface's answer to an automatic deletion question.
    void autoDeletionAnswered(const QString &messageId, bool canDelete);

    // "${base}" in a path of the scenario stands for the installation's base directory.
    static QString expand(QString text);

signals:
    void stoppingRequested();
    void disconnectRequested();
    void exitRequested();
    // An output message was deleted on the interface's leave: no more is said about it.
    void outputMessageAutoDeleted(const QString &messageId);

private:
    void runEvent(const QVariantMap &event);
    // The events that become a single report to the interfaces; false for another type.
    bool reportEvent(const QString &type, const QVariantMap &event);
    // The events that act on the daemon itself; false for another type.
    bool daemonEvent(const QString &type);
    void newTaskEvent(const QVariantMap &event);
    // Writes a received message into the input tree of its level, with its task for the
    // interface, and announces both.
    void receiveMessage(const QVariantMap &event);
    // Saves may give the message its id.
    QString writeInputMessage(const QDir &tree, const QString &temp, const QString &name, CNirtaMessage *message);
    void requestAutoDeletion(const QString &messageId, const QString &path, int retryMs);

    TransportHooks m_hooks;
    QJsonArray m_events;
    QJsonArray m_channels;
    bool m_started = false;
    struct AutoDeletion
    {
        QString path; // empty when the scenario did not name the directory
        int retryMs = 0;
    };
    // Questions put to the interface and not answered yet, by message id.
    QHash<QString, AutoDeletion> m_autoDeletions;
};
