// The AMQP channel's settings: an abonent's station id, the broker URLs, the station's file
// and its password's file, read from bytes that may be damaged; and the channel's plug-in
// library as the program loads it, with its abonent editor and its page of the station's
// settings, saving into an installation as root and refused as an operator who may not write
// the settings directory.
#include "formats/amqpchannelsettings.h"
#include "formats/datastream.h"
#include "plugins/cchannelsplugin.h"
#include "plugins/cpluginsettingspage.h"
#include "tests/support/channelpluginlibrary.h"
#include "tests/support/testinstallation.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QtTest>

#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Set in the copy of this test that runs as the unprivileged account: the installation it
// works in.
const char *const operatorBaseVariable = "NIRTA_AMQP_OPERATOR_BASE";

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<нет файла>");
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

ino_t inode(const QString &path)
{
    struct stat st{};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// A station file's payload as another program might have written it, compressed.
QByteArray channelFile(const std::function<void(QDataStream &)> &write)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    Global::pinStream(out);
    write(out);
    return qCompress(payload);
}

AmqpChannelSettings sampleSettings()
{
    AmqpChannelSettings settings;
    settings.urls = QStringList{QStringLiteral("amqps://broker1.local"), QStringLiteral("amqps://broker2.local:5671")};
    settings.virtualHost = QStringLiteral("nirta");
    settings.stationId = QStringLiteral("post-1");
    settings.login = AmqpChannelSettings::X509Login;
    settings.caFile = QStringLiteral("/etc/nirta/брокеры.pem");
    settings.certFile = QStringLiteral("/etc/nirta/station.pem");
    settings.keyFile = QStringLiteral("/etc/nirta/station.key");
    return settings;
}

// The fields of the station's page, by the names the settings window knows them by.
struct PageFields
{
    explicit PageFields(QWidget *page)
        : urls(page->findChild<QPlainTextEdit *>(QStringLiteral("pteUrls"))),
          virtualHost(page->findChild<QLineEdit *>(QStringLiteral("leVirtualHost"))),
          stationId(page->findChild<QLineEdit *>(QStringLiteral("leOwnStationId"))),
          login(page->findChild<QComboBox *>(QStringLiteral("cbxLogin"))),
          caFile(page->findChild<QLineEdit *>(QStringLiteral("leCaFile"))),
          certFile(page->findChild<QLineEdit *>(QStringLiteral("leCertFile"))),
          keyFile(page->findChild<QLineEdit *>(QStringLiteral("leKeyFile"))),
          password(page->findChild<QLabel *>(QStringLiteral("lblPassword")))
    {
    }
    bool complete() const { return urls && virtualHost && stationId && login && caFile && certFile && keyFile && password; }

    QPlainTextEdit *urls;
    QLineEdit *virtualHost;
    QLineEdit *stationId;
    QComboBox *login;
    QLineEdit *caFile;
    QLineEdit *certFile;
    QLineEdit *keyFile;
    QLabel *password;
};

} // namespace

class TestAmqpChannel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void abonentBlobRoundTrip();
    void damagedAbonentBlobs_data();
    void damagedAbonentBlobs();
    void brokerUrls_data();
    void brokerUrls();
    void channelFileRoundTrip();
    void damagedChannelFiles_data();
    void damagedChannelFiles();
    void validate_data();
    void validate();
    void passwords_data();
    void passwords();
    void editorEditsAndCompares();
    void pageLoadsAndSavesTheFile();
    void pageRefusesBadSettings_data();
    void pageRefusesBadSettings();
    void operatorCannotWriteTheSettings();

private:
    std::unique_ptr<CPluginSettingsPage> newPage(QWidget *parent) const
    {
        return std::unique_ptr<CPluginSettingsPage>(m_plugin->settingsPage(parent));
    }
    void operatorSide(const QString &base);

    // The plug-in is loaded from an installation's bin/channelSettingsPlugins, as the program
    // loads it: it finds the station's settings from there.
    TestInstallation m_inst;
    ChannelPluginLibrary m_library;
    CChannelsPlugin *m_plugin = nullptr;
};

void TestAmqpChannel::initTestCase()
{
    // The copy that runs as the operator takes the library of the installation it is given.
    const QString operatorBase = qEnvironmentVariable(operatorBaseVariable);
    const QString base = operatorBase.isEmpty() ? m_inst.root() : operatorBase;
    const QString error = m_library.load(QStringLiteral(AMQPCHANNEL_PLUGIN), QDir(base).absoluteFilePath(QStringLiteral("bin/channelSettingsPlugins")));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    m_plugin = m_library.plugin();
}

// --- The formats ----------------------------------------------------------------------------

void TestAmqpChannel::abonentBlobRoundTrip()
{
    AmqpAbonentSettings settings;
    settings.stationId = QStringLiteral("post_2-South");
    settings.description = QStringLiteral("через брокер центра");
    QByteArray expected;
    QDataStream out(&expected, QIODevice::WriteOnly);
    Global::pinStream(out);
    out << qint32(1) << settings.stationId << settings.description;
    QCOMPARE(settings.toBlob(), expected);
    AmqpAbonentSettings read;
    QCOMPARE(AmqpAbonentSettings::fromBlob(expected, &read), QString());
    QCOMPARE(read.stationId, settings.stationId);
    QCOMPARE(read.description, settings.description);
    QCOMPARE(read.shortDescription(), QStringLiteral("брокер: post_2-South"));
    QCOMPARE(read.validate(), QString());
}

void TestAmqpChannel::damagedAbonentBlobs_data()
{
    QTest::addColumn<QByteArray>("blob");
    QTest::addColumn<QString>("error");
    const QString damaged = QStringLiteral("Настройки канала AMQP повреждены");
    AmqpAbonentSettings good;
    good.stationId = QStringLiteral("post-2");
    const QByteArray blob = good.toBlob();
    QTest::newRow("empty") << QByteArray() << damaged;
    QByteArray version2 = blob;
    version2[3] = 2;
    QTest::newRow("version 2") << version2 << QStringLiteral("Версия настроек канала AMQP 2 отличается от ожидаемой 1");
    QTest::newRow("cut in the id") << blob.left(4 + 4 + 5) << damaged;
    QTest::newRow("without its description") << blob.left(blob.size() - 4) << damaged;
    QTest::newRow("trailing bytes") << blob + QByteArray("x") << damaged;
    QByteArray huge = blob;
    huge.replace(4, 4, QByteArray::fromHex("7ffffff0"));
    QTest::newRow("id announced at 2 GiB") << huge << damaged;
    AmqpAbonentSettings longer;
    longer.stationId = QString(AmqpNames::maxStationIdLength + 1, QLatin1Char('a'));
    QTest::newRow("id of 65 characters") << longer.toBlob() << damaged;
    longer = good;
    longer.description = QString(AmqpAbonentSettings::maxDescriptionLength + 1, QLatin1Char('d'));
    QTest::newRow("description of 1025 characters") << longer.toBlob() << damaged;
}

void TestAmqpChannel::damagedAbonentBlobs()
{
    QFETCH(QByteArray, blob);
    QFETCH(QString, error);
    AmqpAbonentSettings read;
    read.stationId = QStringLiteral("прежний");
    QCOMPARE(AmqpAbonentSettings::fromBlob(blob, &read), error);
    QCOMPARE(read.stationId, QStringLiteral("прежний"));
}

void TestAmqpChannel::brokerUrls_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("url");   // as written back, empty when refused
    QTest::addColumn<QString>("error"); // a part of the refusal
    const QString form = QStringLiteral("должен иметь вид amqp://узел:порт или amqps://узел:порт");
    QTest::newRow("plain") << "amqp://broker.local:5672" << "amqp://broker.local:5672" << "";
    QTest::newRow("TLS, its default port") << "amqps://Broker.Local" << "amqps://broker.local:5671" << "";
    QTest::newRow("spaces and a slash") << "  amqp://10.0.0.1/ " << "amqp://10.0.0.1:5672" << "";
    QTest::newRow("IPv6") << "amqp://[::1]:15672" << "amqp://[::1]:15672" << "";
    QTest::newRow("scheme in capitals") << "AMQPS://b:1" << "amqps://b:1" << "";
    QTest::newRow("another scheme") << "http://b:5672" << "" << form;
    QTest::newRow("no scheme") << "b:5672" << "" << form;
    QTest::newRow("no host") << "amqp://" << "" << form;
    QTest::newRow("empty") << "" << "" << form;
    QTest::newRow("user and password") << "amqp://guest:guest@b:5672" << ""
                                       << QStringLiteral("не указывают имя и пароль: они задаются отдельно");
    QTest::newRow("a virtual host in the path") << "amqp://b:5672/nirta" << "" << form;
    QTest::newRow("a query") << "amqp://b:5672?heartbeat=10" << "" << form;
    QTest::newRow("port 0") << "amqp://b:0" << "" << QStringLiteral("неверный порт");
    QTest::newRow("port beyond 65535") << "amqp://b:70000" << "" << form;
    QTest::newRow("a space in the host") << "amqp://bro ker:5672" << "" << form;
}

void TestAmqpChannel::brokerUrls()
{
    QFETCH(QString, text);
    QFETCH(QString, url);
    QFETCH(QString, error);
    AmqpBrokerUrl parsed;
    parsed.host = QStringLiteral("прежний");
    const QString told = AmqpBrokerUrl::parse(text, &parsed);
    if (url.isEmpty()) {
        QVERIFY2(told.contains(error), qPrintable(told));
        QCOMPARE(parsed.host, QStringLiteral("прежний"));
        return;
    }
    QCOMPARE(told, QString());
    QCOMPARE(parsed.toString(), url);
    // What is written back reads back the same.
    AmqpBrokerUrl again;
    QCOMPARE(AmqpBrokerUrl::parse(parsed.toString(), &again), QString());
    QCOMPARE(again.toString(), url);
}

void TestAmqpChannel::channelFileRoundTrip()
{
    const AmqpChannelSettings settings = sampleSettings();
    const QByteArray file = settings.toFile();
    const QByteArray expected = channelFile([&](QDataStream &out) {
        out << qint32(1) << settings.urls << settings.virtualHost << settings.stationId << qint32(1) << settings.caFile
            << settings.certFile << settings.keyFile;
    });
    QCOMPARE(qUncompress(file), qUncompress(expected));
    AmqpChannelSettings read;
    QCOMPARE(AmqpChannelSettings::fromFile(file, &read), QString());
    QCOMPARE(read.toFile(), file);
    QCOMPARE(read.validate(), QString());
    QCOMPARE(read.brokerUrls().size(), 2);
    QVERIFY(read.usesTls());
}

void TestAmqpChannel::damagedChannelFiles_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("error");
    const QString damaged = QStringLiteral("Не удалось расшифровать файл");
    const AmqpChannelSettings good = sampleSettings();
    // The good file's fields, with one of them replaced.
    const auto withFields = [&](qint32 version, qint32 count, qint32 login, const QString &stationId, const QString &url) {
        return channelFile([&](QDataStream &out) {
            out << version << count;
            for (qint32 i = 0; i < qMax(count, 0) && i < 20; ++i)
                out << url;
            out << good.virtualHost << stationId << login << good.caFile << good.certFile << good.keyFile;
        });
    };
    const QString url = good.urls.first();
    QTest::newRow("not compressed") << QByteArray("amqps://broker1.local") << damaged;
    QTest::newRow("empty") << QByteArray() << damaged;
    QTest::newRow("version 2") << withFields(2, 1, 1, good.stationId, url)
                               << QStringLiteral("Версия файла 2 отличается от ожидаемой 1");
    QTest::newRow("seventeen brokers") << withFields(1, 17, 1, good.stationId, url) << damaged;
    QTest::newRow("negative count") << withFields(1, -1, 1, good.stationId, url) << damaged;
    QTest::newRow("an unknown login") << withFields(1, 1, 2, good.stationId, url) << damaged;
    QTest::newRow("id of 65 characters") << withFields(1, 1, 1, QString(65, QLatin1Char('a')), url) << damaged;
    QTest::newRow("URL of 1025 characters") << withFields(1, 1, 1, good.stationId, QString(1025, QLatin1Char('u'))) << damaged;
    const QByteArray payload = qUncompress(good.toFile());
    QTest::newRow("cut in the key's path") << qCompress(payload.left(payload.size() - 3)) << damaged;
    QTest::newRow("a byte more") << qCompress(payload + QByteArray(1, '\0')) << damaged;
    QByteArray announced = good.toFile();
    announced.replace(0, 4, QByteArray::fromHex("00200000"));
    QTest::newRow("2 MiB announced") << announced << damaged;
}

void TestAmqpChannel::damagedChannelFiles()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, error);
    AmqpChannelSettings read;
    read.stationId = QStringLiteral("прежний");
    QCOMPARE(AmqpChannelSettings::fromFile(file, &read), error);
    QCOMPARE(read.stationId, QStringLiteral("прежний"));
    QVERIFY(read.urls.isEmpty());
}

void TestAmqpChannel::validate_data()
{
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<QString>("virtualHost");
    QTest::addColumn<QString>("stationId");
    QTest::addColumn<int>("login");
    QTest::addColumn<QStringList>("files"); // CA, certificate, key
    QTest::addColumn<QString>("error");
    const QStringList plain{QStringLiteral("amqp://broker1:5672")};
    const QStringList tls{QStringLiteral("amqps://broker1"), QStringLiteral("amqps://broker2:5671")};
    const QStringList none{QString(), QString(), QString()};
    const QStringList all{QStringLiteral("/etc/ca.pem"), QStringLiteral("/etc/st.pem"), QStringLiteral("/etc/st.key")};
    const QString id = QStringLiteral("post-1");
    const QString slash = QStringLiteral("/");
    const int password = AmqpChannelSettings::PasswordLogin;
    const int x509 = AmqpChannelSettings::X509Login;
    QTest::newRow("password over plain AMQP") << plain << slash << id << password << none << "";
    QTest::newRow("password over TLS") << tls << slash << id << password << QStringList{all.first(), {}, {}} << "";
    QTest::newRow("certificate") << tls << QStringLiteral("nirta") << id << x509 << all << "";
    QStringList sixteen;
    for (int i = 0; i < AmqpChannelSettings::maxUrls; ++i)
        sixteen << QStringLiteral("amqp://broker%1").arg(i);
    QTest::newRow("sixteen brokers") << sixteen << slash << id << password << none << "";
    QTest::newRow("no broker") << QStringList() << slash << id << password << none << "Не указан ни один адрес брокера";
    QTest::newRow("seventeen brokers") << (sixteen << QStringLiteral("amqp://one-more")) << slash << id << password << none
                                       << "Адресов брокеров может быть не больше 16";
    QTest::newRow("a bad one among them") << QStringList{plain.first(), QStringLiteral("amqp//broker2")} << slash << id
                                          << password << none
                                          << "Адрес брокера 'amqp//broker2' должен иметь вид amqp://узел:порт или amqps://узел:порт";
    QTest::newRow("URL beyond the file's bound") << QStringList{QStringLiteral("amqp://") + QString(1100, QLatin1Char('b'))}
                                                 << slash << id << password << none << "Адрес брокера длиннее 1024 знаков";
    const QString longHost(1025, QLatin1Char('v'));
    QTest::newRow("virtual host beyond the file's bound")
        << plain << longHost << id << password << none
        << QStringLiteral("Значение '%1…' длиннее 1024 знаков").arg(longHost.left(40));
    QTest::newRow("key path beyond the file's bound")
        << tls << slash << id << x509 << QStringList{all.at(0), all.at(1), QString(1025, QLatin1Char('k'))}
        << QStringLiteral("Значение '%1…' длиннее 1024 знаков").arg(QString(40, QLatin1Char('k')));
    QTest::newRow("no virtual host") << plain << "" << id << password << none << "Не указан виртуальный узел брокера";
    QTest::newRow("id in Cyrillic") << plain << slash << "пост-1" << password << none
                                    << "Не указан или неверен идентификатор этой станции на брокере";
    QTest::newRow("no id") << plain << slash << "" << password << none
                           << "Не указан или неверен идентификатор этой станции на брокере";
    QTest::newRow("an unknown login") << plain << slash << id << 7 << none << "Неизвестный способ входа на брокер";
    QTest::newRow("certificate over plain AMQP") << plain << slash << id << x509 << all
                                                 << "Вход по сертификату возможен только по адресам amqps://";
    QTest::newRow("TLS without the authority") << tls << slash << id << password << none
                                               << "Для адресов amqps:// нужен сертификат удостоверяющего центра брокеров";
    QTest::newRow("certificate without the key") << tls << slash << id << x509 << QStringList{all.at(0), all.at(1), {}}
                                                 << "Нужны и сертификат, и ключ станции";
    QTest::newRow("password, a certificate without its key") << tls << slash << id << password
                                                             << QStringList{all.at(0), all.at(1), {}}
                                                             << "Нужны и сертификат, и ключ станции";
}

void TestAmqpChannel::validate()
{
    QFETCH(QStringList, urls);
    QFETCH(QString, virtualHost);
    QFETCH(QString, stationId);
    QFETCH(int, login);
    QFETCH(QStringList, files);
    QFETCH(QString, error);
    AmqpChannelSettings settings;
    settings.urls = urls;
    settings.virtualHost = virtualHost;
    settings.stationId = stationId;
    settings.login = login;
    settings.caFile = files.at(0);
    settings.certFile = files.at(1);
    settings.keyFile = files.at(2);
    QCOMPARE(settings.validate(), error);
    // Whatever passes is written into a file that reads back.
    if (error.isEmpty()) {
        AmqpChannelSettings read;
        QCOMPARE(AmqpChannelSettings::fromFile(settings.toFile(), &read), QString());
        QCOMPARE(read.toFile(), settings.toFile());
    }
}

void TestAmqpChannel::passwords_data()
{
    QTest::addColumn<QByteArray>("secret");
    QTest::addColumn<QString>("password"); // empty when refused
    QTest::addColumn<QString>("error");
    const QString none = QStringLiteral("В файле amqpChannel.secret нет пароля");
    QTest::newRow("a line") << QByteArray("s3cret\n") << "s3cret" << "";
    QTest::newRow("no line end") << QByteArray("s3cret") << "s3cret" << "";
    QTest::newRow("CRLF and a second line") << QByteArray("s3cret\r\nкомментарий\n") << "s3cret" << "";
    QTest::newRow("UTF-8") << QByteArray("пароль\n") << "пароль" << "";
    QTest::newRow("the longest") << QByteArray(1024, 'p') + "\r\n" << QString(1024, QLatin1Char('p')) << "";
    QTest::newRow("empty") << QByteArray() << "" << none;
    QTest::newRow("empty first line") << QByteArray("\ns3cret\n") << "" << none;
    QTest::newRow("too long") << QByteArray(1025, 'p') + "\r\n" << ""
                              << "Пароль в файле amqpChannel.secret слишком длинный";
    const QString nul = QStringLiteral("Пароль в файле amqpChannel.secret поврежден: в нем нулевой байт");
    QTest::newRow("a NUL byte in it") << QByteArray("s3\0cret\n", 8) << "" << nul;
    QTest::newRow("NUL bytes only") << QByteArray(8, '\0') << "" << nul;
}

void TestAmqpChannel::passwords()
{
    QFETCH(QByteArray, secret);
    QFETCH(QString, password);
    QFETCH(QString, error);
    QString read = QStringLiteral("прежний");
    QCOMPARE(AmqpChannelSettings::passwordFrom(secret, &read), error);
    QCOMPARE(read, error.isEmpty() ? password : QStringLiteral("прежний"));
}

// --- The plug-in ----------------------------------------------------------------------------

void TestAmqpChannel::editorEditsAndCompares()
{
    QCOMPARE(m_plugin->channelType(), AmqpAbonentSettings::channelType);
    QCOMPARE(m_plugin->displayName(), QStringLiteral("AMQP"));
    std::unique_ptr<QWidget> check(m_plugin->settingsWidget());
    QVERIFY(check);
    QWidget parent;
    std::unique_ptr<CChannelAbonentSettingsWidget> editor(m_plugin->abonentSettingsWidget(&parent));
    QVERIFY(editor && editor->widget() && editor->widget()->parentWidget() == &parent);

    // A new channel: no station yet.
    QCOMPARE(editor->setSettings(QByteArray()), QString());
    QCOMPARE(editor->validate(), QStringLiteral("Не указан идентификатор станции на брокере"));
    auto *id = editor->widget()->findChild<QLineEdit *>(QStringLiteral("leStationId"));
    QVERIFY(id);
    // What an id may not hold is not taken from the keyboard.
    QTest::keyClicks(id, QStringLiteral("post-2 !._B"));
    QCOMPARE(id->text(), QStringLiteral("post-2_B"));
    QString cyrillic = QStringLiteral("пост");
    int position = 0;
    QCOMPARE(id->validator()->validate(cyrillic, position), QValidator::Invalid);
    QCOMPARE(editor->validate(), QString());
    QCOMPARE(editor->shortDescription(), QStringLiteral("брокер: post-2_B"));

    // The note is an extended setting.
    auto *note = editor->widget()->findChild<QLineEdit *>(QStringLiteral("leDescription"));
    QVERIFY(note && note->isHidden());
    editor->setExtended(true);
    QVERIFY(!note->isHidden());
    note->setText(QStringLiteral("через брокер центра"));
    const QByteArray blob = editor->settings();
    AmqpAbonentSettings read;
    QCOMPARE(AmqpAbonentSettings::fromBlob(blob, &read), QString());
    QCOMPARE(read.stationId, QStringLiteral("post-2_B"));
    QCOMPARE(read.description, QStringLiteral("через брокер центра"));

    // Stored settings are shown as they are; bytes that cannot be read give the defaults, and why.
    std::unique_ptr<CChannelAbonentSettingsWidget> again(m_plugin->abonentSettingsWidget(&parent));
    QCOMPARE(again->setSettings(blob), QString());
    QCOMPARE(again->settings(), blob);
    QVERIFY(again->setSettings("garbage").startsWith(QStringLiteral("Версия настроек канала AMQP")));
    QCOMPARE(again->widget()->findChild<QLineEdit *>(QStringLiteral("leStationId"))->text(), QString());

    // One station is one id on the brokers, whatever the notes say.
    AmqpAbonentSettings sameStation;
    sameStation.stationId = read.stationId;
    AmqpAbonentSettings other;
    other.stationId = QStringLiteral("post-3");
    QVERIFY(m_plugin->sameSettings(blob, sameStation.toBlob()));
    QVERIFY(!m_plugin->sameSettings(blob, other.toBlob()));
    QVERIFY(!m_plugin->sameSettings(blob, "garbage"));
    QVERIFY(!m_plugin->sameSettings(AmqpAbonentSettings().toBlob(), AmqpAbonentSettings().toBlob()));
}

void TestAmqpChannel::pageLoadsAndSavesTheFile()
{
    QWidget parent;
    std::unique_ptr<CPluginSettingsPage> page = newPage(&parent);
    QVERIFY(page && page->widget());
    QCOMPARE(page->settingsFiles(), QStringList{QStringLiteral("amqpChannel.conf")});
    QCOMPARE(page->changeKind(), 0x004);
    PageFields fields(page->widget());
    QVERIFY(fields.complete());
    int edits = 0;
    page->setEditedCallback([&] { ++edits; });
    const QString file = m_inst.path(QStringLiteral("settings/amqpChannel.conf"));
    const QString secret = m_inst.path(QStringLiteral("settings/amqpChannel.secret"));
    QFile::remove(file);
    QFile::remove(secret);

    // Not set up yet: an empty page, and its save, untouched, writes nothing.
    QCOMPARE(page->loadData(), QString());
    QCOMPARE(edits, 0);
    QCOMPARE(fields.urls->toPlainText(), QString());
    QCOMPARE(fields.stationId->text(), QString());
    QCOMPARE(fields.login->currentText(), QStringLiteral("Пароль"));
    QVERIFY2(fields.password->text().startsWith(QStringLiteral("Файла с паролем станции %1 нет").arg(secret)),
             qPrintable(fields.password->text()));
    QVERIFY(fields.password->text().contains(QStringLiteral("nirta-brokersetup station")));
    QString description;
    QCOMPARE(page->saveData(&description), QString());
    QVERIFY(!QFileInfo::exists(file));
    QCOMPARE(description, QString());

    // The administrator sets the channel up.
    fields.urls->setPlainText(QStringLiteral("amqps://broker1.local\n\n  amqps://broker2.local:5671  \n"));
    QVERIFY(edits > 0);
    fields.virtualHost->setText(QStringLiteral("nirta"));
    QTest::keyClicks(fields.stationId, QStringLiteral("post-1 :"));
    fields.login->setCurrentIndex(1);
    QCOMPARE(fields.login->currentText(), QStringLiteral("Сертификат X.509"));
    QCOMPARE(fields.password->text(), QStringLiteral("При входе по сертификату X.509 пароль не нужен."));
    fields.caFile->setText(QStringLiteral("/etc/nirta/брокеры.pem"));
    fields.certFile->setText(QStringLiteral("/etc/nirta/station.pem"));
    fields.keyFile->setText(QStringLiteral(" /etc/nirta/station.key "));
    QCOMPARE(page->saveData(&description), QString());
    AmqpChannelSettings read;
    QCOMPARE(AmqpChannelSettings::fromFile(readAll(file), &read), QString());
    QCOMPARE(read.toFile(), sampleSettings().toFile());
    QCOMPARE(description, QStringLiteral("Изменены адреса брокеров канала AMQP: amqps://broker1.local, amqps://broker2.local:5671\n"
                                         "Изменен виртуальный узел брокеров с '/' на 'nirta'\n"
                                         "Изменен идентификатор этой станции на брокере с '' на 'post-1'\n"
                                         "Изменен вход на брокер: Сертификат X.509\n"
                                         "Изменен сертификат удостоверяющего центра брокеров: '/etc/nirta/брокеры.pem'\n"
                                         "Изменен сертификат станции для брокеров: '/etc/nirta/station.pem'\n"
                                         "Изменен ключ станции для брокеров: '/etc/nirta/station.key'\n"));
    // Replaced whole, through a new file: nothing else is left beside it.
    QCOMPARE(QDir(m_inst.path(QStringLiteral("settings"))).entryList({QStringLiteral("amqpChannel*")}, QDir::Files),
             QStringList{QStringLiteral("amqpChannel.conf")});

    // Read again, the page shows what was saved; that is no edit, and saving it writes nothing.
    std::unique_ptr<CPluginSettingsPage> reopened = newPage(&parent);
    PageFields shown(reopened->widget());
    int reopenedEdits = 0;
    reopened->setEditedCallback([&] { ++reopenedEdits; });
    QCOMPARE(reopened->loadData(), QString());
    QCOMPARE(reopenedEdits, 0);
    QCOMPARE(shown.urls->toPlainText(), QStringLiteral("amqps://broker1.local\namqps://broker2.local:5671"));
    QCOMPARE(shown.stationId->text(), QStringLiteral("post-1"));
    QCOMPARE(shown.login->currentIndex(), 1);
    QCOMPARE(shown.keyFile->text(), QStringLiteral("/etc/nirta/station.key"));
    const ino_t saved = inode(file);
    description.clear();
    QCOMPARE(reopened->saveData(&description), QString());
    QCOMPARE(inode(file), saved);
    QCOMPARE(description, QString());

    // One field changed, one line.
    shown.stationId->setText(QStringLiteral("post-9"));
    QCOMPARE(reopened->saveData(&description), QString());
    QCOMPARE(description, QStringLiteral("Изменен идентификатор этой станции на брокере с 'post-1' на 'post-9'\n"));
    QVERIFY(inode(file) != saved);

    // The password: the page says where it is kept and that it is there, never what it is.
    QVERIFY(writeFile(secret, "s3cret\n"));
    QVERIFY(QFile::setPermissions(secret, QFile::ReadOwner | QFile::WriteOwner));
    QCOMPARE(reopened->loadData(), QString());
    shown.login->setCurrentIndex(0);
    QVERIFY2(shown.password->text().startsWith(QStringLiteral("Пароль станции для входа на брокеры хранится в файле %1").arg(secret)),
             qPrintable(shown.password->text()));
    for (const QWidget *child : reopened->widget()->findChildren<QWidget *>()) {
        for (const char *property : {"text", "plainText", "currentText", "toolTip", "placeholderText"})
            QVERIFY(!child->property(property).toString().contains(QStringLiteral("s3cret")));
    }

    // A damaged file: said so, and nothing of it shown.
    QVERIFY(writeFile(file, "amqps://broker1.local"));
    QCOMPARE(reopened->loadData(), QStringLiteral("Не удалось загрузить настройки канала AMQP\nНе удалось расшифровать файл"));
    QCOMPARE(shown.urls->toPlainText(), QString());
    QCOMPARE(shown.stationId->text(), QString());
}

void TestAmqpChannel::pageRefusesBadSettings_data()
{
    QTest::addColumn<QString>("urls");
    QTest::addColumn<QString>("stationId");
    QTest::addColumn<QString>("error");
    QTest::newRow("another scheme") << "amqps://broker1.local\nhttp://broker2:5672" << "post-1"
                                    << "Канал AMQP: Адрес брокера 'http://broker2:5672' должен иметь вид amqp://узел:порт или "
                                       "amqps://узел:порт";
    QTest::newRow("a password in a URL") << "amqps://nirta:s3cret@broker1.local" << "post-1"
                                         << "Канал AMQP: В адресе брокера 'amqps://nirta:s3cret@broker1.local' не указывают "
                                            "имя и пароль: они задаются отдельно";
    QTest::newRow("every broker removed") << "\n \n" << "post-1" << "Канал AMQP: Не указан ни один адрес брокера";
    QTest::newRow("no own id") << "amqps://broker1.local" << ""
                               << "Канал AMQP: Не указан или неверен идентификатор этой станции на брокере";
}

void TestAmqpChannel::pageRefusesBadSettings()
{
    QFETCH(QString, urls);
    QFETCH(QString, stationId);
    QFETCH(QString, error);
    const QString file = m_inst.path(QStringLiteral("settings/amqpChannel.conf"));
    const QByteArray before = sampleSettings().toFile();
    QVERIFY(writeFile(file, before));
    QWidget parent;
    std::unique_ptr<CPluginSettingsPage> page = newPage(&parent);
    PageFields fields(page->widget());
    QCOMPARE(page->loadData(), QString());
    fields.urls->setPlainText(urls);
    fields.stationId->setText(stationId);
    QString description;
    QCOMPARE(page->saveData(&description), error);
    QCOMPARE(description, QString());
    QCOMPARE(readAll(file), before);
}

// The settings directory of a packaged installation is root's, which its group (the
// operators) may read but not write: an operator sees the settings and whether the password
// is there, and a save is refused with the reason, not reported done.
void TestAmqpChannel::operatorCannotWriteTheSettings()
{
    const QString operatorBase = qEnvironmentVariable(operatorBaseVariable);
    if (!operatorBase.isEmpty()) {
        operatorSide(operatorBase);
        return;
    }
    if (geteuid() != 0)
        QSKIP("needs root to run the page as the unprivileged test user");
    QProcess id;
    id.start(QStringLiteral("id"), {QStringLiteral("-g"), QStringLiteral("nirtatest")});
    if (!id.waitForFinished(5000) || id.exitCode() != 0)
        QSKIP("the unprivileged user nirtatest does not exist (scripts/install-deps creates it)");
    const QString group = QString::fromLatin1(id.readAllStandardOutput().trimmed());

    TestInstallation inst;
    const QString plugins = inst.path(QStringLiteral("bin/channelSettingsPlugins"));
    QVERIFY(QDir().mkpath(plugins));
    QVERIFY(QFile::copy(QStringLiteral(AMQPCHANNEL_PLUGIN), QDir(plugins).absoluteFilePath(QStringLiteral("amqpchannel.so"))));
    const QString file = inst.path(QStringLiteral("settings/amqpChannel.conf"));
    const QString secret = inst.path(QStringLiteral("settings/amqpChannel.secret"));
    const QByteArray before = sampleSettings().toFile();
    QVERIFY(writeFile(file, before));
    QVERIFY(writeFile(secret, "s3cret\n"));
    const auto run = [](const QStringList &args) { return QProcess::execute(args.first(), args.mid(1)); };
    QCOMPARE(run({QStringLiteral("chmod"), QStringLiteral("-R"), QStringLiteral("a+rX"), inst.root()}), 0);
    QCOMPARE(run({QStringLiteral("chgrp"), group, inst.path(QStringLiteral("settings")), file}), 0);
    QCOMPARE(run({QStringLiteral("chmod"), QStringLiteral("2750"), inst.path(QStringLiteral("settings"))}), 0);
    QCOMPARE(run({QStringLiteral("chmod"), QStringLiteral("0640"), file}), 0);
    QCOMPARE(run({QStringLiteral("chmod"), QStringLiteral("0600"), secret}), 0);

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(operatorBaseVariable), inst.root());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TMPDIR"), QDir::tempPath());
    env.insert(QStringLiteral("HOME"), QDir::tempPath());
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("runuser"), {QStringLiteral("-u"), QStringLiteral("nirtatest"), QStringLiteral("--"),
                                              QCoreApplication::applicationFilePath(),
                                              QStringLiteral("operatorCannotWriteTheSettings")});
    QVERIFY(process.waitForFinished(30000));
    const QString output = QString::fromUtf8(process.readAll());
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0, qPrintable(output));
    QVERIFY2(output.contains(QStringLiteral("PASS   : TestAmqpChannel::operatorCannotWriteTheSettings()")), qPrintable(output));
    QCOMPARE(readAll(file), before);
    QCOMPARE(QDir(inst.path(QStringLiteral("settings"))).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

void TestAmqpChannel::operatorSide(const QString &base)
{
    QVERIFY(geteuid() != 0);
    QWidget parent;
    std::unique_ptr<CPluginSettingsPage> page = newPage(&parent);
    PageFields fields(page->widget());
    QCOMPARE(page->loadData(), QString());
    QCOMPARE(fields.stationId->text(), QStringLiteral("post-1"));
    // The password's file is there, though the operator may not read it.
    const QString secret = QDir(base).absoluteFilePath(QStringLiteral("settings/amqpChannel.secret"));
    QVERIFY(!QFile(secret).open(QIODevice::ReadOnly));
    fields.login->setCurrentIndex(0);
    QVERIFY2(fields.password->text().startsWith(QStringLiteral("Пароль станции для входа на брокеры хранится в файле %1").arg(secret)),
             qPrintable(fields.password->text()));
    fields.stationId->setText(QStringLiteral("post-2"));
    QString description;
    const QString error = page->saveData(&description);
    const QString file = QDir(base).absoluteFilePath(QStringLiteral("settings/amqpChannel.conf"));
    QVERIFY2(error.startsWith(QStringLiteral("Не удалось записать файл %1. ").arg(file)), qPrintable(error));
    QCOMPARE(description, QString());
}

QTEST_MAIN(TestAmqpChannel)
#include "tst_amqpchannel.moc"
