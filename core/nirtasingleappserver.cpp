/*
 * Runs a localhost TCP server that each running copy of the interface connects to. It gives each
 * connection an increasing id and a Record, and reads framed commands from it. Commands addressed
 * to the relay id are handled here: a protocol version check, and a hello that fills the sender's
 * Record and answers with the other connected copies. Any other command is forwarded as a frame to
 * the copy with the target id, or to every other copy when the target is negative. m_records,
 * keyed by socket, is the shared state: a socket enters it in newConnection and leaves it on
 * disconnect or stop. A failed listen makes start run again every second until it succeeds.
 */
#include "core/nirtasingleappserver.h"

#include "core/log.h"
#include "core/settingskeys.h"

#include <QTcpSocket>
#include <algorithm>

namespace {

const QString category = QStringLiteral("CNirtaSingleAppServer");
// Delay before start runs again after a failed listen; each failure restarts the single-shot
// timer, so the attempts repeat every second until one succeeds.
constexpr int retryDelayMs = 1000;

} // namespace

CNirtaSingleAppServer::CNirtaSingleAppServer(QObject *parent) : QObject(parent)
{
    NIRTA_TRACE;
    // Id 0 addresses the relay itself, so copies are numbered from 1: a copy numbered 0
    // could never be reached by a command aimed at it.
    m_counter = 1;
    m_retryTimer.setSingleShot(true);
    m_retryTimer.setInterval(retryDelayMs);
    connect(&m_retryTimer, &QTimer::timeout, this, &CNirtaSingleAppServer::start);
    connect(&m_server, &QTcpServer::newConnection, this, &CNirtaSingleAppServer::newConnection);
}

CNirtaSingleAppServer::~CNirtaSingleAppServer()
{
    NIRTA_TRACE;
    // stop closes the server and drops every client socket, so that no socket outlives the relay
    // with its signals still aimed at this object.
    stop();
}

bool CNirtaSingleAppServer::start()
{
    NIRTA_TRACE;
    // Repeated calls, including a retry timer firing after a manual start, leave a listening
    // server untouched and report success.
    if (m_server.isListening())
        return true;
    const int port = Keys::singleAppIpcPort;
    // Only the loopback address is bound, so only copies on this machine can connect.
    if (!m_server.listen(QHostAddress::LocalHost, quint16(port))) {
        Global::log(category, QStringLiteral("Не удалось запустить локальный сервер на порту '%1' для защиты от "
                                             "повторного запуска. %2")
                                  .arg(port)
                                  .arg(m_server.errorString()));
        m_retryTimer.start();
        return false;
    }
    return true;
}

void CNirtaSingleAppServer::stop()
{
    NIRTA_TRACE;
    m_retryTimer.stop();
    m_server.close();
    // The keys are copied and the map cleared before the sockets are aborted, and each socket is
    // disconnected from this first: abort can emit disconnected, which would otherwise reach
    // connectionDisconnected and delete the socket a second time.
    const QList<QTcpSocket *> sockets = m_records.keys();
    m_records.clear();
    for (QTcpSocket *socket : sockets) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

void CNirtaSingleAppServer::newConnection()
{
    NIRTA_TRACE;
    // Drains every pending connection, since one newConnection signal may stand for several.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        Global::log(category, QStringLiteral("Входящее подключение - index %1").arg(m_counter));
        connect(socket, &QTcpSocket::readyRead, this, &CNirtaSingleAppServer::connectionReadyRead);
        connect(socket, &QTcpSocket::disconnected, this, &CNirtaSingleAppServer::connectionDisconnected);
        Record record;
        record.id = m_counter++;
        record.user = QStringLiteral("[Unknown]");
        // Placeholder user, secrecy -1 and sid mark a copy that has not said hello yet; records()
        // and the hello answers to other copies show it in that state.
        record.secrecy = -1;
        record.sid = QStringLiteral("[None]");
        m_records.insert(socket, record);
        // Every copy is greeted at once with a Version command built from the relay id and its new
        // id.
        send(socket, CSACommandVersion(CSingleApplicationCommand::relayId, record.id));
    }
}

void CNirtaSingleAppServer::connectionDisconnected()
{
    NIRTA_TRACE;
    // sender() is null when the slot is called directly rather than through a signal; the socket
    // is deleted only later because it is the object emitting the signal.
    QTcpSocket *socket = qobject_cast<QTcpSocket *>(sender());
    if (!socket)
        return;
    const auto it = m_records.find(socket);
    if (it != m_records.end()) {
        Global::log(category, QStringLiteral("Отключился сокет - index %1").arg(it->id), dkIpcSecurityDaemon);
        m_records.erase(it);
    }
    socket->deleteLater();
}

QList<CNirtaSingleAppServer::Record> CNirtaSingleAppServer::records() const
{
    // QMap orders by pointer value, not by arrival, so the values are sorted by id; because ids
    // come from m_counter this gives connection order, e.g. ids 3, 1, 2 come back as 1, 2, 3.
    QList<Record> all = m_records.values();
    std::sort(all.begin(), all.end(), [](const Record &a, const Record &b) { return a.id < b.id; });
    return all;
}

void CNirtaSingleAppServer::connectionReadyRead()
{
    NIRTA_TRACE;
    QTcpSocket *socket = qobject_cast<QTcpSocket *>(sender());
    // A socket drops out of the map as soon as it is disconnected, even in the middle of
    // the commands of one read; one that is being closed is not listened to any more.
    while (socket && m_records.contains(socket) && socket->state() == QAbstractSocket::ConnectedState) {
        std::unique_ptr<CSingleApplicationCommand> command;
        const CSingleApplicationCommand::ReadResult result = CSingleApplicationCommand::read(socket, &command);
        // NeedMore leaves the partial bytes on the socket for the next readyRead.
        if (result == CSingleApplicationCommand::NeedMore)
            return;
        if (result == CSingleApplicationCommand::BadFrame) {
            // Nothing after a broken length can be trusted: drop the connection and its bytes.
            Global::log(category, QStringLiteral("Получены некорректные данные от сокета - index %1. Разъединение.")
                                      .arg(m_records.value(socket).id));
            socket->abort();
            return;
        }
        if (result == CSingleApplicationCommand::Dropped) {
            Global::log(category, QStringLiteral("Отброшена некорректная команда от сокета - index %1")
                                      .arg(m_records.value(socket).id));
            // A dropped command costs only itself: the loop goes on with the bytes after it.
            continue;
        }
        handle(socket, *command);
    }
}

void CNirtaSingleAppServer::handle(QTcpSocket *socket, const CSingleApplicationCommand &command)
{
    NIRTA_TRACE;
    // Any command not addressed to the relay itself is forwarded and never interpreted here.
    if (command.target() != CSingleApplicationCommand::relayId) {
        relay(socket, command);
        return;
    }
    switch (command.type()) {
    case CSingleApplicationCommand::Version: {
        const qint32 version = static_cast<const CSACommandVersion &>(command).version();
        Global::log(category, QStringLiteral("Получена команда с версией протокола '%1'").arg(version));
        if (version != CSingleApplicationCommand::protocolVersion) {
            Global::log(category, QStringLiteral("Версия протокола '%1' не совпадает с ожидаемой '%2'. Разъединение.")
                                      .arg(version)
                                      .arg(CSingleApplicationCommand::protocolVersion));
            // disconnectFromHost leaves the socket Closing, which ends connectionReadyRead's loop;
            // the record goes when disconnected arrives.
            socket->disconnectFromHost();
        }
        break;
    }
    case CSingleApplicationCommand::Hello:
        handleHello(socket, static_cast<const CSACommandHello &>(command));
        break;
    // Other command types addressed to the relay are ignored.
    default:
        break;
    }
}

void CNirtaSingleAppServer::handleHello(QTcpSocket *socket, const CSACommandHello &hello)
{
    NIRTA_TRACE;
    const CSingleApplicationCommand::Instance &info = hello.instance();
    Global::log(category, QStringLiteral("Получена hello команда от пользователя '%1', секретность '%2', sid '%3', "
                                         "UTC время запуска '%4'")
                              .arg(info.user, QString::number(info.secrecy), info.sid,
                                   info.startTime.toUTC().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz"))));
    // handle is reached only for sockets in the map, so operator[] finds the existing record and
    // keeps its id.
    Record &record = m_records[socket];
    record.user = info.user;
    record.secrecy = info.secrecy;
    record.sid = info.sid;
    record.startTime = info.startTime;

    // Listed in the order the copies connected, so that the first entry, the one a
    // newcomer decides on, is the oldest connection.
    const int ownId = record.id;
    // The sender is left out by id; copies that have not said hello yet appear with their
    // placeholder values.
    QList<CSingleApplicationCommand::Instance> instances;
    for (const Record &other : records()) {
        if (other.id != ownId)
            instances.append({other.user, other.sid, other.secrecy, other.startTime});
    }
    // The answer goes only to the sender; the copies already connected are not told of the
    // newcomer here.
    send(socket, CSACommandOtherInstance(CSingleApplicationCommand::defaultId, CSingleApplicationCommand::defaultId,
                                         instances));
    Global::log(category, QStringLiteral("Отправка сведений о других %1 шт. экземплярах приложения").arg(instances.size()));
}

void CNirtaSingleAppServer::relay(QTcpSocket *socket, const CSingleApplicationCommand &command)
{
    NIRTA_TRACE;
    // The frame is built once and written to each chosen socket; the sender never receives its own
    // command back.
    const QByteArray frame = command.toFrame();
    for (auto it = m_records.cbegin(); it != m_records.cend(); ++it) {
        if (it.key() == socket)
            continue;
        // A negative target broadcasts; otherwise only the copy with that id gets the frame, and
        // an unknown id reaches nobody.
        if (command.target() < 0 || it->id == command.target())
            it.key()->write(frame);
    }
}

void CNirtaSingleAppServer::send(QTcpSocket *socket, const CSingleApplicationCommand &command)
{
    // Written without waiting: the socket's buffer sends it once the event loop runs.
    socket->write(command.toFrame());
}
