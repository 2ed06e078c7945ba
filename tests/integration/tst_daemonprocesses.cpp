#include "tests/integration/daemonprocess.h"

#include <QLocalSocket>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// What an ordinary user's programs get done through the security daemon: the daemon runs
// as root, the client and the interface as the unprivileged test user.
class TestDaemonProcesses : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void protectedWriteForUnprivilegedClient();
    void interfaceWritesSettingsThroughDaemon();
    void refusedFatalWriteEnds255();
    void transportStartedAndStoppedThroughDaemon();

private:
    // An installation the test user can read but, apart from data/1 and its TMPDIR, not write.
    void prepare(TestInstallation &inst);
    QProcess *startAsTestUser(const TestInstallation &inst, const QString &program, const QStringList &args);
    static QString interfaceLog(const TestInstallation &inst);
};

void TestDaemonProcesses::initTestCase()
{
    if (geteuid() != 0)
        QSKIP("needs root to run programs as the unprivileged test user");
    if (QProcess::execute(QStringLiteral("id"), {QStringLiteral("nirtatest")}) != 0)
        QSKIP("the unprivileged user nirtatest does not exist (scripts/install-deps creates it)");
}

void TestDaemonProcesses::prepare(TestInstallation &inst)
{
    QVERIFY(inst.isValid());
    inst.writeFreePorts();
    for (int level = 0; level < 4; ++level)
        QVERIFY(QDir(inst.root()).mkpath(QStringLiteral("data/%1/log").arg(level)));
    inst.installExecutable(QStringLiteral("nirta"));
    inst.installExecutable(QStringLiteral("nirta-securityd"));
    inst.installExecutable(QStringLiteral("nirta-transportd"));
    QVERIFY(QFile::copy(QStringLiteral(SECURITYCLIENT_PATH), inst.path(QStringLiteral("bin/securityclient"))));
    QVERIFY(QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a+rX,go-w"), inst.root()}) == 0);
    QVERIFY(QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("1777"), inst.tmpDir()}) == 0);
    QVERIFY(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("nirtatest"), inst.path(QStringLiteral("data/1"))}) == 0);
}

QProcess *TestDaemonProcesses::startAsTestUser(const TestInstallation &inst, const QString &program, const QStringList &args)
{
    auto *process = new QProcess(this);
    QProcessEnvironment env = inst.environment();
    env.insert(QStringLiteral("NIRTA_MESSAGEBOX_ANSWER"), QStringLiteral("ok"));
    env.insert(QStringLiteral("HOME"), inst.tmpDir());
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    process->setProcessEnvironment(env);
    process->start(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), QStringLiteral("nirtatest"), QStringLiteral("--"),
                                                          inst.path(QStringLiteral("bin/") + program)} + args);
    return process;
}

QString TestDaemonProcesses::interfaceLog(const TestInstallation &inst)
{
    QString text;
    const QDir dir(inst.path(QStringLiteral("data/1/log")));
    for (const QString &name : dir.entryList({QStringLiteral("nirta_*.log")}, QDir::Files)) {
        QFile f(dir.absoluteFilePath(name));
        if (f.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(f.readAll());
    }
    return text;
}

void TestDaemonProcesses::protectedWriteForUnprivilegedClient()
{
    TestInstallation inst;
    prepare(inst);
    DaemonProcess security(inst, QStringLiteral("nirta-securityd"));
    QVERIFY(security.start());
    const QString target = inst.path(QStringLiteral("settings/abonents.conf"));

    QProcess *client = startAsTestUser(inst, QStringLiteral("securityclient"),
                                       {QStringLiteral("writeFile"), target, QStringLiteral("адресная книга")});
    QVERIFY(client->waitForFinished(20000));
    QCOMPARE(QString::fromUtf8(client->readAllStandardOutput()), QString());
    QCOMPARE(client->exitCode(), 0);
    QFile f(target);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(f.readAll()), QStringLiteral("адресная книга"));
    struct stat st{};
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &st), 0);
    QCOMPARE(st.st_uid, uid_t(0)); // written by the daemon, not by the client
    QVERIFY(security.log().contains(QStringLiteral("Подключился клиент: пользователь nirtatest")));

    // Outside the installation the daemon refuses, and the client hears it as fatal.
    client = startAsTestUser(inst, QStringLiteral("securityclient"),
                             {QStringLiteral("writeFile"), QStringLiteral("/etc/nirta-test-escape"), QStringLiteral("x")});
    QVERIFY(client->waitForFinished(20000));
    QCOMPARE(client->exitCode(), 1);
    QVERIFY(QString::fromUtf8(client->readAllStandardOutput())
                .startsWith(QStringLiteral("FATAL: Сервис безопасности сообщает об ошибке записи файла /etc/nirta-test-escape")));
    QVERIFY(!QFile::exists(QStringLiteral("/etc/nirta-test-escape")));
}

void TestDaemonProcesses::interfaceWritesSettingsThroughDaemon()
{
    TestInstallation inst;
    prepare(inst);
    DaemonProcess security(inst, QStringLiteral("nirta-securityd"));
    QVERIFY(security.start());
    DaemonProcess transport(inst, QStringLiteral("nirta-transportd"));
    QVERIFY(transport.start());

    QProcess *ui = startAsTestUser(inst, QStringLiteral("nirta"), {});
    QVERIFY(ui->waitForStarted());
    // The user writes level 1 only: the interface runs without full access and hands the
    // defaults of ui.ini to the daemon.
    QVERIFY2(DaemonProcess::waitFor([&] { return interfaceLog(inst).contains(QStringLiteral("Запуск приложения. Уровень секретности 1.")); }, 20000),
             qPrintable(QString::fromUtf8(ui->readAllStandardError())));
    QVERIFY(DaemonProcess::waitFor([&] { return inst.readIni(QStringLiteral("ui.ini"), QStringLiteral("MainWindow/tab")).isValid(); }, 20000));
    QCOMPARE(inst.readIni(QStringLiteral("ui.ini"), QStringLiteral("MainWindow/tab")).toInt(), 0);
    struct stat st{};
    QCOMPARE(::stat(QFile::encodeName(inst.path(QStringLiteral("settings/ui.ini"))).constData(), &st), 0);
    QCOMPARE(st.st_uid, uid_t(0));
    // Both links and the relay come up.
    QVERIFY(DaemonProcess::waitFor([&] { return interfaceLog(inst).contains(QStringLiteral("Установлено соединение с транспортом")); }, 20000));
    QVERIFY(interfaceLog(inst).contains(QStringLiteral("Отправка hello пакета. Пользователь nirtatest")));
    QVERIFY(DaemonProcess::waitFor([&] { return interfaceLog(inst).contains(QStringLiteral("Успешное подключение к серверу защиты от повторного запуска")); }, 20000));
    QVERIFY2(transport.waitForLog(QStringLiteral("Подключился интерфейс: пользователь nirtatest")), qPrintable(transport.log().right(1500)));
    ui->terminate();
    QVERIFY(ui->waitForFinished(10000));
}

void TestDaemonProcesses::refusedFatalWriteEnds255()
{
    TestInstallation inst;
    prepare(inst);
    // A directory where the general settings file should be: the daemon cannot write it.
    QVERIFY(QDir().mkpath(inst.path(QStringLiteral("settings/generalSettings.ini"))));
    DaemonProcess security(inst, QStringLiteral("nirta-securityd"));
    QVERIFY(security.start());

    QProcess *ui = startAsTestUser(inst, QStringLiteral("nirta"), {});
    QVERIFY(ui->waitForFinished(30000));
    const QString err = QString::fromUtf8(ui->readAllStandardError());
    QCOMPARE(ui->exitCode(), 255);
    QVERIFY2(err.contains(QStringLiteral("[Критическая ошибка] Сервис безопасности сообщает об ошибке изменения настроек")),
             qPrintable(err.right(3000)));
}

void TestDaemonProcesses::transportStartedAndStoppedThroughDaemon()
{
    TestInstallation inst;
    prepare(inst);
    DaemonProcess security(inst, QStringLiteral("nirta-securityd"));
    QVERIFY(security.start());
    DaemonProcess transportLog(inst, QStringLiteral("nirta-transportd")); // only to read its log

    QProcess *client = startAsTestUser(inst, QStringLiteral("securityclient"),
                                       {QStringLiteral("daemonControl"), QStringLiteral("nirtaTransport"), QStringLiteral("start")});
    QVERIFY(client->waitForFinished(20000));
    QCOMPARE(QString::fromUtf8(client->readAllStandardOutput()).trimmed(), QStringLiteral("RESULT:"));
    QVERIFY(transportLog.waitForLog(QStringLiteral("слушает порт")));
    QVERIFY(QFile::exists(inst.path(QStringLiteral("data/nirtaTransport.pid"))));

    client = startAsTestUser(inst, QStringLiteral("securityclient"),
                             {QStringLiteral("daemonControl"), QStringLiteral("nirtaTransport"), QStringLiteral("stop")});
    QVERIFY(client->waitForFinished(20000));
    QCOMPARE(QString::fromUtf8(client->readAllStandardOutput()).trimmed(), QStringLiteral("RESULT:"));
    QVERIFY(transportLog.waitForLog(QStringLiteral("Плановое завершение транспорта")));
    QVERIFY(!QFile::exists(inst.path(QStringLiteral("data/nirtaTransport.pid"))));
}

QTEST_GUILESS_MAIN(TestDaemonProcesses)
#include "tst_daemonprocesses.moc"
