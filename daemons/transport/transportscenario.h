#pragma once

#include <QJsonArray>
#include <QJsonValue>
#include <QSet>
#include <QString>

// A scenario file of the transport stand-in, as read (the format is described in
// ctransportdaemon.h). A default-made one is no scenario at all: no events, the default
// channels, nothing acknowledged or polled.
struct TransportScenario
{
    struct Acknowledge
    {
        bool enabled = false;
        int progressSteps = 4;
        int stepMs = 300;
        int status = 3; // CMessageStatusModel::Delivered
        QString comment;
    };

    // An error text when the file cannot be used; the scenario is then unchanged.
    QString load(const QString &path);

    // Whether the daemon plays the scenario on its own rather than running as a station.
    bool playsAlone() const { return loaded && !stations; }

    bool loaded = false;
    bool stations = false;
    QJsonArray events;
    QJsonArray channels = defaultChannels();
    Acknowledge acknowledge;
    // Keys of the abonents the scenario puts out of reach.
    QSet<QString> unreachable;
    int pollMs = 0;

private:
    static QJsonArray defaultChannels();
    static QString readAcknowledge(const QJsonValue &value, Acknowledge *acknowledge);
    static QString readUnreachable(const QJsonValue &value, QSet<QString> *keys);
    QString readFields(const QJsonObject &o);
};
