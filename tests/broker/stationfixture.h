#pragma once

#include <QMultiHash>
#include <QPair>
#include <QString>
#include <QStringList>

class CNirtaMessage;
class TestInstallation;

// Stations of the broker channel for the tests: an installation whose correspondents are
// reached only through brokers, and the messages its interface would write.
namespace StationFixture {

// The book (own abonent, and each peer "Name" reached by its station id over the AMQP
// channel), the channel's settings (brokers in the order given, own station id) and the
// password file, as the broker setup and the operator leave them. The error, empty on success.
QString setUp(const TestInstallation &inst, const QString &own, const QString &ownId,
              const QList<QPair<QString, QString>> &peers, const QStringList &brokerUrls);

// An output message in an installation's level 0 output tree (its transport finds it when
// it looks through its trees), with one attachment of random bytes of the seed. The message
// directory, empty on failure.
QString writeMessage(const TestInstallation &inst, int number, qint64 attachSize, const QString &from, const QString &to,
                     CNirtaMessage *message, const QString &title = QString(), int priority = 1);

// An output message in the in-process installation's level 0, from one station to another,
// with one attachment of random bytes; announced to the transport through the interface's
// link. The message directory, empty on failure.
QString sendMessage(const TestInstallation &inst, int number, qint64 attachSize, const QString &from, const QString &to,
                    CNirtaMessage *message, const QString &title = QString(), int priority = 1);

// The messages of a station's input tree of level 0, by id.
QMultiHash<QString, QString> inputOf(const TestInstallation &inst);
// Whether the sender's records say the message reached every receiver.
bool delivered(const QString &path);
// Whether the received message and its attachment are those sent, byte for byte.
bool sameMessage(const QString &sentPath, const QString &receivedPath, const CNirtaMessage &message);

} // namespace StationFixture
