/*
 * Takes in messages and statuses that neighbouring stations send to this one. beginReceiving
 * reserves disk space per message id. completeReception checks the received directory against the
 * offer and the book's routes, splits the targets into this station and those to forward, and
 * writes a transit copy, an input message, or both; announce then records the id, writes the
 * journals and tells the hooks and the outbox. Statuses from a peer are checked against the routes
 * too. They are recorded on our own output message, or recorded on the transit message and spooled
 * on toward its sender. load must run first: it removes half-received directories and rebuilds
 * m_received from the received.ids files and the trees.
 */
#include "daemons/transport/cstationreceiver.h"

#include "daemons/transport/amqpstationprotocol.h"

#include "core/global.h"
#include "core/log.h"
#include "daemons/transport/cstationbook.h"
#include "daemons/transport/cstationoutbox.h"
#include "daemons/transport/cstationrecords.h"
#include "daemons/transport/transportjournal.h"
#include "ipc/transportpackets.h"
#include "messages/cmessage.h"
#include "messages/cmessagestatuses.h"
#include "messages/cmessagestatusmodel.h"
#include "messages/ctask.h"
#include "messages/ctransmitinfo.h"
#include "core/messagedirtype.h"
#include "messages/messagefiles.h"

#include <QFile>

namespace {

// The station's lines keep one name in the log, whichever part writes them.
const QString category = QStringLiteral("CStationTransport");
// The three labels passed to m_hooks.protocol are each 14 characters, so the protocol's columns
// line up.
const QString info = QStringLiteral("  информация  ");
const QString warning = QStringLiteral("предупреждение");
const QString failure = QStringLiteral("    ошибка    ");
// A received.ids file larger than this is not read at all; loadReceived only logs it.
constexpr qint64 maxReceivedFileSize = 64 * 1024 * 1024;
// What must stay free on the disk besides the messages being received.
constexpr qint64 spaceReserve = 64 * 1024 * 1024;
// A peer whose statuses are refused is named in the log at most this often.
constexpr qint64 refusalLogIntervalMs = 60000;

// Each secrecy level keeps its own list of received ids, in that level's tasks directory.
QString receivedFile(int level)
{
    return Global::tasksDir(level).absoluteFilePath(QStringLiteral("received.ids"));
}

// Copies in blocks of 1 MiB. Any open, read or short-write failure returns that file's error text,
// and the partial target is left for the caller to remove.
QString copyFile(const QString &from, const QString &to)
{
    QFile source;
    QFile target;
    QString error = Global::openExistingFile(from, &source);
    if (error.isEmpty())
        error = Global::openNewFile(to, false, &target);
    if (!error.isEmpty())
        return error;
    QByteArray buffer(1024 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 n = source.read(buffer.data(), buffer.size());
        if (n < 0)
            return source.errorString();
        if (n == 0)
            break;
        if (target.write(buffer.constData(), n) != n)
            return target.errorString();
    }
    return target.flush() ? QString() : target.errorString();
}

// A message directory holds its files and the files/ directory of attachments, no deeper.
// Both lie in the operators' tree: nothing is read or written through a link.
QString copyMessageDir(const QString &from, const QString &to)
{
    // Only plain entries, hidden and system ones included, are copied from the two levels;
    // subdirectories are skipped. The first failure stops the copy and names the source file.
    const QString files = MessageFiles::filesDirName();
    if (!Global::makeDir(QDir(to)) || !Global::makeDir(QDir(QDir(to).absoluteFilePath(files))))
        return QStringLiteral("Не удалось создать каталог %1").arg(to);
    for (const QString &sub : {QString(), files}) {
        const QDir source(sub.isEmpty() ? from : QDir(from).absoluteFilePath(sub));
        const QDir target(sub.isEmpty() ? to : QDir(to).absoluteFilePath(sub));
        for (const QString &name : source.entryList(QDir::Files | QDir::System | QDir::Hidden)) {
            const QString error = copyFile(source.absoluteFilePath(name), target.absoluteFilePath(name));
            if (!error.isEmpty())
                return QStringLiteral("Не удалось скопировать файл %1. %2").arg(source.absoluteFilePath(name), error);
        }
    }
    return QString();
}

} // namespace

CStationReceiver::CStationReceiver(const CStationBook &book, const CStationRecords &records, CStationOutbox &outbox,
                                   const TransportHooks &hooks, QObject *parent)
    : QObject(parent), m_book(book), m_records(records), m_outbox(outbox), m_hooks(hooks)
{
}

void CStationReceiver::load()
{
    cleanIncomplete();
    loadReceived();
}

QString CStationReceiver::beginReceiving(const QString &messageId, qint64 bytes, const QDir &tree)
{
    // A message id can be received only once at a time.
    if (m_receiving.contains(messageId))
        return QStringLiteral("сообщение уже принимается");
    // The space needed is this message, plus the reserve, plus every reception already under way.
    // For example, offering 10 MiB while a 20 MiB reception is open needs 94 MiB. A negative free
    // space means unknown, and the message is accepted.
    qint64 needed = MessageFiles::addSizes(qMax<qint64>(0, bytes), spaceReserve);
    for (const qint64 reserved : qAsConst(m_receiving))
        needed = MessageFiles::addSizes(needed, reserved);
    const qint64 free = Global::freeSpace(tree);
    if (free >= 0 && free < needed)
        return QStringLiteral("недостаточно места на диске");
    m_receiving.insert(messageId, qMax<qint64>(0, bytes));
    return QString();
}

Station::ResultBody CStationReceiver::resultFor(const QString &messageId, const QStringList &targets,
                                                 const QString &peerKey) const
{
    Station::ResultBody result;
    result.messageId = messageId;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QString &target : targets) {
        // A target gets Delivered when it is this station, and SentToTransit when the book routes
        // it through some other hop. Any other target is left out of the result; warnUnroutable
        // reports those.
        if (target == m_book.ownKey()) {
            result.targets << Station::TargetResult{target, CMessageStatusModel::Delivered, now};
            continue;
        }
        const CStationBook::Route route = m_book.route(target);
        // Sent back where it came from, it would go round for ever.
        if (route.why.isEmpty() && route.hop != peerKey)
            result.targets << Station::TargetResult{target, CMessageStatusModel::SentToTransit, now};
    }
    return result;
}

QString CStationReceiver::completeReception(const QString &dirPath, const Station::OfferBody &offer,
                                            const QString &peerKey, Station::ResultBody *result)
{
    CNirtaMessage message;
    // The order below matters. writeTransit must come before writeInput, because writeInput moves
    // dirPath itself into the input tree, and writeTransit copies it first only when the message
    // is also ours.
    QString error = checkReceived(QDir(dirPath), offer, peerKey, &message);
    if (!error.isEmpty())
        return error;
    *result = resultFor(offer.messageId, offer.targets, peerKey);
    bool own = false;
    QStringList forward;
    for (const Station::TargetResult &t : qAsConst(result->targets)) {
        if (t.status == CMessageStatusModel::Delivered)
            own = true;
        else
            forward << t.target;
    }
    warnUnroutable(offer, forward);
    // A message with no target that this station can take or pass on is refused as a whole.
    if (!own && forward.isEmpty())
        return QStringLiteral("ни один получатель не доступен через этот узел");

    const QDateTime now = QDateTime::currentDateTime();
    QString transitPath;
    if (!forward.isEmpty()) {
        error = writeTransit(dirPath, own, message, forward, now, &transitPath);
        if (!error.isEmpty())
            return error;
    }
    QString inputPath;
    if (own) {
        error = writeInput(dirPath, message, now, &inputPath);
        if (!error.isEmpty())
            return error;
    }
    announce(message, forward, inputPath, transitPath, now);
    return QString();
}

QString CStationReceiver::checkReceived(const QDir &dir, const Station::OfferBody &offer, const QString &peerKey,
                                        CNirtaMessage *message) const
{
    const QString infoPath = dir.absoluteFilePath(MessageFiles::messageInfoName());
    // The info file is received under the .part name and takes its real name only here, after all
    // the data has arrived and just before it is loaded.
    if (!Global::renamePath(dir.absoluteFilePath(QStringLiteral("message.info.part")), infoPath).isEmpty())
        return QStringLiteral("не удалось записать файл сообщения");
    const QString error = message->load(dir);
    if (!error.isEmpty())
        return error;
    if (message->id != offer.messageId || message->secrecyLevel != offer.level)
        return QStringLiteral("файл сообщения не соответствует предложенному");
    // A station speaks for itself and for the stations the book reaches through it, no more.
    const QString senderKey = message->sender.nameKey.isEmpty() ? Global::nameKey(message->sender.name) : message->sender.nameKey;
    if (senderKey.isEmpty() || (senderKey != peerKey && m_book.route(senderKey).hop != peerKey))
        return QStringLiteral("отправитель сообщения '%1' не совпадает с узлом '%2' и не достигается через него")
            .arg(message->sender.name, m_book.nameOf(peerKey));
    // The first offered file is not an attachment. Each attachment i must match offered file i+1
    // by files-directory path and stored size. For example, two attachments need an offer of
    // exactly three files.
    if (message->attaches.size() != offer.files.size() - 1)
        return QStringLiteral("вложения не соответствуют предложенным");
    for (int i = 0; i < message->attaches.size(); ++i) {
        const MessageAttach &attach = message->attaches.at(i);
        if (MessageFiles::filesDirName() + QLatin1Char('/') + attach.fileName != offer.files.at(i + 1).name
            || attach.storedSize != offer.files.at(i + 1).size)
            return QStringLiteral("вложения не соответствуют предложенным");
    }
    return QString();
}

void CStationReceiver::warnUnroutable(const Station::OfferBody &offer, const QStringList &forward) const
{
    for (const QString &target : offer.targets) {
        // A target that is not ours and not forwarded has either a route reason from the book, or
        // a route that leads back to the peer it came from.
        if (target != m_book.ownKey() && !forward.contains(target)) {
            const QString why = QStringLiteral("Сообщение %1 не может быть передано абоненту '%2': %3")
                                    .arg(offer.messageId, m_book.nameOf(target),
                                         m_book.route(target).why.isEmpty() ? QStringLiteral("путь ведет обратно")
                                                                            : m_book.route(target).why);
            Global::log(category, why);
            m_hooks.protocol(warning, why);
        }
    }
}

QString CStationReceiver::writeTransit(const QString &dirPath, bool own, const CNirtaMessage &message,
                                       const QStringList &forward, const QDateTime &now, QString *transitPath)
{
    // The transit copy carries only what this station forwards.
    const QDir tree = Global::transitDir(message.secrecyLevel);
    // The receiver writes the transit directory elsewhere and renames it into the tree only after
    // its records are saved, so it never appears there half-written.
    Global::makeDir(tree);
    const QString name = CMessage::newDirName(tree);
    if (name.isEmpty())
        return QStringLiteral("нет свободного имени в транзитных");
    *transitPath = tree.absoluteFilePath(name);
    const QString temp = dirPath + QStringLiteral(".transit");
    // When the message is also ours, the received directory is still needed for the input tree, so
    // a copy at dirPath.transit is used; otherwise dirPath itself becomes the transit message.
    QString error = own ? copyMessageDir(dirPath, temp) : QString();
    const QString from = own ? temp : dirPath;
    CTransmitInfo transmit;
    transmit.messageId = message.id;
    transmit.dateTime = now;
    for (const QString &key : forward)
        transmit.addInfo(key, 0, 0);
    CMessageStatuses statuses;
    statuses.messageId = message.id;
    if (error.isEmpty())
        error = transmit.save(QDir(from));
    if (error.isEmpty())
        error = statuses.save(QDir(from));
    if (error.isEmpty())
        error = Global::renamePath(from, *transitPath);
    // On failure, only the temporary copy is removed; when dirPath itself was used, it stays where
    // it is.
    if (!error.isEmpty()) {
        Global::removeTree(temp);
        return QStringLiteral("не удалось записать транзитное сообщение. %1").arg(error);
    }
    return QString();
}

QString CStationReceiver::writeInput(const QString &dirPath, const CNirtaMessage &message, const QDateTime &now,
                                     QString *inputPath)
{
    const QDir dir(dirPath);
    const QDir tree = Global::inputDir(message.secrecyLevel);
    Global::makeDir(tree);
    const QString name = CMessage::newDirName(tree);
    CTransmitInfo transmit(message, now);
    CMessageStatuses statuses;
    statuses.messageId = message.id;
    // The input message's statuses start with one model, keyed by an empty name, holding Received
    // at the reception time.
    statuses.addModel(QString())->addStatus(now, CMessageStatusModel::Received);
    // A missing free name is folded into the same error chain, so nothing is saved or renamed in
    // that case.
    QString error = name.isEmpty() ? QStringLiteral("нет свободного имени во входящих") : transmit.save(dir);
    if (error.isEmpty())
        error = statuses.save(dir);
    if (error.isEmpty())
        error = Global::renamePath(dirPath, tree.absoluteFilePath(name));
    if (!error.isEmpty())
        return QStringLiteral("не удалось записать входящее сообщение. %1").arg(error);
    *inputPath = tree.absoluteFilePath(name);
    return QString();
}

void CStationReceiver::announce(const CNirtaMessage &message, const QStringList &forward, const QString &inputPath,
                                const QString &transitPath, const QDateTime &now)
{
    const int level = message.secrecyLevel;
    // The id is recorded for input and transit alike, before the journals and hooks are told.
    recordReceived(level, message.id);
    if (!inputPath.isEmpty())
        TransportJournal::recordInput(message, now);
    if (!transitPath.isEmpty()) {
        QList<MessageAbonent> forwarded;
        for (const QString &key : forward)
            forwarded << MessageAbonent(m_book.nameOf(key));
        TransportJournal::recordTransit(message, now, forwarded);
    }

    if (!inputPath.isEmpty()) {
        const QString text = QStringLiteral("Принято сообщение %1 от '%2' в %3").arg(message.id, message.sender.name, inputPath);
        Global::log(category, text);
        m_hooks.protocol(info, text);
        m_hooks.newInputMessage(level, inputPath, message);
    }
    if (!transitPath.isEmpty()) {
        const QString text = QStringLiteral("Принято транзитное сообщение %1 в %2").arg(message.id, transitPath);
        Global::log(category, text);
        m_hooks.protocol(info, text);
        CPacketNewMessage announce;
        announce.dirType = Transit;
        announce.path = transitPath;
        m_hooks.broadcast(announce);
        // The outbox learns of the new transit message directly; workForPeers then lets the
        // connections ask for it.
        m_outbox.add(transitPath, true);
        emit workForPeers();
    }
}

QString CStationReceiver::statusFromPeer(const Station::StatusBody &status, const QString &peerKey, bool *quiet)
{
    const QString refused = takeStatus(status, peerKey);
    // quiet is set only for a refused status and only when the caller asks. It is true when this
    // peer had a refusal logged less than a minute ago; otherwise the time is stamped anew. For
    // example, refusals at 0 s, 30 s and 70 s are logged, quiet, and logged.
    if (quiet && !refused.isEmpty()) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const auto last = m_statusRefusalLogged.constFind(peerKey);
        *quiet = last != m_statusRefusalLogged.constEnd() && now - last.value() < refusalLogIntervalMs;
        if (!*quiet)
            m_statusRefusalLogged.insert(peerKey, now);
    }
    return refused;
}

QString CStationReceiver::takeStatus(const Station::StatusBody &status, const QString &peerKey)
{
    // The id, level and status number are checked before anything is looked up or written.
    if (!Station::isValidMessageId(status.messageId) || status.level < 0 || status.level >= Global::secrecyLevelsCount
        || status.status < CMessageStatusModel::Created || status.status > CMessageStatusModel::DeadlineExceeded)
        return QStringLiteral("недопустимые данные статуса");
    // abonent names the station the status is about; sender names the station that sent the
    // message.
    const QString station = Global::nameKey(status.abonent);
    const QString senderKey = Global::nameKey(status.sender);
    if (station.isEmpty() || senderKey.isEmpty())
        return QStringLiteral("не указан абонент");
    // A station reports its own statuses, or those of the stations we reach through it.
    if (station != peerKey && m_book.route(station).hop != peerKey)
        return QStringLiteral("узел не может сообщать статусы абонента '%1'").arg(status.abonent);
    // A status for a message another station sent is passed on toward that station. Only a status
    // for our own message is recorded on the output tree.
    if (senderKey != m_book.ownKey())
        return forwardStatus(status, station, senderKey);
    const QString path = m_outbox.findMessage(status.messageId, status.level, false);
    if (path.isEmpty())
        return QStringLiteral("сообщение не найдено среди исходящих");
    if (!CStationRecords::transmittedTo(path, station))
        return QStringLiteral("сообщение не передавалось абоненту '%1'").arg(status.abonent);
    // The status is recorded only if the message went to that station; the last argument is true
    // for our own output message.
    m_records.addStationStatus(path, station, status.status, status.time, status.comment, true);
    const QString text = QStringLiteral("Получен статус '%1' сообщения %2 от абонента '%3'")
                             .arg(CMessageStatusModel::statusName(status.status), status.messageId, status.abonent);
    Global::log(category, text);
    m_hooks.protocol(info, text);
    return QString();
}

QString CStationReceiver::forwardStatus(const Station::StatusBody &status, const QString &station, const QString &senderKey)
{
    // Carried on only for a message this station forwarded to that station, on its way back
    // to the station that sent it: anything else would wait in the spool for ever.
    const QString transitPath = m_outbox.findMessage(status.messageId, status.level, true);
    if (transitPath.isEmpty())
        return QStringLiteral("сообщение не найдено среди транзитных");
    CNirtaMessage message;
    // The transit message's sender name must reduce to the sender named in the status. Otherwise
    // the spooled status would go back toward the wrong station.
    if (!message.load(QDir(transitPath)).isEmpty() || Global::nameKey(message.sender.name) != senderKey)
        return QStringLiteral("отправитель сообщения не совпадает с указанным в статусе");
    if (!CStationRecords::transmittedTo(transitPath, station))
        return QStringLiteral("сообщение не передавалось абоненту '%1'").arg(status.abonent);
    // The status is recorded on the transit message before it is spooled. A failed spool is
    // returned to the peer as a refusal, but the record stays.
    m_records.addStationStatus(transitPath, station, status.status, status.time, status.comment, false);
    const QString error = CStationRecords::spoolStatus(status);
    if (!error.isEmpty())
        return QStringLiteral("статус не сохранен для передачи. %1").arg(error);
    emit workForPeers();
    return QString();
}

void CStationReceiver::cleanIncomplete()
{
    // Only this daemon writes there: what a stopped copy left half received is sent again.
    for (int level = 0; level < Global::secrecyLevelsCount; ++level) {
        const QDir tree = Global::incompleteDir(level);
        for (const QString &name : tree.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            // A message coming through a broker goes on where it stopped: its chunks taken
            // so far are gone from the broker.
            if (QFileInfo::exists(tree.absoluteFilePath(name + AmqpStation::receptionSuffix())))
                continue;
            Global::log(category, QStringLiteral("Удален не полностью принятый каталог %1").arg(tree.absoluteFilePath(name)));
            Global::removeTree(tree.absoluteFilePath(name));
        }
    }
}

void CStationReceiver::loadReceived()
{
    for (int level = 0; level < Global::secrecyLevelsCount; ++level) {
        const MessageFiles::ReadResult file = MessageFiles::readFile(receivedFile(level), maxReceivedFileSize);
        // A missing file is normal and is not logged; a file that is too large, or any other read
        // error, is logged, and that level's list is then built from the trees alone.
        if (file.status == MessageFiles::ReadResult::TooLarge) {
            Global::log(category, QStringLiteral("Файл принятых сообщений %1 слишком велик и не прочитан").arg(receivedFile(level)));
        } else if (file.status != MessageFiles::ReadResult::Read) {
            if (file.status != MessageFiles::ReadResult::Missing)
                Global::log(category, QStringLiteral("Файл принятых сообщений %1 не прочитан. %2").arg(receivedFile(level), file.error));
        } else {
            for (const QByteArray &line : file.data.split('\n')) {
                // Lines are trimmed and read as Latin-1; blank or malformed ids are dropped.
                const QString id = QString::fromLatin1(line.trimmed());
                if (Station::isValidMessageId(id))
                    m_received.insert(id);
            }
        }
        // What reached the trees but not the record before a stop counts as well.
        for (const QDir &tree : {Global::inputDir(level), Global::transitDir(level)}) {
            for (const QString &name : tree.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                CTransmitInfo transmit;
                // Any directory whose transmit.info loads with an id counts as received, whether
                // it came from a peer or not.
                if (transmit.load(QDir(tree.absoluteFilePath(name))).isEmpty() && !transmit.messageId.isEmpty())
                    m_received.insert(transmit.messageId);
            }
        }
    }
}

void CStationReceiver::recordReceived(int level, const QString &messageId)
{
    // The id is added in memory first, so it counts for this run even when appending to the file
    // fails.
    m_received.insert(messageId);
    QFile file;
    bool isNew = false;
    const QString error = Global::openForAppend(receivedFile(level), &file, &isNew);
    if (!error.isEmpty()) {
        Global::log(category, QStringLiteral("Не удалось записать принятое сообщение %1. %2").arg(messageId, error));
        m_hooks.protocol(failure, QStringLiteral("Не удалось записать принятое сообщение %1. %2").arg(messageId, error));
        return;
    }
    // Ids are appended one per line, in the form loadReceived reads back.
    file.write(messageId.toLatin1() + '\n');
    file.flush();
}
