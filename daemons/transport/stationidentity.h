#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

// The station's own identity on the IP channel: a private key and a self-signed certificate
// in the installation's settings directory. Stations trust no authority: each operator
// enters the other station's certificate fingerprint in its address book, and the TLS
// handshake proves the peer holds the matching key.
//
// The key file is readable by its owner only (the account the transport runs as); the
// certificate also by the installation's group (the group of the settings directory), so
// that the interface can show its fingerprint. Both are written and read without following
// a symbolic link: the settings directory may be writable by operators.
namespace StationIdentity {

// Creates the key and the certificate when either is missing (a new pair: one without the
// other is of no use). *created tells whether it did. An error text on failure.
QString ensure(bool *created = nullptr);
// Reads both and checks that they belong together.
QString load(QSslKey *key, QSslCertificate *certificate);
// ensure, then load: what the transport and the identity tool both do first.
QString ensureAndLoad(QSslKey *key, QSslCertificate *certificate, bool *created = nullptr);
// The SHA-256 fingerprint of a certificate, the bytes the address book keeps.
QByteArray fingerprint(const QSslCertificate &certificate);

} // namespace StationIdentity
