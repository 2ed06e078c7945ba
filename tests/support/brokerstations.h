#pragma once

#include <QString>
#include <QStringList>

class RabbitMqNode;

// The stations' topology on a private node in one step, as the broker setup lays it out:
// the stations' exchange, a quorum queue per station bound by its id, and a broker user per
// station (password "secret-<id>") that may only publish to the exchange and read its own
// queue. Imported as definitions, which takes one tool call however many stations there are.
namespace BrokerStations {

QString passwordOf(const QString &stationId);
// The error, empty on success.
QString setUp(const RabbitMqNode &node, const QStringList &stationIds);

// Joins two sites with the broker setup tool (of the build) as a site's administrator would:
// downstream gets an upstream of that name whose link logs in at upstream as the link user
// "nirta-link", made at downstream too. The error, empty on success.
QString federate(const RabbitMqNode &downstream, const RabbitMqNode &upstream, const QString &upstreamName);
// Whether the link of another site has bound the stations' exchange at node by the key of a
// station homed at that site: from then on what is published here for it goes there.
bool linkBound(const RabbitMqNode &node, const QString &key);

} // namespace BrokerStations
