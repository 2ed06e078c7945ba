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

} // namespace BrokerStations
