/*
 * Keeps one copy of the program per operator session by talking to a protection server over a
 * loopback TCP connection. After connecting, the client sends its Version command. The server's
 * Version reply, when the protocol matches, is answered with a Hello carrying the user, secrecy
 * level and start time captured at construction. Later commands either ask the operator or compare
 * start times about another copy, or are passed on as activateApp and closeApp signals. A failed
 * connection and a lost one both lead back to start() through a single-shot timer. Socket signals
 * are blocked around aborts so that tearing down an attempt does not itself schedule a reconnect.
 */
#include "gui/nirtasingleappclient.h"

#include "core/global.h"
#include "core/log.h"
#include "gui/messagebox.h"
#include "core/settingskeys.h"

#include <QHostAddress>

namespace {

const QString category = QStringLiteral("CNirtaSingleAppClient");
// The delay before reconnecting after an established connection is lost, as opposed to a failed
// attempt, which waits singleProtectReconnectTimeout.
constexpr int reconnectAfterLossMs = 1000;

} // namespace

// The user, secrecy level and UTC start time are fixed here, so every Hello from this object
// reports the same values.
CNirtaSingleAppClient::CNirtaSingleAppClient(QObject *parent)
    : QObject(parent),
      m_userName(Global::userName()),
      m_secrecyLevel(Global::currentSecrecyLevel()),
      m_startTime(QDateTime::currentDateTimeUtc())
{
    NIRTA_TRACE;
    m_startTimer.setSingleShot(true);
    connect(&m_startTimer, &QTimer::timeout, this, &CNirtaSingleAppClient::start);
    connect(&m_socket, &QTcpSocket::disconnected, this, &CNirtaSingleAppClient::disconnected);
    connect(&m_socket, &QTcpSocket::readyRead, this, &CNirtaSingleAppClient::readyRead);
}

CNirtaSingleAppClient::~CNirtaSingleAppClient()
{
    NIRTA_TRACE;
    stop();
}

void CNirtaSingleAppClient::start()
{
    NIRTA_TRACE;
    m_startTimer.stop();
    // Already connected: only the signals blocked by an earlier stop() are released. Every path
    // through start() ends with the signals unblocked.
    if (m_socket.state() == QAbstractSocket::ConnectedState) {
        m_socket.blockSignals(false);
        return;
    }
    // A half-finished earlier attempt must not report a disconnection of its own.
    m_socket.blockSignals(true);
    m_socket.abort();
    m_socket.blockSignals(false);

    const int port = Keys::singleAppIpcPort;
    m_socket.connectToHost(QHostAddress(QHostAddress::LocalHost), quint16(port));
    // This blocks for up to singleProtectConnectTimeout. On failure the next attempt is scheduled
    // with no disconnection reported.
    if (!m_socket.waitForConnected(Keys::singleProtectConnectTimeout)) {
        m_socket.blockSignals(true);
        m_socket.abort();
        m_socket.blockSignals(false);
        scheduleStart(Keys::singleProtectReconnectTimeout);
        return;
    }
    Global::log(category,
                QStringLiteral("Успешное подключение к серверу защиты от повторного запуска на порту '%1'").arg(port),
                dkIpcSecurityDaemon);
    // The handshake starts with Version. handleVersion answers the server's Version with Hello.
    send(CSACommandVersion(CSingleApplicationCommand::defaultId, CSingleApplicationCommand::relayId));
}

void CNirtaSingleAppClient::stop()
{
    NIRTA_TRACE;
    // Without this a pending attempt would reconnect a copy that is shutting down.
    m_startTimer.stop();
    // The signals are left blocked on purpose, so that the teardown does not reach disconnected()
    // and schedule a reconnect. Only start() unblocks them.
    m_socket.blockSignals(true);
    m_socket.disconnectFromHost();
    if (m_socket.state() != QAbstractSocket::UnconnectedState)
        m_socket.abort();
}

void CNirtaSingleAppClient::disconnected()
{
    NIRTA_TRACE;
    Global::log(category, QStringLiteral("Соединение разорвано"), dkIpcSecurityDaemon);
    scheduleStart(reconnectAfterLossMs);
}

void CNirtaSingleAppClient::scheduleStart(int delayMs)
{
    m_startTimer.start(delayMs);
}

void CNirtaSingleAppClient::readyRead()
{
    NIRTA_TRACE;
    // The loop reads every whole command already buffered, stops at a partial one and also stops
    // once the socket is no longer connected.
    while (m_socket.state() == QAbstractSocket::ConnectedState) {
        std::unique_ptr<CSingleApplicationCommand> command;
        const CSingleApplicationCommand::ReadResult result = CSingleApplicationCommand::read(&m_socket, &command);
        if (result == CSingleApplicationCommand::NeedMore)
            return;
        if (result == CSingleApplicationCommand::BadFrame) {
            // The stream cannot be resynchronised: start over on a fresh connection.
            Global::log(category, QStringLiteral("Получены некорректные данные от сервера. Разъединение."));
            m_socket.abort();
            return;
        }
        // A dropped command is only skipped, and reading goes on with the next one in the stream.
        if (result == CSingleApplicationCommand::Dropped) {
            Global::log(category, QStringLiteral("Отброшена некорректная команда"), dkIpcSecurityDaemon);
            continue;
        }
        handle(*command);
    }
}

void CNirtaSingleAppClient::send(const CSingleApplicationCommand &command)
{
    NIRTA_TRACE;
    m_socket.write(command.toFrame());
    m_socket.flush();
    // When the write is not finished, this blocks for up to ipcSocketMaxWriteTime.
    if (m_socket.bytesToWrite() > 0)
        m_socket.waitForBytesWritten(Keys::ipcSocketMaxWriteTime);
}

void CNirtaSingleAppClient::handle(const CSingleApplicationCommand &command)
{
    NIRTA_TRACE;
    // The static casts in this switch rely on type() matching the command's class. Any other type
    // is ignored.
    switch (command.type()) {
    case CSingleApplicationCommand::Version:
        handleVersion(static_cast<const CSACommandVersion &>(command));
        break;
    case CSingleApplicationCommand::OtherInstance:
        handleOtherInstance(static_cast<const CSACommandOtherInstance &>(command));
        break;
    case CSingleApplicationCommand::Activate:
        emit activateApp();
        break;
    case CSingleApplicationCommand::Close:
        emit closeApp();
        break;
    default:
        break;
    }
}

void CNirtaSingleAppClient::handleVersion(const CSACommandVersion &command)
{
    NIRTA_TRACE;
    Global::log(category, QStringLiteral("Получена команда с версией протокола '%1'").arg(command.version()),
                dkIpcSecurityDaemon);
    // On a mismatch no Hello is sent, and the closing connection goes through disconnected(),
    // which retries after a second.
    if (command.version() != CSingleApplicationCommand::protocolVersion) {
        Global::log(category, QStringLiteral("Версия протокола '%1' не совпадает с ожидаемой '%2'. Разъединение.")
                                  .arg(command.version())
                                  .arg(CSingleApplicationCommand::protocolVersion));
        m_socket.disconnectFromHost();
        return;
    }
    Global::log(category, QStringLiteral("Отправка hello пакета"), dkIpcSecurityDaemon);
    CSingleApplicationCommand::Instance own;
    own.user = m_userName;
    own.secrecy = m_secrecyLevel;
    own.startTime = m_startTime;
    send(CSACommandHello(CSingleApplicationCommand::defaultId, CSingleApplicationCommand::relayId, own));
}

void CNirtaSingleAppClient::handleOtherInstance(const CSACommandOtherInstance &command)
{
    NIRTA_TRACE;
    const QList<CSingleApplicationCommand::Instance> &instances = command.instances();
    Global::log(category, QStringLiteral("Получена команда с %1 шт. другими экземплярами приложения").arg(instances.size()),
                dkIpcSecurityDaemon);
    // An empty list needs no decision.
    if (instances.isEmpty())
        return;

    // One decision is enough: the other copies hear the outcome through the relay too.
    const CSingleApplicationCommand::Instance &other = instances.first();
    QString question;
    // With a different user the Close goes to defaultId, while a different secrecy level uses
    // target -1. A copy differing only by sid also keeps defaultId.
    int closeTarget = CSingleApplicationCommand::defaultId;
    if (other.user != m_userName) {
        Global::log(category,
                    QStringLiteral("Найдена копия приложения запущенная под другим пользователем '%1'").arg(other.user),
                    dkIpcSecurityDaemon);
        question = QStringLiteral("Данное приложение запущено под другим пользователем\n\n"
                                  "Желаете закрыть его и запустить у себя?");
    } else if (other.secrecy != m_secrecyLevel) {
        Global::log(category, QStringLiteral("Найдена копия приложения запущенная под тем же пользователем '%1', но с "
                                             "другой секретностью '%2'")
                                  .arg(m_userName, QString::number(m_secrecyLevel)),
                    dkIpcSecurityDaemon);
        question = QStringLiteral("Данное приложение запущено с другим уровнем секретности\n\n"
                                  "Желаете закрыть его и запустить у себя?");
        closeTarget = -1;
    } else if (!other.sid.isEmpty()) {
        Global::log(category, QStringLiteral("Найдена копия приложения запущенная в другом терминале под тем же "
                                             "пользователем '%1' с той же секретностью '%2'")
                                  .arg(m_userName, QString::number(m_secrecyLevel)),
                    dkIpcSecurityDaemon);
        question = QStringLiteral("Данное приложение запущено в другом терминале\n\n"
                                  "Желаете закрыть его и запустить у себя?");
    }

    // The cases are tried in order: different user, then different secrecy, then a non-empty sid.
    // The question goes through Global::question, so a test hook or the environment answer can
    // reply. Yes closes the other copy, and any other answer closes this one.
    if (!question.isEmpty()) {
        const QMessageBox::StandardButton answer =
            Global::question(nullptr, QStringLiteral("Внимание"), question, QMessageBox::Yes | QMessageBox::No);
        if (answer == QMessageBox::Yes)
            closeOther(closeTarget);
        else
            closeSelf();
        return;
    }

    // The copy started first stays. On equal start times this copy is the one that closes.
    if (m_startTime < other.startTime) {
        Global::log(category, QStringLiteral("Найдена новая запущенная копия приложения под тем же пользователем '%1' с "
                                             "той же секретностью '%2' и sid '%3'. Отправляем ей команду закрытия.")
                                  .arg(m_userName, QString::number(m_secrecyLevel), other.sid),
                    dkIpcSecurityDaemon);
        closeOther(CSingleApplicationCommand::defaultId);
    } else {
        Global::log(category, QStringLiteral("Найдена ранее запущенная копия приложения под тем же пользователем '%1' с "
                                             "той же секретностью '%2' и sid '%3'. Закрываем текущий экземпляр.")
                                  .arg(m_userName, QString::number(m_secrecyLevel), other.sid),
                    dkIpcSecurityDaemon);
        closeSelf();
    }
}

// After the other copy is told to close, this copy is brought forward.
void CNirtaSingleAppClient::closeOther(int target)
{
    NIRTA_TRACE;
    send(CSACommandClose(CSingleApplicationCommand::defaultId, target));
    emit activateApp();
}

// Activate is sent before this copy asks itself to close.
void CNirtaSingleAppClient::closeSelf()
{
    NIRTA_TRACE;
    send(CSACommandActivate(CSingleApplicationCommand::defaultId, CSingleApplicationCommand::defaultId));
    emit closeApp();
}
