/*
 * Holds a scenario for the transport daemon, read from a JSON file. load parses the file, fills a
 * separate TransportScenario through readFields and its two helpers, and assigns it over this
 * object only when every field passes. A refused file therefore leaves the previous scenario in
 * place. defaultChannels supplies a fixed list of two channels for use when no other is given.
 */
#include "daemons/transport/transportscenario.h"

#include "core/global.h"
#include "core/log.h"
#include "messages/cmessagestatusmodel.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The scenario's lines keep the daemon's name in the log.
const QString category = QStringLiteral("CTransportDaemon");

} // namespace

QJsonArray TransportScenario::defaultChannels()
{
    return QJsonArray{
        QJsonObject{{QStringLiteral("id"), 1},
                    {QStringLiteral("name"), QStringLiteral("IP")},
                    {QStringLiteral("status"), QStringLiteral("Работает")},
                    {QStringLiteral("entries"), QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("127.0.0.1")},
                                                                       {QStringLiteral("status"), QStringLiteral("Подключен")},
                                                                       {QStringLiteral("tx"), 0},
                                                                       {QStringLiteral("rx"), 0}}}}},
        QJsonObject{{QStringLiteral("id"), 2},
                    {QStringLiteral("name"), QStringLiteral("COM1")},
                    {QStringLiteral("status"), QStringLiteral("Нет устройства")},
                    {QStringLiteral("entries"), QJsonArray()}}};
}

QString TransportScenario::load(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("Не удалось открыть сценарий %1. %2").arg(path, f.errorString());
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &error);
    // Both a syntax error and a top-level value that is not an object are refused.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return QStringLiteral("Сценарий %1 не разобран: %2").arg(path, error.errorString());
    // Fields are read into a separate object, and this one is replaced only after they all pass.
    TransportScenario read;
    const QString fieldError = read.readFields(doc.object());
    if (!fieldError.isEmpty())
        return QStringLiteral("Сценарий %1: %2").arg(path, fieldError);
    *this = read;
    Global::log(category, QStringLiteral("Загружен сценарий %1: %2 событий").arg(path).arg(events.size()));
    return QString();
}

QString TransportScenario::readFields(const QJsonObject &o)
{
    // A missing "events" gives an empty array, and a missing "stations" gives false; "channels"
    // replaces the current list only when the key is present.
    loaded = true;
    events = o.value(QStringLiteral("events")).toArray();
    stations = o.value(QStringLiteral("stations")).toBool();
    if (o.contains(QStringLiteral("channels")))
        channels = o.value(QStringLiteral("channels")).toArray();
    QString error;
    // The acknowledgeOutput check runs first, and unreachable is read only if it passed, so only
    // the first error is reported.
    if (o.contains(QStringLiteral("acknowledgeOutput")))
        error = readAcknowledge(o.value(QStringLiteral("acknowledgeOutput")), &acknowledge);
    if (error.isEmpty() && o.contains(QStringLiteral("unreachable")))
        error = readUnreachable(o.value(QStringLiteral("unreachable")), &unreachable);
    if (!error.isEmpty())
        return error;
    if (o.contains(QStringLiteral("pollAbonents"))) {
        // The value must be 0 or from 1000 to 3600000 ms, that is, one second to one hour. A
        // non-number or a fraction such as 1500.5 turns into -1 through toInt(-1) and is refused.
        pollMs = o.value(QStringLiteral("pollAbonents")).toInt(-1);
        if (pollMs != 0 && (pollMs < 1000 || pollMs > 3600000))
            return QStringLiteral("pollAbonents должен быть 0 или от 1000 до 3600000");
    }
    return QString();
}

QString TransportScenario::readAcknowledge(const QJsonValue &value, Acknowledge *acknowledge)
{
    if (!value.isObject())
        return QStringLiteral("acknowledgeOutput должен быть объектом");
    const QJsonObject o = value.toObject();
    Acknowledge a;
    // The mere presence of the object turns acknowledgement on; a field that is absent keeps
    // Acknowledge's default value.
    a.enabled = true;
    // A value of the wrong kind or out of range is refused rather than guessed at: a test
    // that mistypes a field should fail at once, not wait for reports that never come.
    const auto intField = [&o](const char *name, int min, int max, int *target) {
        const QJsonValue v = o.value(QLatin1String(name));
        if (v.isUndefined())
            return true;
        // Comparing the double with its int value refuses a fraction and any number beyond int:
        // 2.5 and 3e9 both give 0 from toInt, which differs from the double.
        if (!v.isDouble() || v.toDouble() != double(v.toInt()) || v.toInt() < min || v.toInt() > max)
            return false;
        *target = v.toInt();
        return true;
    };
    if (!intField("progressSteps", 0, 100, &a.progressSteps))
        return QStringLiteral("progressSteps должен быть целым от 0 до 100");
    if (!intField("stepMs", 0, 600000, &a.stepMs))
        return QStringLiteral("stepMs должен быть целым от 0 до 600000");
    // Accepted statuses run from CMessageStatusModel::Created to DeadlineExceeded inclusive.
    if (!intField("status", CMessageStatusModel::Created, CMessageStatusModel::DeadlineExceeded, &a.status))
        return QStringLiteral("status должен быть целым от 1 до 11");
    if (o.contains(QStringLiteral("comment")) && !o.value(QStringLiteral("comment")).isString())
        return QStringLiteral("comment должен быть строкой");
    // A missing comment gives an empty string.
    a.comment = o.value(QStringLiteral("comment")).toString();
    *acknowledge = a;
    return QString();
}

QString TransportScenario::readUnreachable(const QJsonValue &value, QSet<QString> *keys)
{
    const QString error = QStringLiteral("unreachable должен быть списком имен абонентов");
    if (!value.isArray())
        return error;
    QSet<QString> read;
    for (const QJsonValue &name : value.toArray()) {
        // Each entry must be a string whose nameKey is not empty. The key, not the name, is
        // stored, so two names with the same key count once, and *keys is replaced only when every
        // entry passes.
        if (!name.isString() || Global::nameKey(name.toString()).isEmpty())
            return error;
        read.insert(Global::nameKey(name.toString()));
    }
    *keys = read;
    return QString();
}
