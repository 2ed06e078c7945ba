// Sets up the brokers of the AMQP channel: the stations on a site's broker, the channel's
// settings of one installation, and the federation that joins the sites' brokers.
// Usage: nirta-brokersetup --help, and docs/broker-setup.md.
#include "daemons/tools/brokersetupcommands.h"
#include "daemons/tools/brokersetupoptions.h"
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
    QCoreApplication::setApplicationName(QStringLiteral("nirta-brokersetup"));
    const QStringList args = app.arguments().mid(1);
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        print(stdout, CBrokerSetupOptions::usage());
        return 0;
    }
    CBrokerSetupOptions options;
    QString error = CBrokerSetupOptions::parse(args, &options);
    if (!error.isEmpty()) {
        print(stderr, error + QLatin1Char('\n') + CBrokerSetupOptions::usage());
        return 2;
    }
    QStringList done;
    switch (options.command) {
    case CBrokerSetupOptions::Stations:
        error = BrokerSetup::setupStations(options, &done);
        break;
    case CBrokerSetupOptions::Station:
        error = BrokerSetup::writeStation(options, &done);
        break;
    case CBrokerSetupOptions::Federation:
        error = BrokerSetup::setupFederation(options, &done);
        break;
    }
    for (const QString &line : qAsConst(done))
        print(stdout, line);
    if (!error.isEmpty()) {
        print(stderr, error);
        return 1;
    }
    return 0;
}
