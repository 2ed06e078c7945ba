/*
 * Tests SettingsBundle. write packs a list of entries, each a section, a file name and raw
 * contents. read unpacks them and returns an empty string on success, or a message naming the file
 * on failure. The byte layout is rebuilt by hand to pin it down. Damaged inputs must give an error
 * and an empty list. isSafeFileName is checked on plain, absolute, dotted and otherwise unusual
 * names.
 */
#include "formats/datastream.h"
#include "formats/settingsbundle.h"

#include <QtTest>

using SettingsBundle::Entry;

class TestSettingsBundle : public QObject
{
    Q_OBJECT

private slots:
    void roundTripAndLayout();
    void damagedBundlesGiveNothing_data();
    void damagedBundlesGiveNothing();
    void safeFileNames_data();
    void safeFileNames();
};

void TestSettingsBundle::roundTripAndLayout()
{
    const QList<Entry> entries{{QStringLiteral("Настройки оболочки"), QStringLiteral("ui.ini"), "[a]\nb=1\n"},
                               {QStringLiteral("Абоненты"), QStringLiteral("abonents.conf"), QByteArray(5000, '\x07')}};
    const QByteArray bytes = SettingsBundle::write(entries);
    QList<Entry> read;
    QCOMPARE(SettingsBundle::read(bytes, QStringLiteral("x.settings"), &read), QString());
    QCOMPARE(read, entries);

    // The layout by hand: version 1, then the entries with no count, compressed.
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    // The same pinStream setup lets the hand-made bytes match what write produces.
    Global::pinStream(out);
    out << qint32(1) << entries.at(0).section << entries.at(0).fileName << entries.at(0).contents;
    QCOMPARE(SettingsBundle::read(qCompress(payload), QStringLiteral("x"), &read), QString());
    QCOMPARE(read, entries.mid(0, 1));
    // write of one entry, decompressed, must equal the hand-made payload byte for byte.
    QCOMPARE(qUncompress(SettingsBundle::write(entries.mid(0, 1))), payload);
}

void TestSettingsBundle::damagedBundlesGiveNothing_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");
    const QString damaged = QStringLiteral("Ошибка чтения данных из файла 'f.settings'");
    const QByteArray good = SettingsBundle::write({{QStringLiteral("A"), QStringLiteral("a.conf"), QByteArray(100, 'x')},
                                                   {QStringLiteral("B"), QStringLiteral("b.conf"), "yy"}});
    // payload is the uncompressed stream, so the rows below can damage it and then compress it
    // again.
    QByteArray payload = qUncompress(good);
    QTest::newRow("empty") << QByteArray() << damaged;
    // Plain text is not a qCompress stream, so it fails to decompress.
    QTest::newRow("not compressed") << QByteArray("hello, world") << damaged;
    QTest::newRow("compressed stream cut") << good.left(good.size() - 5) << damaged;
    QTest::newRow("last entry cut") << qCompress(payload.left(payload.size() - 1)) << damaged;
    // The last contents, yy, take 6 bytes: a 4-byte length and 2 bytes of data. Cutting 6 leaves
    // entry B with a section and a name but no contents.
    QTest::newRow("entry without contents") << qCompress(payload.left(payload.size() - 6)) << damaged;
    QByteArray other = payload;
    // Byte 3 is the low byte of the leading qint32 version, so 1 becomes 2.
    other[3] = 2;
    QTest::newRow("version 2") << qCompress(other) << QStringLiteral("Версия файла 2 отличается от ожидаемой 1");
    QByteArray huge = payload;
    // Those 4 bytes are the length of the last contents; 0x7fffffff claims far more data than
    // follows.
    huge.replace(huge.size() - 6, 4, QByteArray::fromHex("7fffffff"));
    QTest::newRow("contents longer than the bundle") << qCompress(huge) << damaged;
}

void TestSettingsBundle::damagedBundlesGiveNothing()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    // The list starts non-empty, to show that a failed read clears it.
    QList<Entry> read{{QStringLiteral("left"), QStringLiteral("over"), "x"}};
    QCOMPARE(SettingsBundle::read(bytes, QStringLiteral("f.settings"), &read), error);
    QVERIFY(read.isEmpty());
}

void TestSettingsBundle::safeFileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("safe");
    QTest::newRow("plain") << "ui.ini" << true;
    QTest::newRow("sub folder") << "sounds/ring.mp3" << true;
    // Rejected names: empty, absolute, any . or .. segment, an empty segment, a backslash, a
    // drive-like colon, or a NUL character.
    QTest::newRow("empty") << "" << false;
    QTest::newRow("absolute") << "/etc/passwd" << false;
    QTest::newRow("parent") << "../settings.ini" << false;
    QTest::newRow("parent inside") << "sounds/../../x" << false;
    QTest::newRow("dot") << "./ui.ini" << false;
    QTest::newRow("double slash") << "sounds//x" << false;
    QTest::newRow("backslash") << "..\\x" << false;
    QTest::newRow("drive") << "C:x" << false;
    QTest::newRow("nul") << QString("ui.ini") + QChar(0) + "x" << false;
}

void TestSettingsBundle::safeFileNames()
{
    QFETCH(QString, name);
    QFETCH(bool, safe);
    QCOMPARE(SettingsBundle::isSafeFileName(name), safe);
}

QTEST_GUILESS_MAIN(TestSettingsBundle)
#include "tst_settingsbundle.moc"
