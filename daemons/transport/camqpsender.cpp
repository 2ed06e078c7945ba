/*
 * Publishes one correspondent's outgoing work through the broker channel. next() pulls jobs from
 * the outbox: a status goes out as a single broker message, and a message is opened by
 * startMessage() and cut into chunks by pump(). At most window chunks are unconfirmed at once,
 * counted across the message being published and those in m_confirming. chunkDone() moves each
 * message's confirmed mark forward in publication order, moves a message confirmed whole into
 * m_handed, and on a nack rewinds to the last confirmed byte. Serial and generation numbers make
 * callbacks from a dropped connection or an earlier attempt find nothing to act on.
 */
#include "daemons/transport/camqpsender.h"

#include "core/global.h"
#include "core/log.h"
#include "daemons/transport/cstationbook.h"
#include "daemons/transport/cstationrecords.h"

#include <QDir>
#include <QFile>

#include <algorithm>

namespace {

// Chunks published and not yet confirmed at once: enough to keep the broker busy, little
// enough to send again after a failover.
constexpr int window = 4;
// Shortest gap between two progress reports of a partly confirmed message; see progress().
constexpr int progressEveryMs = 500;
// A job the broker refused (no queue for the station) is tried again after this.
constexpr int holdOffMs = 30000;
// What the broker could not take now (nacked) is published again after this; after so many
// refusals in a row the connection is given up for the next broker of the list.
constexpr int retryNackedMs = 1000;
constexpr int nacksBeforeAnotherBroker = 3;

} // namespace

CAmqpSender::CAmqpSender(const QString &hopKey, CAmqpStationChannel *channel, QObject *parent)
    : QObject(parent), m_key(hopKey), m_channel(channel)
{
    // Single-shot, so holdOff() and resend() pause the sender once; its timeout calls wake(),
    // which resumes from wherever the work stands.
    m_holdOff.setSingleShot(true);
    connect(&m_holdOff, &QTimer::timeout, this, &CAmqpSender::wake);
}

CAmqpSender::~CAmqpSender() = default;

void CAmqpSender::wake()
{
    // While the hold-off timer runs nothing is published; the timer's own timeout brings the
    // sender back here.
    if (!m_channel->isConnected() || m_holdOff.isActive())
        return;
    if (m_status.kind == CStationJob::Status) {
        // A status whose publication the lost connection cut off goes again.
        if (!m_statusBusy)
            publishStatus();
        return;
    }
    // A message that is partly published goes on before any new job is taken.
    if (m_current)
        return pump();
    next();
}

// The window spans messages: two unconfirmed chunks of a waiting message and one of the current
// message leave room for one more.
int CAmqpSender::inFlight() const
{
    int n = m_current ? m_current->inFlight.size() : 0;
    for (const auto &s : m_confirming)
        n += s->inFlight.size();
    return n;
}

void CAmqpSender::next()
{
    // One status at a time, and messages while the window has room.
    while (m_channel->isConnected() && !m_holdOff.isActive() && !m_current && m_status.kind == CStationJob::None
           && inFlight() < window) {
        // A None job ends the loop, and so does a status, because a set m_status blocks further
        // jobs until statusDone clears it.
        CStationJob job = m_channel->jobs().nextJob(m_key);
        if (job.kind == CStationJob::None)
            return;
        if (job.kind == CStationJob::Status) {
            m_status = job;
            // A fresh generation makes the callbacks and retry timers of any earlier status see a
            // mismatch and do nothing.
            ++m_statusGeneration;
            publishStatus();
            return;
        }
        m_current = std::make_unique<Sending>();
        m_current->job = job;
        m_current->serial = ++m_serial;
        // If startMessage fails, it resets m_current and the loop takes the next job; if pump
        // publishes the whole message, it moves the message to m_confirming itself.
        startMessage();
    }
}

void CAmqpSender::publishStatus()
{
    const quint64 generation = m_statusGeneration;
    // publish returns false without a connection or a link, so m_statusBusy stays false and a
    // later wake() publishes the status again.
    m_statusBusy = m_channel->publish(m_key, AmqpStation::Status, AmqpStation::wrap(AmqpStation::Status, m_status.status),
                                      [this, generation](CAmqpStationChannel::Outcome outcome) { statusDone(generation, outcome); });
}

void CAmqpSender::statusDone(quint64 generation, CAmqpStationChannel::Outcome outcome)
{
    // A callback from an older generation, meaning a later status or one from before
    // connectionLost, is dropped.
    if (generation != m_statusGeneration || m_status.kind != CStationJob::Status)
        return;
    m_statusBusy = false;
    switch (outcome) {
    // Only a confirmation tells the outbox the status is sent; the slot is then freed and the next
    // job taken.
    case CAmqpStationChannel::Outcome::Confirmed:
        m_channel->jobs().statusSent(m_status);
        m_status = CStationJob();
        return next();
    // A refused status is dropped, not handed back, and the whole sender holds off for holdOffMs.
    case CAmqpStationChannel::Outcome::Refused:
        m_status = CStationJob();
        return holdOff(QStringLiteral("брокер не принял статус сообщения: станция абонента ему не известна"));
    case CAmqpStationChannel::Outcome::Nacked:
        // Published again a moment later.
        QTimer::singleShot(retryNackedMs, this, [this, generation] {
            // By the time the timer fires, the status may have been confirmed, replaced or
            // republished; each of these cases skips the retry.
            if (generation == m_statusGeneration && m_status.kind == CStationJob::Status && !m_statusBusy)
                publishStatus();
        });
        return;
    case CAmqpStationChannel::Outcome::Lost:
        return; // sent again on the next connection
    }
}

void CAmqpSender::startMessage()
{
    Sending &s = *m_current;
    // Each file is opened only to learn its size; starts records where it begins in the
    // concatenation, so files of 100 and 150 bytes give starts {0, 100} and a total of 250.
    s.offer.messageId = s.job.messageId;
    s.offer.level = s.job.level;
    s.offer.targets = s.job.targets;
    qint64 position = 0;
    const QDir dir(s.job.path);
    for (const QString &name : qAsConst(s.job.files)) {
        // The message's directory is the operators': a file reached through a link is
        // never read, and the message waits for the operator.
        QFile file;
        bool isLink = false;
        const QString error = Global::openExistingFile(dir.absoluteFilePath(name), &file, &isLink);
        if (isLink || !error.isEmpty()) {
            // The job is copied before the reset because s refers into m_current.
            const CStationJob job = s.job;
            m_current.reset();
            if (isLink)
                m_channel->jobs().linkedAttachment(job, name);
            else
                m_channel->jobs().jobFailed(job, QStringLiteral("нет файла %1. %2").arg(dir.absoluteFilePath(name), error));
            return;
        }
        s.offer.files << Station::OfferedFile{name, file.size()};
        s.starts.push_back(position);
        position += file.size();
    }
    // room() is the payload a chunk can carry besides the offer it repeats; many attachments grow
    // the offer, and with less than 64 KiB of room left the job fails.
    if (AmqpStation::ChunkBody::room(s.offer) < 64 * 1024) {
        const CStationJob job = s.job;
        m_current.reset();
        m_channel->jobs().jobFailed(job, QStringLiteral("слишком много вложений для передачи через брокер"));
        return;
    }
    // One MD5 per file, fed in pump() as the bytes are read in order.
    for (int i = 0; i < s.offer.files.size(); ++i)
        s.hashes.push_back(std::make_unique<QCryptographicHash>(QCryptographicHash::Md5));
    // Not offered again while it is on its way; handed back if the connection fails first.
    m_channel->jobs().handedOver(s.job);
    Global::log(CAmqpStationChannel::category(), QStringLiteral("Передача сообщения %1 узлу '%2' через брокер (%3 байт)")
                                                     .arg(s.job.messageId, m_channel->book().nameOf(m_key))
                                                     .arg(s.offer.totalSize()));
    pump();
}

void CAmqpSender::pump()
{
    // Each chunk carries the offer and its own offset, so the receiver can place it without
    // earlier state.
    while (m_current && m_channel->isConnected() && inFlight() < window) {
        Sending &s = *m_current;
        const qint64 total = s.offer.totalSize();
        if (s.next >= total) {
            // Published whole: the next message may start while the broker confirms this one.
            m_confirming.push_back(std::move(m_current));
            next();
            return;
        }
        // Every chunk is as large as room allows and the last one is shorter: with room 100000 and
        // a total of 250000, chunks end at 100000, 200000 and 250000.
        const int length = int(qMin<qint64>(AmqpStation::ChunkBody::room(s.offer), total - s.next));
        AmqpStation::ChunkBody chunk;
        QString error = readAt(s, s.next, length, &chunk.data);
        // Sums are fed only when this chunk starts where hashing stopped; after a rewind by resend
        // or connectionLost, next is below hashedUpTo, so the reread bytes are not hashed twice.
        if (error.isEmpty() && s.hashedUpTo == s.next) {
            qint64 position = s.next;
            int offset = 0;
            while (offset < chunk.data.size()) {
                // upper_bound finds the file holding position: with starts {0, 100}, position 120
                // gives index 1, and 130 bytes remain of a 150-byte file; a zero-size file shares
                // its start with the next one and is passed over.
                const auto index = size_t(std::upper_bound(s.starts.begin(), s.starts.end(), position) - s.starts.begin() - 1);
                const qint64 inFile = s.offer.files.at(int(index)).size - (position - s.starts[index]);
                const int part = int(qMin<qint64>(inFile, chunk.data.size() - offset));
                s.hashes[index]->addData(chunk.data.constData() + offset, part);
                offset += part;
                position += part;
            }
            s.hashedUpTo += length;
        }
        const qint64 end = s.next + length;
        // The last chunk carries the per-file sums, taken from the running hashes when every byte
        // was hashed, otherwise by rereading all the files in fileSums.
        if (error.isEmpty() && end == total) {
            if (s.hashedUpTo == total) {
                for (const auto &hash : s.hashes)
                    chunk.md5 << QString::fromLatin1(hash->result().toHex());
            } else {
                error = fileSums(s, &chunk.md5);
            }
        }
        // A read or sum failure fails the whole job; later confirmations under its serial find
        // nothing, and the next job starts.
        if (!error.isEmpty()) {
            const CStationJob job = s.job;
            m_current.reset();
            m_channel->jobs().jobFailed(job, error);
            next();
            return;
        }
        chunk.offer = s.offer;
        chunk.offset = s.next;
        const quint64 serial = s.serial;
        // The serial ties the callback to this attempt, and end records how far this chunk
        // reaches.
        if (!m_channel->publish(m_key, AmqpStation::Chunk, chunk.write(),
                                [this, serial, end](CAmqpStationChannel::Outcome outcome) { chunkDone(serial, end, outcome); }))
            return; // the connection is gone: the message goes on on the next one
        // inFlight keeps chunk ends in publication order, which chunkDone relies on.
        s.inFlight << end;
        s.next = end;
    }
    // Reached when the last chunk filled the window, so the message is already published whole and
    // moves to m_confirming now.
    if (m_current && m_current->next >= m_current->offer.totalSize() && m_channel->isConnected()) {
        m_confirming.push_back(std::move(m_current));
        next();
    }
}

// Finds the attempt a callback belongs to; after resend or take, the old serial matches nothing.
CAmqpSender::Sending *CAmqpSender::find(quint64 serial)
{
    if (m_current && m_current->serial == serial)
        return m_current.get();
    for (const auto &s : m_confirming) {
        if (s->serial == serial)
            return s.get();
    }
    return nullptr;
}

void CAmqpSender::chunkDone(quint64 serial, qint64 end, CAmqpStationChannel::Outcome outcome)
{
    Sending *s = find(serial);
    // Lost outcomes are handled all together by connectionLost.
    if (!s || outcome == CAmqpStationChannel::Outcome::Lost)
        return;
    if (outcome == CAmqpStationChannel::Outcome::Nacked) {
        // The broker did not take this chunk: it and what follows go again from the last
        // chunk it took, a moment later.
        Global::log(CAmqpStationChannel::category(), QStringLiteral("Брокер не принял часть сообщения %1 для узла '%2' с %3 байт, она будет отправлена повторно")
                                                         .arg(s->job.messageId, m_channel->book().nameOf(m_key))
                                                         .arg(s->confirmed));
        resend(*s);
        // m_nacks counts nacks in a row across every message of this sender; any confirmation
        // resets it.
        if (++m_nacks >= nacksBeforeAnotherBroker) {
            m_nacks = 0;
            m_channel->abandonBroker(QStringLiteral("брокер раз за разом не принимает сообщения для узла '%1'").arg(m_channel->book().nameOf(m_key)));
        }
        return;
    }
    if (outcome == CAmqpStationChannel::Outcome::Refused) {
        // Refused means the broker has no queue for the correspondent, so the job fails and the
        // sender pauses.
        const CStationJob job = take(s->job.messageId);
        m_channel->jobs().jobFailed(job, QStringLiteral("брокер не принял сообщение: станция абонента ему не известна"));
        return holdOff(QStringLiteral("брокер не знает станцию абонента"));
    }
    m_nacks = 0;
    // Confirmations may arrive out of order. With inFlight {100, 200, 300}, confirming 200 first
    // leaves confirmed unchanged; when 100 arrives, both ends are taken and confirmed moves to
    // 200.
    s->confirmedEnds.insert(end, true);
    while (!s->inFlight.isEmpty() && s->confirmedEnds.take(s->inFlight.first()))
        s->confirmed = s->inFlight.takeFirst();
    // Only a message that is no longer current is retired here.
    if (s->confirmed >= s->offer.totalSize() && s != m_current.get())
        confirmedWhole(*s);
    else
        progress(*s, false);
    // A confirmation frees a window slot, so publishing resumes.
    if (m_current)
        pump();
    else
        next();
}

void CAmqpSender::resend(Sending &sending)
{
    // Renumbering makes callbacks for chunks still outstanding under the old serial find nothing,
    // so only chunks from confirmed onward are counted again.
    ++m_serial;
    sending.serial = m_serial; // what was in flight no longer counts
    sending.next = sending.confirmed;
    sending.inFlight.clear();
    sending.confirmedEnds.clear();
    if (&sending != m_current.get()) {
        // Published whole, not taken whole: it is the one being published again.
        for (auto it = m_confirming.begin(); it != m_confirming.end(); ++it) {
            if (it->get() == &sending) {
                std::unique_ptr<Sending> again = std::move(*it);
                m_confirming.erase(it);
                if (m_current) {
                    // The message being published goes back to the outbox and comes again.
                    m_channel->jobs().handBack(m_current->job);
                }
                m_current = std::move(again);
                break;
            }
        }
    }
    // Publication resumes when this timer's timeout calls wake().
    m_holdOff.start(retryNackedMs);
}

void CAmqpSender::confirmedWhole(Sending &sending)
{
    progress(sending, true);
    // The job waits in m_handed for the correspondent's result or refusal.
    m_handed.insert(sending.job.messageId, sending.job);
    Global::log(CAmqpStationChannel::category(), QStringLiteral("Сообщение %1 для узла '%2' принято брокером, ожидается ответ узла")
                                                     .arg(sending.job.messageId, m_channel->book().nameOf(m_key)));
    const quint64 serial = sending.serial;
    // Removing by serial destroys sending, so nothing may use it after this line.
    m_confirming.remove_if([serial](const std::unique_ptr<Sending> &s) { return s->serial == serial; });
}

CStationJob CAmqpSender::take(const QString &messageId)
{
    CStationJob job;
    if (m_current && m_current->job.messageId == messageId) {
        job = m_current->job;
        m_current.reset();
    }
    // All three places where a message can be are searched; the last match wins, and any Sending
    // found is destroyed.
    for (auto it = m_confirming.begin(); it != m_confirming.end();) {
        if ((*it)->job.messageId == messageId) {
            job = (*it)->job;
            it = m_confirming.erase(it);
        } else {
            ++it;
        }
    }
    if (m_handed.contains(messageId))
        job = m_handed.take(messageId);
    return job;
}

void CAmqpSender::result(const Station::ResultBody &result)
{
    const CStationJob job = take(result.messageId);
    if (job.kind == CStationJob::None) {
        // A result for a message handed over before a restart: the message is handed over
        // again and answered again.
        Global::log(CAmqpStationChannel::category(), QStringLiteral("Ответ узла '%1' о сообщении %2, которое ему сейчас не передается")
                                                         .arg(m_channel->book().nameOf(m_key), result.messageId));
        return;
    }
    m_channel->jobs().messageResult(job, result);
    // The sender is woken through the event loop rather than from within this call.
    QTimer::singleShot(0, this, &CAmqpSender::wake);
}

void CAmqpSender::refused(const AmqpStation::RefuseBody &refusal)
{
    const CStationJob job = take(refusal.messageId);
    if (job.kind == CStationJob::None)
        return;
    Global::log(CAmqpStationChannel::category(), QStringLiteral("Узел '%1' отказался принять сообщение %2: %3")
                                                     .arg(m_channel->book().nameOf(m_key), refusal.messageId, refusal.text));
    m_channel->jobs().jobFailed(job, refusal.text);
    QTimer::singleShot(0, this, &CAmqpSender::wake);
}

void CAmqpSender::withdraw(const QString &messageId)
{
    if (take(messageId).kind != CStationJob::None)
        QTimer::singleShot(0, this, &CAmqpSender::wake);
}

void CAmqpSender::connectionLost()
{
    // Callbacks of the status in flight are invalidated; m_status stays set, so wake() publishes
    // it again on the next connection.
    ++m_statusGeneration;
    m_statusBusy = false;
    // Published whole but not confirmed: the broker may not have them; the outbox offers
    // them again.
    for (const auto &s : m_confirming)
        m_channel->jobs().handBack(s->job);
    m_confirming.clear();
    if (!m_current)
        return;
    // What the broker confirmed is in its queue; the rest goes again.
    m_current->next = m_current->confirmed;
    // The old connection's ends and confirmations are discarded; its callbacks have already
    // arrived as Lost and were ignored.
    m_current->inFlight.clear();
    m_current->confirmedEnds.clear();
}

// Reads across file boundaries, reopening each file and checking it against the offered size, so a
// file changed since the offer gives an error instead of mixed content.
QString CAmqpSender::readAt(const Sending &s, qint64 offset, int length, QByteArray *data)
{
    data->resize(length);
    int filled = 0;
    const QDir dir(s.job.path);
    while (filled < length) {
        const qint64 position = offset + filled;
        const auto index = size_t(std::upper_bound(s.starts.begin(), s.starts.end(), position) - s.starts.begin() - 1);
        const Station::OfferedFile &offered = s.offer.files.at(int(index));
        const QString path = dir.absoluteFilePath(offered.name);
        QFile file;
        QString error = Global::openExistingFile(path, &file);
        const qint64 inFile = position - s.starts[index];
        // part is whichever is smaller: what remains of this file or what remains of the request.
        const int part = int(qMin<qint64>(offered.size - inFile, length - filled));
        if (error.isEmpty() && (file.size() != offered.size || !file.seek(inFile) || file.read(data->data() + filled, part) != part))
            error = QStringLiteral("файл %1 изменился при передаче").arg(path);
        if (!error.isEmpty())
            return error;
        filled += part;
    }
    return QString();
}

// Rereads every file whole; used when the running sums do not cover every byte.
QString CAmqpSender::fileSums(const Sending &s, QStringList *sums)
{
    sums->clear();
    const QDir dir(s.job.path);
    for (const Station::OfferedFile &offered : qAsConst(s.offer.files)) {
        QFile file;
        const QString error = Global::openExistingFile(dir.absoluteFilePath(offered.name), &file);
        QCryptographicHash hash(QCryptographicHash::Md5);
        // The size is checked after hashing, so a file that grew or shrank since the offer is
        // refused.
        if (!error.isEmpty() || !hash.addData(&file) || file.size() != offered.size)
            return QStringLiteral("файл %1 изменился при передаче").arg(dir.absoluteFilePath(offered.name));
        *sums << QString::fromLatin1(hash.result().toHex());
    }
    return QString();
}

void CAmqpSender::progress(Sending &s, bool force)
{
    // qMax keeps an empty message from dividing by zero; 250000 of 1000000 bytes confirmed gives
    // 25.
    const qint64 total = qMax<qint64>(1, s.offer.totalSize());
    const int percent = force ? 100 : int(s.confirmed * 100 / total);
    // A report is skipped when the percent is unchanged or, unless forced, when less than
    // progressEveryMs has passed since the last one.
    if (percent == s.lastPercent || (!force && s.progressClock.isValid() && s.progressClock.elapsed() < progressEveryMs))
        return;
    s.lastPercent = percent;
    s.progressClock.restart();
    m_channel->jobs().messageProgress(s.job, percent);
}

void CAmqpSender::holdOff(const QString &why)
{
    // The warning is keyed by hop and reason.
    m_channel->warnings().warnOnce(QStringLiteral("amqp:") + m_key + why,
                                   QStringLiteral("Передача узлу '%1' через брокер отложена: %2").arg(m_channel->book().nameOf(m_key), why));
    // wake() returns early while this timer runs and resumes on its timeout.
    m_holdOff.start(holdOffMs);
}
