#pragma once

#include <QLocalServer>
#include <QObject>
#include <QStringList>

class QLocalSocket;

// Keeps a second start on this machine from running beside the first: the newcomer hands
// its arguments (files to send) to the running copy over a local socket, or offers to close
// a copy that runs under another user. Lives on main's stack for the whole run, so that its
// server keeps answering newcomers.
class CSingleApplicationHelper : public QObject
{
    Q_OBJECT
public:
    // Runs the check at once on the process's command line.
    explicit CSingleApplicationHelper(QObject *parent = nullptr);
    // The same on a given command line (the program path first), and as a given user.
    explicit CSingleApplicationHelper(const QStringList &arguments, QObject *parent = nullptr);
    CSingleApplicationHelper(const QStringList &arguments, const QString &userName, QObject *parent = nullptr);
    ~CSingleApplicationHelper() override;

    bool isListening() const { return m_server.isListening(); }
    bool runAnyway() const { return m_runAnyway; }
    bool developmentMode() const { return m_developmentMode; }

    // The local name every copy of this application meets at.
    static QString serverName();
    // The guard's name for a program of an installation (its base directory).
    static QString serverNameFor(const QString &program, const QString &installation);
    // Separates the arguments of a send line; paths with spaces survive it.
    static QString argumentsSeparator() { return QStringLiteral(" |/|"); }
    // Whether an argument is the development switch ("dev" with any "-", "/", "\" and case).
    static bool isDevelopmentSwitch(const QString &argument);

signals:
    void activateApp();
    void closeApp();
    void send(QStringList filePaths);

public slots:
    void newConnection();
    void readyRead();

private:
    void check(const QStringList &arguments);
    void nirtaProtection(const QStringList &arguments);
    QString readGreeting(QLocalSocket *socket);
    void askToCloseOther(QLocalSocket *socket);
    void handOver(QLocalSocket *socket, const QStringList &files);
    // Takes the server name over; a failure does not stop the start, it is logged and the
    // copy runs anyway.
    void listen();
    void handleLine(const QByteArray &line);

    QLocalServer m_server;
    QString m_userName;
    bool m_runAnyway = false;
    bool m_developmentMode = false;
};
