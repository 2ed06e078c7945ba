/*
 * Tests how CAbonentsModel reads and writes the address-book files and the abonent export.
 * Payloads built by hand with the HandBytes helpers are loaded and must be written back byte for
 * byte, and saved books must load back equal. Damaged, truncated or oversized files must fail with
 * a known text and a log line, leaving nothing loaded. init() deletes the files and their .new and
 * .old companions before every test, so each test starts without an address book. Error texts are
 * compared in full and searched for in the log file, which grows across the tests.
 */
#include "abonents/cabonentsmodel.h"
#include "core/access.h"
#include "core/global.h"
#include "core/log.h"
#include "tests/abonents/abonentstestsupport.h"
#include "tests/support/testinstallation.h"

#include <QAbstractItemModelTester>
#include <QtTest>

using namespace AbonentsTest;
using namespace HandBytes;

// abonents.conf, groups.conf and the .abonents export: layouts, round trips and broken files.
class TestAbonentsFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void handBuiltAbonentsFile();
    void handBuiltGroupsFile();
    void handBuiltExportFile();
    void roundTrip();
    void missingFilesGiveAnEmptyBook();
    void brokenFiles_data();
    void brokenFiles();
    void everyTruncationIsAnError_data();
    void everyTruncationIsAnError();
    void hugeCounts_data();
    void hugeCounts();
    void duplicateKeysInAFile();
    void exportErrors();
    void importTakesOnlyNewAbonents();
    void saveErrorIsReturned();

private:
    static QByteArray abonentsFixture();
    static QByteArray groupsFixture();
    QString logText() const;

    TestInstallation m_inst;
};

void TestAbonentsFiles::initTestCase()
{
    // Every other test writes into this installation, so an invalid one fails the run here.
    QVERIFY(m_inst.isValid());
    m_inst.useInProcess();
    Access::set(0, true);
}

void TestAbonentsFiles::init()
{
    for (const QString &file : {Global::abonentsFile(), Global::groupsFile()}) {
        // Some tests leave a directory at these paths, so both a file and a directory are removed.
        for (const QString &path : {file, file + QStringLiteral(".new"), file + QStringLiteral(".old")}) {
            QFile::remove(path);
            QDir(path).removeRecursively();
        }
    }
}

QString TestAbonentsFiles::logText() const
{
    QFile f(Global::logFilePath());
    // The whole log so far; tests look for their own line with contains().
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QByteArray TestAbonentsFiles::abonentsFixture()
{
    // Version 5, the own abonent's name and key, and two records. The first is a direct abonent
    // with an enabled channel holding two bytes and a disabled channel with none. The second is a
    // transit abonent through the first, with connection type 1.
    return i32(5) + str(QStringLiteral("Центр")) + str(QStringLiteral("центр")) + i32(2)
           + abonentRecord(QStringLiteral("Узел-1"), QStringLiteral("узел1"), QStringLiteral(""), QStringLiteral(""),
                           0, {channel(1, QByteArray("\x01\x02", 2)), channel(3, QByteArray(), false)},
                           QStringLiteral("IP (10.0.0.1)"))
           + abonentRecord(QStringLiteral("Узел 2"), QStringLiteral("узел2"), QStringLiteral("Узел-1"),
                           QStringLiteral("узел1"), 1, {}, QStringLiteral("Транзит через абонента 'Узел-1'"));
}

QByteArray TestAbonentsFiles::groupsFixture()
{
    // Version 2 and two groups: "Север" with two members, the second naming an abonent the book
    // lacks, and "Пустая" with none.
    return i32(2) + i32(2) + str(QStringLiteral("Север")) + str(QStringLiteral("север")) + i32(2)
           + str(QStringLiteral("Узел-1")) + str(QStringLiteral("узел1")) + str(QStringLiteral("Пропавший"))
           + str(QStringLiteral("пропавший")) + str(QStringLiteral("Пустая")) + str(QStringLiteral("пустая")) + i32(0);
}

void TestAbonentsFiles::handBuiltAbonentsFile()
{
    const QByteArray file = qCompress(abonentsFixture());
    QVERIFY(writeFile(Global::abonentsFile(), file));
    CAbonentsModel model;
    // The tester checks every signal the model emits during the load and the save.
    QAbstractItemModelTester tester(&model);
    QCOMPARE(model.loadAbonents(), QString());
    QCOMPARE(model.ownAbonentName(), QStringLiteral("Центр"));
    QCOMPARE(model.ownAbonentKey(), QStringLiteral("центр"));
    QCOMPARE(model.rowCount(), 2);

    const CAbonentsModel::TopLevelAbonentNode *first = model.abonent(QStringLiteral("узел1"));
    QVERIFY(first);
    QCOMPARE(first->name, QStringLiteral("Узел-1"));
    QCOMPARE(first->connectionType, DirectConnection);
    QCOMPARE(first->channels.size(), 2);
    QVERIFY(first->channels.at(0) == channel(1, QByteArray("\x01\x02", 2)));
    QVERIFY(first->channels.at(1) == channel(3, QByteArray(), false));
    QCOMPARE(first->settingsSummary, QStringLiteral("IP (10.0.0.1)"));
    const CAbonentsModel::TopLevelAbonentNode *second = model.abonent(QStringLiteral("узел2"));
    QVERIFY(second);
    QCOMPARE(second->connectionType, TransitConnection);
    QCOMPARE(second->transitName, QStringLiteral("Узел-1"));
    QCOMPARE(second->transitKey, QStringLiteral("узел1"));
    QCOMPARE(model.index(1, 0).data().toString(), QStringLiteral("Узел 2"));
    QCOMPARE(model.index(1, 1).data().toString(), QStringLiteral("Транзит через абонента 'Узел-1'"));

    // Removed first, so the comparison below proves the save wrote the file itself, compression
    // included.
    QVERIFY(QFile::remove(Global::abonentsFile()));
    QCOMPARE(model.saveAbonents(), QString());
    QCOMPARE(fileBytes(Global::abonentsFile()).toHex(), file.toHex());
}

void TestAbonentsFiles::handBuiltGroupsFile()
{
    // The abonents are loaded first because group members are matched against them, and
    // MissingRole reports that match.
    QVERIFY(writeFile(Global::abonentsFile(), qCompress(abonentsFixture())));
    const QByteArray file = qCompress(groupsFixture());
    QVERIFY(writeFile(Global::groupsFile(), file));
    CAbonentsModel model;
    QAbstractItemModelTester tester(&model);
    QCOMPARE(model.loadAbonents(), QString());
    QCOMPARE(model.loadGroups(), QString());
    QCOMPARE(model.groupNames(), QStringList({QStringLiteral("Север"), QStringLiteral("Пустая")}));
    const QModelIndex north = model.groupIndex(QStringLiteral("север"));
    QCOMPARE(model.rowCount(north), 2);
    QCOMPARE(model.index(0, 0, north).data().toString(), QStringLiteral("Узел-1"));
    QCOMPARE(model.index(0, 0, north).data(CAbonentsModel::MissingRole).toBool(), false);
    // "Пропавший" is not in the abonents file, so this member is marked missing.
    QCOMPARE(model.index(1, 0, north).data(CAbonentsModel::MissingRole).toBool(), true);
    QCOMPARE(model.index(1, 0, north).data(Qt::ToolTipRole).toString(),
             QStringLiteral("Данный абонент не найден в списке абонентов"));
    QCOMPARE(model.rowCount(model.groupIndex(QStringLiteral("пустая"))), 0);

    // Reading the groups again replaces them instead of adding a second copy.
    QCOMPARE(model.loadGroups(), QString());
    QCOMPARE(model.groups().size(), 2);

    QVERIFY(QFile::remove(Global::groupsFile()));
    QCOMPARE(model.saveGroups(), QString());
    QCOMPARE(fileBytes(Global::groupsFile()).toHex(), file.toHex());
}

void TestAbonentsFiles::handBuiltExportFile()
{
    CAbonentsModel model;
    // The payload is read uncompressed, as it is after qUncompress of a file.
    QCOMPARE(model.readAbonentsPayload(abonentsFixture()), QString());
    const QString path = m_inst.path(QStringLiteral("selected.abonents"));
    // Both columns of the second abonent, as a selection gives them.
    QCOMPARE(model.exportAbonents(path, {model.index(1, 0), model.index(1, 1)}), QString());
    // One record comes from the two indexes, and the export leaves the own abonent's name and key
    // empty.
    const QByteArray expected =
        i32(5) + str(QString()) + str(QString()) + i32(1)
        + abonentRecord(QStringLiteral("Узел 2"), QStringLiteral("узел2"), QStringLiteral("Узел-1"),
                        QStringLiteral("узел1"), 1, {}, QStringLiteral("Транзит через абонента 'Узел-1'"));
    QCOMPARE(fileBytes(path).toHex(), qCompress(expected).toHex());

    // Import reads an export and another installation's abonents.conf alike.
    CAbonentsModel imported;
    // Given a path, loadAbonents reads that file rather than the installation's.
    QCOMPARE(imported.loadAbonents(path), QString());
    QCOMPARE(imported.abonentNames(), QStringList({QStringLiteral("Узел 2")}));
    QVERIFY(imported.ownAbonentName().isEmpty());
}

void TestAbonentsFiles::roundTrip()
{
    CAbonentsModel model;
    model.setOwnAbonentName(QStringLiteral("Собственный узел"));
    // A 300-byte settings blob and a disabled channel.
    addDirect(model, QStringLiteral("Альфа"), {channel(1, QByteArray(300, 'a')), channel(2, "b", false)});
    addTransit(model, QStringLiteral("Бета"), QStringLiteral("Альфа"));
    // An abonent with an empty summary.
    addDirect(model, QStringLiteral("Гамма"), {}, QString());
    const QModelIndex group = model.addGroup();
    QVERIFY(model.setData(group, QStringLiteral("Все")));
    // All three names count, the unknown one too; it stays in the group as a missing member, as
    // the last check shows.
    QCOMPARE(model.addAbonentsToGroup(group, {QStringLiteral("Альфа"), QStringLiteral("Бета"), QStringLiteral("Нет такого")}), 3);
    // A second group, left unnamed.
    model.addGroup();
    QCOMPARE(model.saveAbonents(), QString());
    QCOMPARE(model.saveGroups(), QString());

    CAbonentsModel again;
    QCOMPARE(again.loadAbonents(), QString());
    QCOMPARE(again.loadGroups(), QString());
    // Equal payloads and an empty diff(): nothing was lost or altered on the way through the
    // files.
    QCOMPARE(again.abonentsPayload().toHex(), model.abonentsPayload().toHex());
    QCOMPARE(again.groupsPayload().toHex(), model.groupsPayload().toHex());
    QCOMPARE(model.diff(again), QString());
    QCOMPARE(again.index(0, 0, again.groupIndex(QStringLiteral("все"))).data(CAbonentsModel::MissingRole).toBool(), false);
    QCOMPARE(again.index(2, 0, again.groupIndex(QStringLiteral("все"))).data(CAbonentsModel::MissingRole).toBool(), true);
}

void TestAbonentsFiles::missingFilesGiveAnEmptyBook()
{
    CAbonentsModel model;
    model.setOwnAbonentName(QStringLiteral("Старое"));
    addDirect(model, QStringLiteral("Был"), {});
    model.addGroup();
    // With both files absent, loading succeeds and empties the book, own name included.
    QCOMPARE(model.loadAbonents(), QString());
    QCOMPARE(model.loadGroups(), QString());
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(model.ownAbonentName().isEmpty());
}

void TestAbonentsFiles::brokenFiles_data()
{
    QTest::addColumn<bool>("groups");
    QTest::addColumn<QByteArray>("file"); // empty: the path is a directory
    QTest::addColumn<QString>("error");   // %1: the file's path
    QTest::addColumn<QString>("logLine");

    const QString undecipherable = QStringLiteral("Не удалось расшифровать файл");
    for (const bool groups : {false, true}) {
        const QString prefix = groups ? QStringLiteral("Ошибка загрузки групп: ") : QStringLiteral("Ошибка загрузки абонентов: ");
        const QString damaged = groups ? QStringLiteral("Файл групп абонентов поврежден %1") : QStringLiteral("Файл абонентов поврежден %1");
        // Row names carry the file kind, so the rows of the two passes do not clash.
        const auto row = [groups](const char *what) {
            return qPrintable(QString::fromLatin1(groups ? "groups " : "abonents ") + QLatin1String(what));
        };
        // An empty file column makes brokenFiles() put a directory at the path, and a directory
        // cannot be opened for reading.
        QTest::newRow(row("cannot open")) << groups << QByteArray() << "Не удалось открыть файл для чтения %1"
                                          << prefix + QStringLiteral("Не удалось открыть файл для чтения %1. ");
        // Bytes that are not compressed data and a compressed empty payload both fail before any
        // field is read.
        QTest::newRow(row("not compressed")) << groups << QByteArray("abonents") << undecipherable << prefix + undecipherable;
        QTest::newRow(row("empty payload")) << groups << qCompress(QByteArray()) << undecipherable << prefix + undecipherable;
        const QString versionText = QStringLiteral("Версия файла %1 отличается от ожидаемой %2");
        if (groups) {
            // groups.conf is expected at version 2 and abonents.conf at version 5; the message
            // gives the version found, then the one expected.
            QTest::newRow(row("version 1")) << groups << qCompress(i32(1) + i32(0)) << versionText.arg(1).arg(2)
                                            << prefix + versionText.arg(1).arg(2);
        } else {
            QTest::newRow(row("version 4"))
                << groups
                << qCompress(i32(4) + str(QStringLiteral("Ц")) + str(QStringLiteral("ц")) + i32(1)
                             + abonentRecord(QStringLiteral("А"), QStringLiteral("а"), QString(), QString(), 0, {},
                                             QStringLiteral("s")))
                << versionText.arg(4).arg(5) << prefix + versionText.arg(4).arg(5);
            // Only 0 (direct) and 1 (transit) are accepted; a connection type of 2 is damage.
            QTest::newRow(row("connection type 2"))
                << groups
                << qCompress(i32(5) + str(QString()) + str(QString()) + i32(1)
                             + abonentRecord(QStringLiteral("А"), QStringLiteral("а"), QString(), QString(), 2, {},
                                             QStringLiteral("s")))
                << damaged << prefix + damaged;
        }
        // The header announces one record and the payload ends right there.
        QTest::newRow(row("trailing record missing"))
            << groups << qCompress(groups ? i32(2) + i32(1) : i32(5) + str(QString()) + str(QString()) + i32(1))
            << damaged << prefix + damaged;
    }
}

// A broken file is reported with its text, logged, and loads nothing from it.
void TestAbonentsFiles::brokenFiles()
{
    QFETCH(bool, groups);
    QFETCH(QByteArray, file);
    QFETCH(QString, error);
    QFETCH(QString, logLine);
    const QString path = groups ? Global::groupsFile() : Global::abonentsFile();
    if (file.isEmpty())
        QVERIFY(QDir().mkpath(path));
    else
        QVERIFY(writeFile(path, file));

    CAbonentsModel model;
    // Content from before the load, to see what a failed load keeps.
    addDirect(model, QStringLiteral("Прежний"), {});
    model.addAbonentsToGroup(model.addGroup(), {QStringLiteral("Прежний")});
    const QString result = groups ? model.loadGroups() : model.loadAbonents();
    // %1 in the expected texts becomes the path of the file just written.
    QCOMPARE(result, QString(error).replace(QLatin1String("%1"), path));
    QVERIFY2(logText().contains(QString(logLine).replace(QLatin1String("%1"), path)), qPrintable(logLine));
    QCOMPARE(model.groups().size(), 0);
    // A failed groups load leaves the abonents alone; a failed abonents load leaves neither
    // abonents nor groups.
    QCOMPARE(model.abonents().size(), groups ? 1 : 0);
}

void TestAbonentsFiles::everyTruncationIsAnError_data()
{
    QTest::addColumn<bool>("groups");
    QTest::newRow("abonents.conf") << false;
    QTest::newRow("groups.conf") << true;
}

// Every strict prefix of a valid file, and of its payload compressed anew, is an error that
// leaves no records behind.
void TestAbonentsFiles::everyTruncationIsAnError()
{
    QFETCH(bool, groups);
    const QString path = groups ? Global::groupsFile() : Global::abonentsFile();
    const QByteArray payload = groups ? groupsFixture() : abonentsFixture();
    const QByteArray file = qCompress(payload);
    CAbonentsModel model;
    const auto load = [&] { return groups ? model.loadGroups() : model.loadAbonents(); };
    // A file of N bytes gives N loads, of 0 to N - 1 bytes. The same model is used for every try,
    // so the row count is checked after each one.
    for (int size = 0; size < file.size(); ++size) {
        QVERIFY(writeFile(path, file.left(size)));
        QVERIFY2(!load().isEmpty(), qPrintable(QStringLiteral("file prefix %1").arg(size)));
        QCOMPARE(model.rowCount(), 0);
    }
    for (int size = 0; size < payload.size(); ++size) {
        // Prefixes compressed anew are valid compressed data, so these fail while the fields are
        // read, not during decompression.
        QVERIFY(writeFile(path, qCompress(payload.left(size))));
        QVERIFY2(!load().isEmpty(), qPrintable(QStringLiteral("payload prefix %1").arg(size)));
        QCOMPARE(model.rowCount(), 0);
    }
    // The whole file still loads into two rows, so the loops above failed only because of the
    // cuts.
    QVERIFY(writeFile(path, file));
    QCOMPARE(load(), QString());
    QCOMPARE(model.rowCount(), 2);
}

void TestAbonentsFiles::hugeCounts_data()
{
    QTest::addColumn<bool>("groups");
    QTest::addColumn<QByteArray>("payload");
    // The largest qint32, placed where a count or length is read, with only 60 to 80 bytes after
    // it.
    const QByteArray twoGiga = i32(0x7fffffff);
    const QByteArray head = i32(5) + str(QString()) + str(QString());
    QTest::newRow("abonents") << false << head + twoGiga + QByteArray(80, '\0');
    QTest::newRow("channels") << false
                              << head + i32(1) + str(QStringLiteral("а")) + str(QStringLiteral("а")) + str(QString())
                                     + str(QString()) + i8(0) + twoGiga + QByteArray(60, '\0');
    QTest::newRow("channel settings") << false
                                      << head + i32(1) + str(QStringLiteral("а")) + str(QStringLiteral("а"))
                                             + str(QString()) + str(QString()) + i8(0) + i32(1) + i32(1) + flag(true)
                                             + twoGiga + QByteArray(60, '\0');
    // These bytes stand where the first name's length is read, followed by 60 bytes.
    QTest::newRow("name length") << false << head + i32(1) + QByteArray::fromHex("7ffffffe") + QByteArray(60, 'x');
    QTest::newRow("groups") << true << i32(2) + twoGiga + QByteArray(80, '\0');
    QTest::newRow("members") << true << i32(2) + i32(1) + str(QStringLiteral("г")) + str(QStringLiteral("г")) + twoGiga
                                            + QByteArray(80, '\0');
    // A negative member count is damage as well.
    QTest::newRow("negative members") << true << i32(2) + i32(1) + str(QStringLiteral("г")) + str(QStringLiteral("г"))
                                                     + i32(-5) + QByteArray(80, '\0');
}

// A count of two billion in a file of a hundred bytes is damage, found without allocating.
void TestAbonentsFiles::hugeCounts()
{
    QFETCH(bool, groups);
    QFETCH(QByteArray, payload);
    CAbonentsModel model;
    // Read directly, the error still names the path of the installation's file.
    const QString error = groups ? model.readGroupsPayload(payload) : model.readAbonentsPayload(payload);
    QCOMPARE(error, groups ? QStringLiteral("Файл групп абонентов поврежден %1").arg(Global::groupsFile())
                           : QStringLiteral("Файл абонентов поврежден %1").arg(Global::abonentsFile()));
    QCOMPARE(model.rowCount(), 0);

    // The same through the file, with a compressed length that claims two gigabytes.
    QByteArray file = qCompress(payload);
    // The first four bytes of qCompress output hold the uncompressed size; they are overwritten
    // with a size near two gigabytes.
    file.replace(0, 4, QByteArray::fromHex("7ffffff0"));
    const QString path = groups ? Global::groupsFile() : Global::abonentsFile();
    QVERIFY(writeFile(path, file));
    // This header gives the decompression error, not the damage message.
    QCOMPARE(groups ? model.loadGroups() : model.loadAbonents(), QStringLiteral("Не удалось расшифровать файл"));
}

// A file edited elsewhere may hold one key twice: the book keeps one abonent per key, and
// the members of a second record of a group join the first.
void TestAbonentsFiles::duplicateKeysInAFile()
{
    // The first and third records share the key "иванов1".
    const QByteArray abonents =
        i32(5) + str(QString()) + str(QString()) + i32(3)
        + abonentRecord(QStringLiteral("Иванов-1"), QStringLiteral("иванов1"), QString(), QString(), 0, {}, QStringLiteral("первый"))
        + abonentRecord(QStringLiteral("Петров"), QStringLiteral("петров"), QString(), QString(), 0, {}, QStringLiteral("s"))
        + abonentRecord(QStringLiteral("иванов 1"), QStringLiteral("иванов1"), QString(), QString(), 0, {}, QStringLiteral("второй"));
    CAbonentsModel model;
    QCOMPARE(model.readAbonentsPayload(abonents), QString());
    // The third record is dropped; the first one is kept, as its summary shows.
    QCOMPARE(model.abonentNames(), QStringList({QStringLiteral("Иванов-1"), QStringLiteral("Петров")}));
    QCOMPARE(model.abonent(QStringLiteral("иванов1"))->settingsSummary, QStringLiteral("первый"));

    // Two records with the key "север", the second spelt "СЕВЕР"; Петров is a member of both.
    const QByteArray groups = i32(2) + i32(2) + str(QStringLiteral("Север")) + str(QStringLiteral("север")) + i32(1)
                              + str(QStringLiteral("Петров")) + str(QStringLiteral("петров")) + str(QStringLiteral("СЕВЕР"))
                              + str(QStringLiteral("север")) + i32(2) + str(QStringLiteral("Петров"))
                              + str(QStringLiteral("петров")) + str(QStringLiteral("Иванов-1"))
                              + str(QStringLiteral("иванов1"));
    QCOMPARE(model.readGroupsPayload(groups), QString());
    QCOMPARE(model.groupNames(), QStringList({QStringLiteral("Север")}));
    const QModelIndex north = model.groupIndex(QStringLiteral("север"));
    // Merged into one group named as in the first record, with Петров counted once and Иванов-1
    // after him.
    QCOMPARE(model.rowCount(north), 2);
    QCOMPARE(model.index(1, 0, north).data().toString(), QStringLiteral("Иванов-1"));
}

void TestAbonentsFiles::exportErrors()
{
    CAbonentsModel model;
    const QModelIndex index = addDirect(model, QStringLiteral("Альфа"), {});
    // A directory that does not exist, so the file cannot be opened.
    const QString path = m_inst.path(QStringLiteral("no/such/dir/x.abonents"));
    const QString error = model.exportAbonents(path, {index});
    // Only the start of the error is fixed; the reason that follows comes from the system.
    QVERIFY(error.startsWith(QStringLiteral("Не удалось открыть файл '%1' для записи. ").arg(path)));
    QVERIFY(logText().contains(QStringLiteral("Ошибка при экспорте абонентов. ") + error));

    // Indexes of groups, members and other models are not abonents to export.
    const QModelIndex group = model.addGroup();
    model.addAbonentsToGroup(group, {QStringLiteral("Альфа")});
    CAbonentsModel other;
    const QModelIndex foreign = addDirect(other, QStringLiteral("Чужой"), {});
    const QString empty = m_inst.path(QStringLiteral("empty.abonents"));
    // Nothing to export is not an error: the file holds just the header with a count of 0.
    QCOMPARE(model.exportAbonents(empty, {group, model.index(0, 0, group), foreign}), QString());
    QCOMPARE(qUncompress(fileBytes(empty)).toHex(), (i32(5) + str(QString()) + str(QString()) + i32(0)).toHex());
}

// An imported abonents.conf brings its abonents, not its own abonent; keys already in the
// book are reported by name and not added.
void TestAbonentsFiles::importTakesOnlyNewAbonents()
{
    CAbonentsModel source;
    source.setOwnAbonentName(QStringLiteral("Чужой центр"));
    addDirect(source, QStringLiteral("иванов 1"), {channel(1, "x")});
    addDirect(source, QStringLiteral("Новый"), {channel(2, "y")});
    addDirect(source, QStringLiteral("Невыбранный"), {});
    const QString path = m_inst.path(QStringLiteral("abonents.conf"));
    QCOMPARE(source.exportAbonents(path, {source.index(0, 0), source.index(1, 0), source.index(2, 0)}), QString());
    // The installation's abonents.conf gets the source's payload, so this import reads a full file
    // with its own abonent.
    QVERIFY(writeFile(Global::abonentsFile(), qCompress(source.abonentsPayload())));
    CAbonentsModel file;
    QCOMPARE(file.loadAbonents(Global::abonentsFile()), QString());
    QCOMPARE(file.ownAbonentName(), QStringLiteral("Чужой центр"));

    CAbonentsModel book;
    book.setOwnAbonentName(QStringLiteral("Центр"));
    addDirect(book, QStringLiteral("Иванов-1"), {});
    // A group waiting for an abonent the book does not have yet.
    book.addAbonentsToGroup(book.addGroup(), {QStringLiteral("Новый")});
    // Row 1 is the group, after the single abonent; its member is missing before the import.
    QCOMPARE(book.index(0, 0, book.index(1, 0)).data(CAbonentsModel::MissingRole).toBool(), true);

    // Column 1 of "Новый" selects it just as column 0 would; "Невыбранный" is not selected.
    const QStringList existing = book.importAbonents(file, {file.index(0, 0), file.index(1, 1)});
    // "иванов 1" meets the key of "Иванов-1" and is reported under its name in the file.
    QCOMPARE(existing, QStringList({QStringLiteral("иванов 1")}));
    QCOMPARE(CAbonentsModel::importDuplicatesText(existing),
             QStringLiteral("Не удалось добавить следующих абонентов т.к. они уже существуют\n\nиванов 1"));
    QCOMPARE(book.ownAbonentName(), QStringLiteral("Центр"));
    QCOMPARE(book.abonentNames(), QStringList({QStringLiteral("Иванов-1"), QStringLiteral("Новый")}));
    QVERIFY(book.abonent(QStringLiteral("новый"))->channels.at(0) == channel(2, "y"));
    // The imported abonent is found by the group that waited for it.
    QCOMPARE(book.index(0, 0, book.index(1, 0)).data(CAbonentsModel::MissingRole).toBool(), false);
    QCOMPARE(CAbonentsModel::importDuplicatesText({QStringLiteral("А"), QStringLiteral("Б")}),
             QStringLiteral("Не удалось добавить следующих абонентов т.к. они уже существуют\n\nА; Б"));
}

void TestAbonentsFiles::saveErrorIsReturned()
{
    // A directory where the new content should go: the direct write cannot create it.
    QVERIFY(QDir().mkpath(Global::abonentsFile() + QStringLiteral(".new")));
    QVERIFY(QDir().mkpath(Global::groupsFile() + QStringLiteral(".new")));
    CAbonentsModel model;
    addDirect(model, QStringLiteral("Альфа"), {});
    model.addGroup();
    // Both saves fail, and each error is logged after its own prefix.
    const QString abonentsError = model.saveAbonents();
    QVERIFY(!abonentsError.isEmpty());
    QVERIFY(logText().contains(QStringLiteral("Ошибка сохранения списка абонентов. ") + abonentsError));
    const QString groupsError = model.saveGroups();
    QVERIFY(!groupsError.isEmpty());
    QVERIFY(logText().contains(QStringLiteral("Ошибка сохранения групп абонентов. ") + groupsError));
}

QTEST_MAIN(TestAbonentsFiles)
#include "tst_abonentsfiles.moc"
