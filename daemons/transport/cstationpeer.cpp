/*
 * Drives one outgoing connection to a directly reached station as a state machine. wake decides
 * whether to dial, connectNow builds a CStationConnection and sends Hello once connected, and
 * onFrame moves through Welcome, offer and accept, data streaming, and the result or status
 * acknowledgement. runNext pulls each next job from the channel's job source until there is none,
 * then closes the connection. pump streams the offered files in chunks, limited by the bytes still
 * waiting in the socket, and hashes each file so End can carry its MD5 sums. onClosed decides
 * whether a close was a failure and, if so, schedules a retry with a doubling wait through
 * m_retry.
 */
#include "daemons/transport/cstationpeer.h"

#include "core/global.h"
#include "core/log.h"
#include "core/settingskeys.h"
#include "daemons/transport/cipstationchannel.h"
#include "daemons/transport/cstationconnection.h"
#include "formats/ipchannelsettings.h"

#include <QFileInfo>
#include <QSslSocket>

namespace {

const QString category = QStringLiteral("CStationPeer");
// A Data frame's share of a file, and how much may wait in the socket at once.
constexpr int chunkSize = Station::maxChunk;
// pump stops filling the connection once 4 MiB are waiting in it; the drained signal resumes it.
constexpr qint64 maxPending = 4 * 1024 * 1024;
// The shortest gap between two progress reports that are not forced.
constexpr int progressEveryMs = 250;

} // namespace

CStationPeer::CStationPeer(const QString &key, CIpStationChannel *channel, QObject *parent)
    : QObject(parent), m_key(key), m_channel(channel)
{
    // A retry calls wake without a poll, and onClosed has already cleared m_poll, so the retry
    // dials only when the job source reports work for this station.
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, [this] { wake(); });
}

CStationPeer::~CStationPeer()
{
    m_file.reset();
    delete m_connection;
}

void CStationPeer::wake(bool poll)
{
    // A poll request is kept until a Welcome arrives or a failure is counted, even if it comes in
    // while a connection or retry wait is under way.
    m_poll = m_poll || poll;
    // While a backoff wait runs, wakes are ignored, so new work waits for the timer rather than
    // resetting the doubling.
    if (m_connection || m_retry.isActive() || !m_channel->enabled())
        return;
    if (m_poll || m_channel->jobs().hasWork(m_key))
        connectNow();
}

void CStationPeer::withdraw(const QString &messageId)
{
    // Only a message job between offer and result can be withdrawn. m_job is cleared before the
    // abort, so onClosed counts no failure and, with m_failures still zero, wakes again at once
    // for the rest of the work.
    if (m_connection && m_job.kind == CStationJob::Message && m_job.messageId == messageId
        && (m_state == WaitOfferAnswer || m_state == Sending || m_state == WaitResult)) {
        Global::log(category, QStringLiteral("Передача сообщения %1 узлу '%2' остановлена").arg(messageId, m_job.targets.join(',')));
        m_job = CStationJob();
        m_connection->abort(QStringLiteral("передача остановлена"));
    }
}

void CStationPeer::stop(const QString &reason)
{
    // The pending retry and any poll request are dropped, so no later timer reopens the link.
    m_retry.stop();
    m_poll = false;
    if (m_connection)
        m_connection->abort(reason);
}

void CStationPeer::connectNow()
{
    const CStationBook::Link *link = m_channel->book().link(m_key);
    // These preconditions fail silently; wake will try again on the next call.
    if (!link || !m_channel->enabled() || m_connection || !m_channel->hasIdentity())
        return;
    // Without the station's fingerprint nothing would tell it from anyone at its address.
    if (link->fingerprint.isEmpty()) {
        m_channel->warnNoFingerprint(m_key);
        m_channel->setLinkState(m_key, QStringLiteral("Нет отпечатка сертификата"));
        return;
    }
    m_connection = new CStationConnection(new QSslSocket, m_channel->silenceMs(), this);
    connect(m_connection, &CStationConnection::frame, this, &CStationPeer::onFrame);
    connect(m_connection, &CStationConnection::closed, this, &CStationPeer::onClosed);
    // Data is refilled only while a file transfer is running; other states ignore the drain.
    connect(m_connection, &CStationConnection::drained, this, [this] {
        if (m_state == Sending)
            pump();
    });
    connect(m_connection, &CStationConnection::traffic, this,
            [this](qint64 sent, qint64 received) { m_channel->countTraffic(m_key, sent, received); });
    // The Hello carries our protocol version and our own name; the answer is checked in onFrame.
    connect(m_connection, &CStationConnection::connected, this, [this] {
        m_state = WaitWelcome;
        m_connection->send(Station::Hello, Station::HelloBody{Station::protocolVersion, m_channel->book().ownName()}.write());
    });
    const QString station = QStringLiteral("%1:%2").arg(link->host).arg(link->port);
    // The operator warning is keyed by the station key and the hex of the certificate it showed,
    // so that each distinct certificate gives its own warning.
    connect(m_connection, &CStationConnection::certificateMismatch, this, [this, station](const QByteArray &shown) {
        const QString name = m_channel->book().nameOf(m_key);
        m_channel->warnOperator(QStringLiteral("сертификат узла:%1:%2").arg(m_key, QString::fromLatin1(shown.toHex())),
                                QStringLiteral("Узел %1 не является абонентом '%2': его сертификат (отпечаток %3) не совпадает "
                                               "с указанным в настройках абонента, соединение прервано")
                                    .arg(station, name, IpChannelSettings::fingerprintText(shown)));
    });
    // The state is set before dialing so that a close during the dial or handshake counts as a
    // failure in onClosed.
    m_state = Connecting;
    m_connection->dial(link->host, link->port, m_channel->tlsConfiguration(), link->fingerprint);
}

void CStationPeer::onFrame(const Station::Frame &frame)
{
    // A Refuse is handled before the state switch. In WaitOfferAnswer or WaitResult it only fails
    // the current job and the connection moves on to the next one; in any other state the
    // connection is dropped.
    if (frame.type == Station::Refuse) {
        Station::TextBody text;
        text.read(frame.body);
        if (m_state == WaitOfferAnswer || m_state == WaitResult) {
            // The station will not take this message as it is: it waits for the next scan.
            m_channel->jobs().jobFailed(m_job, text.text);
            m_job = CStationJob();
            return runNext();
        }
        return m_connection->abort(QStringLiteral("узел отказал: %1").arg(text.text));
    }
    switch (m_state) {
    case WaitWelcome:
        if (frame.type == Station::Welcome) {
            Station::TextBody name;
            // The name the station gives must reduce by Global::nameKey to the key it was dialed
            // under; otherwise the connection is dropped.
            if (!name.read(frame.body).isEmpty() || Global::nameKey(name.text) != m_key)
                return m_connection->abort(QStringLiteral("ответил не тот узел: '%1'").arg(name.text));
            // A confirmed answer ends the backoff: the next failure starts again from the shortest
            // wait.
            m_failures = 0;
            m_poll = false;
            m_channel->answered(m_key);
            m_channel->setLinkState(m_key, QStringLiteral("Подключен"));
            m_state = Ready;
            return runNext();
        }
        break;
    case WaitOfferAnswer:
        if (frame.type == Station::Accept) {
            m_state = Sending;
            // m_fileIndex starts at -1 because openNextFile increments it before use.
            m_fileIndex = -1;
            m_sent = 0;
            m_sums.clear();
            m_lastPercent = -1;
            // The interface learns at once that the transfer has begun, then every
            // progressEveryMs while it runs.
            m_progressClock.invalidate();
            progress(false);
            m_channel->setLinkState(m_key, QStringLiteral("Передача"));
            // openNextFile also returns true when every offered file is empty; pump then finds no
            // file and sends End at once.
            if (openNextFile())
                pump();
            return;
        }
        // A Result in answer to an offer falls through to the shared result handling.
        if (frame.type == Station::Result)
            break; // the station has it already: handled below like a result
        return m_connection->abort(QStringLiteral("неожиданный кадр %1").arg(frame.type));
    case WaitAck:
        if (frame.type == Station::StatusAck) {
            Station::AckBody ack;
            // The acknowledgement must name the sequence number of the status just sent; any other
            // number drops the connection.
            if (!ack.read(frame.body).isEmpty() || ack.sequence != m_job.sequence)
                return m_connection->abort(QStringLiteral("неверное подтверждение статуса"));
            m_channel->jobs().statusSent(m_job);
            m_job = CStationJob();
            return runNext();
        }
        return m_connection->abort(QStringLiteral("неожиданный кадр %1").arg(frame.type));
    case WaitResult:
        if (frame.type == Station::Result)
            break;
        return m_connection->abort(QStringLiteral("неожиданный кадр %1").arg(frame.type));
    default:
        return m_connection->abort(QStringLiteral("неожиданный кадр %1").arg(frame.type));
    }
    // A Result.
    Station::ResultBody result;
    // A result for any message other than the current one drops the connection. progress(true)
    // then reports 100% before the result is passed on.
    if (!result.read(frame.body).isEmpty() || result.messageId != m_job.messageId)
        return m_connection->abort(QStringLiteral("неверный ответ о приеме сообщения"));
    progress(true);
    m_channel->jobs().messageResult(m_job, result);
    m_channel->setLinkState(m_key, QStringLiteral("Подключен"));
    m_job = CStationJob();
    runNext();
}

void CStationPeer::runNext()
{
    // The previous job's file is closed before a new job replaces it.
    m_file.reset();
    m_job = m_channel->jobs().nextJob(m_key);
    if (m_job.kind == CStationJob::None) {
        // Idle is set before the abort so that onClosed treats the close as work done: no failure
        // and no retry.
        m_state = Idle;
        m_connection->abort(QStringLiteral("работа выполнена"));
        return;
    }
    if (m_job.kind == CStationJob::Status) {
        m_state = WaitAck;
        m_connection->send(Station::Status, m_job.status);
        return;
    }
    offer();
}

void CStationPeer::offer()
{
    // The offer lists each file with its size at this moment. pump later sends exactly those sizes
    // and fails the job if a file no longer has that many bytes.
    m_offer = Station::OfferBody();
    m_offer.messageId = m_job.messageId;
    m_offer.level = m_job.level;
    m_offer.targets = m_job.targets;
    const QDir dir(m_job.path);
    for (const QString &name : qAsConst(m_job.files)) {
        // The message's directory is the operators': a file reached through a link (a root-
        // only file, say) is never read, and the message waits for the operator.
        QFile file;
        bool isLink = false;
        const QString error = Global::openExistingFile(dir.absoluteFilePath(name), &file, &isLink);
        // A link fails this job alone and the connection goes on with the next one, without
        // aborting.
        if (isLink) {
            m_channel->jobs().linkedAttachment(m_job, name);
            return runNext();
        }
        if (!error.isEmpty()) {
            m_channel->jobs().jobFailed(m_job, QStringLiteral("нет файла %1. %2").arg(dir.absoluteFilePath(name), error));
            return runNext();
        }
        m_offer.files << Station::OfferedFile{name, file.size()};
    }
    m_state = WaitOfferAnswer;
    m_connection->send(Station::Offer, m_offer.write());
}

bool CStationPeer::openNextFile()
{
    while (true) {
        if (m_file) {
            // The finished file's MD5 goes into m_sums as hex. Empty files are opened too, so
            // m_sums gets one sum per offered file, in offer order.
            m_sums << QString::fromLatin1(m_hash->result().toHex());
            m_file.reset();
        }
        // True with m_file null means all files are done; pump reads this as the signal to send
        // End.
        if (++m_fileIndex >= m_offer.files.size())
            return true;
        m_filePath = QDir(m_job.path).absoluteFilePath(m_offer.files.at(m_fileIndex).name);
        m_file = std::make_unique<QFile>();
        m_hash = std::make_unique<QCryptographicHash>(QCryptographicHash::Md5);
        bool isLink = false;
        const QString error = Global::openExistingFile(m_filePath, m_file.get(), &isLink);
        // A failed open reports linkedAttachment when the path was a link, and jobFailed
        // otherwise. Either way the connection is aborted, and false tells pump to stop.
        if (!error.isEmpty()) {
            if (isLink)
                m_channel->jobs().linkedAttachment(m_job, m_offer.files.at(m_fileIndex).name);
            else
                m_channel->jobs().jobFailed(m_job, QStringLiteral("не удалось открыть %1. %2").arg(m_filePath, error));
            m_connection->abort(QStringLiteral("файл сообщения не читается"));
            return false;
        }
        if (m_file->size() > 0)
            return true;
    }
}

void CStationPeer::pump()
{
    QByteArray chunk;
    while (m_state == Sending && m_connection && m_connection->pendingBytes() < maxPending) {
        if (!m_file) {
            m_state = WaitResult;
            m_connection->send(Station::End, Station::EndBody{m_job.messageId, m_sums}.write());
            return;
        }
        // Only the offered size is read. A file that grew sends just its first offered bytes; one
        // that shrank gives a short read. For example, with 10 bytes offered and 6 left, read
        // returns 6, not 10, and the job fails.
        const qint64 left = m_offer.files.at(m_fileIndex).size - m_file->pos();
        chunk.resize(int(qMin<qint64>(chunkSize, left)));
        const qint64 read = chunk.isEmpty() ? 0 : m_file->read(chunk.data(), chunk.size());
        if (read != chunk.size()) {
            // The file changed size under us: the offer no longer holds.
            m_channel->jobs().jobFailed(m_job, QStringLiteral("файл %1 изменился при передаче").arg(m_filePath));
            m_connection->abort(QStringLiteral("файл сообщения изменился"));
            return;
        }
        m_hash->addData(chunk);
        m_connection->send(Station::Data, chunk);
        m_sent += read;
        // When the file's offered bytes are all out, the loop moves to the next file. A false
        // return means openNextFile has already aborted.
        if (m_file->pos() >= m_offer.files.at(m_fileIndex).size && !openNextFile())
            return;
        progress(false);
    }
}

void CStationPeer::progress(bool force)
{
    if (m_job.kind != CStationJob::Message)
        return;
    // total is at least 1, so an offer of empty files does not divide by zero. For example, 512 of
    // 2048 bytes sent gives 25.
    const qint64 total = qMax<qint64>(1, m_offer.totalSize());
    const int percent = force ? 100 : int(m_sent * 100 / total);
    // A percent already reported is never sent again. Any other unforced report within
    // progressEveryMs of the last one is skipped.
    if (percent == m_lastPercent || (!force && m_progressClock.isValid() && m_progressClock.elapsed() < progressEveryMs))
        return;
    m_lastPercent = percent;
    m_progressClock.restart();
    m_channel->jobs().messageProgress(m_job, percent);
}

void CStationPeer::onClosed(const QString &reason)
{
    const State was = m_state;
    // deleteLater is used because this slot runs from the connection's own closed signal.
    m_connection->deleteLater();
    m_connection = nullptr;
    m_file.reset();
    m_state = Idle;
    if (was == Idle)
        return; // closed by us, the work done
    // A close while dialing or in the handshake always counts as a failure. After the handshake, a
    // close counts only if a job was still in progress.
    if (was == Connecting || was == WaitWelcome) {
        ++m_failures;
        m_channel->setLinkState(m_key, CStationChannel::lostState());
    } else if (m_job.kind != CStationJob::None) {
        Global::log(category, QStringLiteral("Связь с узлом '%1' прервана: %2. Сообщение %3 будет передано повторно")
                                  .arg(m_channel->book().nameOf(m_key), reason, m_job.messageId));
        ++m_failures;
        m_channel->setLinkState(m_key, CStationChannel::lostState());
    }
    m_job = CStationJob();
    // No failures here means a withdrawal, or a close in Ready with no job; the remaining work is
    // picked up on the next event loop pass.
    if (m_failures == 0) {
        // Withdrawn by the operator: the rest of the work goes on at once.
        if (m_channel->jobs().hasWork(m_key))
            QTimer::singleShot(0, this, [this] { wake(); });
        return;
    }
    Global::log(category, QStringLiteral("Узел '%1' недоступен: %2").arg(m_channel->book().nameOf(m_key), reason));
    m_poll = false;
    // The wait doubles with each failure, from a base of at least 100 ms, up to the longest wait.
    // With a base of 1000 and a longest of 60000, failures 1, 3 and 7 give 1000, 4000 and 64000
    // capped to 60000. The shift stops at 16.
    const int base = qMax(100, int(Keys::transportRetryMin));
    const int wait = int(qMin<qint64>(qint64(base) << qMin(m_failures - 1, 16), qMax(base, int(Keys::transportRetryMax))));
    m_retry.start(wait);
}
