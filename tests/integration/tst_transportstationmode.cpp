// A scenario that asks for a station anyway: its events still run, but what only the
// scenario mode does stays out of it. No abonent is declared in reach by a poll: the
// station learns who answers from the stations themselves.
#include "abonents/cabonentsmodel.h"
#include "abonents/cabonentsstates.h"
#include "core/global.h"
#include "ipc/ctransportipc.h"
#include "tests/integration/daemonprocess.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

class TestTransportStationMode : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void scenarioPollIsNotUsed();

private:
    TestInstallation m_inst;
    std::unique_ptr<DaemonProcess> m_transport;
    std::unique_ptr<CTransportIpc> m_link;
    QStringList m_queried;
    QStringList m_answered;
};

void TestTransportStationMode::initTestCase()
{
    QVERIFY(m_inst.isValid());
    m_inst.writeFreePorts();
    m_inst.useInProcess();
    QCoreApplication::setApplicationName(QStringLiteral("tst_transportstationmode"));

    // Пост-2 is in the book, and no station answers for it.
    CAbonentsModel abonents;
    abonents.setOwnAbonentName(QStringLiteral("Пост-1"));
    QVERIFY(abonents.addAbonent(QStringLiteral("Пост-2"), DirectConnection, QString(), {}, QStringLiteral("IP")).isValid());
    QCOMPARE(abonents.saveAbonents(), QString());

    // The marker event runs once the first handshake's work is done: a poll would have
    // reported before it.
    const QJsonObject marker{{QStringLiteral("after"), 0},
                             {QStringLiteral("type"), QStringLiteral("abonentLastQuery")},
                             {QStringLiteral("name"), QStringLiteral("Маяк")}};
    const QJsonObject scenario{{QStringLiteral("stations"), true},
                               {QStringLiteral("pollAbonents"), 1000},
                               {QStringLiteral("events"), QJsonArray{marker}}};
    const QStringList args = DaemonProcess::scenarioArgs(m_inst, scenario);
    QVERIFY(!args.isEmpty());
    m_transport = std::make_unique<DaemonProcess>(m_inst, QStringLiteral("nirta-transportd"), args);
    QVERIFY(m_transport->start());

    m_link = std::make_unique<CTransportIpc>();
    connect(m_link.get(), &CTransportIpc::abonentLastQueryChanged, this,
            [this](const QString &name, const QDateTime &) { m_queried << name; });
    connect(m_link.get(), &CTransportIpc::abonentLastAnswerChanged, this,
            [this](const QString &name, const QDateTime &) { m_answered << name; });
    QSignalSpy connected(m_link.get(), &CTransportIpc::connected);
    m_link->start();
    QVERIFY(connected.wait(10000));
}

void TestTransportStationMode::cleanupTestCase()
{
    if (m_link)
        m_link->stop();
    m_link.reset();
    if (m_transport)
        QVERIFY(m_transport->terminate());
}

void TestTransportStationMode::scenarioPollIsNotUsed()
{
    QTRY_VERIFY_WITH_TIMEOUT(m_queried.contains(QStringLiteral("Маяк")), 10000);
    QVERIFY2(!m_answered.contains(QStringLiteral("пост2")), qPrintable(m_answered.join(QStringLiteral(", "))));
    CAbonentsStates states;
    QCOMPARE(states.loadData(), QString());
    QVERIFY(!states.record(QStringLiteral("пост2")).lastAnswer.isValid());
}

QTEST_GUILESS_MAIN(TestTransportStationMode)
#include "tst_transportstationmode.moc"
