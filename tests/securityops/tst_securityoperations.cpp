#include "app/global.h"
#include "daemons/security/csecurityoperations.h"
#include "journals/journalstatements.h"
#include "tests/support/testinstallation.h"

#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

class TestSecurityOperations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void hostilePaths_data();
    void hostilePaths();
    void safeSavingSiblingsAreChecked();
    void writeAndRemoveFiles();
    void removeDirTree();
    void otherBaseDirectory();
    void protectedDirectories_data();
    void protectedDirectories();
    void settingsWriteAndSync();
    void settingsFileLinkedOutside();
    void daemonControlOfUnknownService();
    void journalInputAndOutputStatus();
    void journalOutputStatusPerReceiver();
    void journalRefusals();
    void journalCreatedWhenMissing();
    void exportInsideBase();
    void exportOutside_data();
    void exportOutside();

private:
    QString base() const { return QDir(m_inst.root()).absolutePath(); }
    QString out() const { return QDir(m_outside.path()).absolutePath(); }
    QString expand(QString path) const;
    static void writeFile(const QString &path, const QByteArray &content);
    static QByteArray readFile(const QString &path);
    QStringList outsideEntries() const;
    void createJournal(int level);
    QStringList rows(int level, const QString &sql);

    TestInstallation m_inst;
    QTemporaryDir m_outside;
    std::unique_ptr<CSecurityOperations> m_ops;
};

void TestSecurityOperations::initTestCase()
{
    QVERIFY(m_inst.isValid());
    QVERIFY(m_outside.isValid());
    m_inst.useInProcess();
    QDir().mkpath(m_inst.path(QStringLiteral("data/0/messages")));
    QDir().mkpath(m_inst.path(QStringLiteral("data/1")));
}

void TestSecurityOperations::init()
{
    m_ops.reset(new CSecurityOperations(QStringLiteral("tester")));
    writeFile(out() + QStringLiteral("/victim"), "untouched");
}

void TestSecurityOperations::cleanup()
{
    m_ops.reset();
    QDir(out()).removeRecursively();
    QDir().mkpath(out());
}

QString TestSecurityOperations::expand(QString path) const
{
    return path.replace(QStringLiteral("{base}"), base()).replace(QStringLiteral("{out}"), out());
}

void TestSecurityOperations::writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

QByteArray TestSecurityOperations::readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return f.readAll();
}

QStringList TestSecurityOperations::outsideEntries() const
{
    return QDir(out()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
}

void TestSecurityOperations::hostilePaths_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    const QString outside = QStringLiteral("Путь '%1' находится вне каталога установки");
    QTest::newRow("empty") << "" << "" << "Не указан путь";
    QTest::newRow("relative") << "" << "settings/x.ini" << "Относительный путь 'settings/x.ini' не принимается";
    QTest::newRow("dot relative") << "" << "./data/0/x" << "Относительный путь './data/0/x' не принимается";
    QTest::newRow("parent escape") << "" << "{base}/data/../../x"
                                   << "Путь '{base}/data/../../x' содержит переход в родительский каталог";
    QTest::newRow("parent inside") << "" << "{base}/data/0/../0/x"
                                   << "Путь '{base}/data/0/../0/x' содержит переход в родительский каталог";
    QTest::newRow("outside absolute") << "" << "{out}/victim" << outside;
    QTest::newRow("root") << "" << "/" << outside;
    QTest::newRow("name prefix of base") << "" << "{base}x/victim" << outside;
    QTest::newRow("linked directory") << "dirlink" << "{base}/data/0/link/victim" << outside;
    QTest::newRow("linked directory, new file") << "dirlink" << "{base}/data/0/link/new/file" << outside;
    QTest::newRow("linked file") << "filelink" << "{base}/data/0/link" << outside;
    QTest::newRow("dangling link") << "dangling" << "{base}/data/0/link" << outside;
    QTest::newRow("program directory") << "" << "{base}/bin/nirta-transportd"
                                       << "Изменение файлов каталога программы запрещено: '{base}/bin/nirta-transportd'";
    QTest::newRow("program directory by link") << "binlink" << "{base}/data/0/link/x"
                                               << "Изменение файлов каталога программы запрещено: '{base}/data/0/link/x'";
}

void TestSecurityOperations::hostilePaths()
{
    QFETCH(QString, setup);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    path = expand(path);
    expected = expand(expected);
    if (expected.contains(QLatin1String("%1")))
        expected = expected.arg(path);
    const QString link = m_inst.path(QStringLiteral("data/0/link"));
    QFile::remove(link);
    if (setup == QLatin1String("dirlink"))
        QVERIFY(QFile::link(out(), link));
    else if (setup == QLatin1String("filelink"))
        QVERIFY(QFile::link(out() + QStringLiteral("/victim"), link));
    else if (setup == QLatin1String("dangling"))
        QVERIFY(QFile::link(out() + QStringLiteral("/created"), link));
    else if (setup == QLatin1String("binlink"))
        QVERIFY(QFile::link(m_inst.binDir(), link));
    writeFile(m_inst.path(QStringLiteral("bin/x")), "program");
    writeFile(m_inst.path(QStringLiteral("bin/nirta-transportd")), "program");

    QCOMPARE(m_ops->writeFile(path, "attack"), expected);
    QCOMPARE(m_ops->removeFile(path), expected);
    QCOMPARE(m_ops->removeDir(path), expected);

    QCOMPARE(outsideEntries(), QStringList{QStringLiteral("victim")});
    QCOMPARE(readFile(out() + QStringLiteral("/victim")), QByteArray("untouched"));
    QCOMPARE(readFile(m_inst.path(QStringLiteral("bin/x"))), QByteArray("program"));
    QCOMPARE(readFile(m_inst.path(QStringLiteral("bin/nirta-transportd"))), QByteArray("program"));
    QFile::remove(link);
    QFile::remove(m_inst.path(QStringLiteral("bin/nirta-transportd")));
}

void TestSecurityOperations::safeSavingSiblingsAreChecked()
{
    // Safe saving opens path.new for writing: a link there would write outside.
    const QString target = m_inst.path(QStringLiteral("data/0/file"));
    QVERIFY(QFile::link(out() + QStringLiteral("/victim"), target + QStringLiteral(".new")));
    QCOMPARE(m_ops->writeFile(target, "attack"),
             QStringLiteral("Путь '%1.new' находится вне каталога установки").arg(target));
    QCOMPARE(readFile(out() + QStringLiteral("/victim")), QByteArray("untouched"));
    QVERIFY(!QFileInfo::exists(target));
    QFile::remove(target + QStringLiteral(".new"));
}

void TestSecurityOperations::writeAndRemoveFiles()
{
    const QString file = m_inst.path(QStringLiteral("data/1/messages/output/00000001/message.states"));
    QCOMPARE(m_ops->writeFile(file, "first"), QString());
    QCOMPARE(readFile(file), QByteArray("first"));
    QCOMPARE(m_ops->writeFile(file, "second"), QString());
    QCOMPARE(readFile(file), QByteArray("second"));
    QCOMPARE(QDir(QFileInfo(file).absolutePath()).entryList(QDir::Files), QStringList{QStringLiteral("message.states")});

    const QString dir = QFileInfo(file).absolutePath();
    QCOMPARE(m_ops->writeFile(dir, "x"), QStringLiteral("'%1' является каталогом").arg(dir));
    QCOMPARE(m_ops->removeFile(dir), QStringLiteral("'%1' является каталогом").arg(dir));

    QCOMPARE(m_ops->removeFile(file), QString());
    QVERIFY(!QFileInfo::exists(file));
    // Already gone is what the client wanted.
    QCOMPARE(m_ops->removeFile(file), QString());

    // A link inside the base is removed itself, never its target.
    const QString link = m_inst.path(QStringLiteral("data/1/link"));
    writeFile(m_inst.path(QStringLiteral("data/1/target")), "kept");
    QVERIFY(QFile::link(m_inst.path(QStringLiteral("data/1/target")), link));
    QCOMPARE(m_ops->removeFile(link), QString());
    QVERIFY(!QFileInfo(link).isSymLink());
    QCOMPARE(readFile(m_inst.path(QStringLiteral("data/1/target"))), QByteArray("kept"));
}

void TestSecurityOperations::removeDirTree()
{
    const QString dir = m_inst.path(QStringLiteral("data/0/messages/draft/00000007"));
    writeFile(dir + QStringLiteral("/message.info"), "info");
    writeFile(dir + QStringLiteral("/attaches/a.bin"), "a");
    // A link inside the tree goes with the tree; what it points to stays.
    QVERIFY(QFile::link(out(), dir + QStringLiteral("/outside")));
    QCOMPARE(m_ops->removeDir(dir), QString());
    QVERIFY(!QFileInfo::exists(dir));
    QCOMPARE(readFile(out() + QStringLiteral("/victim")), QByteArray("untouched"));
    QCOMPARE(m_ops->removeDir(dir), QString());

    writeFile(m_inst.path(QStringLiteral("data/0/plain")), "x");
    QCOMPARE(m_ops->removeDir(m_inst.path(QStringLiteral("data/0/plain"))),
             QStringLiteral("'%1' не является каталогом").arg(m_inst.path(QStringLiteral("data/0/plain"))));

    // A link to a directory of the base is not followed into that directory.
    writeFile(m_inst.path(QStringLiteral("data/0/messages/input/00000001/message.info")), "info");
    const QString link = m_inst.path(QStringLiteral("data/0/inputLink"));
    QVERIFY(QFile::link(m_inst.path(QStringLiteral("data/0/messages/input")), link));
    QCOMPARE(m_ops->removeDir(link), QStringLiteral("'%1' не является каталогом").arg(link));
    QVERIFY(QFileInfo::exists(m_inst.path(QStringLiteral("data/0/messages/input/00000001/message.info"))));
    QFile::remove(link);
}

void TestSecurityOperations::otherBaseDirectory()
{
    CSecurityOperations ops(QDir(out()), QStringLiteral("tester"));
    QCOMPARE(ops.baseDir(), out());
    QCOMPARE(ops.writeFile(out() + QStringLiteral("/data/0/file"), "x"), QString());
    QCOMPARE(readFile(out() + QStringLiteral("/data/0/file")), QByteArray("x"));
    const QString ours = m_inst.path(QStringLiteral("data/0/file"));
    QCOMPARE(ops.writeFile(ours, "x"), QStringLiteral("Путь '%1' находится вне каталога установки").arg(ours));
    QCOMPARE(ops.removeDir(out()), QStringLiteral("Удаление каталога '%1' запрещено").arg(out()));
}

void TestSecurityOperations::protectedDirectories_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    const QString refused = QStringLiteral("Удаление каталога '%1' запрещено");
    QTest::newRow("base") << "{base}" << refused;
    QTest::newRow("base with slash") << "{base}/" << refused;
    QTest::newRow("settings") << "{base}/settings" << refused;
    QTest::newRow("settings with slash") << "{base}/settings/" << refused;
    QTest::newRow("data") << "{base}/data" << refused;
    QTest::newRow("level 0") << "{base}/data/0" << refused;
    QTest::newRow("level 3 with dot") << "{base}/data/./3" << refused;
    QTest::newRow("level by link") << "{base}/data/1/levelLink" << refused;
    QTest::newRow("bin") << "{base}/bin" << "Изменение файлов каталога программы запрещено: '%1'";
}

void TestSecurityOperations::protectedDirectories()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    path = expand(path);
    QDir().mkpath(m_inst.path(QStringLiteral("data/3")));
    writeFile(m_inst.path(QStringLiteral("settings/keep.ini")), "keep");
    const QString levelLink = m_inst.path(QStringLiteral("data/1/levelLink"));
    QFile::remove(levelLink);
    QVERIFY(QFile::link(m_inst.path(QStringLiteral("data/3")), levelLink));
    QCOMPARE(m_ops->removeDir(path), expected.arg(path));
    QVERIFY(QFileInfo(m_inst.path(QStringLiteral("data/3"))).isDir());
    QCOMPARE(readFile(m_inst.path(QStringLiteral("settings/keep.ini"))), QByteArray("keep"));
    QVERIFY(QFileInfo(m_inst.binDir()).isDir());
    QFile::remove(levelLink);
}

void TestSecurityOperations::settingsWriteAndSync()
{
    QCOMPARE(m_ops->setSetting(false, QStringLiteral("General/soundsOn"), 5), QString());
    QCOMPARE(m_ops->setSetting(true, QStringLiteral("CMainWindow/size"), QSize(640, 480)), QString());
    QCOMPARE(m_ops->sync(false), QString());
    QCOMPARE(m_inst.readIni(QStringLiteral("generalSettings.ini"), QStringLiteral("General/soundsOn")).toInt(), 5);
    // The user-interface file has not been synced yet (QSettings of one process share
    // their unsynced values, so the file itself is read).
    QVERIFY(!readFile(m_inst.path(QStringLiteral("settings/ui.ini"))).contains("CMainWindow"));
    QCOMPARE(m_ops->sync(true), QString());
    QVERIFY(readFile(m_inst.path(QStringLiteral("settings/ui.ini"))).contains("[CMainWindow]"));
    QCOMPARE(m_inst.readIni(QStringLiteral("ui.ini"), QStringLiteral("CMainWindow/size")).toSize(), QSize(640, 480));

    // Keys another program wrote in between survive the daemon's sync.
    QFile general(m_inst.path(QStringLiteral("settings/generalSettings.ini")));
    QVERIFY(general.open(QIODevice::Append));
    general.write("\n[Other]\nkey=written elsewhere\n");
    general.close();
    QCOMPARE(m_ops->setSetting(false, QStringLiteral("General/soundsOn"), 6), QString());
    QCOMPARE(m_ops->sync(false), QString());
    const QByteArray text = readFile(m_inst.path(QStringLiteral("settings/generalSettings.ini")));
    QVERIFY2(text.contains("soundsOn=6") && text.contains("key=written elsewhere"), text.constData());

    QCOMPARE(m_ops->setSetting(false, QString(), 1), QStringLiteral("Недопустимый ключ настройки ''"));
}

void TestSecurityOperations::settingsFileLinkedOutside()
{
    const QString ui = m_inst.path(QStringLiteral("settings/ui.ini"));
    QFile::remove(ui);
    QVERIFY(QFile::link(out() + QStringLiteral("/victim"), ui));
    const QString expected = QStringLiteral("Путь '%1' находится вне каталога установки").arg(ui);
    QCOMPARE(m_ops->setSetting(true, QStringLiteral("a/b"), 1), expected);
    QCOMPARE(m_ops->sync(true), expected);
    QCOMPARE(readFile(out() + QStringLiteral("/victim")), QByteArray("untouched"));
    QFile::remove(ui);
}

void TestSecurityOperations::daemonControlOfUnknownService()
{
    const QString error = QStringLiteral("Не удалось найти службу '%1'. %2 (%3).");
    const QString noEntry = QString::fromLocal8Bit(strerror(ENOENT));
    QCOMPARE(m_ops->daemonControl(QStringLiteral("other"), true), error.arg(QStringLiteral("other"), noEntry).arg(ENOENT));
    // This installation has no transport daemon executable.
    QVERIFY(!QFileInfo::exists(m_inst.path(QStringLiteral("bin/nirta-transportd"))));
    QCOMPARE(m_ops->daemonControl(QStringLiteral("nirtaTransport"), false),
             error.arg(QStringLiteral("nirtaTransport"), noEntry).arg(ENOENT));
}

void TestSecurityOperations::createJournal(int level)
{
    QFile::remove(Global::journalsFile(level));
    {
        QDir().mkpath(Global::dataDir(level).absolutePath());
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("prepare"));
        db.setDatabaseName(Global::journalsFile(level));
        QVERIFY(db.open());
        QCOMPARE(Journals::createJournalSchema(db, level), QString());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral(
            "INSERT INTO inputMessages (messageId, dtCreated, dtReceived, sender, receivers, statuses, statusesLast, attachesCount, priority) "
            "VALUES ('m1', '2024-01-01T00:00:00.000', '2024-01-01T00:00:00.000', 'petr', 'tester', '01.01.2024 00:00:00\tСоздано\t ', 'Создано', 0, 0)")));
        for (const char *receiver : {"ivan", "petr"}) {
            QVERIFY(q.prepare(QStringLiteral(
                "INSERT INTO outputMessages (messageId, receiverFiltered, dtCreated, sender, receiver, statuses, statusesLast, attachesCount, priority) "
                "VALUES ('m1', :r, '2024-01-01T00:00:00.000', 'tester', :r, '01.01.2024 00:00:00\tСоздано\ttester', 'Создано', 0, 0)")));
            q.bindValue(QStringLiteral(":r"), QString::fromLatin1(receiver));
            QVERIFY(q.exec());
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("prepare"));
}

QStringList TestSecurityOperations::rows(int level, const QString &sql)
{
    QStringList result;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(Global::journalsFile(level));
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(sql)) {
                while (q.next()) {
                    QStringList fields;
                    for (int i = 0; i < q.record().count(); ++i)
                        fields << q.value(i).toString();
                    result << fields.join(QLatin1Char('|'));
                }
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    return result;
}

// The date of a new entry is the time of the call: replace it by a fixed text to compare.
static QString normalised(QString statuses, const QDateTime &from, const QDateTime &to)
{
    const QRegularExpression entryDate(QStringLiteral("\n(\\d\\d\\.\\d\\d\\.\\d\\d\\d\\d \\d\\d:\\d\\d:\\d\\d)\t"));
    QRegularExpressionMatchIterator it = entryDate.globalMatch(statuses);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QDateTime when = QDateTime::fromString(m.captured(1), QStringLiteral("dd.MM.yyyy hh:mm:ss"));
        if (when >= from.addSecs(-1) && when <= to.addSecs(1))
            statuses.replace(m.captured(1), QStringLiteral("NOW"));
    }
    return statuses;
}

void TestSecurityOperations::journalInputAndOutputStatus()
{
    createJournal(1);
    const QDateTime from = QDateTime::currentDateTime();
    QCOMPARE(m_ops->journalMessageStatus(QStringLiteral("inputMessages"), 1, QStringLiteral("m1"),
                                         QStringLiteral("Просмотрено"), QString()),
             QString());
    QCOMPARE(m_ops->journalMessageStatus(QStringLiteral("outputMessages"), 1, QStringLiteral("m1"),
                                         QStringLiteral("Удалено отправителем"), QString()),
             QString());
    const QDateTime to = QDateTime::currentDateTime();

    const QStringList input = rows(1, QStringLiteral("SELECT statuses, statusesLast FROM inputMessages"));
    QCOMPARE(input.size(), 1);
    QCOMPARE(normalised(input.first(), from, to),
             QStringLiteral("01.01.2024 00:00:00\tСоздано\t \nNOW\tПросмотрено\ttester|Просмотрено"));
    const QStringList output = rows(1, QStringLiteral("SELECT receiverFiltered, statuses, statusesLast FROM outputMessages ORDER BY id"));
    QCOMPARE(output.size(), 2);
    for (int i = 0; i < output.size(); ++i) {
        QCOMPARE(normalised(output.at(i), from, to),
                 (i == 0 ? QStringLiteral("ivan") : QStringLiteral("petr"))
                     + QStringLiteral("|01.01.2024 00:00:00\tСоздано\ttester\nNOW\tУдалено отправителем\ttester|Удалено отправителем"));
    }
    QCOMPARE(rows(1, QStringLiteral("SELECT name FROM lastChange ORDER BY name")),
             (QStringList{QStringLiteral("inputMessages"), QStringLiteral("outputMessages")}));
}

void TestSecurityOperations::journalOutputStatusPerReceiver()
{
    createJournal(2);
    const QDateTime from = QDateTime::currentDateTime();
    const auto add = [&](const QString &status, const QString &details = QString()) {
        QCOMPARE(m_ops->journalOutputMessageStatus(2, QStringLiteral("m1"), QStringLiteral("ivan"), status, details), QString());
    };
    add(QStringLiteral("Отправлено узлу транзита"));
    add(QStringLiteral("Доставлено"), QStringLiteral("канал 1"));
    add(QStringLiteral("Отправлено узлу транзита"));
    add(QStringLiteral("Доставлено"));
    add(QStringLiteral("Удалено отправителем"), QStringLiteral("Петров"));
    // "Удалено" is another status than "Удалено отправителем" and is still recorded once.
    add(QStringLiteral("Удалено"));
    add(QStringLiteral("Удалено"));
    // An unknown receiver changes nothing and is no error.
    QCOMPARE(m_ops->journalOutputMessageStatus(2, QStringLiteral("m1"), QStringLiteral("nobody"),
                                               QStringLiteral("Доставлено"), QString()),
             QString());
    const QDateTime to = QDateTime::currentDateTime();

    const QStringList output = rows(2, QStringLiteral("SELECT receiverFiltered, statuses, statusesLast FROM outputMessages ORDER BY id"));
    QCOMPARE(output.size(), 2);
    QCOMPARE(normalised(output.at(0), from, to),
             QStringLiteral("ivan|01.01.2024 00:00:00\tСоздано\ttester"
                            "\nNOW\tОтправлено узлу транзита\t "
                            "\nNOW\tДоставлено (канал 1)\t "
                            "\nNOW\tОтправлено узлу транзита\t "
                            "\nNOW\tУдалено отправителем\tПетров"
                            "\nNOW\tУдалено\t "
                            "|Удалено"));
    QCOMPARE(output.at(1), QStringLiteral("petr|01.01.2024 00:00:00\tСоздано\ttester|Создано"));
}

void TestSecurityOperations::journalRefusals()
{
    QFile::remove(Global::journalsFile(3));
    QCOMPARE(m_ops->journalMessageStatus(QStringLiteral("transitMessages"), 3, QStringLiteral("m1"),
                                         QStringLiteral("Доставлено"), QString()),
             QStringLiteral("Неизвестная таблица журнала 'transitMessages'"));
    QVERIFY(!QFileInfo::exists(Global::journalsFile(3)));
    for (int level : {-1, 4}) {
        QCOMPARE(m_ops->journalMessageStatus(QStringLiteral("inputMessages"), level, QStringLiteral("m1"),
                                             QStringLiteral("Доставлено"), QString()),
                 QStringLiteral("Неверный уровень секретности %1").arg(level));
        QCOMPARE(m_ops->journalOutputMessageStatus(level, QStringLiteral("m1"), QStringLiteral("ivan"),
                                                   QStringLiteral("Доставлено"), QString()),
                 QStringLiteral("Неверный уровень секретности %1").arg(level));
    }
    // A journal replaced by a link to a file elsewhere is not opened.
    QDir().mkpath(Global::dataDir(3).absolutePath());
    QVERIFY(QFile::link(out() + QStringLiteral("/victim"), Global::journalsFile(3)));
    QCOMPARE(m_ops->journalOutputMessageStatus(3, QStringLiteral("m1"), QStringLiteral("ivan"),
                                               QStringLiteral("Доставлено"), QString()),
             QStringLiteral("Путь '%1' находится вне каталога установки").arg(Global::journalsFile(3)));
    QCOMPARE(readFile(out() + QStringLiteral("/victim")), QByteArray("untouched"));
    QFile::remove(Global::journalsFile(3));
}

void TestSecurityOperations::journalCreatedWhenMissing()
{
    QFile::remove(Global::journalsFile(3));
    QCOMPARE(m_ops->journalMessageStatus(QStringLiteral("inputMessages"), 3, QStringLiteral("m1"),
                                         QStringLiteral("Доставлено"), QString()),
             QString());
    QCOMPARE(rows(3, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'transitMessages'")),
             QStringList{QStringLiteral("transitMessages")});
    QCOMPARE(QSqlDatabase::connectionNames(), QStringList());
}

void TestSecurityOperations::exportInsideBase()
{
    const QString target = m_inst.path(QStringLiteral("data/0/export.bin"));
    QCOMPARE(m_ops->exportLogs(target), QString());
    QCOMPARE(readFile(target).left(4), QByteArray("\x00\x00\x00\x01", 4));
    QCOMPARE(m_ops->exportLogs(m_inst.path(QStringLiteral("bin/export.bin"))),
             QStringLiteral("Изменение файлов каталога программы запрещено: '%1'").arg(m_inst.path(QStringLiteral("bin/export.bin"))));
    QVERIFY(!QFileInfo::exists(m_inst.path(QStringLiteral("bin/export.bin"))));
    QCOMPARE(m_ops->exportLogs(QStringLiteral("export.bin")), QStringLiteral("Относительный путь 'export.bin' не принимается"));
    QFile::remove(target);
}

void TestSecurityOperations::exportOutside_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    QTest::newRow("writable for all") << "nobody" << 0777 << "" << "{out}/dir/export.bin" << "";
    QTest::newRow("not writable for the user") << "nobody" << 0755 << "" << "{out}/dir/export.bin"
                                               << "У пользователя 'nobody' нет права записи в каталог '{out}/dir'";
    QTest::newRow("writable but not searchable") << "nobody" << 0776 << "" << "{out}/dir/export.bin"
                                                 << "У пользователя 'nobody' нет права записи в каталог '{out}/dir'";
    QTest::newRow("unknown user") << "noSuchUser12345" << 0777 << "" << "{out}/dir/export.bin"
                                  << "Пользователь 'noSuchUser12345' не найден";
    QTest::newRow("existing file") << "nobody" << 0777 << "existing" << "{out}/dir/export.bin"
                                   << "Файл '{out}/dir/export.bin' уже существует";
    QTest::newRow("link to a file") << "nobody" << 0777 << "link" << "{out}/dir/export.bin"
                                    << "Файл '{out}/dir/export.bin' уже существует";
    QTest::newRow("missing directory") << "nobody" << 0777 << "" << "{out}/none/export.bin"
                                       << "Каталог '{out}/none' не существует";
    QTest::newRow("parent escape") << "nobody" << 0777 << "" << "{out}/dir/../export.bin"
                                   << "Путь '{out}/dir/../export.bin' содержит переход в родительский каталог";
    QTest::newRow("into bin through a link") << "nobody" << 0777 << "binlink" << "{out}/dir/bin/export.bin"
                                             << "Изменение файлов каталога программы запрещено: '{base}/bin/export.bin'";
}

void TestSecurityOperations::exportOutside()
{
    QFETCH(QString, user);
    QFETCH(int, mode);
    QFETCH(QString, setup);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    path = expand(path);
    expected = expand(expected);
    const QString dir = out() + QStringLiteral("/dir");
    QVERIFY(QDir().mkpath(dir));
    QCOMPARE(::chmod(QFile::encodeName(dir).constData(), mode_t(mode)), 0);
    if (setup == QLatin1String("existing"))
        writeFile(dir + QStringLiteral("/export.bin"), "existing");
    else if (setup == QLatin1String("link"))
        QVERIFY(QFile::link(out() + QStringLiteral("/victim"), dir + QStringLiteral("/export.bin")));
    else if (setup == QLatin1String("binlink"))
        QVERIFY(QFile::link(m_inst.binDir(), dir + QStringLiteral("/bin")));

    CSecurityOperations ops(user);
    QCOMPARE(ops.exportLogs(path), expected);
    QCOMPARE(readFile(out() + QStringLiteral("/victim")), QByteArray("untouched"));
    QVERIFY(!QFileInfo::exists(m_inst.path(QStringLiteral("bin/export.bin"))));
    if (expected.isEmpty()) {
        QCOMPARE(readFile(path).left(4), QByteArray("\x00\x00\x00\x01", 4));
        if (geteuid() == 0) {
            struct stat st{};
            QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
            QCOMPARE(st.st_uid, getpwnam("nobody")->pw_uid);
        }
    } else if (setup == QLatin1String("existing")) {
        QCOMPARE(readFile(path), QByteArray("existing"));
    } else if (setup.isEmpty()) {
        QVERIFY(!QFileInfo::exists(path));
    }
}

QTEST_GUILESS_MAIN(TestSecurityOperations)
#include "tst_securityoperations.moc"
