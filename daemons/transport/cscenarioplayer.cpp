/*
 * Replays the scenario's timed events against the daemon's hooks. Each event is a JSON object
 * whose "after" is its delay in milliseconds from start and whose "type" picks what happens.
 * runEvent tries the single-report events first, then the daemon's own stops, then the events that
 * write files or ask questions. Automatic deletion is a two-step exchange: requestAutoDeletion
 * records the question in m_autoDeletions and broadcasts it, and autoDeletionAnswered consumes
 * that record and then deletes, asks again later, or gives up. The channel list starts from the
 * scenario, can be replaced by a later channelsState event, and is serialised by
 * channelsStateData.
 */
#include "daemons/transport/cscenarioplayer.h"

#include "core/global.h"
#include "core/log.h"
#include "daemons/transport/transportjournal.h"
#include "daemons/transport/transportpaths.h"
#include "formats/datastream.h"
#include "ipc/transportpackets.h"
#include "messages/cmessage.h"
#include "messages/cmessagestatuses.h"
#include "messages/cmessagestatusmodel.h"
#include "messages/ctask.h"
#include "messages/ctransmitinfo.h"
#include "core/messagedirtype.h"

#include <QDataStream>
#include <QFileInfo>
#include <QJsonObject>
#include <QTimer>

namespace {

// The scenario's lines keep the daemon's name in the log.
const QString category = QStringLiteral("CTransportDaemon");

// An empty value, "now" or text that is not an ISO date gives the current UTC time; a valid ISO
// date is converted to UTC.
QDateTime timeOf(const QVariant &value)
{
    const QString text = value.toString();
    if (text.isEmpty() || text == QLatin1String("now"))
        return QDateTime::currentDateTimeUtc();
    QDateTime t = QDateTime::fromString(text, Qt::ISODate);
    return t.isValid() ? t.toUTC() : QDateTime::currentDateTimeUtc();
}

} // namespace

CScenarioPlayer::CScenarioPlayer(const TransportScenario &scenario, const TransportHooks &hooks, QObject *parent)
    : QObject(parent), m_hooks(hooks), m_events(scenario.events), m_channels(scenario.channels)
{
}

QString CScenarioPlayer::expand(QString text)
{
    // Every occurrence is replaced, and text without the marker is returned unchanged.
    return text.replace(QLatin1String("${base}"), Global::baseDir().absolutePath());
}

void CScenarioPlayer::start()
{
    // Later calls would schedule every event a second time.
    if (m_started)
        return;
    m_started = true;
    for (const QJsonValue &value : qAsConst(m_events)) {
        const QVariantMap event = value.toObject().toVariantMap();
        // A missing or non-numeric "after" reads as 0, so that event fires as soon as the event
        // loop runs. Each lambda holds its own copy of the event map.
        QTimer::singleShot(event.value(QStringLiteral("after")).toInt(), this, [this, event] { runEvent(event); });
    }
}

void CScenarioPlayer::runEvent(const QVariantMap &e)
{
    const QString type = e.value(QStringLiteral("type")).toString();
    Global::log(category, QStringLiteral("Событие сценария: %1").arg(type));
    // A type handled by reportEvent or daemonEvent goes no further.
    if (reportEvent(type, e) || daemonEvent(type))
        return;
    if (type == QLatin1String("newTask")) {
        newTaskEvent(e);
    } else if (type == QLatin1String("autoDeletionRequest")) {
        // A missing "retryMs" reads as 0, which means a refused deletion is not asked about again.
        requestAutoDeletion(e.value(QStringLiteral("messageId")).toString(), expand(e.value(QStringLiteral("path")).toString()),
                            e.value(QStringLiteral("retryMs")).toInt());
    } else if (type == QLatin1String("inputMessage")) {
        receiveMessage(e);
    } else if (type == QLatin1String("protocol")) {
        m_hooks.protocol(e.value(QStringLiteral("kind")).toString(), e.value(QStringLiteral("text")).toString());
    } else {
        Global::log(category, QStringLiteral("Неизвестное событие сценария '%1'").arg(type));
    }
}

bool CScenarioPlayer::reportEvent(const QString &type, const QVariantMap &e)
{
    if (type == QLatin1String("stillAlive")) {
        m_hooks.broadcast(CPacketStillAlive());
    } else if (type == QLatin1String("abonentLastQuery") || type == QLatin1String("abonentLastAnswer")) {
        // The event's type decides whether the time is recorded as the abonent's last query or its
        // last answer.
        m_hooks.abonentTime(e.value(QStringLiteral("name")).toString(), timeOf(e.value(QStringLiteral("time"))),
                            type == QLatin1String("abonentLastAnswer"));
    } else if (type == QLatin1String("newMessage")) {
        CPacketNewMessage p;
        p.dirType = e.value(QStringLiteral("dirType")).toInt();
        p.path = expand(e.value(QStringLiteral("path")).toString());
        m_hooks.broadcast(p);
    } else if (type == QLatin1String("updateMessage")) {
        CPacketUpdateMessage p;
        p.messageId = e.value(QStringLiteral("messageId")).toString();
        p.transit = e.value(QStringLiteral("transit")).toBool();
        m_hooks.broadcast(p);
    } else if (type == QLatin1String("progress")) {
        CPacketMessageProgress p;
        p.messageId = e.value(QStringLiteral("messageId")).toString();
        p.abonents = e.value(QStringLiteral("abonents")).toStringList();
        p.progress = e.value(QStringLiteral("progress")).toInt();
        p.transit = e.value(QStringLiteral("transit")).toBool();
        m_hooks.broadcast(p);
    } else if (type == QLatin1String("speed")) {
        CPacketSpeed p;
        p.sended = e.value(QStringLiteral("sended")).toInt();
        p.received = e.value(QStringLiteral("received")).toInt();
        m_hooks.broadcast(p);
    } else if (type == QLatin1String("channelsState")) {
        // Without a "channels" key the current list is broadcast again unchanged.
        if (e.contains(QStringLiteral("channels")))
            m_channels = QJsonArray::fromVariantList(e.value(QStringLiteral("channels")).toList());
        CPacketChannelsState p;
        p.data = channelsStateData();
        m_hooks.broadcast(p);
    } else {
        return false;
    }
    return true;
}

bool CScenarioPlayer::daemonEvent(const QString &type)
{
    // The player only emits; whatever stops or disconnects the daemon is done by whoever listens.
    if (type == QLatin1String("stopping"))
        emit stoppingRequested();
    else if (type == QLatin1String("disconnect"))
        emit disconnectRequested();
    else if (type == QLatin1String("exit"))
        emit exitRequested();
    else
        return false;
    return true;
}

void CScenarioPlayer::newTaskEvent(const QVariantMap &e)
{
    // A task file given as base64 content is written first, then announced.
    const QString path = expand(e.value(QStringLiteral("path")).toString());
    // Without "content" the file is only announced. A failed write is logged, and the task is
    // still announced.
    if (e.contains(QStringLiteral("content"))) {
        const QString error = Global::safeSaving(path, QByteArray::fromBase64(e.value(QStringLiteral("content")).toByteArray()));
        if (!error.isEmpty())
            Global::log(category, QStringLiteral("Не удалось записать задачу %1. %2").arg(path, error));
    }
    CPacketNewTask p;
    p.path = path;
    m_hooks.broadcast(p);
}

void CScenarioPlayer::receiveMessage(const QVariantMap &e)
{
    const int level = e.value(QStringLiteral("level")).toInt();
    // A level outside 0 up to secrecyLevelsCount minus 1 has no input tree and is rejected.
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
    // A missing "priority" becomes Normal.
    message.priority = e.value(QStringLiteral("priority"), int(CMessage::Normal)).toInt();

    // The message is assembled under a temporary name and appears under its own at once.
    const QDir tree = Global::inputDir(level);
    Global::makeDir(tree);
    const QString temp = CMessage::newTempDirName(tree);
    const QString name = CMessage::newDirName(tree);
    // Both names are needed: the message is built under temp and moved to name in one rename.
    if (temp.isEmpty() || name.isEmpty()) {
        Global::log(category, QStringLiteral("Нет свободного имени каталога во входящих уровня %1").arg(level));
        return;
    }
    const QString error = writeInputMessage(tree, temp, name, &message);
    if (!error.isEmpty()) {
        Global::log(category, QStringLiteral("Не удалось записать входящее сообщение. %1").arg(error));
        // The half-written temporary directory is removed so no partial message stays in the tree.
        Global::removeTree(tree.absoluteFilePath(temp));
        return;
    }
    const QString path = tree.absoluteFilePath(name);
    Global::log(category, QStringLiteral("Принято сообщение '%1' (id %2) в %3").arg(message.title, message.id, path));
    // The message is journaled and handed on only after it is in place under its final name.
    TransportJournal::recordInput(message, QDateTime::currentDateTime());
    m_hooks.newInputMessage(level, path, message);
}

QString CScenarioPlayer::writeInputMessage(const QDir &tree, const QString &temp, const QString &name,
                                           CNirtaMessage *message)
{
    // Each save runs only if all before it succeeded, and the rename runs last, so the final name
    // appears only for a complete message. The transmit record and the statuses are built after
    // message->save, so they see the id that save may have set.
    const QDir dir(tree.absoluteFilePath(temp));
    QString error = message->save(dir);
    CTransmitInfo transmit(*message, QDateTime::currentDateTime());
    if (error.isEmpty())
        error = transmit.save(dir);
    CMessageStatuses statuses;
    statuses.messageId = message->id;
    // The Received status goes under an empty key, with the current time.
    statuses.addModel(QString())->addStatus(QDateTime::currentDateTime(), CMessageStatusModel::Received);
    if (error.isEmpty())
        error = statuses.save(dir);
    // renamePath reports failure with a non-empty string; its text is replaced by this message.
    if (error.isEmpty() && !Global::renamePath(tree.absoluteFilePath(temp), tree.absoluteFilePath(name)).isEmpty())
        error = QStringLiteral("Не удалось переименовать каталог %1 в %2").arg(temp, name);
    return error;
}

void CScenarioPlayer::requestAutoDeletion(const QString &messageId, const QString &path, int retryMs)
{
    using TransportPaths::levelHolding;
    // The path must lie under the input, output or transit tree of some level, where levelHolding
    // gives a level of zero or more. An empty path passes; a later answer can then only be logged.
    if (!path.isEmpty() && levelHolding(path, &Global::inputDir) < 0 && levelHolding(path, &Global::outputDir) < 0
        && levelHolding(path, &Global::transitDir) < 0) {
        Global::log(category, QStringLiteral("Отклонено автоудаление вне каталогов сообщений: '%1'").arg(path));
        return;
    }
    // A second request for the same id replaces the first record. A negative retry becomes 0,
    // which means no retry.
    m_autoDeletions.insert(messageId, AutoDeletion{path, qMax(0, retryMs)});
    CPacketAutoDeletionRequest p;
    p.messageId = messageId;
    m_hooks.broadcast(p);
}

void CScenarioPlayer::autoDeletionAnswered(const QString &messageId, bool canDelete)
{
    const auto it = m_autoDeletions.constFind(messageId);
    if (it == m_autoDeletions.constEnd()) {
        Global::log(category, QStringLiteral("Ответ об автоудалении сообщения id '%1' без запроса").arg(messageId));
        return;
    }
    const AutoDeletion asked = it.value();
    // The record is removed before acting, so a repeated answer is logged as one without a
    // request.
    m_autoDeletions.erase(it);
    if (!canDelete) {
        Global::log(category, QStringLiteral("Сообщение id '%1' оставлено: интерфейс не разрешил автоудаление").arg(messageId));
        // The question is put again with the same path and delay, and this repeats for as long as
        // the interface refuses.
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
    m_hooks.protocol(QStringLiteral("  информация  "), QStringLiteral("Автоматически удалено сообщение %1").arg(asked.path));
    // Only a message in the output tree gets the signal and a task; input and transit deletions
    // end with the log lines.
    const int outputLevel = TransportPaths::levelHolding(asked.path, &Global::outputDir);
    if (outputLevel < 0)
        return;
    // Listeners learn that this output message is gone and should say no more about it.
    emit outputMessageAutoDeleted(messageId);
    CTaskOutputMessageAutoDeleted task;
    task.messageId = messageId;
    task.secrecy = outputLevel;
    m_hooks.taskToInterface(outputLevel, task, QStringLiteral("об автоматическом удалении сообщения"));
}

QByteArray CScenarioPlayer::channelsStateData() const
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    Global::pinStream(out);
    // The layout is the channel count, then for each channel its id, name, status and entry count,
    // then for each entry its name, status, sent and received amounts as qint64. A missing field
    // writes 0 or an empty string.
    out << qint32(m_channels.size());
    for (const QJsonValue &value : m_channels) {
        const QJsonObject channel = value.toObject();
        const QJsonArray entries = channel.value(QStringLiteral("entries")).toArray();
        out << qint32(channel.value(QStringLiteral("id")).toInt()) << channel.value(QStringLiteral("name")).toString()
            << channel.value(QStringLiteral("status")).toString() << qint32(entries.size());
        for (const QJsonValue &entryValue : entries) {
            const QJsonObject entry = entryValue.toObject();
            // tx and rx are read as JSON doubles and truncated to whole numbers, so 12.9 is
            // written as 12.
            out << entry.value(QStringLiteral("name")).toString() << entry.value(QStringLiteral("status")).toString()
                << qint64(entry.value(QStringLiteral("tx")).toDouble()) << qint64(entry.value(QStringLiteral("rx")).toDouble());
        }
    }
    return data;
}
