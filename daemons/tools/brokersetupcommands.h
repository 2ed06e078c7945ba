#pragma once

#include "daemons/tools/brokersetupoptions.h"

#include <QString>
#include <QStringList>

// The three commands of nirta-brokersetup. Each brings things to the state its options
// describe, whatever was there before, so that running it again changes nothing; each
// returns an error text (empty on success) and appends what it did to *done. No password
// ever goes into the texts.
namespace BrokerSetup {

QString setupStations(const CBrokerSetupOptions &options, QStringList *done);
QString writeStation(const CBrokerSetupOptions &options, QStringList *done);
QString setupFederation(const CBrokerSetupOptions &options, QStringList *done);

// A name as it stands in a broker's pattern: ids and our names hold no other character
// that means something there than dots.
QString literal(const QString &name);

// The password of a secret file: its first line.
QString readPassword(const QString &path, QString *password);
// The ids of the stations of options: those given, and those of the installation's
// address book (each abonent's enabled AMQP channel) with its own id.
QString stationIds(const CBrokerSetupOptions &options, QStringList *ids);

} // namespace BrokerSetup
