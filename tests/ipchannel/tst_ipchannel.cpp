/*
 * Exercises the IP channel's stored settings and the plug-in that edits them. A settings blob is a
 * QDataStream of a qint32 version, host, quint16 port, note and, from version 2, a 32-byte
 * certificate fingerprint. Each reader returns an empty string on success and a message otherwise,
 * and on failure leaves its output as it was; the tests preset outputs to check that. initTestCase
 * loads the plug-in into m_plugin before the other slots run. The plug-in's slots then cover its
 * editor widget, its comparison of two blobs, the station's own fingerprint and the reachability
 * check.
 */
#include "formats/datastream.h"
#include "formats/ipchannelsettings.h"
#include "plugins/cchannelsplugin.h"
#include "tests/support/channelpluginlibrary.h"
#include "tests/support/testinstallation.h"

#include <QApplication>
#include <QClipboard>
#include <QProcess>
#include <QPushButton>
#include <QLabel>
#include <QMessageBox>
#include <QTcpServer>
#include <QLineEdit>
#include <QSpinBox>
#include <QtTest>

// Qt Test runs initTestCase first, then each slot in declaration order; a _data slot feeds one row
// at a time to the slot of the same name.
class TestIpChannel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void blobRoundTripAndLayout();
    void firstVersionReadsWithoutFingerprint();
    void fingerprintTexts_data();
    void fingerprintTexts();
    void damagedBlobs_data();
    void damagedBlobs();
    void pluginEditsAndCompares();
    void fingerprintFieldAndOwnFingerprint();
    void pingTellsWhetherTheStationAnswers();

private:
    // The plug-in is loaded from an installation's bin/channelSettingsPlugins, as the program
    // loads it: it finds the station's certificate from there.
    TestInstallation m_inst;
    ChannelPluginLibrary m_library;
    // Owned by m_library and null until initTestCase succeeds; every plug-in test dereferences it
    // without a check.
    CChannelsPlugin *m_plugin = nullptr;
};

void TestIpChannel::initTestCase()
{
    // load returns an empty string on success and the reason otherwise, so the reason becomes the
    // failure text.
    const QString error = m_library.load(QStringLiteral(IPCHANNEL_PLUGIN), m_inst.path(QStringLiteral("bin/channelSettingsPlugins")));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    m_plugin = m_library.plugin();
}

void TestIpChannel::blobRoundTripAndLayout()
{
    IpChannelSettings settings;
    settings.host = QStringLiteral("узел-2.местный");
    settings.port = 28020;
    settings.description = QStringLiteral("через коммутатор");
    // 64 hex digits give the 32 bytes that a version 2 blob requires; 31 or 33 bytes are rejected
    // further down.
    settings.fingerprint = QByteArray::fromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    const QByteArray blob = settings.toBlob();
    QByteArray expected;
    QDataStream out(&expected, QIODevice::WriteOnly);
    Global::pinStream(out);
    // The layout is rebuilt field by field on a stream prepared the same way, so any change in
    // field order, types or version shows up as a byte mismatch.
    out << qint32(2) << settings.host << quint16(28020) << settings.description << settings.fingerprint;
    QCOMPARE(blob, expected);
    IpChannelSettings read;
    QCOMPARE(IpChannelSettings::fromBlob(blob, &read), QString());
    QCOMPARE(read.host, settings.host);
    QCOMPARE(read.port, quint16(28020));
    QCOMPARE(read.description, settings.description);
    QCOMPARE(read.fingerprint, settings.fingerprint);
    QCOMPARE(read.shortDescription(), QStringLiteral("узел-2.местный:28020"));
    QCOMPARE(read.validateFingerprint(), QString());
}

void TestIpChannel::firstVersionReadsWithoutFingerprint()
{
    // What address books hold from before fingerprints: read as settings without one, and
    // written again in the current version.
    QByteArray first;
    QDataStream out(&first, QIODevice::WriteOnly);
    Global::pinStream(out);
    // A version 1 blob ends after the note, with no fingerprint field at all.
    out << qint32(1) << QStringLiteral("10.0.0.2") << quint16(18021) << QStringLiteral("старый");
    IpChannelSettings read;
    // Preset so the test can check that reading an old blob clears the fingerprint rather than
    // keeping what was there.
    read.fingerprint = "прежний";
    QCOMPARE(IpChannelSettings::fromBlob(first, &read), QString());
    QCOMPARE(read.host, QStringLiteral("10.0.0.2"));
    QCOMPARE(read.port, quint16(18021));
    QCOMPARE(read.description, QStringLiteral("старый"));
    QVERIFY(read.fingerprint.isEmpty());
    QCOMPARE(read.validate(), QString());
    QCOMPARE(read.validateFingerprint(), QStringLiteral("Не указан отпечаток сертификата узла"));
    // The first four bytes are the version, big-endian: reading version 1 and writing again yields
    // version 2.
    QCOMPARE(read.toBlob().left(4), QByteArray("\0\0\0\x02", 4));
}

void TestIpChannel::fingerprintTexts_data()
{
    QTest::addColumn<QString>("text");
    // An empty value means the text parses to no fingerprint, and "bad" means the text must be
    // rejected.
    QTest::addColumn<QByteArray>("fingerprint"); // empty for none; "bad" for an error
    const QByteArray bytes = QByteArray::fromHex("ab01cd23ef4567890123456789abcdef0123456789abcdef0123456789abcdef");
    // Thirty-two two-digit groups joined by 31 colons: 64 + 31 = 95 characters, the size checked
    // in fingerprintTexts.
    const QString grouped = QStringLiteral("AB:01:CD:23:EF:45:67:89:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF");
    QTest::newRow("grouped, as shown") << grouped << bytes;
    QTest::newRow("lower case, no colons") << QString::fromLatin1(bytes.toHex()) << bytes;
    QTest::newRow("spaces and a line break") << QStringLiteral(" ab01 cd23 ef45 6789 0123 4567 89ab cdef\n0123 4567 89ab cdef 0123 4567 89ab cdef ") << bytes;
    QTest::newRow("as certificate tools print it") << QStringLiteral("sha256 Fingerprint=") + grouped << bytes;
    QTest::newRow("empty") << QStringLiteral("  ") << QByteArray();
    // chopped(1) leaves 63 digits; the next row has 65, and neither is 64.
    QTest::newRow("one digit short") << grouped.chopped(1) << QByteArray("bad");
    QTest::newRow("one digit more") << grouped + QLatin1Char('0') << QByteArray("bad");
    QTest::newRow("not hex") << QString(grouped).replace(0, 1, QLatin1Char('g')) << QByteArray("bad");
    // The first 59 characters are 20 groups and 19 colons, so 40 digits, the 20 bytes of a SHA-1
    // fingerprint.
    QTest::newRow("SHA-1 length") << grouped.left(59) << QByteArray("bad");
}

void TestIpChannel::fingerprintTexts()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, fingerprint);
    // A failed parse must leave this value untouched, which the "bad" branch checks.
    QByteArray read = "прежний";
    const QString error = IpChannelSettings::parseFingerprint(text, &read);
    if (fingerprint == "bad") {
        QVERIFY(error.startsWith(QStringLiteral("Отпечаток сертификата должен состоять из 64 шестнадцатеричных цифр")));
        QCOMPARE(read, QByteArray("прежний"));
        return;
    }
    QCOMPARE(error, QString());
    QCOMPARE(read, fingerprint);
    if (!fingerprint.isEmpty()) {
        // Formatting and parsing again must give back the same bytes, so the shown form is also
        // valid input.
        QCOMPARE(IpChannelSettings::fingerprintText(read).size(), 95);
        QByteArray again;
        QCOMPARE(IpChannelSettings::parseFingerprint(IpChannelSettings::fingerprintText(read), &again), QString());
        QCOMPARE(again, fingerprint);
    }
}

void TestIpChannel::damagedBlobs_data()
{
    QTest::addColumn<QByteArray>("blob");
    QTest::addColumn<QString>("error");
    const QString damaged = QStringLiteral("Настройки канала IP повреждены");
    IpChannelSettings good;
    good.host = QStringLiteral("10.0.0.2");
    const QByteArray blob = good.toBlob();
    // Builds a copy of the good blob whose version field carries the given number.
    auto withVersion = [&](qint32 version) {
        QByteArray b = blob;
        QDataStream out(&b, QIODevice::WriteOnly);
        Global::pinStream(out);
        out << version;
        return b;
    };
    QTest::newRow("empty") << QByteArray() << damaged;
    QTest::newRow("version 3") << withVersion(3) << QStringLiteral("Версия настроек канала IP 3 отличается от ожидаемой 2");
    QTest::newRow("cut in the port") << blob.left(4 + 4 + 16 + 1) << damaged;
    QTest::newRow("trailing bytes") << blob + QByteArray("x") << damaged;
    QByteArray huge = blob;
    // Bytes 4 to 7 hold the host's length, here set far beyond what the blob holds.
    huge.replace(4, 4, QByteArray::fromHex("7ffffff0"));
    QTest::newRow("host longer than any host") << huge << damaged;
    IpChannelSettings longHost;
    longHost.host = QString(300, QLatin1Char('a'));
    // The stream itself is well formed; only the host's length makes it invalid.
    QTest::newRow("host of 300 characters") << longHost.toBlob() << damaged;
    IpChannelSettings cut = good;
    cut.fingerprint = QByteArray(31, '\x11');
    QTest::newRow("fingerprint of 31 bytes") << cut.toBlob() << damaged;
    cut.fingerprint = QByteArray(33, '\x11');
    QTest::newRow("fingerprint of 33 bytes") << cut.toBlob() << damaged;
    // The good blob has an empty fingerprint, so its last four bytes are that field's length;
    // cutting them leaves version 2 without its fingerprint.
    QTest::newRow("version 2 without its fingerprint") << blob.left(blob.size() - 4) << damaged;
}

void TestIpChannel::damagedBlobs()
{
    QFETCH(QByteArray, blob);
    QFETCH(QString, error);
    IpChannelSettings read;
    // Preset so each damaged blob can be shown to leave the output as it was.
    read.host = QStringLiteral("прежний");
    QCOMPARE(IpChannelSettings::fromBlob(blob, &read), error);
    QCOMPARE(read.host, QStringLiteral("прежний"));
}

void TestIpChannel::pluginEditsAndCompares()
{
    QCOMPARE(m_plugin->channelType(), IpChannelSettings::channelType);
    QCOMPARE(m_plugin->displayName(), QStringLiteral("IP"));
    // Both widgets are handed to the caller, which deletes them.
    std::unique_ptr<QWidget> check(m_plugin->settingsWidget());
    QVERIFY(check);
    QWidget parent;
    std::unique_ptr<CChannelAbonentSettingsWidget> editor(m_plugin->abonentSettingsWidget(&parent));
    QVERIFY(editor && editor->widget() && editor->widget()->parentWidget() == &parent);

    // A new channel: nothing to reach yet.
    QCOMPARE(editor->setSettings(QByteArray()), QString());
    // An empty blob sets the defaults, which have no host, so validation fails on the host first.
    QCOMPARE(editor->validate(), QStringLiteral("Не указан адрес узла"));
    auto *host = editor->widget()->findChild<QLineEdit *>(QStringLiteral("leHost"));
    auto *port = editor->widget()->findChild<QSpinBox *>(QStringLiteral("sbxPort"));
    // The spaces are trimmed when the settings are taken, as the host read back at 288 shows.
    host->setText(QStringLiteral(" 10.0.0.7 "));
    port->setValue(28021);
    // Sixty-four digits are a complete fingerprint, so validation passes.
    editor->widget()->findChild<QLineEdit *>(QStringLiteral("leFingerprint"))->setText(QString(64, QLatin1Char('a')));
    QCOMPARE(editor->validate(), QString());
    QCOMPARE(editor->shortDescription(), QStringLiteral("10.0.0.7:28021"));
    const QByteArray blob = editor->settings();
    IpChannelSettings read;
    QCOMPARE(IpChannelSettings::fromBlob(blob, &read), QString());
    QCOMPARE(read.host, QStringLiteral("10.0.0.7"));

    // The note is an extended setting.
    auto *note = editor->widget()->findChild<QLineEdit *>(QStringLiteral("leDescription"));
    QVERIFY(note->isHidden());
    editor->setExtended(true);
    QVERIFY(!note->isHidden());

    // Stored bytes that cannot be read: the defaults, and why.
    QVERIFY(editor->setSettings("garbage").startsWith(QStringLiteral("Версия настроек канала IP")));
    QCOMPARE(host->text(), QString());

    IpChannelSettings same = read;
    same.host = QStringLiteral("10.0.0.7");
    IpChannelSettings named;
    named.host = QStringLiteral("Узел-7");
    IpChannelSettings namedUpper;
    namedUpper.host = QStringLiteral("УЗЕЛ-7");
    IpChannelSettings otherPort = read;
    otherPort.port = 28022;
    otherPort.fingerprint = QByteArray(IpChannelSettings::fingerprintSize, '\x17');
    QVERIFY(m_plugin->sameSettings(blob, same.toBlob()));
    // Hosts compare without regard to letter case, and neither blob has a fingerprint.
    QVERIFY(m_plugin->sameSettings(named.toBlob(), namedUpper.toBlob()));
    // The fingerprints and ports differ, so the two are not the same station.
    QVERIFY(!m_plugin->sameSettings(blob, otherPort.toBlob()));
    // A blob that cannot be read never matches.
    QVERIFY(!m_plugin->sameSettings(blob, "garbage"));
    // One certificate is one station, wherever the book says it is.
    IpChannelSettings elsewhere = otherPort;
    elsewhere.fingerprint = QByteArray(IpChannelSettings::fingerprintSize, '\x42');
    IpChannelSettings sameKey = named;
    sameKey.fingerprint = elsewhere.fingerprint;
    // Equal fingerprints make the two the same station even though host and port differ.
    QVERIFY(m_plugin->sameSettings(elsewhere.toBlob(), sameKey.toBlob()));
}

void TestIpChannel::fingerprintFieldAndOwnFingerprint()
{
    QWidget parent;
    {
        // No certificate yet: nothing to copy, and the operator is told why.
        std::unique_ptr<CChannelAbonentSettingsWidget> editor(m_plugin->abonentSettingsWidget(&parent));
        auto *own = editor->widget()->findChild<QLineEdit *>(QStringLiteral("leOwnFingerprint"));
        QVERIFY(own->text().isEmpty());
        QVERIFY(own->placeholderText().startsWith(QStringLiteral("Сертификат станции еще не создан")));
        QVERIFY(!editor->widget()->findChild<QPushButton *>(QStringLiteral("pbnCopyOwnFingerprint"))->isEnabled());
    }

    // The station's identity as its tool makes it in this installation.
    QProcess tool;
    tool.setProcessEnvironment(m_inst.environment());
    // The tool creates the installation's station certificate and prints its fingerprint in the
    // 95-character grouped form.
    tool.start(m_inst.installExecutable(QStringLiteral("nirta-stationid")), QStringList());
    QVERIFY(tool.waitForFinished(20000));
    QCOMPARE(tool.exitCode(), 0);
    const QString printed = QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    QCOMPARE(printed.size(), 95);

    // A new editor, so the certificate made just now is what it shows.
    std::unique_ptr<CChannelAbonentSettingsWidget> editor(m_plugin->abonentSettingsWidget(&parent));
    auto *own = editor->widget()->findChild<QLineEdit *>(QStringLiteral("leOwnFingerprint"));
    QCOMPARE(own->text(), printed);
    QVERIFY(own->isReadOnly());
    auto *copy = editor->widget()->findChild<QPushButton *>(QStringLiteral("pbnCopyOwnFingerprint"));
    // Cleared first so the comparison proves that the click did the copying.
    QApplication::clipboard()->clear();
    QTest::mouseClick(copy, Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(), printed);

    auto *host = editor->widget()->findChild<QLineEdit *>(QStringLiteral("leHost"));
    auto *fingerprint = editor->widget()->findChild<QLineEdit *>(QStringLiteral("leFingerprint"));
    QVERIFY(fingerprint && !fingerprint->isHidden());
    host->setText(QStringLiteral("10.0.0.9"));
    QCOMPARE(editor->validate(), QStringLiteral("Не указан отпечаток сертификата узла"));
    fingerprint->setText(QStringLiteral("12:34"));
    QVERIFY(editor->validate().startsWith(QStringLiteral("Отпечаток сертификата должен состоять из 64")));
    // What is pasted is shown in the stored form once the field is left.
    fingerprint->setText(printed.toLower().remove(QLatin1Char(':')));
    QCOMPARE(editor->validate(), QString());
    // Emitting the signal stands for leaving the field, which rewrites the text in the grouped
    // upper-case form.
    emit fingerprint->editingFinished();
    QCOMPARE(fingerprint->text(), printed);
    IpChannelSettings read;
    QCOMPARE(IpChannelSettings::fromBlob(editor->settings(), &read), QString());
    QCOMPARE(IpChannelSettings::fingerprintText(read.fingerprint), printed);
    // Stored settings show their fingerprint; those of the first version show none.
    QCOMPARE(editor->setSettings(read.toBlob()), QString());
    QCOMPARE(fingerprint->text(), printed);
    read.fingerprint.clear();
    QCOMPARE(editor->setSettings(read.toBlob()), QString());
    QVERIFY(fingerprint->text().isEmpty());
}

void TestIpChannel::pingTellsWhetherTheStationAnswers()
{
    QTcpServer station;
    QVERIFY(station.listen(QHostAddress::LocalHost));
    IpChannelSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = station.serverPort();
    // Finds the visible top-level message box that ping shows, or null when none is open.
    const auto pingBox = [] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QLatin1String("ipChannelPing") && w->isVisible())
                return qobject_cast<QMessageBox *>(w);
        }
        return static_cast<QMessageBox *>(nullptr);
    };
    // ping reports reachability in a message box that appears later, so the result is awaited with
    // QTRY_VERIFY.
    QCOMPARE(m_plugin->ping(settings.toBlob()), QString());
    QTRY_VERIFY(pingBox() && pingBox()->text().contains(QStringLiteral("отвечает: соединение установлено")));
    pingBox()->close();
    // Waits until the box is gone, so the next check cannot find this old box.
    QTRY_VERIFY(!pingBox());

    // Nobody listens any more: the operator is told so.
    station.close();
    QCOMPARE(m_plugin->ping(settings.toBlob()), QString());
    QTRY_VERIFY(pingBox() && pingBox()->text().startsWith(QStringLiteral("Узел 127.0.0.1:%1 не отвечает").arg(settings.port)));
    pingBox()->close();
    // Settings that cannot reach anything are an error for the caller to show.
    QCOMPARE(m_plugin->ping(IpChannelSettings().toBlob()), QStringLiteral("Не указан адрес узла"));
    // An unreadable blob is likewise returned as an error.
    QVERIFY(!m_plugin->ping("garbage").isEmpty());
}

// A full QApplication is needed for the widgets, message boxes and clipboard.
QTEST_MAIN(TestIpChannel)
#include "tst_ipchannel.moc"
