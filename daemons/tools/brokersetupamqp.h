#pragma once

#include "formats/amqpchannelsettings.h"

#include <QString>

struct amqp_connection_state_t_;
struct amqp_rpc_reply_t_;

// The administrator's AMQP connection to a broker, through which the stations' exchange
// and queues are declared. Declaring what is already there as it is changes nothing, so
// running the setup again is harmless; a queue or exchange that exists with other
// properties is refused by the broker, and the error says so.
class CBrokerAdminConnection
{
public:
    CBrokerAdminConnection();
    ~CBrokerAdminConnection();
    CBrokerAdminConnection(const CBrokerAdminConnection &) = delete;
    CBrokerAdminConnection &operator=(const CBrokerAdminConnection &) = delete;

    // An error text, empty on success.
    QString open(const AmqpBrokerUrl &url, const QString &vhost, const QString &user, const QString &password);
    QString declareStationsExchange();
    // The station's durable quorum queue, bound to the stations' exchange by the id.
    QString declareStationQueue(const QString &stationId);

private:
    QString lastError(const QString &what);
    QString describe(const amqp_rpc_reply_t_ &reply, const QString &what);

    amqp_connection_state_t_ *m_conn;
    bool m_open = false;
};
