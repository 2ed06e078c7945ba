#include "daemons/transport/ctransportdaemon.h"

#include "abonents/cabonentsmodel.h"
#include "formats/datastream.h"
#include "core/global.h"
#include "core/log.h"
#include "core/settingskeys.h"
#include "daemons/transport/ctransportdaemonprotocol.h"
#include "daemons/transport/cstationtransport.h"
#include "daemons/transport/transportjournal.h"
#include "ipc/transportpackets.h"
#include "messages/cmessage.h"
#include "messages/cmessagestatuses.h"
#include "messages/cmessagestatusmodel.h"
#include "messages/ctask.h"
#include "messages/ctransmitinfo.h"
#include "core/messagedirtype.h"
#include "messages/messagefiles.h"
#include "platform/safefs.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTime>

#include <memory>
#include <sys/stat.h>

namespace {

const QString category = QStringLiteral("CTransportDaemon");

// The interface writes its tasks at this pace; the scan looks no more often.
constexpr int taskScanIntervalMs = 5000;
// A task file is a few hundred bytes; a file far larger is not one.
constexpr qint64 maxTaskFileSize = 16 * 1024 * 1024;

// The trees a packet may name: output messages of any level for a new message, the
// toTransport task directories for a new task.
bool insideAnyLevel(const QString &path, QDir (*dirOf)(int))
{
    for (int level = 0; level < Global::secrecyLevelsCount; ++level) {
        if (Global::isInside(path, dirOf(level)))
            return true;
    }
    return false;
}

// The level whose directory (of dirOf) holds path itself, not deeper; -1 for none.
int levelHolding(const QString &path, QDir (*dirOf)(int))
{
    const QFileInfo info(QDir::cleanPath(path));
    if (info.fileName().isEmpty())
        return -1;
    for (int level = 0; level < Global::secrecyLevelsCount; ++level) {
        if (info.absolutePath() == QDir::cleanPath(dirOf(level).absolutePath()))
            return level;
    }
    return -1;
}

// What tells a task file apart from a later one of the same name.
QString taskIdentity(const QString &path)
{
    const QFileInfo info(path);
    return QStringLiteral("%1|%2|%3").arg(path).arg(info.size()).arg(info.lastModified().toMSecsSinceEpoch());
}

QDateTime timeOf(const QVariant &value)
{
    const QString text = value.toString();
    if (text.isEmpty() || text == QLatin1String("now"))
        return QDateTime::currentDateTimeUtc();
    QDateTime t = QDateTime::fromString(text, Qt::ISODate);
    return t.isValid() ? t.toUTC() : QDateTime::currentDateTimeUtc();
}

} // namespace

CTransportDaemon::CTransportDaemon(QObject *parent) : QObject(parent)
{
    m_server = new CIpcProtocolServer([this] {
        auto *protocol = new CTransportDaemonProtocol;
        connect(this, &CTransportDaemon::report, protocol, &CTransportDaemonProtocol::sendReport);
        connect(this, &CTransportDaemon::closeConnections, protocol, &CTransportDaemonProtocol::closeConnection);
        connect(this, &CTransportDaemon::stopping, protocol, &CTransportDaemonProtocol::sendStopping);
        connect(protocol, &CTransportDaemonProtocol::request, this, &CTransportDaemon::onRequest);
        connect(protocol, &CTransportDaemonProtocol::handshakeDone, this, &CTransportDaemon::onHandshakeDone);
        return protocol;
    });
    m_server->setParent(this);
    connect(&m_aliveTimer, &QTimer::timeout, this, &CTransportDaemon::sendStillAlive);
    // Tasks written while the daemon was down are taken as soon as it runs.
    connect(&m_taskTimer, &QTimer::timeout, this, &CTransportDaemon::scanTasks);
    m_taskTimer.start(taskScanIntervalMs);
    QTimer::singleShot(0, this, &CTransportDaemon::scanTasks);


    // Stored states survive a restart of the daemon.
    // Read without waiting on a FIFO planted in its place (the directory is the operators').
    const MessageFiles::ReadResult states = MessageFiles::readFile(Global::abonentsStatesFile(), 16 * 1024 * 1024);
    if (states.status == MessageFiles::ReadResult::Read) {
        QByteArray payload = MessageFiles::uncompress(states.data, 64 * 1024 * 1024);
        QDataStream in(&payload, QIODevice::ReadOnly);
        Global::pinStream(in);
        qint32 count = 0;
        in >> count;
        for (qint32 i = 0; i < count && in.status() == QDataStream::Ok && !in.atEnd(); ++i) {
            QString name;
            AbonentTimes t;
            in >> name >> t.lastAnswer >> t.lastQuery;
            if (in.status() == QDataStream::Ok)
                m_abonents.insert(name, t);
        }
    }

    m_channels = QJsonArray{
        QJsonObject{{QStringLiteral("id"), 1},
                    {QStringLiteral("name"), QStringLiteral("IP")},
                    {QStringLiteral("status"), QStringLiteral("Работает")},
                    {QStringLiteral("entries"), QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("127.0.0.1")},
                                                                       {QStringLiteral("status"), QStringLiteral("Подключен")},
                                                                       {QStringLiteral("tx"), 0},
                                                                       {QStringLiteral("rx"), 0}}}}},
        QJsonObject{{QStringLiteral("id"), 2},
                    {QStringLiteral("name"), QStringLiteral("COM1")},
                    {QStringLiteral("status"), QStringLiteral("Нет устройства")},
                    {QStringLiteral("entries"), QJsonArray()}}};
}

CTransportDaemon::~CTransportDaemon() = default;

void CTransportDaemon::startStation()
{
    if (m_scenarioLoaded || m_station)
        return;
    CStationTransport::Hooks hooks;
    hooks.broadcast = [this](const CIpcPacket &packet) { broadcast(packet); };
    hooks.taskToInterface = [this](int level, const CTask &task, const QString &what) { sendTaskToInterface(level, task, what); };
    hooks.protocol = [this](const QString &kind, const QString &text) { writeProtocolLine(kind, text); };
    hooks.abonentTime = [this](const QString &key, const QDateTime &time, bool answer) { setAbonentTime(key, time, answer); };
    m_station = new CStationTransport(hooks, this);
    m_station->start();
}

QString CTransportDaemon::expand(QString text)
{
    return text.replace(QLatin1String("${base}"), Global::baseDir().absolutePath());
}

QString CTransportDaemon::loadScenario(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("Не удалось открыть сценарий %1. %2").arg(path, f.errorString());
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return QStringLiteral("Сценарий %1 не разобран: %2").arg(path, error.errorString());
    m_events = doc.object().value(QStringLiteral("events")).toArray();
    m_scenarioLoaded = !doc.object().value(QStringLiteral("stations")).toBool();
    if (doc.object().contains(QStringLiteral("channels")))
        m_channels = doc.object().value(QStringLiteral("channels")).toArray();
    if (doc.object().contains(QStringLiteral("acknowledgeOutput"))) {
        const QString error = loadAcknowledge(doc.object().value(QStringLiteral("acknowledgeOutput")));
        if (!error.isEmpty())
            return QStringLiteral("Сценарий %1: %2").arg(path, error);
    }
    if (doc.object().contains(QStringLiteral("unreachable"))) {
        const QString error = loadUnreachable(doc.object().value(QStringLiteral("unreachable")));
        if (!error.isEmpty())
            return QStringLiteral("Сценарий %1: %2").arg(path, error);
    }
    if (doc.object().contains(QStringLiteral("pollAbonents"))) {
        m_pollMs = doc.object().value(QStringLiteral("pollAbonents")).toInt(-1);
        if (m_pollMs != 0 && (m_pollMs < 1000 || m_pollMs > 3600000))
            return QStringLiteral("Сценарий %1: pollAbonents должен быть 0 или от 1000 до 3600000").arg(path);
    }
    Global::log(category, QStringLiteral("Загружен сценарий %1: %2 событий").arg(path).arg(m_events.size()));
    return QString();
}

bool CTransportDaemon::listen()
{
    const quint16 port = quint16(int(Keys::transportIpcPort));
    if (!m_server->listen(QHostAddress(QHostAddress::LocalHost), port)) {
        Global::log(category, QStringLiteral("Не удалось открыть порт %1. %2").arg(port).arg(m_server->errorString()));
        return false;
    }
    Global::log(category, QStringLiteral("Транспорт слушает порт %1").arg(port));
    writeProtocolLine(QStringLiteral("  информация  "), QStringLiteral("Транспорт запущен"));
    m_aliveTimer.start(Keys::stillAliveInterval);
    return true;
}

void CTransportDaemon::shutdown()
{
    Global::log(category, QStringLiteral("Плановое завершение транспорта"));
    writeProtocolLine(QStringLiteral("  информация  "), QStringLiteral("Транспорт остановлен"));
    emit stopping();
    // Let the notice leave the sockets before the connections close.
    QTimer::singleShot(300, this, [this] {
        emit closeConnections();
        m_server->close();
        QCoreApplication::quit();
    });
}

void CTransportDaemon::broadcast(const CIpcPacket &packet)
{
    emit report(serializePacket(packet));
}

void CTransportDaemon::sendStillAlive()
{
    broadcast(CPacketStillAlive());
}

void CTransportDaemon::onHandshakeDone()
{
    sendStillAlive();
    if (m_scenarioStarted)
        return;
    m_scenarioStarted = true;
    if (m_pollMs > 0) {
        connect(&m_pollTimer, &QTimer::timeout, this, &CTransportDaemon::pollAbonents);
        m_pollTimer.start(m_pollMs);
        pollAbonents();
    }
    for (const QJsonValue &value : qAsConst(m_events)) {
        const QVariantMap event = value.toObject().toVariantMap();
        QTimer::singleShot(event.value(QStringLiteral("after")).toInt(), this, [this, event] { runEvent(event); });
    }
}

void CTransportDaemon::runEvent(const QVariantMap &e)
{
    const QString type = e.value(QStringLiteral("type")).toString();
    Global::log(category, QStringLiteral("Событие сценария: %1").arg(type));
    if (type == QLatin1String("stillAlive")) {
        sendStillAlive();
    } else if (type == QLatin1String("stopping")) {
        emit stopping();
    } else if (type == QLatin1String("abonentLastQuery") || type == QLatin1String("abonentLastAnswer")) {
        setAbonentTime(e.value(QStringLiteral("name")).toString(), timeOf(e.value(QStringLiteral("time"))),
                       type == QLatin1String("abonentLastAnswer"));
    } else if (type == QLatin1String("newMessage")) {
        CPacketNewMessage p;
        p.dirType = e.value(QStringLiteral("dirType")).toInt();
        p.path = expand(e.value(QStringLiteral("path")).toString());
        broadcast(p);
    } else if (type == QLatin1String("updateMessage")) {
        CPacketUpdateMessage p;
        p.messageId = e.value(QStringLiteral("messageId")).toString();
        p.transit = e.value(QStringLiteral("transit")).toBool();
        broadcast(p);
    } else if (type == QLatin1String("progress")) {
        CPacketMessageProgress p;
        p.messageId = e.value(QStringLiteral("messageId")).toString();
        p.abonents = e.value(QStringLiteral("abonents")).toStringList();
        p.progress = e.value(QStringLiteral("progress")).toInt();
        p.transit = e.value(QStringLiteral("transit")).toBool();
        broadcast(p);
    } else if (type == QLatin1String("speed")) {
        CPacketSpeed p;
        p.sended = e.value(QStringLiteral("sended")).toInt();
        p.received = e.value(QStringLiteral("received")).toInt();
        broadcast(p);
    } else if (type == QLatin1String("newTask")) {
        // A task file given as base64 content is written first, then announced.
        const QString path = expand(e.value(QStringLiteral("path")).toString());
        if (e.contains(QStringLiteral("content"))) {
            const QString error =
                Global::safeSaving(path, QByteArray::fromBase64(e.value(QStringLiteral("content")).toByteArray()));
            if (!error.isEmpty())
                Global::log(category, QStringLiteral("Не удалось записать задачу %1. %2").arg(path, error));
        }
        CPacketNewTask p;
        p.path = path;
        broadcast(p);
    } else if (type == QLatin1String("channelsState")) {
        if (e.contains(QStringLiteral("channels")))
            m_channels = QJsonArray::fromVariantList(e.value(QStringLiteral("channels")).toList());
        CPacketChannelsState p;
        p.data = channelsStateData();
        broadcast(p);
    } else if (type == QLatin1String("autoDeletionRequest")) {
        requestAutoDeletion(e.value(QStringLiteral("messageId")).toString(), expand(e.value(QStringLiteral("path")).toString()),
                            e.value(QStringLiteral("retryMs")).toInt());
    } else if (type == QLatin1String("inputMessage")) {
        receiveMessage(e);
    } else if (type == QLatin1String("protocol")) {
        writeProtocolLine(e.value(QStringLiteral("kind")).toString(), e.value(QStringLiteral("text")).toString());
    } else if (type == QLatin1String("disconnect")) {
        emit closeConnections();
    } else if (type == QLatin1String("exit")) {
        shutdown();
    } else {
        Global::log(category, QStringLiteral("Неизвестное событие сценария '%1'").arg(type));
    }
}

void CTransportDaemon::receiveMessage(const QVariantMap &e)
{
    const int level = e.value(QStringLiteral("level")).toInt();
    if (level < 0 || level >= Global::secrecyLevelsCount) {
        Global::log(category, QStringLiteral("Неверный уровень секретности входящего сообщения %1").arg(level));
        return;
    }
    CNirtaMessage message;
    message.secrecyLevel = level;
    message.sender = MessageAbonent(e.value(QStringLiteral("sender")).toString());
    for (const QString &receiver : e.value(QStringLiteral("receivers")).toStringList())
        message.receivers << MessageAbonent(receiver);
    message.title = e.value(QStringLiteral("title")).toString();
    message.text = e.value(QStringLiteral("text")).toString();
    message.priority = e.value(QStringLiteral("priority"), int(CMessage::Normal)).toInt();

    // The message is assembled under a temporary name and appears under its own at once.
    const QDir tree = Global::inputDir(level);
    Global::makeDir(tree);
    const QString temp = CMessage::newTempDirName(tree);
    const QString name = CMessage::newDirName(tree);
    if (temp.isEmpty() || name.isEmpty()) {
        Global::log(category, QStringLiteral("Нет свободного имени каталога во входящих уровня %1").arg(level));
        return;
    }
    const QDir dir(tree.absoluteFilePath(temp));
    QString error = message.save(dir);
    CTransmitInfo transmit(message, QDateTime::currentDateTime());
    if (error.isEmpty())
        error = transmit.save(dir);
    CMessageStatuses statuses;
    statuses.messageId = message.id;
    statuses.addModel(QString())->addStatus(QDateTime::currentDateTime(), CMessageStatusModel::Received);
    if (error.isEmpty())
        error = statuses.save(dir);
    if (error.isEmpty() && !Global::renamePath(tree.absoluteFilePath(temp), tree.absoluteFilePath(name)).isEmpty())
        error = QStringLiteral("Не удалось переименовать каталог %1 в %2").arg(temp, name);
    if (!error.isEmpty()) {
        Global::log(category, QStringLiteral("Не удалось записать входящее сообщение. %1").arg(error));
        Global::removeTree(dir.absolutePath());
        return;
    }
    const QString path = tree.absoluteFilePath(name);
    Global::log(category, QStringLiteral("Принято сообщение '%1' (id %2) в %3").arg(message.title, message.id, path));
    TransportJournal::recordInput(message, QDateTime::currentDateTime());
    CPacketNewMessage announce;
    announce.dirType = Input;
    announce.path = path;
    broadcast(announce);

    CTaskNewInputMessage task;
    task.secrecy = level;
    task.messageId = message.id;
    task.sender = message.sender.name;
    sendTaskToInterface(level, task, QStringLiteral("о новом сообщении"));
}

void CTransportDaemon::sendTaskToInterface(int level, const CTask &task, const QString &what)
{
    const QString taskPath = CTask::newTaskFileName(Global::toInterfaceDir(level).absolutePath());
    const QString error = task.save(taskPath, false);
    if (!error.isEmpty()) {
        Global::log(category, QStringLiteral("Не удалось записать задачу %1. %2").arg(what, error));
        return;
    }
    Global::log(category, QStringLiteral("Записана задача %1 '%2'").arg(what, taskPath));
    CPacketNewTask announce;
    announce.path = taskPath;
    broadcast(announce);
}

QString CTransportDaemon::loadAcknowledge(const QJsonValue &value)
{
    if (!value.isObject())
        return QStringLiteral("acknowledgeOutput должен быть объектом");
    const QJsonObject o = value.toObject();
    Acknowledge a;
    a.enabled = true;
    // A value of the wrong kind or out of range is refused rather than guessed at: a test
    // that mistypes a field should fail at once, not wait for reports that never come.
    const auto intField = [&o](const char *name, int min, int max, int *target) {
        const QJsonValue v = o.value(QLatin1String(name));
        if (v.isUndefined())
            return true;
        if (!v.isDouble() || v.toDouble() != double(v.toInt()) || v.toInt() < min || v.toInt() > max)
            return false;
        *target = v.toInt();
        return true;
    };
    if (!intField("progressSteps", 0, 100, &a.progressSteps))
        return QStringLiteral("progressSteps должен быть целым от 0 до 100");
    if (!intField("stepMs", 0, 600000, &a.stepMs))
        return QStringLiteral("stepMs должен быть целым от 0 до 600000");
    if (!intField("status", CMessageStatusModel::Created, CMessageStatusModel::DeadlineExceeded, &a.status))
        return QStringLiteral("status должен быть целым от 1 до 11");
    if (o.contains(QStringLiteral("comment")) && !o.value(QStringLiteral("comment")).isString())
        return QStringLiteral("comment должен быть строкой");
    a.comment = o.value(QStringLiteral("comment")).toString();
    m_acknowledge = a;
    return QString();
}

QString CTransportDaemon::loadUnreachable(const QJsonValue &value)
{
    const QString error = QStringLiteral("unreachable должен быть списком имен абонентов");
    if (!value.isArray())
        return error;
    QSet<QString> keys;
    for (const QJsonValue &name : value.toArray()) {
        if (!name.isString() || Global::nameKey(name.toString()).isEmpty())
            return error;
        keys.insert(Global::nameKey(name.toString()));
    }
    m_unreachable = keys;
    return QString();
}

void CTransportDaemon::acknowledgeOutput(const QString &path)
{
    CNirtaMessage message;
    const QString error = message.load(QDir(path));
    if (!error.isEmpty()) {
        Global::log(category, QStringLiteral("Не удалось прочесть исходящее сообщение '%1'. %2").arg(path, error));
        return;
    }
    const QStringList keys = reachableKeys(message, path);
    if (keys.isEmpty()) {
        Global::log(category, QStringLiteral("Сообщение '%1' (id %2) не передается: ни один получатель не доступен")
                                  .arg(path, message.id));
        return;
    }
    // Each step schedules the next, so the reports leave in order whatever the pause.
    const QString id = message.id;
    m_transmitting.insert(id, path);
    QTimer::singleShot(m_acknowledge.stepMs, this, [this, path, id, keys] { acknowledgeStep(path, id, keys, 1); });
}

void CTransportDaemon::acknowledgeStep(const QString &path, const QString &messageId, const QStringList &keys, int step)
{
    // Withdrawn by the operator's deletion task: nothing more is said about it.
    if (m_transmitting.value(messageId) != path)
        return;
    // The operator may delete a message while it is on its way.
    if (!QDir(path).exists()) {
        m_transmitting.remove(messageId);
        Global::log(category, QStringLiteral("Каталог исходящего сообщения '%1' исчез, подтверждение пропущено").arg(path));
        return;
    }
    if (step > m_acknowledge.progressSteps) {
        m_transmitting.remove(messageId);
        completeDelivery(path, keys);
        return;
    }
    CPacketMessageProgress p;
    p.messageId = messageId;
    p.abonents = keys;
    p.progress = step * 100 / m_acknowledge.progressSteps;
    p.transit = false;
    broadcast(p);
    QTimer::singleShot(m_acknowledge.stepMs, this,
                       [this, path, messageId, keys, step] { acknowledgeStep(path, messageId, keys, step + 1); });
}

QStringList CTransportDaemon::reachableKeys(const CMessage &message, const QString &path)
{
    // Read for every message: the operator edits the book while the daemon runs.
    CAbonentsModel book;
    QString error = book.loadAbonents();
    if (error.isEmpty())
        error = book.loadGroups();
    if (!error.isEmpty())
        Global::log(category, QStringLiteral("Не удалось прочесть список абонентов. %1").arg(error));
    const QString ownKey = book.ownAbonentKey();
    QStringList keys;
    QStringList seen;
    for (const MessageAbonent &receiver : message.receivers) {
        if (seen.contains(receiver.nameKey))
            continue;
        seen << receiver.nameKey;
        QString why;
        if (!ownKey.isEmpty() && receiver.nameKey == ownKey)
            why = QStringLiteral("Абонент '%1' является собственным абонентом, сообщение %2 ему не доставлено");
        else if (!book.abonent(receiver.nameKey) && !book.group(receiver.nameKey))
            why = QStringLiteral("Абонент '%1' не найден в списке абонентов, сообщение %2 ему не доставлено");
        else if (m_unreachable.contains(receiver.nameKey))
            why = QStringLiteral("Нет связи с абонентом '%1', сообщение %2 ему не доставлено");
        if (why.isEmpty()) {
            keys << receiver.nameKey;
            continue;
        }
        why = why.arg(receiver.name, path);
        Global::log(category, why);
        writeProtocolLine(QStringLiteral("предупреждение"), why);
    }
    return keys;
}

void CTransportDaemon::completeDelivery(const QString &path, const QStringList &keys)
{
    const QDir dir(path);
    CNirtaMessage message;
    QString error = message.load(dir);
    if (!error.isEmpty()) {
        Global::log(category, QStringLiteral("Не удалось прочесть исходящее сообщение '%1'. %2").arg(path, error));
        return;
    }
    // The names for the status tasks, once per key reached.
    QList<MessageAbonent> receivers;
    QStringList named;
    for (const MessageAbonent &receiver : qAsConst(message.receivers)) {
        if (keys.contains(receiver.nameKey) && !named.contains(receiver.nameKey)) {
            named << receiver.nameKey;
            receivers << receiver;
        }
    }
    const QDateTime now = QDateTime::currentDateTime();
    error = markTransmitted(dir, keys);
    if (!error.isEmpty())
        Global::log(category, QStringLiteral("Не удалось отметить передачу сообщения '%1'. %2").arg(path, error));
    error = addStatuses(dir, message.id, keys, now);
    if (!error.isEmpty())
        Global::log(category, QStringLiteral("Не удалось добавить статусы сообщения '%1'. %2").arg(path, error));

    const int level = MessageFiles::dirSecrecyLevel(dir);
    for (const MessageAbonent &receiver : qAsConst(receivers)) {
        TransportJournal::recordOutputStatus(level, message.id, receiver.nameKey, m_acknowledge.status, m_acknowledge.comment, now);
        writeStatusTask(level, message, receiver.name, now);
    }

    CPacketUpdateMessage update;
    update.messageId = message.id;
    update.transit = false;
    broadcast(update);
    Global::log(category, QStringLiteral("Сообщение '%1' (id %2) доставлено: %3")
                              .arg(path, message.id, keys.join(QStringLiteral(", "))));
    writeProtocolLine(QStringLiteral("  информация  "), QStringLiteral("Доставлено сообщение %1").arg(path));
}

QString CTransportDaemon::markTransmitted(const QDir &dir, const QStringList &keys)
{
    CTransmitInfo transmit;
    // A record that exists but cannot be read is left alone: rewriting it would lose what
    // the interface keeps there (the pause).
    if (QFile::exists(dir.absoluteFilePath(MessageFiles::transmitInfoName()))) {
        const QString error = transmit.load(dir);
        if (!error.isEmpty())
            return error;
    }
    for (const QString &key : keys) {
        bool found = false;
        for (CTransmitInfo::Entry &entry : transmit.entries) {
            if (entry.nameKey == key) {
                entry.done = 1;
                found = true;
            }
        }
        if (!found)
            transmit.addInfo(key, 0, 1);
    }
    transmit.updateTransmited();
    return transmit.save(dir);
}

QString CTransportDaemon::addStatuses(const QDir &dir, const QString &messageId, const QStringList &keys,
                                      const QDateTime &time)
{
    CMessageStatuses statuses;
    const QString error = statuses.load(dir);
    if (!error.isEmpty())
        return error;
    if (statuses.messageId.isEmpty())
        statuses.messageId = messageId;
    for (const QString &key : keys)
        statuses.addModel(key)->addStatus(time, m_acknowledge.status, m_acknowledge.comment);
    return statuses.save(dir);
}

void CTransportDaemon::writeStatusTask(int level, const CMessage &message, const QString &receiver,
                                       const QDateTime &time)
{
    CTaskMessageStatus task;
    task.messageId = message.id;
    task.secrecy = level;
    task.abonent = receiver;
    const QString own = ownAbonentName();
    task.sender = own.isEmpty() ? message.sender.name : own;
    task.statusTime = time.toUTC();
    task.status = m_acknowledge.status;
    task.comment = m_acknowledge.comment;
    sendTaskToInterface(level, task, QStringLiteral("о статусе сообщения"));
}

QString CTransportDaemon::ownAbonentName()
{
    // Read every time: the operator may rename the own abonent while the daemon runs.
    CAbonentsModel abonents;
    if (!abonents.loadAbonents().isEmpty())
        return QString();
    return abonents.ownAbonentName();
}

void CTransportDaemon::onRequest(const QVariantMap &r)
{
    const QString packet = r.value(QStringLiteral("packet")).toString();
    if (packet == QLatin1String("newMessage")) {
        const QString path = r.value(QStringLiteral("path")).toString();
        if (r.value(QStringLiteral("dirType")).toInt() != Output || !insideAnyLevel(path, &Global::outputDir)) {
            Global::log(category, QStringLiteral("Отклонено новое сообщение вне каталога исходящих: тип %1, путь '%2'")
                                      .arg(r.value(QStringLiteral("dirType")).toInt())
                                      .arg(path));
            return;
        }
        Global::log(category, QStringLiteral("Получено новое исходящее сообщение '%1'").arg(path));
        writeProtocolLine(QStringLiteral("  информация  "), QStringLiteral("Принято к передаче сообщение %1").arg(path));
        if (m_station)
            m_station->newOutputMessage(path);
        else if (m_acknowledge.enabled)
            acknowledgeOutput(path);
    } else if (packet == QLatin1String("newTask")) {
        const QString path = r.value(QStringLiteral("path")).toString();
        if (!insideAnyLevel(path, &Global::toTransportDir)) {
            Global::log(category, QStringLiteral("Отклонена задача вне каталога задач транспорта: '%1'").arg(path));
            return;
        }
        Global::log(category, QStringLiteral("Получена задача '%1' (%2 байт)").arg(path).arg(QFileInfo(path).size()));
        takeAnnouncedTask(path);
    } else if (packet == QLatin1String("channelsStateRequest")) {
        Global::log(category, QStringLiteral("Получен запрос состояний каналов"));
        CPacketChannelsState p;
        p.data = m_station ? m_station->channelsStateData() : channelsStateData();
        broadcast(p);
    } else if (packet == QLatin1String("stopTransport")) {
        Global::log(category, QStringLiteral("Получен сигнал остановки транспорта"));
        shutdown();
    } else {
        QStringList fields;
        for (auto it = r.begin(); it != r.end(); ++it) {
            if (it.key() != QLatin1String("packet"))
                fields << QStringLiteral("%1=%2").arg(it.key(), it.value().toString());
        }
        Global::log(category, QStringLiteral("Получен пакет %1 %2").arg(packet, fields.join(QStringLiteral(", "))));
        if (packet == QLatin1String("autoDeletionResponse"))
            autoDeletionAnswered(r.value(QStringLiteral("messageId")).toString(), r.value(QStringLiteral("canDelete")).toBool());
        if (m_station)
            stationRequest(packet, r);
    }
}

void CTransportDaemon::takeAnnouncedTask(const QString &path)
{
    // Only a task file right in a toTransport directory; a deeper path is not the interface's.
    const int level = levelHolding(path, &Global::toTransportDir);
    if (level < 0 || !path.endsWith(QLatin1String(".task"))) {
        Global::log(category, QStringLiteral("Отклонена задача, не являющаяся файлом задачи транспорта: '%1'").arg(path));
        return;
    }
    handleTask(level, QFileInfo(path).fileName(), true);
}

void CTransportDaemon::scanTasks()
{
    for (int level = 0; level < Global::secrecyLevelsCount; ++level) {
        const QDir dir = Global::toTransportDir(level);
        // System entries too: a link or a FIFO named as a task is dropped, not left to return.
        const QStringList names = dir.entryList({QStringLiteral("*.task")}, QDir::Files | QDir::System, QDir::Name);
        QSet<QString> present;
        for (const QString &name : names) {
            present.insert(dir.absoluteFilePath(name));
            handleTask(level, name, false);
        }
        // Forget the stuck files that are gone, so that a new file of the same name is read.
        for (auto it = m_stuckTasks.begin(); it != m_stuckTasks.end();) {
            const QString stuckPath = it->section(QLatin1Char('|'), 0, 0);
            if (QFileInfo(stuckPath).absolutePath() == dir.absolutePath() && !present.contains(stuckPath))
                it = m_stuckTasks.erase(it);
            else
                ++it;
        }
    }
}

void CTransportDaemon::handleTask(int level, const QString &name, bool announced)
{
    const QString dirPath = Global::toTransportDir(level).absolutePath();
    const QString path = dirPath + QLatin1Char('/') + name;
    SafeFs::Fd dir;
    bool missing = false;
    QString error = Global::openDir(dirPath, false, &dir, &missing);
    if (!error.isEmpty()) {
        if (!missing)
            Global::log(category, QStringLiteral("Не удалось открыть каталог задач '%1'. %2").arg(dirPath, error));
        return;
    }
    // Handled before, but the file could not be removed: it is not applied twice.
    const QString identity = taskIdentity(path);
    if (m_stuckTasks.contains(identity) || SafeFs::kindAt(dir.get(), name) == SafeFs::Kind::Missing)
        return;

    QByteArray content;
    error = SafeFs::readFileAt(dir.get(), name, &content, maxTaskFileSize);
    std::unique_ptr<CTask> task;
    if (error.isEmpty())
        task.reset(CTask::fromByteArray(content, &error));
    if (!task) {
        // The interface writes a task in place and announces it when done: a file the scan
        // finds unreadable may still be being written, and only a stale one is dropped.
        const qint64 age = QFileInfo(path).lastModified().msecsTo(QDateTime::currentDateTime());
        if (!announced && age >= 0 && age < 2 * int(Keys::maxWritingTime))
            return;
        Global::log(category, QStringLiteral("Задача '%1' не прочитана и удалена. %2").arg(path, error));
    } else {
        applyTask(path, *task);
    }
    error = SafeFs::removeFileAt(dir.get(), name);
    if (!error.isEmpty()) {
        Global::log(category, QStringLiteral("Не удалось удалить задачу '%1'. %2").arg(path, error));
        m_stuckTasks.insert(taskIdentity(path));
    }
}

void CTransportDaemon::applyTask(const QString &path, const CTask &task)
{
    if (const auto *deleted = dynamic_cast<const CTaskOutputMessageDeleted *>(&task)) {
        Global::log(category, QStringLiteral("Задача '%1': исходящее сообщение id '%2' удалено оператором")
                                  .arg(path, deleted->messageId));
        outputMessageDeleted(deleted->messageId, deleted->receivers);
        if (m_station)
            m_station->outputMessageDeleted(deleted->messageId);
    } else if (const auto *status = dynamic_cast<const CTaskMessageStatus *>(&task)) {
        Global::log(category, QStringLiteral("Задача '%1': статус сообщения id '%2' уровня %3 у абонента '%4' (отправитель '%5'): "
                                             "%6 (%7), время %8, комментарий '%9'")
                                  .arg(path, status->messageId)
                                  .arg(status->secrecy)
                                  .arg(status->abonent, status->sender)
                                  .arg(status->status)
                                  .arg(CMessageStatusModel::statusName(status->status),
                                       status->statusTime.toUTC().toString(Qt::ISODate), status->comment));
        if (m_station)
            m_station->statusFromInterface(*status);
    } else {
        // The types the transport itself writes mean nothing when they come back.
        Global::log(category, QStringLiteral("Задача '%1' типа %2 не предназначена транспорту и удалена").arg(path).arg(task.type));
    }
}

void CTransportDaemon::outputMessageDeleted(const QString &messageId, const QStringList &receivers)
{
    const QString path = m_transmitting.take(messageId);
    if (path.isEmpty()) {
        Global::log(category, QStringLiteral("Исходящее сообщение id '%1' не передается").arg(messageId));
        return;
    }
    Global::log(category, QStringLiteral("Передача сообщения '%1' (id %2) прекращена: %3")
                              .arg(path, messageId, receivers.join(QStringLiteral(", "))));
    writeProtocolLine(QStringLiteral("  информация  "), QStringLiteral("Прекращена передача удаленного сообщения %1").arg(path));
}

void CTransportDaemon::requestAutoDeletion(const QString &messageId, const QString &path, int retryMs)
{
    if (!path.isEmpty() && levelHolding(path, &Global::inputDir) < 0 && levelHolding(path, &Global::outputDir) < 0
        && levelHolding(path, &Global::transitDir) < 0) {
        Global::log(category, QStringLiteral("Отклонено автоудаление вне каталогов сообщений: '%1'").arg(path));
        return;
    }
    m_autoDeletions.insert(messageId, AutoDeletion{path, qMax(0, retryMs)});
    CPacketAutoDeletionRequest p;
    p.messageId = messageId;
    broadcast(p);
}

void CTransportDaemon::autoDeletionAnswered(const QString &messageId, bool canDelete)
{
    const auto it = m_autoDeletions.constFind(messageId);
    if (it == m_autoDeletions.constEnd()) {
        Global::log(category, QStringLiteral("Ответ об автоудалении сообщения id '%1' без запроса").arg(messageId));
        return;
    }
    const AutoDeletion asked = it.value();
    m_autoDeletions.erase(it);
    if (!canDelete) {
        Global::log(category, QStringLiteral("Сообщение id '%1' оставлено: интерфейс не разрешил автоудаление").arg(messageId));
        if (asked.retryMs > 0)
            QTimer::singleShot(asked.retryMs, this,
                               [this, messageId, asked] { requestAutoDeletion(messageId, asked.path, asked.retryMs); });
        return;
    }
    if (asked.path.isEmpty()) {
        Global::log(category, QStringLiteral("Автоудаление сообщения id '%1' разрешено, каталог не известен").arg(messageId));
        return;
    }
    const QString error = Global::removeTree(asked.path);
    if (!error.isEmpty()) {
        Global::log(category, QStringLiteral("Не удалось автоматически удалить сообщение '%1'. %2").arg(asked.path, error));
        return;
    }
    Global::log(category, QStringLiteral("Сообщение '%1' (id %2) удалено автоматически").arg(asked.path, messageId));
    writeProtocolLine(QStringLiteral("  информация  "), QStringLiteral("Автоматически удалено сообщение %1").arg(asked.path));
    const int outputLevel = levelHolding(asked.path, &Global::outputDir);
    if (outputLevel < 0)
        return;
    m_transmitting.remove(messageId);
    CTaskOutputMessageAutoDeleted task;
    task.messageId = messageId;
    task.secrecy = outputLevel;
    sendTaskToInterface(outputLevel, task, QStringLiteral("об автоматическом удалении сообщения"));
}

void CTransportDaemon::pollAbonents()
{
    // Read for every poll: the operator edits the book while the daemon runs.
    CAbonentsModel book;
    const QString error = book.loadAbonents();
    if (!error.isEmpty()) {
        Global::log(category, QStringLiteral("Не удалось прочесть список абонентов. %1").arg(error));
        return;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const CAbonentsModel::TopLevelAbonentNode *abonent : book.abonents()) {
        if (abonent->key == book.ownAbonentKey())
            continue;
        setAbonentTime(abonent->key, now, false, false);
        if (!m_unreachable.contains(abonent->key))
            setAbonentTime(abonent->key, now, true, false);
    }
    const QString writeError = writeAbonentsStates();
    if (!writeError.isEmpty())
        Global::log(category, QStringLiteral("Не удалось записать состояния абонентов. %1").arg(writeError));
}

void CTransportDaemon::setAbonentTime(const QString &name, const QDateTime &time, bool answer, bool write)
{
    AbonentTimes &t = m_abonents[name];
    if (answer) {
        t.lastAnswer = time;
        CPacketAbonentLastAnswer p;
        p.filteredName = name;
        p.lastAnswer = time;
        broadcast(p);
    } else {
        t.lastQuery = time;
        CPacketAbonentLastQuery p;
        p.filteredName = name;
        p.lastQuery = time;
        broadcast(p);
    }
    if (!write)
        return;
    const QString error = writeAbonentsStates();
    if (!error.isEmpty())
        Global::log(category, QStringLiteral("Не удалось записать состояния абонентов. %1").arg(error));
}

QString CTransportDaemon::writeAbonentsStates()
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    Global::pinStream(out);
    out << qint32(m_abonents.size());
    QStringList names = m_abonents.keys();
    names.sort();
    for (const QString &name : qAsConst(names)) {
        const AbonentTimes &t = m_abonents[name];
        out << name << t.lastAnswer << t.lastQuery;
    }
    return Global::safeSaving(Global::abonentsStatesFile(), qCompress(payload));
}

void CTransportDaemon::writeProtocolLine(const QString &kind, const QString &text)
{
    // Beside the daemons' logs: every operator reads it, only the daemon writes it.
    QFile f;
    bool isNew = false;
    // The file of the day: an interface started after midnight reads the new one.
    const QString path = Global::daemonLogDir().absoluteFilePath(
        QStringLiteral("workingProtocol_%1.log").arg(QDate::currentDate().toString(QStringLiteral("yyyy.MM.dd"))));
    if (!Global::openForAppend(path, &f, &isNew, S_IRUSR | S_IWUSR | S_IRGRP).isEmpty())
        return;
    f.write(QStringLiteral("%1\t%2\t%3\r\n")
                .arg(QTime::currentTime().toString(QStringLiteral("hh:mm:ss")), kind, text)
                .toUtf8());
    f.close();
}

QByteArray CTransportDaemon::channelsStateData() const
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    Global::pinStream(out);
    out << qint32(m_channels.size());
    for (const QJsonValue &value : m_channels) {
        const QJsonObject channel = value.toObject();
        const QJsonArray entries = channel.value(QStringLiteral("entries")).toArray();
        out << qint32(channel.value(QStringLiteral("id")).toInt()) << channel.value(QStringLiteral("name")).toString()
            << channel.value(QStringLiteral("status")).toString() << qint32(entries.size());
        for (const QJsonValue &entryValue : entries) {
            const QJsonObject entry = entryValue.toObject();
            out << entry.value(QStringLiteral("name")).toString() << entry.value(QStringLiteral("status")).toString()
                << qint64(entry.value(QStringLiteral("tx")).toDouble()) << qint64(entry.value(QStringLiteral("rx")).toDouble());
        }
    }
    return data;
}

void CTransportDaemon::stationRequest(const QString &packet, const QVariantMap &r)
{
    if (packet == QLatin1String("transmitInfoChanged"))
        m_station->transmitInfoChanged(r.value(QStringLiteral("messageId")).toString());
    else if (packet == QLatin1String("messageDeleted") && r.value(QStringLiteral("dirType")).toInt() == Output)
        m_station->outputMessageDeleted(r.value(QStringLiteral("messageId")).toString());
    else if (packet == QLatin1String("abonentsFileChanged"))
        m_station->abonentsChanged();
    else if (packet == QLatin1String("channelEnableSettingsChanged"))
        m_station->channelEnableChanged();
}
