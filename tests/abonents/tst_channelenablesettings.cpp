/*
 * Checks how channels.conf stores which channel ids are enabled. The file is compressed and holds
 * a version, which must be 2, then a count, then one id and flag per channel. The tests build such
 * files by hand, save and load them back, and feed in files that are broken or unreadable. After
 * each failed load the map is empty, every channel counts as enabled and the error text appears in
 * the log. init removes the file and its .new and .old siblings before each test, whether they are
 * files or directories.
 */
#include "abonents/cchannelenablesettings.h"
#include "core/access.h"
#include "core/global.h"
#include "core/log.h"
#include "tests/abonents/abonentstestsupport.h"
#include "tests/support/testinstallation.h"

#include <QtTest>

using namespace AbonentsTest;
using namespace HandBytes;

// channels.conf: the layout, the round trip and broken files.
class TestChannelEnableSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void handBuiltFile();
    void roundTripKeepsIdOrder();
    void missingFileEnablesEverything();
    void brokenFiles_data();
    void brokenFiles();
    void saveErrorIsReturned();

private:
    QString logText() const;
    TestInstallation m_inst;
};

void TestChannelEnableSettings::initTestCase()
{
    QVERIFY(m_inst.isValid());
    m_inst.useInProcess();
    Access::set(0, true);
}

void TestChannelEnableSettings::init()
{
    const QString file = Global::channelsFile();
    for (const QString &path : {file, file + QStringLiteral(".new"), file + QStringLiteral(".old")}) {
        QFile::remove(path);
        // Both calls are needed, because tests leave a directory at these paths.
        QDir(path).removeRecursively();
    }
}

// The whole log as text, or an empty string when the log cannot be opened.
QString TestChannelEnableSettings::logText() const
{
    QFile f(Global::logFilePath());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void TestChannelEnableSettings::handBuiltFile()
{
    // Version 2, count 2, then id -4 disabled and id 7 enabled.
    QVERIFY(writeFile(Global::channelsFile(), qCompress(i32(2) + i32(2) + i32(-4) + flag(false) + i32(7) + flag(true))));
    CChannelEnableSettings settings;
    QCOMPARE(settings.load(), QString());
    QCOMPARE(settings.channels(), (QMap<int, bool>{{-4, false}, {7, true}}));
    QVERIFY(!settings.isEnabled(-4));
    QVERIFY(settings.isEnabled(7));
    // An id absent from the file counts as enabled.
    QVERIFY(settings.isEnabled(8)); // not in the file
}

void TestChannelEnableSettings::roundTripKeepsIdOrder()
{
    CChannelEnableSettings settings;
    settings.setEnabled(30, false);
    settings.setEnabled(2, true);
    settings.setEnabled(11, false);
    QCOMPARE(settings.save(), QString());
    // Set in the order 30, 2, 11, yet saved in ascending id order: version 2, count 3, then 2, 11
    // and 30 with their flags.
    const QByteArray expected = i32(2) + i32(3) + i32(2) + flag(true) + i32(11) + flag(false) + i32(30) + flag(false);
    QCOMPARE(qUncompress(fileBytes(Global::channelsFile())), expected);

    CChannelEnableSettings loaded;
    loaded.setEnabled(99, false); // loading starts from an empty map
    QCOMPARE(loaded.load(), QString());
    QCOMPARE(loaded.channels(), settings.channels());
}

void TestChannelEnableSettings::missingFileEnablesEverything()
{
    CChannelEnableSettings settings;
    // The missing file still clears the entry set here before load, so id 1 is enabled again.
    settings.setEnabled(1, false);
    QCOMPARE(settings.load(), QString());
    QVERIFY(settings.channels().isEmpty());
    QVERIFY(settings.isEnabled(1));
}

void TestChannelEnableSettings::brokenFiles_data()
{
    QTest::addColumn<QByteArray>("file"); // empty: the path is a directory
    QTest::addColumn<QString>("error");   // %1: the file's path; %reason: why it did not open
    QTest::addColumn<QString>("logLine");

    const QString prefix = QStringLiteral("Ошибка загрузки настроек рабочих каналов: ");
    const QString undecipherable = QStringLiteral("Не удалось расшифровать файл");
    const QString damaged = QStringLiteral("Файл настроек рабочих каналов поврежден %1");
    const QString version = QStringLiteral("Версия файла %1 отличается от ожидаемой %2");
    // The channels file names the reason, not the file.
    QTest::newRow("cannot open") << QByteArray() << QStringLiteral("Не удалось открыть файл для чтения %reason")
                                 << prefix + QStringLiteral("Не удалось открыть файл для чтения %reason. %reason");
    QTest::newRow("not compressed") << QByteArray("channels") << undecipherable << prefix + undecipherable;
    // A compressed empty payload is reported like bytes that were never compressed.
    QTest::newRow("empty payload") << qCompress(QByteArray()) << undecipherable << prefix + undecipherable;
    QTest::newRow("version 1") << qCompress(i32(1) + i32(0)) << version.arg(1).arg(2) << prefix + version.arg(1).arg(2);
    QTest::newRow("version 3") << qCompress(i32(3) + i32(1) + i32(5) + flag(false)) << version.arg(3).arg(2)
                               << prefix + version.arg(3).arg(2);
    // Only two bytes remain where the version is read.
    QTest::newRow("version cut") << qCompress(QByteArray("\0\0", 2)) << damaged << prefix + damaged;
    QTest::newRow("count missing") << qCompress(i32(2)) << damaged << prefix + damaged;
    QTest::newRow("negative count") << qCompress(i32(2) + i32(-1)) << damaged << prefix + damaged;
    // The count promises far more pairs than the one present, and the file is reported damaged.
    QTest::newRow("count beyond the bytes") << qCompress(i32(2) + i32(0x7fffffff) + i32(5) + flag(false)) << damaged
                                            << prefix + damaged;
    // The count says two pairs, but the second id has no flag after it.
    QTest::newRow("last flag missing") << qCompress(i32(2) + i32(2) + i32(5) + flag(false) + i32(6)) << damaged
                                       << prefix + damaged;
}

// A broken file is reported with its text, logged, and leaves every channel enabled.
void TestChannelEnableSettings::brokenFiles()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, error);
    QFETCH(QString, logLine);
    const QString path = Global::channelsFile();
    // A directory at the file's path makes opening it for reading fail.
    if (file.isEmpty())
        QVERIFY(QDir().mkpath(path));
    else
        QVERIFY(writeFile(path, file));
    QFile probe(path);
    // Opening the path here yields the same reason the load reports, whatever the system words it
    // as.
    const QString reason = probe.open(QIODevice::ReadOnly) ? QString() : probe.errorString();
    // Puts the reason in first, then the path, but only where the text has a %1.
    const auto withPath = [&](QString text) {
        text.replace(QLatin1String("%reason"), reason);
        return text.contains(QLatin1String("%1")) ? text.arg(path) : text;
    };

    CChannelEnableSettings settings;
    // Disabled before the failed load, to show that the load clears it.
    settings.setEnabled(5, false);
    QCOMPARE(settings.load(), withPath(error));
    QVERIFY(settings.channels().isEmpty());
    QVERIFY(settings.isEnabled(5));
    QVERIFY2(logText().contains(withPath(logLine)), qPrintable(withPath(logLine)));
}

void TestChannelEnableSettings::saveErrorIsReturned()
{
    // A directory where the new content should go: the direct write cannot create it.
    QVERIFY(QDir().mkpath(Global::channelsFile() + QStringLiteral(".new")));
    CChannelEnableSettings settings;
    settings.setEnabled(1, false);
    const QString error = settings.save();
    QVERIFY(!error.isEmpty());
    QVERIFY(logText().contains(QStringLiteral("Ошибка сохранения настройки рабочих каналов. ") + error));
    // A failed save leaves no file at the final path.
    QVERIFY(!QFile::exists(Global::channelsFile()));
}

QTEST_MAIN(TestChannelEnableSettings)
#include "tst_channelenablesettings.moc"
