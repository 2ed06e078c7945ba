/*
 * Runs the interface executable as a process between the security and transport daemons, and
 * checks one new-message flow end to end. The transport gets a scenario with one inputMessage
 * event, then the test checks the message directory the transport wrote. It waits until the
 * interface's task directory holds no *.task file, taking that as the task handled and deleted.
 * Last it checks the interface is still running and terminates it.
 */
#include "messages/cmessage.h"
#include "tests/integration/daemonprocess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// The interface as a real process between the two stand-in daemons.
class TestInterfaceFlows : public QObject
{
    Q_OBJECT

private slots:
    void newInputMessageTaskIsHandledAndDeleted();
};

void TestInterfaceFlows::newInputMessageTaskIsHandledAndDeleted()
{
    TestInstallation inst;
    QVERIFY(inst.isValid());
    inst.writeFreePorts();
    // The sender, receiver and title here are what the later checks compare against. Its level 1
    // is why the message is looked for under data/1.
    const QJsonObject event{{QStringLiteral("after"), 1500},
                            {QStringLiteral("type"), QStringLiteral("inputMessage")},
                            {QStringLiteral("level"), 1},
                            {QStringLiteral("sender"), QStringLiteral("Узел Север")},
                            {QStringLiteral("receivers"), QJsonArray{QStringLiteral("Центр")}},
                            {QStringLiteral("title"), QStringLiteral("Сводка")},
                            {QStringLiteral("text"), QStringLiteral("Текст сводки")}};
    QFile scenario(inst.path(QStringLiteral("scenario.json")));
    QVERIFY(scenario.open(QIODevice::WriteOnly));
    scenario.write(QJsonDocument(QJsonObject{{QStringLiteral("events"), QJsonArray{event}}}).toJson());
    scenario.close();

    DaemonProcess security(inst, QStringLiteral("nirta-securityd"));
    QVERIFY(security.start());
    DaemonProcess transport(inst, QStringLiteral("nirta-transportd"), {QStringLiteral("--scenario"), scenario.fileName()});
    QVERIFY(transport.start());

    QProcess ui;
    QProcessEnvironment env = inst.environment();
    // The interface process gets the installation's environment plus this one variable set to
    // "default".
    env.insert(QStringLiteral("NIRTA_MESSAGEBOX_ANSWER"), QStringLiteral("default"));
    ui.setProcessEnvironment(env);
    ui.start(inst.installExecutable(QStringLiteral("nirta")), QStringList());
    QVERIFY(ui.waitForStarted());

    // The transport writes the message and its task, and announces both.
    QVERIFY(transport.waitForLog(QStringLiteral("Принято сообщение 'Сводка'"), 20000));
    // The directory name 00000001 holds only if this is the first input message of level 1 in the
    // fresh installation made above.
    const QString dir = inst.path(QStringLiteral("data/1/messages/input/00000001"));
    CNirtaMessage message;
    // load returns an empty string on success, so any error text fails the comparison and is
    // shown.
    QCOMPARE(message.load(QDir(dir)), QString());
    QCOMPARE(message.sender.name, QStringLiteral("Узел Север"));
    QVERIFY(QFile::exists(dir + QStringLiteral("/transmit.info")));
    QVERIFY(QFile::exists(dir + QStringLiteral("/message.states")));

    // The interface handles the task and deletes its file.
    QVERIFY(transport.waitForLog(QStringLiteral("Записана задача о новом сообщении"), 10000));
    const QDir tasks(inst.path(QStringLiteral("data/1/tasks/toInterface")));
    // Requiring the directory to exist keeps a never-created directory from passing as "emptied".
    // On timeout the current listing is printed.
    QVERIFY2(DaemonProcess::waitFor([&] { return tasks.exists() && tasks.entryList({QStringLiteral("*.task")}, QDir::Files).isEmpty(); }, 15000),
             qPrintable(tasks.entryList().join(QLatin1Char(' '))));
    // Checked before terminating, so a crash of the interface while it handled the task fails the
    // test.
    QCOMPARE(ui.state(), QProcess::Running);
    ui.terminate();
    QVERIFY(ui.waitForFinished(10000));
}

QTEST_GUILESS_MAIN(TestInterfaceFlows)
#include "tst_interfaceflows.moc"
