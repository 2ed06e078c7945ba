#include "formats/datastream.h"
#include "formats/ipchannelsettings.h"
#include "plugins/cchannelsplugin.h"
#include "plugins/pluginexport.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTcpServer>
#include <QLibrary>
#include <QLineEdit>
#include <QSpinBox>
#include <QtTest>

class TestIpChannel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void blobRoundTripAndLayout();
    void damagedBlobs_data();
    void damagedBlobs();
    void pluginEditsAndCompares();
    void pingTellsWhetherTheStationAnswers();

private:
    QLibrary m_library{QStringLiteral(IPCHANNEL_PLUGIN)};
    CChannelsPlugin *m_plugin = nullptr;
};

void TestIpChannel::initTestCase()
{
    QVERIFY2(m_library.load(), qPrintable(m_library.errorString()));
    auto version = reinterpret_cast<PluginApi::ApiVersionFunction>(m_library.resolve("apiVersion"));
    auto instance = reinterpret_cast<PluginApi::InstanceFunction>(m_library.resolve("instance"));
    QVERIFY(version && instance && m_library.resolve("deleteInstance"));
    QCOMPARE(version(), PluginApi::channelSettingsPluginVersion);
    m_plugin = static_cast<CChannelsPlugin *>(instance());
    QVERIFY(m_plugin);
}

void TestIpChannel::cleanupTestCase()
{
    auto remove = reinterpret_cast<PluginApi::DeleteInstanceFunction>(m_library.resolve("deleteInstance"));
    remove(m_plugin);
}

void TestIpChannel::blobRoundTripAndLayout()
{
    IpChannelSettings settings;
    settings.host = QStringLiteral("узел-2.местный");
    settings.port = 28020;
    settings.description = QStringLiteral("через коммутатор");
    const QByteArray blob = settings.toBlob();
    QByteArray expected;
    QDataStream out(&expected, QIODevice::WriteOnly);
    Global::pinStream(out);
    out << qint32(1) << settings.host << quint16(28020) << settings.description;
    QCOMPARE(blob, expected);
    IpChannelSettings read;
    QCOMPARE(IpChannelSettings::fromBlob(blob, &read), QString());
    QCOMPARE(read.host, settings.host);
    QCOMPARE(read.port, quint16(28020));
    QCOMPARE(read.description, settings.description);
    QCOMPARE(read.shortDescription(), QStringLiteral("узел-2.местный:28020"));
}

void TestIpChannel::damagedBlobs_data()
{
    QTest::addColumn<QByteArray>("blob");
    QTest::addColumn<QString>("error");
    const QString damaged = QStringLiteral("Настройки канала IP повреждены");
    IpChannelSettings good;
    good.host = QStringLiteral("10.0.0.2");
    const QByteArray blob = good.toBlob();
    auto withVersion = [&](qint32 version) {
        QByteArray b = blob;
        QDataStream out(&b, QIODevice::WriteOnly);
        Global::pinStream(out);
        out << version;
        return b;
    };
    QTest::newRow("empty") << QByteArray() << damaged;
    QTest::newRow("version 2") << withVersion(2) << QStringLiteral("Версия настроек канала IP 2 отличается от ожидаемой 1");
    QTest::newRow("cut in the port") << blob.left(4 + 4 + 16 + 1) << damaged;
    QTest::newRow("trailing bytes") << blob + QByteArray("x") << damaged;
    QByteArray huge = blob;
    huge.replace(4, 4, QByteArray::fromHex("7ffffff0"));
    QTest::newRow("host longer than any host") << huge << damaged;
    IpChannelSettings longHost;
    longHost.host = QString(300, QLatin1Char('a'));
    QTest::newRow("host of 300 characters") << longHost.toBlob() << damaged;
}

void TestIpChannel::damagedBlobs()
{
    QFETCH(QByteArray, blob);
    QFETCH(QString, error);
    IpChannelSettings read;
    read.host = QStringLiteral("прежний");
    QCOMPARE(IpChannelSettings::fromBlob(blob, &read), error);
    QCOMPARE(read.host, QStringLiteral("прежний"));
}

void TestIpChannel::pluginEditsAndCompares()
{
    QCOMPARE(m_plugin->channelType(), IpChannelSettings::channelType);
    QCOMPARE(m_plugin->displayName(), QStringLiteral("IP"));
    std::unique_ptr<QWidget> check(m_plugin->settingsWidget());
    QVERIFY(check);
    QWidget parent;
    std::unique_ptr<CChannelAbonentSettingsWidget> editor(m_plugin->abonentSettingsWidget(&parent));
    QVERIFY(editor && editor->widget() && editor->widget()->parentWidget() == &parent);

    // A new channel: nothing to reach yet.
    QCOMPARE(editor->setSettings(QByteArray()), QString());
    QCOMPARE(editor->validate(), QStringLiteral("Не указан адрес узла"));
    auto *host = editor->widget()->findChild<QLineEdit *>(QStringLiteral("leHost"));
    auto *port = editor->widget()->findChild<QSpinBox *>(QStringLiteral("sbxPort"));
    host->setText(QStringLiteral(" 10.0.0.7 "));
    port->setValue(28021);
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
    QVERIFY(m_plugin->sameSettings(blob, same.toBlob()));
    QVERIFY(m_plugin->sameSettings(named.toBlob(), namedUpper.toBlob()));
    QVERIFY(!m_plugin->sameSettings(blob, otherPort.toBlob()));
    QVERIFY(!m_plugin->sameSettings(blob, "garbage"));
}

void TestIpChannel::pingTellsWhetherTheStationAnswers()
{
    QTcpServer station;
    QVERIFY(station.listen(QHostAddress::LocalHost));
    IpChannelSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = station.serverPort();
    const auto pingBox = [] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QLatin1String("ipChannelPing") && w->isVisible())
                return qobject_cast<QMessageBox *>(w);
        }
        return static_cast<QMessageBox *>(nullptr);
    };
    QCOMPARE(m_plugin->ping(settings.toBlob()), QString());
    QTRY_VERIFY(pingBox() && pingBox()->text().contains(QStringLiteral("отвечает: соединение установлено")));
    pingBox()->close();
    QTRY_VERIFY(!pingBox());

    // Nobody listens any more: the operator is told so.
    station.close();
    QCOMPARE(m_plugin->ping(settings.toBlob()), QString());
    QTRY_VERIFY(pingBox() && pingBox()->text().startsWith(QStringLiteral("Узел 127.0.0.1:%1 не отвечает").arg(settings.port)));
    pingBox()->close();
    // Settings that cannot reach anything are an error for the caller to show.
    QCOMPARE(m_plugin->ping(IpChannelSettings().toBlob()), QStringLiteral("Не указан адрес узла"));
    QVERIFY(!m_plugin->ping("garbage").isEmpty());
}

QTEST_MAIN(TestIpChannel)
#include "tst_ipchannel.moc"
