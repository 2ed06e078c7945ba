#pragma once

#include "ipc/handshakestate.h"

#include <QHash>

#include "ipc/cipcprotocol.h"
#include "platform/cprotectedwrites.h"

#include <QAtomicInt>
#include <QList>
#include <QMutex>
#include <QThread>
#include <QVariant>
#include <functional>

class CSecurityDaemonIpc;

// The client side of the security daemon's protocol: the handshake, the outgoing queue
// filled from any thread and the results read by the waiting caller.
class CSecurityDaemonIpcClientProtocol : public CIpcProtocol
{
    Q_OBJECT

public:
    static constexpr qint32 protocolVersion = 7;

    explicit CSecurityDaemonIpcClientProtocol(QObject *parent = nullptr);

    void setValue(bool uiFile, const QString &key, const QVariant &value);
    void sync(bool uiFile);
    void writeFile(const QString &path, const QByteArray &data);
    void removeFile(const QString &path);
    void removeDir(const QString &path);
    void daemonControl(const QString &name, bool start);
    void journalMessageStatus(const QString &table, int secrecy, const QString &messageId, const QString &status,
                              const QString &details);
    void journalOutputMessageStatus(int secrecy, const QString &messageId, const QString &receiver,
                                    const QString &status, const QString &details);
    void exportLogs(const QString &path);

    bool readResult(QString *result);
    // The caller gave up waiting: the answer to that request, when it comes, is not the
    // answer to the next one.
    void discardNextResult();
    int state() const;

protected:
    void processPacket(CIpcPacket *packet) override;
    CIpcPacketsFactory *createPacketsFactory() override;
    void reset() override;

private:
    void enqueue(const CIpcPacket &packet, const QString &logText = QString());
    void setState(int state);
    // Sends what waits: our version first, then the requests queued after the hello.
    void tick();
    bool handshakePacket(CIpcPacket *packet);
    void dispatchPacket(CIpcPacket *packet);

    mutable QMutex m_mutex;
    int m_state = ClientHandshake::Start;
    QList<QByteArray> m_queue;
    QList<QString> m_results;
    int m_discard = 0;
};

class _CSecurityDaemonIpcWorker : public QThread
{
    Q_OBJECT

public:
    explicit _CSecurityDaemonIpcWorker(CSecurityDaemonIpc *owner);

protected:
    void run() override;

private:
    CSecurityDaemonIpc *m_owner;
};

// Synchronous client of the security daemon: each operation blocks its caller (any thread)
// until the daemon answers, the time limit passes or the connection breaks.
class CSecurityDaemonIpc : public CProtectedWrites
{
public:
    using ErrorHandler = std::function<void(const QString &)>;

    static CSecurityDaemonIpc *instance();
    static void deleteInstance();

    // Where fatal failures and interface-settings warnings go (the controller and the
    // notifications panel); without a handler they are only logged.
    static void setFatalErrorHandler(ErrorHandler handler);
    static void setUiSettingsWarningHandler(ErrorHandler handler);
    static bool daemonFailed();
    static void resetDaemonFailedForTesting();
    // Routes the settings files' writes that the user may not make through this link.
    static void installSettingsRoute();

    bool init(const QString &errorPrefix, bool wait);
    void writeFile(const QString &path, const QByteArray &data) override;
    void removeFile(const QString &path) override;
    // A removal whose failure is the caller's to report (old logs): the error text, empty on
    // success, and never a fatal error; a daemon that is not connected is not waited for.
    QString tryRemoveFile(const QString &path);
    QString removeDir(const QString &path) override;
    QString daemonControl(const QString &name, bool start);
    void journalMessageStatus(const QString &table, int secrecy, const QString &messageId, const QString &status,
                              const QString &details) override;
    void journalOutputMessageStatus(int secrecy, const QString &messageId, const QString &receiver,
                                    const QString &status, const QString &details) override;
    QString exportLogs(const QString &path);
    void internalSetSettings(bool uiFile, const QString &key, const QVariant &value);
    // False when the daemon went away before it answered: the settings file keeps its values
    // and hands them all to retrySettings later.
    bool internalSync(bool uiFile);
    // Sends the values again and syncs, without a fatal error on the way: false while the
    // daemon is not back.
    bool retrySettings(bool uiFile, const QHash<QString, QVariant> &values);
    bool settingsSyncAnswer(bool uiFile, bool timeOutIsFatal);

    bool isWorkerRunning() const;

private:
    friend class _CSecurityDaemonIpcWorker;
    enum class Outcome { Result, TimedOut, ConnectionLost };

    CSecurityDaemonIpc();
    ~CSecurityDaemonIpc() override;

    Outcome waitForResult(int timeoutMs, QString *result);
    // Runs a request on the protocol under the protocol lock; false when there is none.
    bool withProtocol(const std::function<void(CSecurityDaemonIpcClientProtocol *)> &call);
    bool protocolRunning();
    void fatal(const QString &text);
    void setProtocol(CSecurityDaemonIpcClientProtocol *protocol);

    QMutex m_requestMutex;
    QMutex m_protocolMutex;
    CSecurityDaemonIpcClientProtocol *m_protocol = nullptr;
    _CSecurityDaemonIpcWorker *m_worker;
    const int m_connectTimeout;
    const int m_threadStartTimeout;
    const int m_threadStopTimeout;
    const int m_responseTimeout;
};
