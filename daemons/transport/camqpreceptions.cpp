/*
 * Receives messages that other stations send through the broker in chunks, and writes them into
 * the incomplete tree. take() checks each chunk's offer, answers again for messages already taken,
 * starts a reception on offset 0 (directory, intake registration and, for multi-chunk messages, a
 * marker file), and appends only the bytes past what is already on disk. When the last chunk
 * brings the total to the offered size, complete() compares MD5 sums and hands the directory to
 * the intake, which yields a Result answer. load() rebuilds the map of in-progress receptions from
 * marker files after a restart, measuring progress from the files themselves. Every reception in
 * m_receptions is bracketed by beginReceiving() and endReceiving() on the intake, and drop()
 * undoes all of it.
 */
#include "daemons/transport/camqpreceptions.h"

#include "core/global.h"
#include "core/log.h"
#include "daemons/transport/camqpstationchannel.h"
#include "daemons/transport/cstationbook.h"
#include "daemons/transport/cstationwork.h"
#include "formats/datastream.h"
#include "formats/ipcstream.h"
#include "messages/cmessage.h"
#include "messages/messagefiles.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace {

// A reception nothing has come for in this long is given up: its sender has long sent it again.
constexpr qint64 staleMs = qint64(7) * 24 * 3600 * 1000;

QString category()
{
    return CAmqpStationChannel::category();
}

QString markerPath(const QString &dir)
{
    return dir + AmqpStation::receptionSuffix();
}

// The marker holds the magic, the sender's key and the serialized offer, enough to check later
// chunks against it after a restart.
QByteArray markerContent(const QString &peerKey, const Station::OfferBody &offer)
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    Global::pinStream(out);
    out << AmqpStation::magic << peerKey << offer.write();
    return data;
}

// Rejects a wrong magic, over-long fields and any trailing bytes. After that, the error text comes
// from parsing the offer itself.
QString readMarker(const QByteArray &data, QString *peerKey, Station::OfferBody *offer)
{
    QDataStream in(data);
    Global::pinStream(in);
    quint32 magic = 0;
    in >> magic;
    QByteArray offerBytes;
    if (in.status() != QDataStream::Ok || magic != AmqpStation::magic
        || !Ipc::readBounded(in, Station::maxNameLength * 2, peerKey)
        || !Ipc::readBounded(in, AmqpStation::maxOfferBytes, &offerBytes) || !in.atEnd())
        return QStringLiteral("файл приема поврежден");
    return offer->read(offerBytes);
}

} // namespace

CAmqpReceptions::CAmqpReceptions(CAmqpStationChannel *channel) : m_channel(channel) {}

// Every other file is written under the name it has in the offer, inside the reception directory.
QString CAmqpReceptions::filePath(const Reception &reception, int index)
{
    // message.info is written under another name: the interface reads a message in the
    // incomplete tree only once its message file is there.
    const QString name = index == 0 ? QStringLiteral("message.info.part") : reception.offer.files.at(index).name;
    return QDir(reception.dir).absoluteFilePath(name);
}

// Counts the contiguous prefix of the offered bytes already present, stopping at the first file
// shorter than offered. With offered sizes 100 and 50, files of 100 and 20 bytes give 120. A first
// file of 60 bytes gives 60, whatever the second holds. Sizes are capped at the offered size, and
// symlinks count as missing.
qint64 CAmqpReceptions::onDisk(const Reception &reception)
{
    qint64 total = 0;
    for (int i = 0; i < reception.offer.files.size(); ++i) {
        const QFileInfo info(filePath(reception, i));
        const qint64 size = info.exists() && !info.isSymLink() ? qMin(info.size(), reception.offer.files.at(i).size) : 0;
        total += size;
        if (size < reception.offer.files.at(i).size)
            break;
    }
    return total;
}

// The checks run in order: readable marker, size, content, a real directory, age of the marker's
// modification time against staleMs, a duplicate id, and acceptance by the intake. Any failure
// removes both the directory and the marker. r.hashes stays empty here, so complete() hashes the
// files from disk instead.
void CAmqpReceptions::load()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (int level = 0; level < Global::secrecyLevelsCount; ++level) {
        const QDir tree = Global::incompleteDir(level);
        for (const QString &name : tree.entryList({QLatin1Char('*') + AmqpStation::receptionSuffix()}, QDir::Files)) {
            const QString marker = tree.absoluteFilePath(name);
            Reception r;
            r.dir = marker.left(marker.size() - AmqpStation::receptionSuffix().size());
            QFile file;
            QString error = Global::openExistingFile(marker, &file);
            const QFileInfo dirInfo(r.dir);
            if (error.isEmpty())
                error = file.size() > AmqpStation::maxOfferBytes * 2 ? QStringLiteral("файл приема слишком велик")
                                                                      : readMarker(file.readAll(), &r.peerKey, &r.offer);
            if (error.isEmpty() && (!dirInfo.isDir() || dirInfo.isSymLink()))
                error = QStringLiteral("нет каталога приема");
            if (error.isEmpty() && now - QFileInfo(marker).lastModified().toMSecsSinceEpoch() > staleMs)
                error = QStringLiteral("сообщение не приходило больше недели");
            if (error.isEmpty() && m_receptions.contains(r.offer.messageId))
                error = QStringLiteral("сообщение уже принимается");
            if (error.isEmpty())
                error = m_channel->intake().beginReceiving(r.offer.messageId, r.offer.totalSize(), tree);
            if (!error.isEmpty()) {
                Global::log(category(), QStringLiteral("Не полностью принятый через брокер каталог %1 удален: %2").arg(r.dir, error));
                if (dirInfo.isDir() && !dirInfo.isSymLink())
                    Global::removeTree(r.dir);
                Global::removeFile(marker);
                continue;
            }
            // Progress is taken from the files on disk, not from anything recorded, so chunks
            // already acknowledged but not synced are simply asked for again through redelivery.
            r.received = onDisk(r);
            r.lasting = true;
            Global::log(category(), QStringLiteral("Прием сообщения %1 от '%2' через брокер продолжается с %3 байт из %4")
                                        .arg(r.offer.messageId, m_channel->book().nameOf(r.peerKey))
                                        .arg(r.received)
                                        .arg(r.offer.totalSize()));
            m_receptions.insert(r.offer.messageId, r);
        }
    }
}

// Chunks may arrive twice or overlap, and each case below leaves the disk state unchanged or only
// extends it.
void CAmqpReceptions::take(const QString &peerKey, const AmqpStation::ChunkBody &chunk)
{
    const Station::OfferBody &offer = chunk.offer;
    const QString problem = Station::offerProblem(offer);
    // A bad offer is refused only on its first chunk with a valid id, so a long message does not
    // draw one refusal per chunk.
    if (!problem.isEmpty()) {
        Global::log(category(), QStringLiteral("Часть сообщения %1 от '%2' отброшена: %3").arg(offer.messageId, m_channel->book().nameOf(peerKey), problem));
        if (chunk.offset == 0 && Station::isValidMessageId(offer.messageId))
            refuse(peerKey, offer.messageId, problem);
        return;
    }
    // Only the first or last chunk triggers a new Result, so a message resent in full gets one
    // answer rather than one per chunk.
    if (m_channel->intake().isReceived(offer.messageId) && !m_receptions.contains(offer.messageId)) {
        // Taken before: the sender is answered again, once per message sent again.
        if (chunk.isLast() || chunk.offset == 0) {
            Global::log(category(), QStringLiteral("Сообщение %1 от '%2' уже принято ранее, повторно не записывается")
                                        .arg(offer.messageId, m_channel->book().nameOf(peerKey)));
            m_channel->answer(peerKey, AmqpStation::Result,
                              AmqpStation::wrap(AmqpStation::Result, m_channel->intake().resultFor(offer.messageId, offer.targets, peerKey).write()));
        }
        return;
    }
    auto it = m_receptions.find(offer.messageId);
    if (it == m_receptions.end()) {
        // A reception starts only at offset 0. A later chunk with no reception, for instance after
        // a drop(), is ignored until the sender starts over.
        if (chunk.offset != 0) {
            Global::log(category(), QStringLiteral("Часть сообщения %1 от '%2' без его начала отброшена").arg(offer.messageId, m_channel->book().nameOf(peerKey)));
            return;
        }
        Reception r;
        if (!begin(peerKey, chunk, &r))
            return;
        it = m_receptions.insert(offer.messageId, r);
    }
    Reception &r = it.value();
    // A chunk must come from the same peer and carry a byte-identical offer, so another sender
    // cannot add data to a reception using the same id.
    if (r.peerKey != peerKey || r.offer.write() != offer.write()) {
        Global::log(category(), QStringLiteral("Часть сообщения %1 от '%2' отброшена: сообщение с этим идентификатором уже принимается от '%3'")
                                    .arg(offer.messageId, m_channel->book().nameOf(peerKey), m_channel->book().nameOf(r.peerKey)));
        return;
    }
    const qint64 end = chunk.offset + chunk.data.size();
    // For example, with 1000 bytes received, a chunk at offset 2000 is dropped because of the gap.
    // One covering 500 to 1500 writes only 1000 to 1500, and one ending at or below 1000 writes
    // nothing.
    if (chunk.offset > r.received) {
        Global::log(category(), QStringLiteral("Часть сообщения %1 от '%2' с %3 байт отброшена: принято только %4")
                                    .arg(offer.messageId, m_channel->book().nameOf(peerKey)).arg(chunk.offset).arg(r.received));
        return;
    }
    if (end > r.received) {
        const QString error = write(r, chunk.offset, chunk.data);
        if (!error.isEmpty()) {
            Global::log(category(), QStringLiteral("Прием сообщения %1 от '%2' прерван: %3. Принятая часть удалена")
                                        .arg(offer.messageId, m_channel->book().nameOf(peerKey), error));
            drop(offer.messageId);
            refuse(peerKey, offer.messageId, QStringLiteral("ошибка записи"));
            return;
        }
    }
    // A last chunk that arrives while bytes are still missing does nothing. Completion waits until
    // a redelivery fills the gap.
    if (chunk.isLast() && r.received == offer.totalSize())
        complete(r, chunk.md5);
}

// Each failure undoes the steps before it, ending the intake registration and removing the
// directory, and then refuses the message.
bool CAmqpReceptions::begin(const QString &peerKey, const AmqpStation::ChunkBody &chunk, Reception *r)
{
    const Station::OfferBody &offer = chunk.offer;
    // Nothing is taken that would only have to be thrown away.
    if (m_channel->intake().resultFor(offer.messageId, offer.targets, peerKey).targets.isEmpty()) {
        refuse(peerKey, offer.messageId, QStringLiteral("ни один получатель не доступен через этот узел"));
        return false;
    }
    const QDir tree = Global::incompleteDir(offer.level);
    Global::makeDir(tree);
    QString error = m_channel->intake().beginReceiving(offer.messageId, offer.totalSize(), tree);
    if (!error.isEmpty()) {
        refuse(peerKey, offer.messageId, error);
        return false;
    }
    const QString name = CMessage::newDirName(tree);
    const QDir dir(tree.absoluteFilePath(name));
    if (name.isEmpty() || !Global::makeDir(dir) || !Global::makeDir(QDir(dir.absoluteFilePath(MessageFiles::filesDirName())))) {
        m_channel->intake().endReceiving(offer.messageId);
        refuse(peerKey, offer.messageId, QStringLiteral("не удалось создать каталог в принимаемых"));
        return false;
    }
    // A message that fits in one chunk is completed within this same take() call, so it gets no
    // marker and is never resumed by load().
    r->lasting = !chunk.isLast();
    if (r->lasting)
        error = Global::safeSaving(markerPath(dir.absolutePath()), markerContent(peerKey, offer));
    if (!error.isEmpty()) {
        Global::removeTree(dir.absolutePath());
        m_channel->intake().endReceiving(offer.messageId);
        refuse(peerKey, offer.messageId, QStringLiteral("не удалось создать файл приема. %1").arg(error));
        return false;
    }
    r->peerKey = peerKey;
    r->offer = offer;
    r->dir = dir.absolutePath();
    r->received = 0;
    // One running MD5 per offered file. These stay valid because write() always appends at
    // r.received, starting from byte 0.
    for (int i = 0; i < offer.files.size(); ++i)
        r->hashes.push_back(std::make_shared<QCryptographicHash>(QCryptographicHash::Md5));
    Global::log(category(), QStringLiteral("Начат прием сообщения %1 от '%2' через брокер (%3 байт) в %4")
                                .arg(offer.messageId, m_channel->book().nameOf(peerKey))
                                .arg(offer.totalSize())
                                .arg(r->dir));
    return true;
}

// For example, with files of 100 and 50 bytes, 80 received and a chunk of 70 bytes at offset 60:
// from starts at 20. The first file gets min(20, 50) = 20 bytes and position reaches 100. The
// second gets min(50, 30) = 30 and position ends at 130.
QString CAmqpReceptions::write(Reception &r, qint64 offset, const QByteArray &data)
{
    // Only what is not on disk yet, appended file by file and synced.
    qint64 position = r.received;
    int from = int(position - offset);
    qint64 start = 0;
    for (int i = 0; i < r.offer.files.size() && from < data.size(); ++i) {
        const qint64 size = r.offer.files.at(i).size;
        if (position >= start + size) {
            start += size;
            continue;
        }
        const int part = int(qMin<qint64>(start + size - position, data.size() - from));
        QFile file;
        bool isNew = false;
        QString error = Global::openForAppend(filePath(r, i), &file, &isNew);
        // The file on disk must end exactly where the reception says it does, or appending would
        // corrupt it.
        if (error.isEmpty() && file.size() != position - start)
            error = QStringLiteral("файл %1 изменен посторонним").arg(filePath(r, i));
        // What the broker forgets once acknowledged must be on disk first.
        if (error.isEmpty()
            && (file.write(data.constData() + from, part) != part || !file.flush() || (r.lasting && ::fdatasync(file.handle()) != 0)))
            error = QStringLiteral("не удалось записать файл %1. %2").arg(filePath(r, i), file.errorString());
        if (!error.isEmpty())
            return error;
        // The hashes exist only for receptions begun in this run, since load() leaves them empty.
        if (size_t(i) < r.hashes.size())
            r.hashes[size_t(i)]->addData(data.constData() + from, part);
        from += part;
        position += part;
        // r.received advances after each file, so an error in a later file leaves it at the end of
        // the last file fully written.
        r.received = position;
        start += size;
    }
    return QString();
}

// messageId, dir and offer are copied because r refers into m_receptions, and removing the entry
// invalidates it.
void CAmqpReceptions::complete(Reception &r, const QStringList &sums)
{
    const QString messageId = r.offer.messageId;
    const QString peerKey = r.peerKey;
    const QString peerName = m_channel->book().nameOf(peerKey);
    QStringList found;
    for (const auto &hash : r.hashes)
        found << QString::fromLatin1(hash->result().toHex());
    // Files with no running hash, which covers every file of a reception resumed by load(), are
    // hashed from disk. An unreadable file yields an empty sum, which never matches.
    for (int i = found.size(); i < r.offer.files.size(); ++i) {
        QFile file;
        QCryptographicHash hash(QCryptographicHash::Md5);
        if (Global::openExistingFile(filePath(r, i), &file).isEmpty() && hash.addData(&file))
            found << QString::fromLatin1(hash.result().toHex());
        else
            found << QString();
    }
    // The sums are compared as lists, so their order and count must match the offered files
    // exactly.
    if (found != sums) {
        Global::log(category(), QStringLiteral("Сообщение %1 от '%2' принято с искажениями и удалено").arg(messageId, peerName));
        drop(messageId);
        return refuse(peerKey, messageId, QStringLiteral("контрольные суммы не совпадают"));
    }
    const QString dir = r.dir;
    const Station::OfferBody offer = r.offer;
    // The marker goes first: a restart in between finds a directory of no reception and
    // removes it, and the message comes again.
    if (r.lasting)
        Global::removeFile(markerPath(dir));
    m_receptions.remove(messageId);
    Station::ResultBody result;
    // The intake turns the directory into a received message and fills in the result. On failure
    // the directory is removed here.
    const QString error = m_channel->intake().completeReception(dir, offer, peerKey, &result);
    m_channel->intake().endReceiving(messageId);
    if (!error.isEmpty()) {
        Global::log(category(), QStringLiteral("Сообщение %1 от '%2' не принято: %3").arg(messageId, peerName, error));
        Global::removeTree(dir);
        return refuse(peerKey, messageId, error);
    }
    Global::log(category(), QStringLiteral("Сообщение %1 от '%2' принято через брокер").arg(messageId, peerName));
    m_channel->answer(peerKey, AmqpStation::Result, AmqpStation::wrap(AmqpStation::Result, result.write()));
}

// Does nothing for an id with no reception. Otherwise it removes the directory, the marker if
// there is one, and the intake registration.
void CAmqpReceptions::drop(const QString &messageId)
{
    const auto it = m_receptions.find(messageId);
    if (it == m_receptions.end())
        return;
    Global::removeTree(it->dir);
    if (it->lasting)
        Global::removeFile(markerPath(it->dir));
    m_channel->intake().endReceiving(messageId);
    m_receptions.erase(it);
}

// The reason is cut to Station::maxNameLength before it goes into the Refuse body.
void CAmqpReceptions::refuse(const QString &peerKey, const QString &messageId, const QString &why)
{
    Global::log(category(), QStringLiteral("Сообщение %1 от '%2' отклонено: %3").arg(messageId, m_channel->book().nameOf(peerKey), why));
    m_channel->answer(peerKey, AmqpStation::Refuse, AmqpStation::RefuseBody{messageId, why.left(Station::maxNameLength)}.write());
}
