/*
 * Serves one accepted TLS connection from a neighbouring station, driven by the frames
 * CStationConnection delivers. The session moves from WaitHello through Checking to Ready, then
 * between Ready and Receiving for each offer, and to Closed on a refusal that closes or on
 * disconnection; a frame not expected in the current state aborts the connection. A hello is
 * accepted only from a station in the channel's book whose certificate fingerprint and host
 * address match. An offered message is written file by file into a new directory of the level's
 * incomplete tree, with disk space reserved through the channel's intake and an MD5 kept per file,
 * and is handed to completeReception at End. Statuses go to the intake and are always
 * acknowledged. dropReception releases the reservation and removes the partial directory whenever
 * a reception is cut short, including on destruction.
 */
#include "daemons/transport/cstationsession.h"

#include "core/global.h"
#include "core/log.h"
#include "core/settingskeys.h"
#include "daemons/transport/cipstationchannel.h"
#include "daemons/transport/cstationconnection.h"
#include "daemons/transport/cstationwork.h"
#include "formats/ipchannelsettings.h"
#include "messages/cmessage.h"
#include "messages/messagefiles.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QSslSocket>
#include <QTimer>

namespace {

const QString category = QStringLiteral("CStationSession");

bool sameAddress(const QHostAddress &a, const QHostAddress &b)
{
    return a.isEqual(b, QHostAddress::ConvertV4MappedToIPv4 | QHostAddress::ConvertLocalHost);
}

} // namespace

CStationSession::CStationSession(QSslSocket *socket, CIpStationChannel *channel, QObject *parent)
    : QObject(parent), m_channel(channel)
{
    // The connection is a child of the session and goes with it. Traffic is counted only once
    // welcome has set m_peerKey; bytes before that are not attributed to any station.
    m_connection = new CStationConnection(socket, channel->silenceMs(), this);
    connect(m_connection, &CStationConnection::frame, this, &CStationSession::onFrame);
    connect(m_connection, &CStationConnection::closed, this, &CStationSession::onClosed);
    connect(m_connection, &CStationConnection::traffic, this, [this](qint64 sent, qint64 received) {
        if (!m_peerKey.isEmpty())
            m_channel->countTraffic(m_peerKey, sent, received);
    });
    // Counted from the accept, not from the last byte: a peer that trickles its handshake
    // or hello a byte at a time does not hold the place for longer.
    const int helloMs = Keys::transportHelloTimeout;
    // The timer is bound to the session, so it does not fire after the session is gone. The limit
    // is shown in seconds: 15000 ms reads as 15.
    QTimer::singleShot(helloMs, this, [this, helloMs] {
        if (!welcomed())
            m_connection->abort(QStringLiteral("нет приветствия за %1 с").arg(helloMs / 1000.0));
    });
    // Started only after the signals are connected and the timer is armed.
    m_connection->accept(channel->tlsConfiguration());
}

QByteArray CStationSession::peerFingerprint() const
{
    return m_connection->peerFingerprint();
}

QHostAddress CStationSession::peerHost() const
{
    return m_connection->peerHost();
}

CStationSession::~CStationSession()
{
    // A session destroyed mid-reception still frees its reserved space and its partial directory.
    dropReception();
}

void CStationSession::close(const QString &reason)
{
    m_connection->abort(reason);
}

// Called from the connection's signal, so the session deletes itself later rather than at once.
void CStationSession::onClosed(const QString &reason)
{
    if (m_state == Receiving)
        Global::log(category, QStringLiteral("Прием сообщения %1 от '%2' прерван: %3. Принятая часть удалена")
                                  .arg(m_offer.messageId, m_peerName, reason));
    else if (m_state == WaitHello)
        Global::log(category, QStringLiteral("Соединение с %1 закрыто до приветствия: %2").arg(m_connection->peerAddress(), reason));
    dropReception();
    m_state = Closed;
    deleteLater();
}

// During Checking, while the host is being verified, any frame aborts the connection, as it does
// after Closed.
void CStationSession::onFrame(const Station::Frame &frame)
{
    switch (m_state) {
    case WaitHello:
        if (frame.type == Station::Hello)
            return onHello(frame.body);
        break;
    case Ready:
        if (frame.type == Station::Offer)
            return onOffer(frame.body);
        if (frame.type == Station::Status)
            return onStatus(frame.body);
        break;
    case Receiving:
        if (frame.type == Station::Data)
            return onData(frame.body);
        if (frame.type == Station::End)
            return onEnd(frame.body);
        break;
    case Checking:
    case Closed:
        break;
    }
    m_connection->abort(QStringLiteral("неожиданный кадр %1").arg(frame.type));
}

void CStationSession::onHello(const QByteArray &body)
{
    Station::HelloBody hello;
    QString error = hello.read(body);
    // The version must match exactly; there is no range of accepted versions.
    if (error.isEmpty() && hello.version != Station::protocolVersion)
        error = QStringLiteral("версия протокола %1 отличается от ожидаемой %2").arg(hello.version).arg(Station::protocolVersion);
    if (!error.isEmpty()) {
        Global::log(category, QStringLiteral("Соединение с %1 отклонено: %2").arg(m_connection->peerAddress(), error));
        return refuse(error, true);
    }
    // The station is looked up by the name key of the name it claims. An empty key, an unknown
    // station or a disabled channel all get the same refusal.
    const QString key = Global::nameKey(hello.station);
    const CStationBook::Link *link = m_channel->book().link(key);
    if (key.isEmpty() || !link || !m_channel->enabled()) {
        Global::log(category, QStringLiteral("Соединение с %1 отклонено: узел '%2' не является абонентом, связанным с нами по каналу IP")
                                  .arg(m_connection->peerAddress(), hello.station));
        return refuse(QStringLiteral("Узел '%1' не является нашим абонентом").arg(hello.station), true);
    }
    // On failure checkCertificate has already refused and arranged the close.
    if (!checkCertificate(key, link->name, link->fingerprint))
        return;
    // The certificate proves who it is; the host the book names for that station is checked
    // as well, so that a stolen key alone is not enough from anywhere.
    m_state = Checking;
    const QString name = link->name;
    QHostAddress literal;
    // A literal address in the book is compared directly. A host name is resolved asynchronously;
    // the QPointer drops the answer if the session died meanwhile, and any one of the resolved
    // addresses matching the peer is enough.
    if (literal.setAddress(link->host)) {
        welcome(sameAddress(literal, m_connection->peerHost()), name);
        return;
    }
    QPointer<CStationSession> self(this);
    QHostInfo::lookupHost(link->host, this, [self, name](const QHostInfo &info) {
        if (!self)
            return;
        const QHostAddress peer = self->m_connection->peerHost();
        bool ok = false;
        for (const QHostAddress &address : info.addresses())
            ok = ok || sameAddress(address, peer);
        self->welcome(ok, name);
    });
}

// An empty configured fingerprint is refused before any comparison, so an empty one can never
// match. The warning key carries the shown fingerprint, so each distinct foreign certificate for a
// station is reported to the operator once.
bool CStationSession::checkCertificate(const QString &key, const QString &name, const QByteArray &fingerprint)
{
    if (fingerprint.isEmpty()) {
        Global::log(category, QStringLiteral("Соединение с %1 отклонено: у абонента '%2' не указан отпечаток сертификата")
                                  .arg(m_connection->peerAddress(), name));
        m_channel->warnNoFingerprint(key);
        refuse(QStringLiteral("Абонент '%1' не может быть принят: у нас не указан отпечаток его сертификата").arg(name), true);
        return false;
    }
    const QByteArray shown = m_connection->peerFingerprint();
    if (shown != fingerprint) {
        const QString text = QStringLiteral("Соединение с %1 отклонено: узел назвался абонентом '%2', но его сертификат "
                                            "(отпечаток %3) не совпадает с указанным в настройках абонента")
                                 .arg(m_connection->peerAddress(), name, IpChannelSettings::fingerprintText(shown));
        Global::log(category, text);
        m_channel->warnOperator(QStringLiteral("чужой сертификат:%1:%2").arg(key, QString::fromLatin1(shown.toHex())), text);
        refuse(QStringLiteral("Сертификат узла не совпадает с сертификатом абонента '%1'").arg(name), true);
        return false;
    }
    return true;
}

void CStationSession::welcome(bool addressOk, const QString &name)
{
    // The state may have left Checking while the lookup ran, for example on close; the late answer
    // is then ignored.
    if (m_state != Checking)
        return;
    if (!addressOk) {
        Global::log(category, QStringLiteral("Соединение с %1 отклонено: абонент '%2' связан с нами по другому адресу")
                                  .arg(m_connection->peerAddress(), name));
        return refuse(QStringLiteral("Адрес узла не совпадает с адресом абонента '%1'").arg(name), true);
    }
    // The peer's key and name come from the book's entry, not from the hello text.
    m_peerKey = Global::nameKey(name);
    m_peerName = name;
    m_state = Ready;
    Global::log(category, QStringLiteral("Узел '%1' (%2) принят: %3").arg(name, m_connection->peerAddress(), m_connection->securityText()),
                dkTransportConnects);
    m_connection->send(Station::Welcome, Station::TextBody{m_channel->book().ownName()}.write());
    m_channel->answered(m_peerKey);
}

void CStationSession::refuse(const QString &text, bool closeAfter)
{
    // The text is cut to maxNameLength. Without closeAfter, the session stays in its state, which
    // offers and statuses rely on to keep the connection open.
    m_connection->send(Station::Refuse, Station::TextBody{text.left(Station::maxNameLength)}.write());
    if (!closeAfter)
        return;
    // Closed makes any frame that arrives before the abort end the connection.
    m_state = Closed;
    // The refusal leaves first; a peer that does not close is cut off by the silence limit.
    connect(m_connection, &CStationConnection::drained, m_connection,
            [this] { m_connection->abort(QStringLiteral("отказ отправлен")); });
}

void CStationSession::onOffer(const QByteArray &body)
{
    Station::OfferBody offer;
    QString error = offer.read(body);
    // A body that does not parse aborts the connection. A readable but unacceptable offer is only
    // refused, and the session stays Ready for the next one.
    if (!error.isEmpty())
        return m_connection->abort(error);
    const auto badOffer = [&](const QString &why) {
        Global::log(category, QStringLiteral("Сообщение %1 от '%2' отклонено: %3").arg(offer.messageId, m_peerName, why));
        refuse(why, false);
    };
    const QString problem = Station::offerProblem(offer);
    if (!problem.isEmpty())
        return badOffer(problem);
    // A message taken before is answered with a Result rather than a refusal, so the peer learns
    // its targets are served and writes nothing again.
    if (m_channel->intake().isReceived(offer.messageId)) {
        Global::log(category, QStringLiteral("Сообщение %1 от '%2' уже принято ранее, повторно не записывается")
                                  .arg(offer.messageId, m_peerName));
        m_connection->send(Station::Result, m_channel->intake().resultFor(offer.messageId, offer.targets, m_peerKey).write());
        return;
    }
    // Nothing is taken that would only have to be thrown away.
    if (m_channel->intake().resultFor(offer.messageId, offer.targets, m_peerKey).targets.isEmpty())
        return badOffer(QStringLiteral("ни один получатель не доступен через этот узел"));
    const QDir tree = Global::incompleteDir(offer.level);
    Global::makeDir(tree);
    // From here on, every failure path must call endReceiving, or the reserved bytes stay counted
    // against the disk.
    error = m_channel->intake().beginReceiving(offer.messageId, offer.totalSize(), tree);
    if (!error.isEmpty())
        return badOffer(error);
    const QString name = CMessage::newDirName(tree);
    const QDir dir(tree.absoluteFilePath(name));
    // An empty newDirName means no free name was found in the tree.
    if (name.isEmpty() || !Global::makeDir(dir) || !Global::makeDir(QDir(dir.absoluteFilePath(MessageFiles::filesDirName())))) {
        m_channel->intake().endReceiving(offer.messageId);
        return badOffer(QStringLiteral("не удалось создать каталог в принимаемых"));
    }
    m_offer = offer;
    m_dir = dir.absolutePath();
    // −1 so that the increment in openNextFile starts at the first offered file.
    m_fileIndex = -1;
    m_bytesLeft = offer.totalSize();
    m_sums.clear();
    m_state = Receiving;
    // A false return has already aborted the connection; onClosed then drops the reception.
    if (!openNextFile())
        return;
    Global::log(category, QStringLiteral("Начат прием сообщения %1 от '%2' (%3 байт) в %4")
                              .arg(offer.messageId, m_peerName)
                              .arg(m_bytesLeft)
                              .arg(m_dir));
    m_channel->setLinkState(m_peerKey, QStringLiteral("Прием"));
    m_connection->send(Station::Accept);
}

// Closes the current file and adds its MD5 in hex to m_sums, then creates the next one. Empty
// files are created and closed within the loop, so m_sums gets one sum per offered file. Sizes
// [10, 0, 5]: after 10 bytes, file 0 closes, file 1 is created and closed with the sum of nothing,
// and file 2 is opened for 5 bytes. Past the last file it returns true with no file open.
bool CStationSession::openNextFile()
{
    while (true) {
        if (m_file) {
            m_file->close();
            m_sums << QString::fromLatin1(m_hash->result().toHex());
            m_file.reset();
        }
        if (++m_fileIndex >= m_offer.files.size())
            return true;
        // message.info is written under another name: the interface reads a message in the
        // incomplete tree only once its message file is there, and it comes last.
        const Station::OfferedFile &offered = m_offer.files.at(m_fileIndex);
        const QString name = m_fileIndex == 0 ? QStringLiteral("message.info.part") : offered.name;
        // The incomplete tree is the operators': each file is made new, walked to from the
        // base without following a link, so a directory swapped for a link after the offer
        // was accepted leads the write nowhere else.
        m_filePath = QDir(m_dir).absoluteFilePath(name);
        m_file = std::make_unique<QFile>();
        m_hash = std::make_unique<QCryptographicHash>(QCryptographicHash::Md5);
        m_fileLeft = offered.size;
        const QString error = Global::openNewFile(m_filePath, false, m_file.get());
        if (!error.isEmpty()) {
            Global::log(category, QStringLiteral("Не удалось создать файл %1. %2").arg(m_filePath, error));
            m_connection->abort(QStringLiteral("ошибка записи"));
            return false;
        }
        if (m_fileLeft > 0)
            return true;
    }
}

void CStationSession::onData(const QByteArray &body)
{
    // An empty frame, or one larger than what is still owed, aborts.
    if (body.size() > m_bytesLeft || body.isEmpty())
        return m_connection->abort(QStringLiteral("данных больше, чем предложено"));
    int pos = 0;
    while (pos < body.size()) {
        // A frame may span a file boundary: with 3 bytes left in the current file and an 8-byte
        // frame, 3 bytes go there and the remaining 5 go to the next file.
        const int part = int(qMin<qint64>(m_fileLeft, body.size() - pos));
        const char *data = body.constData() + pos;
        m_hash->addData(data, part);
        if (m_file->write(data, part) != part) {
            Global::log(category, QStringLiteral("Не удалось записать файл %1. %2").arg(m_filePath, m_file->errorString()));
            return m_connection->abort(QStringLiteral("ошибка записи"));
        }
        pos += part;
        m_fileLeft -= part;
        m_bytesLeft -= part;
        if (m_fileLeft == 0 && !openNextFile())
            return;
    }
}

void CStationSession::onEnd(const QByteArray &body)
{
    Station::EndBody end;
    QString error = end.read(body);
    if (!error.isEmpty())
        return m_connection->abort(error);
    // All offered bytes must have arrived, and End must name the offered message.
    if (m_bytesLeft != 0 || end.messageId != m_offer.messageId)
        return m_connection->abort(QStringLiteral("сообщение передано не полностью"));
    // Closes a file still open so that its sum is in m_sums before the comparison.
    if (m_file)
        openNextFile();
    // The sums are compared as a list in offer order. On a mismatch the message is deleted and
    // refused, but the session returns to Ready for another offer.
    if (end.md5 != m_sums) {
        Global::log(category, QStringLiteral("Сообщение %1 от '%2' принято с искажениями и удалено").arg(m_offer.messageId, m_peerName));
        dropReception();
        m_state = Ready;
        return refuse(QStringLiteral("контрольные суммы не совпадают"), false);
    }
    Station::ResultBody result;
    error = m_channel->intake().completeReception(m_dir, m_offer, m_peerKey, &result);
    // The reservation is released only after completeReception has run, whatever its outcome.
    m_channel->intake().endReceiving(m_offer.messageId);
    if (!error.isEmpty()) {
        Global::log(category, QStringLiteral("Сообщение %1 от '%2' не принято: %3").arg(m_offer.messageId, m_peerName, error));
        Global::removeTree(m_dir);
        m_dir.clear();
        m_state = Ready;
        return refuse(error, false);
    }
    // Cleared so that dropReception does not remove what completeReception has moved into place.
    m_dir.clear();
    m_state = Ready;
    m_channel->setLinkState(m_peerKey, QStringLiteral("Подключен"));
    m_connection->send(Station::Result, result.write());
}

void CStationSession::onStatus(const QByteArray &body)
{
    Station::StatusBody status;
    const QString error = status.read(body);
    if (!error.isEmpty())
        return m_connection->abort(error);
    bool quiet = false;
    // quiet keeps a refusal of this peer out of the log when one was logged less than a minute
    // ago.
    const QString refused = m_channel->intake().statusFromPeer(status, m_peerKey, &quiet);
    if (!refused.isEmpty() && !quiet)
        Global::log(category, QStringLiteral("Статус сообщения %1 от '%2' не принят: %3").arg(status.messageId, m_peerName, refused));
    // A refused status is dropped too: sent again, it would be refused again.
    m_connection->send(Station::StatusAck, Station::AckBody{status.sequence}.write());
}

// After onClosed has run, the destructor's call finds the state Closed and m_dir empty, and does
// nothing more.
void CStationSession::dropReception()
{
    m_file.reset();
    if (m_state == Receiving || !m_dir.isEmpty()) {
        m_channel->intake().endReceiving(m_offer.messageId);
        if (!m_dir.isEmpty())
            Global::removeTree(m_dir);
        m_dir.clear();
    }
}
