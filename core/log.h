#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

class QThread;

// Debug kinds: kind 0 is always written, the others only when their switch in
// settings.ini (or "Debug/all") is on.
enum DebugKind {
    dkAlways = 0,
    dkIpcData = 1,
    dkIpcExtra = 2,
    dkIpcSecurityDaemon = 3,
    dkIpcTransport = 4,
    dkTransportAbonents = 5,
    dkTransportTransit = 6,
    dkTransportConnects = 7,
    dkTransportDataLifetime = 8,
    dkTransportBaseProtocol = 9,
    dkTransportProtocol = 10,
    dkTransportProtocolAttaches = 11,
    dkTransportIpSocketError = 12,
    dkTransportComPortError = 13,
    dkTransportComAtCommands = 14,
    dkTransportComPackets = 15,
    dkTransportComData = 16,
    dkTransportTasks = 17,
    dkJournals = 18,
    dkMessagesAutodelete = 19,
    dkMessagesLock = 20,
};

enum LogFlag { lfNoDebugOutput = 1 };

// Per-thread nesting depths shared by the interface and the plug-ins it hands the sink to.
struct CLogSink
{
    struct ThreadRecord
    {
        QThread *thread;
        int depth;
    };
    QList<ThreadRecord> threads;
    QMutex mutex;

    int depth(QThread *thread);
};

namespace Global {

void log(const QString &category, const QString &message, int kind = dkAlways, int flags = 0);

// Given a sink, adopt it; given none, create one if there is none yet. Returns the sink.
CLogSink *initLogSink(CLogSink *sink = nullptr);
CLogSink *logSink();

QString logFilePath();
// A root daemon logs into the daemons' log directory (made when missing) instead of the
// log directory of a secrecy level, which operators write to. When that directory cannot
// be made safe, logging stays where it was.
void useDaemonLog();
QStringList recentFunctions();
// Whether a line of this kind is written now: kind 0 always, the others by "Debug/all"
// or their own switch (Keys::debugKind).
bool debugKindOn(int kind);
// The formatted lines of one entry, without the file around them.
QByteArray formatLogEntry(const QString &category, const QString &message, int depth, const QString &time);
// -1 until the first function trace has read "Debug/all", then 0 or 1.
int debugAllState();
void resetLogForTesting();

} // namespace Global

class _CFunctionDebug
{
public:
    explicit _CFunctionDebug(const char *signature);
    ~_CFunctionDebug();
    _CFunctionDebug(const _CFunctionDebug &) = delete;
    _CFunctionDebug &operator=(const _CFunctionDebug &) = delete;

private:
    const char *m_signature;
    bool m_traced;
};

class _CFunctionMeasure
{
public:
    _CFunctionMeasure(const QString &name, bool always = false);
    ~_CFunctionMeasure();

private:
    QString m_name;
    bool m_always;
    QElapsedTimer m_timer;
};

#define NIRTA_TRACE _CFunctionDebug _functionDebug(Q_FUNC_INFO)
