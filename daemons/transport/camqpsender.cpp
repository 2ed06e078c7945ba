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
constexpr int progressEveryMs = 500;
// A job the broker refused (no queue for the station) is tried again after this.
constexpr int holdOffMs = 30000;

} // namespace

CAmqpSender::CAmqpSender(const QString &hopKey, CAmqpStationChannel *channel, QObject *parent)
    : QObject(parent), m_key(hopKey), m_channel(channel)
{
    m_holdOff.setSingleShot(true);
    connect(&m_holdOff, &QTimer::timeout, this, &CAmqpSender::wake);
}

void CAmqpSender::wake()
{
    if (!m_channel->isConnected() || m_holdOff.isActive())
        return;
    if (m_job.kind == CStationJob::None)
        return next();
    if (m_job.kind == CStationJob::Message)
        return pump();
    // A status whose publication the lost connection cut off goes again.
    if (!m_busy)
        publishStatus();
}

void CAmqpSender::next()
{
    if (!m_channel->isConnected())
        return;
    m_job = m_channel->jobs().nextJob(m_key);
    ++m_generation;
    m_busy = false;
    if (m_job.kind == CStationJob::None)
        return;
    if (m_job.kind == CStationJob::Message)
        return startMessage();
    publishStatus();
}

void CAmqpSender::publishStatus()
{
    const quint64 generation = m_generation;
    m_busy = m_channel->publish(m_key, AmqpStation::Status, AmqpStation::wrap(AmqpStation::Status, m_job.status),
                                [this, generation](CAmqpStationChannel::Outcome outcome) { statusDone(generation, outcome); });
}

void CAmqpSender::statusDone(quint64 generation, CAmqpStationChannel::Outcome outcome)
{
    if (generation != m_generation || m_job.kind != CStationJob::Status)
        return;
    m_busy = false;
    switch (outcome) {
    case CAmqpStationChannel::Outcome::Confirmed:
        m_channel->jobs().statusSent(m_job);
        m_job = CStationJob();
        return next();
    case CAmqpStationChannel::Outcome::Refused:
        m_job = CStationJob();
        return holdOff(QStringLiteral("брокер не принял статус сообщения: станция абонента ему не известна"));
    case CAmqpStationChannel::Outcome::Lost:
        return; // sent again on the next connection
    }
}

void CAmqpSender::startMessage()
{
    m_offer = Station::OfferBody();
    m_offer.messageId = m_job.messageId;
    m_offer.level = m_job.level;
    m_offer.targets = m_job.targets;
    m_starts.clear();
    qint64 position = 0;
    const QDir dir(m_job.path);
    for (const QString &name : qAsConst(m_job.files)) {
        // The message's directory is the operators': a file reached through a link is
        // never read, and the message waits for the operator.
        QFile file;
        bool isLink = false;
        const QString error = Global::openExistingFile(dir.absoluteFilePath(name), &file, &isLink);
        if (isLink) {
            m_channel->jobs().linkedAttachment(m_job, name);
            m_job = CStationJob();
            return next();
        }
        if (!error.isEmpty()) {
            m_channel->jobs().jobFailed(m_job, QStringLiteral("нет файла %1. %2").arg(dir.absoluteFilePath(name), error));
            m_job = CStationJob();
            return next();
        }
        m_offer.files << Station::OfferedFile{name, file.size()};
        m_starts.push_back(position);
        position += file.size();
    }
    if (AmqpStation::ChunkBody::room(m_offer) < 64 * 1024) {
        m_channel->jobs().jobFailed(m_job, QStringLiteral("слишком много вложений для передачи через брокер"));
        m_job = CStationJob();
        return next();
    }
    m_next = 0;
    m_confirmed = 0;
    m_inFlight.clear();
    m_confirmedEnds.clear();
    m_hashes.clear();
    for (int i = 0; i < m_offer.files.size(); ++i)
        m_hashes.push_back(std::make_unique<QCryptographicHash>(QCryptographicHash::Md5));
    m_hashedUpTo = 0;
    m_lastPercent = -1;
    m_progressClock.invalidate();
    Global::log(CAmqpStationChannel::category(), QStringLiteral("Передача сообщения %1 узлу '%2' через брокер (%3 байт)")
                                                     .arg(m_job.messageId, m_channel->book().nameOf(m_key))
                                                     .arg(m_offer.totalSize()));
    pump();
}

void CAmqpSender::pump()
{
    const qint64 total = m_offer.totalSize();
    const int room = AmqpStation::ChunkBody::room(m_offer);
    while (m_job.kind == CStationJob::Message && m_channel->isConnected() && m_inFlight.size() < window && m_next < total) {
        const int length = int(qMin<qint64>(room, total - m_next));
        AmqpStation::ChunkBody chunk;
        QString error = readAt(m_next, length, &chunk.data);
        if (error.isEmpty() && m_hashedUpTo == m_next) {
            // The sums are taken in order, once: chunks sent again after a failover are not
            // counted twice.
            qint64 position = m_next;
            int offset = 0;
            while (offset < chunk.data.size()) {
                const auto index = size_t(std::upper_bound(m_starts.begin(), m_starts.end(), position) - m_starts.begin() - 1);
                const qint64 inFile = m_offer.files.at(int(index)).size - (position - m_starts[index]);
                const int part = int(qMin<qint64>(inFile, chunk.data.size() - offset));
                m_hashes[index]->addData(chunk.data.constData() + offset, part);
                offset += part;
                position += part;
            }
            m_hashedUpTo += length;
        }
        const qint64 end = m_next + length;
        if (error.isEmpty() && end == total) {
            if (m_hashedUpTo == total) {
                for (const auto &hash : m_hashes)
                    chunk.md5 << QString::fromLatin1(hash->result().toHex());
            } else {
                error = fileSums(&chunk.md5);
            }
        }
        if (!error.isEmpty()) {
            m_channel->jobs().jobFailed(m_job, error);
            m_job = CStationJob();
            return next();
        }
        chunk.offer = m_offer;
        chunk.offset = m_next;
        const quint64 generation = m_generation;
        if (!m_channel->publish(m_key, AmqpStation::Chunk, chunk.write(),
                                [this, generation, end](CAmqpStationChannel::Outcome outcome) { chunkDone(generation, end, outcome); }))
            return; // the connection is gone: the job goes on on the next one
        m_inFlight << end;
        m_next = end;
    }
}

void CAmqpSender::chunkDone(quint64 generation, qint64 end, CAmqpStationChannel::Outcome outcome)
{
    if (generation != m_generation || m_job.kind != CStationJob::Message)
        return;
    if (outcome == CAmqpStationChannel::Outcome::Lost)
        return;
    if (outcome == CAmqpStationChannel::Outcome::Refused) {
        m_channel->jobs().jobFailed(m_job, QStringLiteral("брокер не принял сообщение: станция абонента ему не известна"));
        m_job = CStationJob();
        ++m_generation;
        return holdOff(QStringLiteral("брокер не знает станцию абонента"));
    }
    m_confirmedEnds.insert(end, true);
    while (!m_inFlight.isEmpty() && m_confirmedEnds.take(m_inFlight.first()))
        m_confirmed = m_inFlight.takeFirst();
    if (m_confirmed >= m_offer.totalSize())
        return finishJob();
    progress(false);
    pump();
}

void CAmqpSender::finishJob()
{
    progress(true);
    m_channel->jobs().handedOver(m_job);
    m_handed.insert(m_job.messageId, m_job);
    Global::log(CAmqpStationChannel::category(), QStringLiteral("Сообщение %1 для узла '%2' принято брокером, ожидается ответ узла")
                                                     .arg(m_job.messageId, m_channel->book().nameOf(m_key)));
    m_job = CStationJob();
    next();
}

void CAmqpSender::result(const Station::ResultBody &result)
{
    CStationJob job;
    if (m_handed.contains(result.messageId)) {
        job = m_handed.take(result.messageId);
    } else if (m_job.kind == CStationJob::Message && m_job.messageId == result.messageId) {
        // Answered before the last confirmations came: the station has it all.
        job = m_job;
        m_job = CStationJob();
        ++m_generation;
        QTimer::singleShot(0, this, &CAmqpSender::next);
    } else {
        // A result for a message handed over before a restart: the message is handed over
        // again and answered again.
        Global::log(CAmqpStationChannel::category(), QStringLiteral("Ответ узла '%1' о сообщении %2, которое ему сейчас не передается")
                                                         .arg(m_channel->book().nameOf(m_key), result.messageId));
        return;
    }
    m_channel->jobs().messageResult(job, result);
}

void CAmqpSender::refused(const AmqpStation::RefuseBody &refusal)
{
    CStationJob job = m_handed.take(refusal.messageId);
    if (job.kind == CStationJob::None && m_job.messageId == refusal.messageId && m_job.kind == CStationJob::Message) {
        job = m_job;
        m_job = CStationJob();
        ++m_generation;
        QTimer::singleShot(0, this, &CAmqpSender::next);
    }
    if (job.kind == CStationJob::None)
        return;
    Global::log(CAmqpStationChannel::category(), QStringLiteral("Узел '%1' отказался принять сообщение %2: %3")
                                                     .arg(m_channel->book().nameOf(m_key), refusal.messageId, refusal.text));
    m_channel->jobs().jobFailed(job, refusal.text);
}

void CAmqpSender::withdraw(const QString &messageId)
{
    m_handed.remove(messageId);
    if (m_job.messageId != messageId || m_job.kind != CStationJob::Message)
        return;
    m_job = CStationJob();
    ++m_generation;
    QTimer::singleShot(0, this, &CAmqpSender::next);
}

void CAmqpSender::connectionLost()
{
    ++m_generation;
    m_busy = false;
    if (m_job.kind != CStationJob::Message)
        return;
    // What the broker confirmed is in its queue; the rest goes again.
    m_next = m_confirmed;
    m_inFlight.clear();
    m_confirmedEnds.clear();
}

QString CAmqpSender::readAt(qint64 offset, int length, QByteArray *data)
{
    data->resize(length);
    int filled = 0;
    const QDir dir(m_job.path);
    while (filled < length) {
        const qint64 position = offset + filled;
        const auto index = size_t(std::upper_bound(m_starts.begin(), m_starts.end(), position) - m_starts.begin() - 1);
        const Station::OfferedFile &offered = m_offer.files.at(int(index));
        const QString path = dir.absoluteFilePath(offered.name);
        QFile file;
        QString error = Global::openExistingFile(path, &file);
        const qint64 inFile = position - m_starts[index];
        const int part = int(qMin<qint64>(offered.size - inFile, length - filled));
        if (error.isEmpty() && (file.size() != offered.size || !file.seek(inFile) || file.read(data->data() + filled, part) != part))
            error = QStringLiteral("файл %1 изменился при передаче").arg(path);
        if (!error.isEmpty())
            return error;
        filled += part;
    }
    return QString();
}

QString CAmqpSender::fileSums(QStringList *sums)
{
    sums->clear();
    const QDir dir(m_job.path);
    for (const Station::OfferedFile &offered : qAsConst(m_offer.files)) {
        QFile file;
        const QString error = Global::openExistingFile(dir.absoluteFilePath(offered.name), &file);
        QCryptographicHash hash(QCryptographicHash::Md5);
        if (!error.isEmpty() || !hash.addData(&file) || file.size() != offered.size)
            return QStringLiteral("файл %1 изменился при передаче").arg(dir.absoluteFilePath(offered.name));
        *sums << QString::fromLatin1(hash.result().toHex());
    }
    return QString();
}

void CAmqpSender::progress(bool force)
{
    const qint64 total = qMax<qint64>(1, m_offer.totalSize());
    const int percent = force ? 100 : int(m_confirmed * 100 / total);
    if (percent == m_lastPercent || (!force && m_progressClock.isValid() && m_progressClock.elapsed() < progressEveryMs))
        return;
    m_lastPercent = percent;
    m_progressClock.restart();
    m_channel->jobs().messageProgress(m_job, percent);
}

void CAmqpSender::holdOff(const QString &why)
{
    m_channel->warnings().warnOnce(QStringLiteral("amqp:") + m_key + why,
                                   QStringLiteral("Передача узлу '%1' через брокер отложена: %2").arg(m_channel->book().nameOf(m_key), why));
    m_holdOff.start(holdOffMs);
}
