/*
 * Guards against a second start on one machine through a local socket named for the installation.
 * The constructor runs check, which either sets development mode or tries to reach a running copy.
 * If nobody answers, this copy listens itself; a greeting naming another user leads to
 * askToCloseOther; the same user's greeting leads to handOver of the start's paths. A listening
 * copy greets each newcomer with its user name, then reads newline-ended lines and turns them into
 * signals.
 */
#include "gui/singleapplicationhelper.h"

#include "core/global.h"
#include "core/log.h"
#include "gui/messagebox.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>

namespace {

const QString category = QStringLiteral("CSingleApplicationHelper");

// Timings in milliseconds. readGreeting polls in steps of greetingPollMs plus greetingPauseMs, so
// at most about 17 rounds fit into its 500 ms. closeWaitMs is how long a closing copy may take to
// drop the connection.
constexpr int connectTimeoutMs = 500;
constexpr int greetingTimeoutMs = 500;
constexpr int greetingPollMs = 20;
constexpr int greetingPauseMs = 10;
constexpr int greetingPeekSize = 1024;
constexpr int shortWriteTimeoutMs = 100;
constexpr int sendWriteTimeoutMs = 500;
constexpr int closeWaitMs = 3000;
// A send line carries every path of a start, which can be long, but nothing a newcomer
// sends comes near this; a peer that sends more without a line end is cut off instead of
// being buffered for ever.
constexpr qint64 maxLineSize = 1024 * 1024;

// The three kinds of line in the protocol: each travels with a trailing line end, and a send line
// carries the paths after its prefix.
const char *const activateLine = "activate";
const char *const closeLine = "close";
const char *const sendPrefix = "send ";

} // namespace

CSingleApplicationHelper::CSingleApplicationHelper(QObject *parent)
    : CSingleApplicationHelper(QCoreApplication::arguments(), Global::userName(), parent)
{
}

CSingleApplicationHelper::CSingleApplicationHelper(const QStringList &arguments, QObject *parent)
    : CSingleApplicationHelper(arguments, Global::userName(), parent)
{
}

// The whole check happens here, so isListening, runAnyway and developmentMode are settled as soon
// as construction ends.
CSingleApplicationHelper::CSingleApplicationHelper(const QStringList &arguments, const QString &userName,
                                                   QObject *parent)
    : QObject(parent), m_userName(userName)
{
    NIRTA_TRACE;
    check(arguments);
}

CSingleApplicationHelper::~CSingleApplicationHelper()
{
    NIRTA_TRACE;
}

QString CSingleApplicationHelper::serverName()
{
    return serverNameFor(QCoreApplication::applicationName(), Global::baseDir().absolutePath());
}

QString CSingleApplicationHelper::serverNameFor(const QString &program, const QString &installation)
{
    // Two installations on one machine (two stations, a test beside the demo) each guard their
    // own copy: the name carries the installation, as a short digest that keeps the socket's
    // path within what the system allows.
    const QString canonical = QFileInfo(installation).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist, and then the given text is hashed
    // as it stands. Twelve hex digits keep 6 of the 20 digest bytes.
    const QByteArray digest = QCryptographicHash::hash((canonical.isEmpty() ? installation : canonical).toUtf8(),
                                                       QCryptographicHash::Sha1);
    return Global::safeFileName(program + QLatin1Char('-') + QString::fromLatin1(digest.toHex().left(12)));
}

bool CSingleApplicationHelper::isDevelopmentSwitch(const QString &argument)
{
    // Example: "--DEV" and "/dev" both become "dev" and match; so does "d-e-v", since every
    // separator is removed wherever it stands.
    QString cleaned = argument;
    cleaned.remove(QLatin1Char('-')).remove(QLatin1Char('/')).remove(QLatin1Char('\\'));
    return cleaned.toLower() == QLatin1String("dev");
}

void CSingleApplicationHelper::check(const QStringList &arguments)
{
    NIRTA_TRACE;
    // A development switch in any position, the program path included, skips the guard altogether:
    // no server is started and no running copy is contacted.
    for (const QString &argument : arguments) {
        if (isDevelopmentSwitch(argument)) {
            m_developmentMode = true;
            return;
        }
    }
    nirtaProtection(arguments);
}

void CSingleApplicationHelper::nirtaProtection(const QStringList &arguments)
{
    NIRTA_TRACE;
    connect(&m_server, &QLocalServer::newConnection, this, &CSingleApplicationHelper::newConnection);
    m_server.setSocketOptions(QLocalServer::OtherAccessOption);

    // The running copy may have been started elsewhere: a relative path means nothing to it.
    QStringList files;
    // Index 0 is the program path and is skipped. Example: "doc.txt" started in /home/u becomes
    // "/home/u/doc.txt"; an empty argument is passed on empty.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("dev"))
            continue;
        files.append(argument.isEmpty() || QFileInfo(argument).isAbsolute() ? argument
                                                                            : QDir::current().absoluteFilePath(argument));
    }

    QLocalSocket socket;
    socket.connectToServer(serverName(), QIODevice::ReadWrite);
    // No server answers in time, so this copy becomes the guard.
    if (!socket.waitForConnected(connectTimeoutMs)) {
        listen();
        return;
    }
    const QString greeting = readGreeting(&socket);
    if (greeting.isNull()) {
        // Connected, yet nobody answers: a hung copy, or a name left by a dead one.
        listen();
        return;
    }
    // A greeting from the same user means the start is handed to that copy, and this one does not
    // listen; any other name means a copy running under another user.
    if (greeting != m_userName) {
        askToCloseOther(&socket);
        return;
    }
    handOver(&socket, files);
}

QString CSingleApplicationHelper::readGreeting(QLocalSocket *socket)
{
    NIRTA_TRACE;
    QElapsedTimer timer;
    timer.start();
    // peek leaves the bytes in the socket until a whole line is there, and only that line is read
    // out. An empty first line is not taken as a greeting, since end must be above 0. A null
    // result means a timeout or a closed connection.
    while (timer.elapsed() < greetingTimeoutMs) {
        socket->waitForReadyRead(greetingPollMs);
        const QByteArray data = socket->peek(greetingPeekSize);
        const int end = data.indexOf('\n');
        if (end > 0) {
            const QByteArray line = socket->read(end + 1);
            return QString::fromUtf8(line.constData(), end);
        }
        if (socket->state() == QLocalSocket::UnconnectedState)
            break;
        // Keeps this thread's other events served between polls while it waits.
        QCoreApplication::processEvents();
        QThread::msleep(greetingPauseMs);
    }
    return QString();
}

void CSingleApplicationHelper::askToCloseOther(QLocalSocket *socket)
{
    NIRTA_TRACE;
    const QMessageBox::StandardButton answer =
        Global::question(nullptr, QStringLiteral("Внимание"),
                         QStringLiteral("Данное приложение запущено под другим пользователем\n\n"
                                        "Желаете закрыть его и запустить у себя?"),
                         QMessageBox::Yes | QMessageBox::No);
    // Declining leaves this copy neither listening nor marked to run anyway.
    if (answer != QMessageBox::Yes)
        return;
    socket->write(QByteArray(closeLine) + '\n');
    socket->waitForBytesWritten(shortWriteTimeoutMs);
    // The other copy answers close by going away, which drops the connection; once it has, the
    // name is free and this copy takes it.
    if (socket->state() == QLocalSocket::UnconnectedState || socket->waitForDisconnected(closeWaitMs)) {
        listen();
        return;
    }
    Global::log(category, QStringLiteral("Не удалось дождаться закрытия другой копии приложения"));
    const QMessageBox::StandardButton force = Global::warning(
        nullptr, QStringLiteral("Внимание"),
        QStringLiteral("Не удалось дождаться завершения другой копии приложения\n\n"
                       "Желаете запустить свою копию приложения принудительно?\n"
                       "(Внимание! Это может привести к нестабильной работе и потере данных)"),
        QMessageBox::Yes | QMessageBox::No);
    // Forcing runs this copy without a server of its own.
    if (force == QMessageBox::Yes)
        m_runAnyway = true;
}

void CSingleApplicationHelper::handOver(QLocalSocket *socket, const QStringList &files)
{
    NIRTA_TRACE;
    // With nothing to hand over, the running copy is only brought to the front. A send line, which
    // can be long, gets the longer write timeout.
    if (files.isEmpty()) {
        socket->write(QByteArray(activateLine) + '\n');
        socket->waitForBytesWritten(shortWriteTimeoutMs);
        return;
    }
    socket->write(QByteArray(sendPrefix) + files.join(argumentsSeparator()).toUtf8() + '\n');
    socket->waitForBytesWritten(sendWriteTimeoutMs);
}

void CSingleApplicationHelper::listen()
{
    NIRTA_TRACE;
    // A copy that crashed or was killed leaves its socket file behind; unless it goes, no
    // later start could listen and every one would run unguarded.
    QLocalServer::removeServer(serverName());
    m_server.setSocketOptions(QLocalServer::WorldAccessOption);
    // On failure runAnyway is set and isListening stays false.
    if (!m_server.listen(serverName())) {
        Global::log(category, QStringLiteral("Не удалось запустить свой локальный сервер для защиты от повторного "
                                             "запуска. %1")
                                  .arg(m_server.errorString()));
        m_runAnyway = true;
    }
}

void CSingleApplicationHelper::newConnection()
{
    NIRTA_TRACE;
    // Each newcomer is greeted at once with this copy's user name: that line is what its
    // readGreeting waits for. The socket deletes itself when the newcomer goes.
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, &CSingleApplicationHelper::readyRead);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        socket->write(m_userName.toUtf8() + '\n');
        socket->waitForBytesWritten(shortWriteTimeoutMs);
    }
}

void CSingleApplicationHelper::readyRead()
{
    NIRTA_TRACE;
    QLocalSocket *socket = qobject_cast<QLocalSocket *>(sender());
    if (!socket)
        return;
    // Lines are taken only when whole. A line over maxLineSize comes back from readLine without
    // its line end, and the peer is cut off. After the loop, more than maxLineSize bytes with no
    // line end at all are cut off too. Empty lines are ignored.
    while (socket->canReadLine()) {
        QByteArray line = socket->readLine(maxLineSize + 2);
        if (!line.endsWith('\n')) {
            socket->abort();
            return;
        }
        line.chop(1);
        if (!line.isEmpty())
            handleLine(line);
    }
    if (socket->bytesAvailable() > maxLineSize)
        socket->abort();
}

void CSingleApplicationHelper::handleLine(const QByteArray &line)
{
    NIRTA_TRACE;
    if (line == activateLine) {
        emit activateApp();
    } else if (line == closeLine) {
        emit closeApp();
    } else if (line.startsWith(sendPrefix)) {
        // Example: "send /a b.txt |/|/c" yields "/a b.txt" and "/c", and empty pieces are dropped.
        // The app is activated before the paths are emitted.
        const QString files = QString::fromUtf8(line).mid(int(qstrlen(sendPrefix)));
        emit activateApp();
        emit send(files.split(argumentsSeparator(), Qt::SkipEmptyParts));
    }
}
