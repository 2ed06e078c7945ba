// The station's identity on the IP channel. Creates the key and the self-signed certificate
// of the installation it is run from (settings/station.key and settings/station.crt) when
// they are missing, and prints the certificate's fingerprint: the text the operator of
// another station enters in the IP channel settings of this station's abonent.
// Usage:
//   nirta-stationid
//       prints the fingerprint (one line, pairs of hex digits joined by colons); tells on
//       stderr when the key and the certificate were just created
#include "core/global.h"
#include "daemons/transport/stationidentity.h"
#include "formats/ipchannelsettings.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <cstdio>

namespace {

void print(FILE *stream, const QString &text)
{
    std::fprintf(stream, "%s\n", text.toUtf8().constData());
}

} // namespace

int main(int argc, char *argv[])
{
    Platform::restrictFileCreationMask();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("nirta-stationid"));
    if (app.arguments().size() > 1) {
        print(stderr, QStringLiteral("Использование: nirta-stationid"));
        return 2;
    }
    bool created = false;
    QSslKey key;
    QSslCertificate certificate;
    const QString error = StationIdentity::ensureAndLoad(&key, &certificate, &created);
    if (!error.isEmpty()) {
        print(stderr, error);
        return 1;
    }
    if (created)
        print(stderr, QStringLiteral("Созданы ключ %1 и сертификат %2 станции")
                          .arg(Global::stationKeyFile(), Global::stationCertificateFile()));
    print(stdout, IpChannelSettings::fingerprintText(StationIdentity::fingerprint(certificate)));
    return 0;
}
