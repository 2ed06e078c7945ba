/*
 * Tests the four file-backed settings stores (secrecy levels, titles, auto-deletion rules and
 * notifications), both at the level of their files and for their own editing and validity rules.
 * Each file is the qCompress output of a payload that starts with a big-endian version number. The
 * StoreKind table built in initTestCase puts every store behind the same load, save, state, fill
 * and reset calls, so each file-level case runs once per store, and init deletes the files and
 * resets the stores before every test. load and save return an error text that is empty on
 * success, and the tests compare it with the expected wording and with the log.
 */
#include "core/access.h"
#include "formats/datastream.h"
#include "core/global.h"
#include "core/log.h"
#include "settings/cautodeletionmessages.h"
#include "settings/cnotificationssettings.h"
#include "formats/conffile.h"
#include "settings/csecrecymodel.h"
#include "settings/ctitlesmodel.h"
#include "tests/settingsstores/bytes.h"
#include "tests/support/testinstallation.h"

#include <QtTest>
#include <functional>

using namespace HandBytes;

// One store behind a common face, so that the file-level cases run over all four.
struct StoreKind
{
    // Where the store's file lives; init also deletes this path with ".new" and ".old" appended.
    QString path;
    // Version the store writes first in its payload; brokenFiles builds its newer-version and
    // negative-count rows from it.
    qint32 version;
    // Text that opens the store's log lines, followed by ": " and the error.
    QString logPrefix;
    // load and save return the error text, or an empty string on success.
    std::function<QString()> load;
    std::function<QString()> save;
    // The store's state as text, to see whether a failed load touched it.
    std::function<QString()> state;
    // Fills the store with a state that differs from the defaults.
    std::function<void()> fill;
    // Puts the store back into its constructed state.
    std::function<void()> reset;
};

class TestSettingsStores : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void handBuiltFixtures_data();
    void handBuiltFixtures();
    void roundTrip_data();
    void roundTrip();
    void missingFileGivesTheConstructedStore_data();
    void missingFileGivesTheConstructedStore();
    void brokenFiles_data();
    void brokenFiles();
    void everyTruncationIsAnError_data();
    void everyTruncationIsAnError();
    void hugeCounts_data();
    void hugeCounts();
    void saveErrorIsReturned();

    void uncompressIsBounded();
    void titleRule_data();
    void titleRule();
    void titlesModelEditing();
    void secrecyOfOneLevel();
    void autoDeletionCutAfterIncomingRules();
    void autoDeletionRules();
    void notificationsOutOfRangeValues_data();
    void notificationsOutOfRangeValues();

private:
    static QByteArray fileBytes(const QString &path);
    static void writeFile(const QString &path, const QByteArray &bytes);
    QString logText() const;
    StoreKind *kind(const QString &name);

    TestInstallation m_inst;
    CSecrecyModel m_secrecy;
    CTitlesModel m_titles;
    CAutoDeletionMessages m_autoDeletion;
    CNotificationsSettings m_notifications;
    // Keyed by store name; as a QMap it yields the stores in key order (autoDeletion,
    // notifications, secrecy, titles), which is also the row order in roundTrip_data.
    QMap<QString, StoreKind> m_kinds;
};

void TestSettingsStores::initTestCase()
{
    QVERIFY(m_inst.isValid());
    m_inst.useInProcess();
    Access::set(0, true);

    // The lambdas capture this and reach the member stores. For secrecy and titles the state is
    // the list joined with '|', so an empty title shows as two bars next to each other.
    m_kinds.insert(QStringLiteral("secrecy"),
                   {Global::secrecyFile(), 1, QStringLiteral("Ошибка загрузки настроек секретности"),
                    [this] { return m_secrecy.load(); }, [this] { return m_secrecy.save(); },
                    [this] { return m_secrecy.toList().join(QLatin1Char('|')); },
                    [this] { m_secrecy.fromList({QStringLiteral("Открыто"), QStringLiteral("Закрыто")}); },
                    [this] { m_secrecy.fromList({}); }});
    m_kinds.insert(QStringLiteral("titles"),
                   {Global::titlesFile(), 1, QStringLiteral("Ошибка загрузки настроек заголовков"),
                    [this] { return m_titles.load(); }, [this] { return m_titles.save(); },
                    [this] { return m_titles.titles().join(QLatin1Char('|')); },
                    [this] { m_titles.setTitles({QStringLiteral("Донесение"), QString(), QStringLiteral("Сводка")}); },
                    [this] { m_titles.setTitles({}); }});
    // Auto-deletion and notifications have no list form, so their state is the hex of the payload
    // they would write.
    m_kinds.insert(QStringLiteral("autoDeletion"),
                   {Global::autoDeletionFile(), 1, QStringLiteral("Ошибка загрузки настроек автоудаления сообщений"),
                    [this] { return m_autoDeletion.load(); }, [this] { return m_autoDeletion.save(); },
                    [this] { return QString::fromLatin1(m_autoDeletion.payload().toHex()); },
                    [this] {
                        m_autoDeletion.incoming.enabled = true;
                        m_autoDeletion.incoming.statuses[CAutoDeletionMessages::Processed] = true;
                        m_autoDeletion.outgoing.statuses[CAutoDeletionMessages::Deleted] = true;
                    },
                    [this] { m_autoDeletion = CAutoDeletionMessages(); }});
    // Notifications is the one store whose file version is 4 rather than 1.
    m_kinds.insert(QStringLiteral("notifications"),
                   {Global::notificationsFile(), 4, QStringLiteral("Ошибка загрузки настроек уведомлений"),
                    [this] { return m_notifications.load(); }, [this] { return m_notifications.save(); },
                    [this] { return QString::fromLatin1(m_notifications.payload().toHex()); },
                    [this] {
                        m_notifications.incomingSound.melody = QStringLiteral("гудок.wav");
                        m_notifications.incomingSound.volume = 35;
                        m_notifications.popupType = QStringLiteral("Другое окно");
                        m_notifications.statusSound.enabled = true;
                        m_notifications.statusSound.repeat = CNotificationsSettings::WhilePanelEntry;
                        m_notifications.autoDeletionPanel = false;
                        m_notifications.panelSound.volume = 0;
                    },
                    [this] { m_notifications = CNotificationsSettings(); }});
}

void TestSettingsStores::init()
{
    for (const StoreKind &k : qAsConst(m_kinds)) {
        // Removes the file and its ".new" and ".old" companions; removeRecursively also clears the
        // directories that brokenFiles and saveErrorIsReturned create at these paths, which
        // QFile::remove would leave in place.
        for (const QString &path : {k.path, k.path + QStringLiteral(".new"), k.path + QStringLiteral(".old")}) {
            QFile::remove(path);
            QDir(path).removeRecursively();
        }
        // Every test therefore starts with no files and with constructed stores.
        k.reset();
    }
}

StoreKind *TestSettingsStores::kind(const QString &name)
{
    // Names come from data rows that use only the keys inserted in initTestCase.
    return &m_kinds[name];
}

QByteArray TestSettingsStores::fileBytes(const QString &path)
{
    QFile file(path);
    // An empty array stands for a file that cannot be opened.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestSettingsStores::writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A failure here is recorded and returns from this helper only; the calling test carries on.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

QString TestSettingsStores::logText() const
{
    QFile f(Global::logFilePath());
    // Reads the whole log as UTF-8; a log that cannot be opened gives an empty string, and no
    // contains check in these tests passes on it.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Each file written by hand from its layout is read into the expected store, and the store
// writes the same bytes back.
void TestSettingsStores::handBuiltFixtures_data()
{
    QTest::addColumn<QString>("kindName");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("expected");

    // Version 1, count 2, then each name as its byte length and its UTF-16BE units: "ДСП" has
    // three characters, so it is i32(6) followed by six bytes.
    QTest::newRow("secrecy") << "secrecy"
                             << i32(1) + i32(2) + str(QStringLiteral("Открыто")) + str(QStringLiteral("ДСП"))
                             << "Открыто|ДСП";
    // The middle title is a null string, written as ffffffff and shown as an empty entry between
    // two bars.
    QTest::newRow("titles") << "titles"
                            << i32(1) + i32(3) + str(QStringLiteral("Донесение")) + str(QString())
                                   + str(QStringLiteral("Сводка; итог"))
                            << "Донесение||Сводка; итог";
    // The expected state is the payload this object writes, so the hand-built bytes must match it
    // exactly.
    CAutoDeletionMessages rules;
    rules.incoming.enabled = true;
    rules.incoming.statuses = {{6, false}, {7, true}};
    rules.outgoing.enabled = false;
    rules.outgoing.statuses = {{3, true}, {5, false}, {8, true}};
    // After the version come the incoming enabled flag, a count of 2, and each pair as a status
    // number and a flag; the outgoing part follows the same way with a count of 3.
    QTest::newRow("autoDeletion") << "autoDeletion"
                                  << i32(1) + flag(true) + i32(2) + i32(6) + flag(false) + i32(7) + flag(true)
                                         + flag(false) + i32(3) + i32(3) + flag(true) + i32(5) + flag(false) + i32(8)
                                         + flag(true)
                                  << QString::fromLatin1(rules.payload().toHex());
    // Set to the same values as the bytes below; the repeat bytes 1, 0, 99 and 2 must match the
    // RepeatSound values given to the four groups.
    CNotificationsSettings n;
    n.incomingSound = {true, QStringLiteral("ring.mp3"), 80, CNotificationsSettings::WhileWindowShown};
    n.incomingPopup = false;
    n.popupType = QStringLiteral("Окно");
    n.incomingPanel = true;
    n.statusSound = {false, QStringLiteral("a.wav"), 0, CNotificationsSettings::NoRepeat};
    n.statusPanel = false;
    n.autoDeletionSound = {true, QString(), -7, CNotificationsSettings::RepeatSound(99)};
    n.autoDeletionPanel = true;
    n.panelSound = {true, QStringLiteral("b.mp3"), 100, CNotificationsSettings::WhilePanelEntry};
    // After version 4, each sound group is an enabled flag, a melody, a volume and one repeat
    // byte; the incoming group is followed by the popup flag, the popup type and its panel flag,
    // the status and auto-deletion groups by their panel flags, and the panel group comes last.
    QTest::newRow("notifications")
        << "notifications"
        << i32(4) + flag(true) + str(QStringLiteral("ring.mp3")) + i32(80) + i8(1) + flag(false)
               + str(QStringLiteral("Окно")) + flag(true) + flag(false) + str(QStringLiteral("a.wav")) + i32(0) + i8(0)
               + flag(false) + flag(true) + str(QString()) + i32(-7) + i8(99) + flag(true) + flag(true)
               + str(QStringLiteral("b.mp3")) + i32(100) + i8(2)
        << QString::fromLatin1(n.payload().toHex());
}

void TestSettingsStores::handBuiltFixtures()
{
    QFETCH(QString, kindName);
    QFETCH(QByteArray, payload);
    QFETCH(QString, expected);
    StoreKind *k = kind(kindName);
    // qCompress puts the payload's length as four big-endian bytes in front of the zlib stream,
    // which is the layout the stores read.
    const QByteArray file = qCompress(payload);
    writeFile(k->path, file);
    QCOMPARE(k->load(), QString());
    QCOMPARE(k->state(), expected);
    // Removing the file makes save create it anew, so the byte comparison sees only what save
    // wrote.
    QFile::remove(k->path);
    QCOMPARE(k->save(), QString());
    // save must reproduce exactly the bytes qCompress gave, header included.
    QCOMPARE(fileBytes(k->path).toHex(), file.toHex());
}

void TestSettingsStores::roundTrip_data()
{
    QTest::addColumn<QString>("kindName");
    // One row per store, in the map's key order.
    for (const QString &name : m_kinds.keys())
        QTest::newRow(qPrintable(name)) << name;
}

void TestSettingsStores::roundTrip()
{
    QFETCH(QString, kindName);
    StoreKind *k = kind(kindName);
    k->fill();
    const QString filled = k->state();
    QCOMPARE(k->save(), QString());
    k->reset();
    // Guards against a fill that matches the reset state, which would make the final comparison
    // prove nothing.
    QVERIFY(k->state() != filled);
    QCOMPARE(k->load(), QString());
    QCOMPARE(k->state(), filled);
}

void TestSettingsStores::missingFileGivesTheConstructedStore_data()
{
    roundTrip_data();
}

void TestSettingsStores::missingFileGivesTheConstructedStore()
{
    QFETCH(QString, kindName);
    StoreKind *k = kind(kindName);
    // init left no file here, so load must succeed with no error and return the store to its
    // constructed state, dropping what fill set.
    k->reset();
    const QString constructed = k->state();
    k->fill();
    QCOMPARE(k->load(), QString());
    QCOMPARE(k->state(), constructed);
}

void TestSettingsStores::brokenFiles_data()
{
    QTest::addColumn<QString>("kindName");
    QTest::addColumn<QByteArray>("file");     // empty: the path is a directory
    QTest::addColumn<QString>("error");       // %1: the file's path
    QTest::addColumn<QString>("logLine");     // after the store's prefix and ": "

    const QString undecipherable = QStringLiteral("Не удалось расшифровать файл");
    const QMap<QString, QString> damaged = {
        {QStringLiteral("secrecy"), QStringLiteral("Файл настроек секретности поврежден %1")},
        {QStringLiteral("titles"), QStringLiteral("Файл настроек заголовков поврежден %1")},
        {QStringLiteral("autoDeletion"), QStringLiteral("Файл настроек автоудаления сообщений поврежден %1")},
        {QStringLiteral("notifications"), QStringLiteral("Файл настроек уведомлений поврежден %1")},
    };
    for (auto it = m_kinds.constBegin(); it != m_kinds.constEnd(); ++it) {
        const QString name = it.key();
        const qint32 version = it->version;
        const auto row = [&](const char *what) { return qPrintable(name + QLatin1Char(' ') + QLatin1String(what)); };
        // Built from version + 1 and version: 5 and 4 for notifications, 2 and 1 for the other
        // stores.
        const QString versionText =
            QStringLiteral("Версия файла %1 отличается от ожидаемой %2").arg(version + 1).arg(version);
        // The cannot-open row carries an empty file, so brokenFiles makes a directory at the path;
        // its log text ends with ". " after the path.
        QTest::newRow(row("cannot open")) << name << QByteArray() << "Не удалось открыть файл для чтения %1"
                                          << "Не удалось открыть файл для чтения %1. ";
        QTest::newRow(row("not compressed")) << name << QByteArray("plain text, not a zlib stream") << undecipherable
                                             << undecipherable;
        // A valid zlib stream of nothing is treated the same as data that is not compressed at
        // all.
        QTest::newRow(row("empty payload")) << name << qCompress(QByteArray()) << undecipherable << undecipherable;
        QTest::newRow(row("newer version")) << name << qCompress(i32(version + 1) + i32(0)) << versionText
                                            << versionText;
        // Two bytes cannot hold the four-byte version, so reading stops short.
        QTest::newRow(row("version cut")) << name << qCompress(QByteArray("\0\0", 2)) << damaged.value(name)
                                          << damaged.value(name);
        // A count of -1 with 64 zero bytes after it, so the error comes from the count's sign and
        // not from the data running out.
        QTest::newRow(row("negative count")) << name << qCompress(i32(version) + i32(-1) + QByteArray(64, '\0'))
                                             << damaged.value(name) << damaged.value(name);
    }
}

// A broken file is reported with its own text and leaves the store as it was.
void TestSettingsStores::brokenFiles()
{
    QFETCH(QString, kindName);
    QFETCH(QByteArray, file);
    QFETCH(QString, error);
    QFETCH(QString, logLine);
    StoreKind *k = kind(kindName);
    // Opening fails on a directory, which is how the cannot-open row is produced.
    if (file.isEmpty())
        QVERIFY(QDir().mkpath(k->path));
    else
        writeFile(k->path, file);
    // Filling first makes an untouched store differ from both the file's contents and the
    // constructed state.
    k->fill();
    const QString before = k->state();
    // Every %1 in the expected text is replaced with the file's path.
    QCOMPARE(k->load(), QString(error).replace(QLatin1String("%1"), k->path));
    QCOMPARE(k->state(), before);
    // The log must hold the prefix, ": " and the expected log text; the row's template is the
    // failure message.
    QVERIFY2(logText().contains(k->logPrefix + QStringLiteral(": ") + QString(logLine).replace(QLatin1String("%1"), k->path)),
             qPrintable(logLine));
}

void TestSettingsStores::everyTruncationIsAnError_data()
{
    roundTrip_data();
}

// Every strict prefix of a valid file, and every prefix of its payload compressed anew, is
// an error; none crashes or hangs.
void TestSettingsStores::everyTruncationIsAnError()
{
    QFETCH(QString, kindName);
    StoreKind *k = kind(kindName);
    k->fill();
    QCOMPARE(k->save(), QString());
    // The saved file's uncompressed payload must be non-empty, so the second loop has prefixes to
    // try.
    const QByteArray file = fileBytes(k->path);
    const QByteArray payload = qUncompress(file);
    QVERIFY(!payload.isEmpty());
    // Sizes 0 up to size - 1 of the compressed file: an empty file, a header with no stream, and a
    // stream cut at each byte.
    for (int size = 0; size < file.size(); ++size) {
        writeFile(k->path, file.left(size));
        QVERIFY2(!k->load().isEmpty(), qPrintable(QStringLiteral("file prefix %1").arg(size)));
    }
    // Recompressed prefixes are sound zlib streams, so these errors come from the payload reader
    // reaching the end of the data early.
    for (int size = 0; size < payload.size(); ++size) {
        writeFile(k->path, qCompress(payload.left(size)));
        QVERIFY2(!k->load().isEmpty(), qPrintable(QStringLiteral("payload prefix %1").arg(size)));
    }
    // The whole file still loads, which shows that the errors above came from the cuts.
    writeFile(k->path, file);
    QCOMPARE(k->load(), QString());
}

void TestSettingsStores::hugeCounts_data()
{
    QTest::addColumn<QString>("kindName");
    QTest::addColumn<QByteArray>("payload");
    // 0x7fffffff is the largest qint32, about two billion.
    const QByteArray twoGiga = i32(0x7fffffff);
    QTest::newRow("secrecy levels") << "secrecy" << i32(1) + twoGiga + str(QStringLiteral("x"));
    // fffffffe is -2 when read as signed and about four billion when read as unsigned; either way,
    // 92 bytes cannot hold that many levels.
    QTest::newRow("secrecy levels, unsigned") << "secrecy" << i32(1) + QByteArray::fromHex("fffffffe") + QByteArray(92, 'a');
    QTest::newRow("titles") << "titles" << i32(1) + twoGiga + str(QStringLiteral("x"));
    // Here the incoming rule count is the huge one.
    QTest::newRow("incoming rules") << "autoDeletion" << i32(1) + flag(true) + twoGiga + QByteArray(90, '\0');
    // The incoming count is 0, so the huge count is the outgoing one.
    QTest::newRow("outgoing rules") << "autoDeletion"
                                    << i32(1) + flag(true) + i32(0) + flag(true) + twoGiga + QByteArray(85, '\0');
    // The huge number is the melody's byte length, read after the version and the incoming enabled
    // flag.
    QTest::newRow("melody length") << "notifications" << i32(4) + flag(true) + QByteArray::fromHex("7ffffffe")
                                                             + QByteArray(90, 'a');
}

// A count of two billion in a file of a hundred bytes is damage, found without allocating.
void TestSettingsStores::hugeCounts()
{
    QFETCH(QString, kindName);
    QFETCH(QByteArray, payload);
    StoreKind *k = kind(kindName);
    writeFile(k->path, qCompress(payload));
    const QString error = k->load();
    // The error must be the damaged-file text, which contains this word, and it must end with the
    // file's path.
    QVERIFY(error.contains(QStringLiteral("поврежден")));
    QVERIFY(error.endsWith(k->path));
}

void TestSettingsStores::saveErrorIsReturned()
{
    // A directory where the new content should go: the direct write cannot create it.
    StoreKind *k = kind(QStringLiteral("titles"));
    // A directory at the ".new" path makes save fail when it tries to create that file.
    QVERIFY(QDir().mkpath(k->path + QStringLiteral(".new")));
    k->fill();
    const QString error = k->save();
    QVERIFY(!error.isEmpty());
    // The same error text is logged after the store's save prefix and ". ".
    QVERIFY(logText().contains(QStringLiteral("Ошибка сохранения заголовков. ") + error));
}

void TestSettingsStores::uncompressIsBounded()
{
    const QByteArray text(1000, 'z');
    const QByteArray packed = qCompress(text);
    // packed begins with the length 1000, 0x000003e8, ahead of the zlib stream.
    QCOMPARE(ConfFile::uncompress(packed), text);

    // An announced length beyond the bound is refused before anything is allocated.
    QByteArray huge = packed;
    // fffffff0 announces about four billion bytes, far above the default bound.
    huge.replace(0, 4, QByteArray::fromHex("fffffff0"));
    QVERIFY(ConfFile::uncompress(huge).isEmpty());
    // The bound is inclusive: 999 refuses a 1000-byte result and 1000 accepts it.
    QVERIFY(ConfFile::uncompress(packed, 999).isEmpty());
    QCOMPARE(ConfFile::uncompress(packed, 1000), text);

    // A stream that inflates beyond what its header says is not believed either.
    QByteArray understated = packed;
    // The header says 10 but the stream inflates to 1000, so the result is refused.
    understated.replace(0, 4, QByteArray::fromHex("0000000a"));
    QVERIFY(ConfFile::uncompress(understated).isEmpty());

    // A header that overstates a little, as an older writer might, still reads.
    QByteArray overstated = packed;
    // 0x3f0 is 1008, eight more than the real 1000, and the result is still accepted.
    overstated.replace(0, 4, QByteArray::fromHex("000003f0"));
    QCOMPARE(ConfFile::uncompress(overstated), text);

    // Empty input, a header with no stream, and a stream missing its last byte all give an empty
    // result.
    QVERIFY(ConfFile::uncompress(QByteArray()).isEmpty());
    QVERIFY(ConfFile::uncompress(packed.left(4)).isEmpty());
    QVERIFY(ConfFile::uncompress(packed.left(packed.size() - 1)).isEmpty());
}

void TestSettingsStores::titleRule_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    QTest::newRow("plain") << "Донесение" << "Донесение";
    // Semicolons are removed and spaces are kept.
    QTest::newRow("semicolon dropped") << "Итог; сводка" << "Итог сводка";
    // Carriage return, line feed, form feed, vertical tab and tab are all removed.
    QTest::newRow("line and tab characters") << "a\rb\nc\fd\ve\tf" << "abcdef";
    // Text longer than 2048 characters is cut to 2048.
    QTest::newRow("3000 characters") << QString(3000, QLatin1Char('x')) << QString(2048, QLatin1Char('x'));
    // Cleaning comes first: 2047 x's plus ";;;yz" clean to 2049 characters, and cutting to 2048
    // keeps only the y.
    QTest::newRow("cut after cleaning") << QString(2047, QLatin1Char('x')) + QStringLiteral(";;;yz")
                                        << QString(2047, QLatin1Char('x')) + QLatin1Char('y');
    // The emoji takes two UTF-16 units, giving 2049; cutting at 2048 would split the pair, so the
    // whole emoji goes and 2047 characters remain.
    QTest::newRow("no half character") << QString(2047, QLatin1Char('x')) + QString::fromUtf8("😀")
                                       << QString(2047, QLatin1Char('x'));
}

void TestSettingsStores::titleRule()
{
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    // addTitle returns the new row's index, and its display text is the cleaned title.
    const QModelIndex added = m_titles.addTitle(typed);
    QCOMPARE(added.data().toString(), stored);
    // Setting another text first makes the second setData a real change, so setData must apply the
    // same rule as addTitle.
    QVERIFY(m_titles.setData(added, QStringLiteral("другое")));
    QVERIFY(m_titles.setData(added, typed));
    QCOMPARE(m_titles.titles().value(added.row()), stored);
}

void TestSettingsStores::titlesModelEditing()
{
    m_titles.setTitles({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")});
    // The indices come out of order and one is repeated: rows 3 and 1 are each removed once, which
    // leaves a and c.
    m_titles.removeTitles({m_titles.index(3), m_titles.index(1), m_titles.index(1)});
    QCOMPARE(m_titles.titles(), QStringList({QStringLiteral("a"), QStringLiteral("c")}));
    // Rows 1 and 2 of a two-row model run past the end; the call fails and removes nothing, not
    // even row 1.
    QVERIFY(!m_titles.removeRows(1, 2));
    QCOMPARE(m_titles.rowCount(), 2);
}

void TestSettingsStores::secrecyOfOneLevel()
{
    // A single level must survive a save and a load.
    m_secrecy.fromList({QStringLiteral("Единственный")});
    QCOMPARE(m_secrecy.save(), QString());
    m_secrecy.fromList({});
    QCOMPARE(m_secrecy.load(), QString());
    QCOMPARE(m_secrecy.count(), 1);
    QCOMPARE(m_secrecy.data(m_secrecy.index(0, 0)).toString(), QStringLiteral("Единственный"));
    // Asking for a level past the end gives an empty name.
    QCOMPARE(m_secrecy.name(1), QString());
    // The defaults have four names, yet the loaded store keeps its single level, as count shows
    // above.
    QCOMPARE(CSecrecyModel::defaultNames().size(), 4);
}

void TestSettingsStores::autoDeletionCutAfterIncomingRules()
{
    // Version, incoming enabled, count 1 and the single pair (7, true), with nothing after it for
    // the outgoing direction.
    const QByteArray payload = i32(1) + flag(true) + i32(1) + i32(7) + flag(true);
    writeFile(Global::autoDeletionFile(), qCompress(payload));
    const CAutoDeletionMessages before = m_autoDeletion;
    QCOMPARE(m_autoDeletion.load(),
             QStringLiteral("Файл настроек автоудаления сообщений поврежден %1").arg(Global::autoDeletionFile()));
    // The failed load leaves every field as it was, compared with operator==.
    QVERIFY(m_autoDeletion == before);
}

void TestSettingsStores::autoDeletionRules()
{
    CAutoDeletionMessages rules;
    QVERIFY(!rules.incoming.enabled && !rules.outgoing.enabled);
    // Constructed rules carry statuses 6 and 7 for incoming and 3, 5, 6, 7 and 8 for outgoing,
    // each in ascending key order.
    QCOMPARE(rules.incoming.statuses.keys(), QList<int>({6, 7}));
    QCOMPARE(rules.outgoing.statuses.keys(), QList<int>({3, 5, 6, 7, 8}));
    rules.outgoing.statuses[CAutoDeletionMessages::Viewed] = true;
    QVERIFY(!rules.deletesOutgoing(CAutoDeletionMessages::Viewed)); // the direction is off
    rules.outgoing.enabled = true;
    // Once the direction is on, the status flag set above decides.
    QVERIFY(rules.deletesOutgoing(CAutoDeletionMessages::Viewed));
    // Saved's flag was never set, so it stays false.
    QVERIFY(!rules.deletesOutgoing(CAutoDeletionMessages::Saved));
    // Incoming is still off, so no incoming status deletes anything.
    QVERIFY(!rules.deletesIncoming(CAutoDeletionMessages::Viewed));

    // Pairs out of order in a file are written back in ascending order.
    const QByteArray unordered =
        i32(1) + flag(false) + i32(2) + i32(7) + flag(true) + i32(6) + flag(false) + flag(false) + i32(0);
    // fromPayload reads into an existing object and returns the error text; the outgoing count of
    // 0 leaves the outgoing map empty instead of holding the five constructed statuses, as the
    // payload written back shows.
    QCOMPARE(CAutoDeletionMessages::fromPayload(unordered, &rules), QString());
    QCOMPARE(rules.payload().toHex(),
             (i32(1) + flag(false) + i32(2) + i32(6) + flag(false) + i32(7) + flag(true) + flag(false) + i32(0)).toHex());
}

void TestSettingsStores::notificationsOutOfRangeValues_data()
{
    QTest::addColumn<int>("group"); // 0 incoming, 1 status, 2 auto-deletion, 3 panel
    QTest::addColumn<int>("volume");
    QTest::addColumn<int>("repeat");
    QTest::addColumn<bool>("accepted");
    // In every group except auto-deletion, volume 101 or -1 and repeat 3 or -1 are refused; volume
    // 100 with repeat 2 is accepted everywhere, so volume runs from 0 to 100 and repeat from 0 to
    // 2.
    for (int group = 0; group < 4; ++group) {
        const bool kept = group == 2; // the group no page edits is kept as read
        const QByteArray name = QByteArray::number(group);
        QTest::newRow(name + " volume 101") << group << 101 << 0 << kept;
        QTest::newRow(name + " volume -1") << group << -1 << 0 << kept;
        QTest::newRow(name + " repeat 3") << group << 50 << 3 << kept;
        QTest::newRow(name + " repeat -1") << group << 50 << -1 << kept;
        QTest::newRow(name + " bounds") << group << 100 << 2 << true;
    }
}

void TestSettingsStores::notificationsOutOfRangeValues()
{
    QFETCH(int, group);
    QFETCH(int, volume);
    QFETCH(int, repeat);
    QFETCH(bool, accepted);
    CNotificationsSettings settings;
    // Ordered like the group column: incoming, status, auto-deletion, panel.
    CNotificationsSettings::SoundGroup *groups[] = {&settings.incomingSound, &settings.statusSound,
                                                    &settings.autoDeletionSound, &settings.panelSound};
    groups[group]->volume = volume;
    // The out-of-range int is cast to the enum so that it reaches the payload as given.
    groups[group]->repeat = CNotificationsSettings::RepeatSound(repeat);
    CNotificationsSettings read;
    // The payload is written from settings exactly as set, and fromPayload alone decides whether
    // to accept it.
    const QString error = CNotificationsSettings::fromPayload(settings.payload(), &read);
    QCOMPARE(error.isEmpty(), accepted);
    // An accepted payload must be written back byte for byte; a refused one leaves read equal to a
    // constructed object, with nothing half read.
    if (accepted)
        QCOMPARE(read.payload().toHex(), settings.payload().toHex());
    else
        QVERIFY(read == CNotificationsSettings());
}

QTEST_MAIN(TestSettingsStores)
#include "tst_settingsstores.moc"
