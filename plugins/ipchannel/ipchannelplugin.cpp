// The IP channel's plug-in: the editor of an abonent's host, port and certificate
// fingerprint (beside this station's own fingerprint, to hand to the other side), and the
// comparison of two abonents' settings.
#include "formats/ipchannelsettings.h"
#include "plugins/cchannelsplugin.h"
#include "plugins/pluginexport.h"
#include "plugins/pluginlocation.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QSslCertificate>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

namespace {

// How long ping() waits for the connection before it reports the host as silent; the message shows
// it in whole seconds, so 5000 ms reads as 5 s.
constexpr int pingTimeoutMs = 5000;

// The fingerprint of this station's certificate as the operator gives it to the other
// side, or why there is none to give.
QString ownFingerprint(QString *why)
{
    // The certificate is looked for beside the installation's settings, found from where this
    // library was loaded. An empty path from settingsFile does not exist either, so it takes the
    // not-yet-created branch.
    const QString path = PluginLocation::settingsFile(QStringLiteral("station.crt"));
    if (!QFileInfo::exists(path)) {
        *why = QStringLiteral("Сертификат станции еще не создан: он появится при первом запуске транспорта");
        return QString();
    }
    // FixedString makes the path a plain file name rather than a wildcard pattern. Only the first
    // certificate in the file counts, and its SHA-256 digest is given in the same text form the
    // abonent's fingerprint field shows.
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(path, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
    if (certificates.isEmpty()) {
        *why = QStringLiteral("Сертификат станции %1 не читается").arg(path);
        return QString();
    }
    return IpChannelSettings::fingerprintText(certificates.first().digest(QCryptographicHash::Sha256));
}

// Owns the form widget through a guarded pointer. It reads the fields back on each call to
// settings(), validate() and shortDescription(), so the fields are the only copy of the edited
// settings.
class IpAbonentEditor : public CChannelAbonentSettingsWidget
{
public:
    explicit IpAbonentEditor(QWidget *parent) : m_widget(new QWidget(parent))
    {
        auto *layout = new QFormLayout(m_widget);
        m_host = new QLineEdit(m_widget);
        m_host->setObjectName(QStringLiteral("leHost"));
        m_host->setMaxLength(IpChannelSettings::maxHostLength);
        // A host name or an address: no spaces or control characters.
        m_host->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^\\s]*")), m_host));
        m_host->setToolTip(QStringLiteral("Имя или адрес узла, на котором работает транспорт абонента"));
        m_port = new QSpinBox(m_widget);
        m_port->setObjectName(QStringLiteral("sbxPort"));
        m_port->setRange(1, 65535);
        // The spin box starts at the port of a default settings object, so a new channel shows
        // that port before any settings are set.
        m_port->setValue(IpChannelSettings().port);
        m_description = new QLineEdit(m_widget);
        m_description->setObjectName(QStringLiteral("leDescription"));
        m_description->setMaxLength(IpChannelSettings::maxDescriptionLength);
        m_fingerprint = new QLineEdit(m_widget);
        m_fingerprint->setObjectName(QStringLiteral("leFingerprint"));
        m_fingerprint->setMaxLength(maxFingerprintText);
        m_fingerprint->setPlaceholderText(QStringLiteral("64 шестнадцатеричные цифры, можно через двоеточие"));
        m_fingerprint->setToolTip(QStringLiteral("Отпечаток SHA-256 сертификата станции абонента: его сообщает администратор "
                                                 "той станции (программа nirta-stationid или окно настроек абонента там)"));
        // What was pasted in another form is shown as it is stored once it reads.
        QObject::connect(m_fingerprint, &QLineEdit::editingFinished, m_fingerprint, [this] {
            QByteArray fingerprint;
            // An empty error text means the text reads. Only then is the field rewritten in the
            // stored form; text that does not read stays as typed for the operator to correct.
            if (IpChannelSettings::parseFingerprint(m_fingerprint->text(), &fingerprint).isEmpty())
                m_fingerprint->setText(IpChannelSettings::fingerprintText(fingerprint));
            m_fingerprint->setCursorPosition(0);
        });
        m_ownFingerprint = new QLineEdit(m_widget);
        m_ownFingerprint->setObjectName(QStringLiteral("leOwnFingerprint"));
        m_ownFingerprint->setReadOnly(true);
        m_copy = new QPushButton(QStringLiteral("Копировать"), m_widget);
        m_copy->setObjectName(QStringLiteral("pbnCopyOwnFingerprint"));
        m_copy->setToolTip(QStringLiteral("Скопировать отпечаток этой станции в буфер обмена, чтобы передать его "
                                          "администратору станции абонента"));
        // why is used only when there is no fingerprint. The empty field then shows the reason as
        // its placeholder and tip, and the copy button is disabled.
        QString why;
        const QString own = ownFingerprint(&why);
        m_ownFingerprint->setText(own);
        // The field is narrower than a fingerprint: its start shows, and all of it in the tip.
        m_ownFingerprint->setCursorPosition(0);
        m_ownFingerprint->setPlaceholderText(why);
        m_ownFingerprint->setToolTip(own.isEmpty() ? why : own);
        m_copy->setEnabled(!own.isEmpty());
        // The button copies whatever the read-only field holds; while that field is empty the
        // button is disabled.
        QObject::connect(m_copy, &QPushButton::clicked, m_copy,
                         [this] { QGuiApplication::clipboard()->setText(m_ownFingerprint->text()); });
        auto *ownRow = new QHBoxLayout;
        ownRow->addWidget(m_ownFingerprint);
        ownRow->addWidget(m_copy);
        layout->addRow(QStringLiteral("Адрес узла:"), m_host);
        layout->addRow(QStringLiteral("Порт:"), m_port);
        layout->addRow(QStringLiteral("Отпечаток сертификата узла:"), m_fingerprint);
        layout->addRow(QStringLiteral("Отпечаток этой станции:"), ownRow);
        m_descriptionLabel = new QLabel(QStringLiteral("Примечание:"), m_widget);
        layout->addRow(m_descriptionLabel, m_description);
        // The note row stays hidden until setExtended(true).
        setExtended(false);
    }
    // The widget goes through the guarded pointer. If its parent has already deleted it, data() is
    // null and the delete does nothing.
    ~IpAbonentEditor() override { delete m_widget.data(); }

    QWidget *widget() override { return m_widget; }

    QString setSettings(const QByteArray &blob) override
    {
        IpChannelSettings settings;
        // An empty blob is a new channel and gives no error. A blob that does not read hands its
        // error back to the caller.
        const QString error = blob.isEmpty() ? QString() : IpChannelSettings::fromBlob(blob, &settings);
        // Whatever fromBlob left in the object is replaced with defaults when it failed, so the
        // fields never show half-read settings.
        if (!error.isEmpty())
            settings = IpChannelSettings();
        m_host->setText(settings.host);
        m_port->setValue(settings.port);
        m_description->setText(settings.description);
        // An empty stored fingerprint shows as an empty field rather than the text form of no
        // bytes.
        m_fingerprint->setText(settings.fingerprint.isEmpty() ? QString() : IpChannelSettings::fingerprintText(settings.fingerprint));
        m_fingerprint->setCursorPosition(0);
        return error;
    }

    // The blob is built afresh from the fields on each call.
    QByteArray settings() const override { return current().toBlob(); }
    QString validate() const override
    {
        // The checks run in order and stop at the first error: the settings' own rules, then
        // whether the fingerprint text reads at all, then the rules for the parsed fingerprint.
        // The parse step catches text that current() would quietly store as no fingerprint.
        QString error = current().validate();
        QByteArray fingerprint;
        if (error.isEmpty())
            error = IpChannelSettings::parseFingerprint(m_fingerprint->text(), &fingerprint);
        if (error.isEmpty())
            error = current().validateFingerprint();
        return error;
    }
    QString shortDescription() const override { return current().shortDescription(); }

    void setExtended(bool extended) override
    {
        m_descriptionLabel->setVisible(extended);
        m_description->setVisible(extended);
    }

private:
    IpChannelSettings current() const
    {
        IpChannelSettings settings;
        // Spaces around the host are trimmed before it reaches the blob.
        settings.host = m_host->text().trimmed();
        // The spin box range of 1 to 65535 keeps this cast exact.
        settings.port = quint16(m_port->value());
        settings.description = m_description->text();
        // Text that is not a fingerprint is stored as none; validate() does not let it through.
        IpChannelSettings::parseFingerprint(m_fingerprint->text(), &settings.fingerprint);
        return settings;
    }

    // Room for the grouped form and a label in front of it, as certificate tools print it.
    static constexpr int maxFingerprintText = 160;

    // Becomes null if the parent deletes the widget first; the destructor relies on that.
    QPointer<QWidget> m_widget;
    QLineEdit *m_host;
    QSpinBox *m_port;
    QLineEdit *m_fingerprint;
    QLineEdit *m_ownFingerprint;
    QPushButton *m_copy;
    QLineEdit *m_description;
    QLabel *m_descriptionLabel;
};

class IpChannelPlugin : public CChannelsPlugin
{
public:
    int channelType() const override { return IpChannelSettings::channelType; }
    QString displayName() const override { return QStringLiteral("IP"); }
    // A new label on each call, owned by the caller.
    QWidget *settingsWidget() override { return new QLabel(QStringLiteral("Канал IP")); }
    // The channel has nothing to set for the station as a whole: each abonent has its own.
    CPluginSettingsPage *settingsPage(QWidget *) override { return nullptr; }
    CChannelAbonentSettingsWidget *abonentSettingsWidget(QWidget *parent) override { return new IpAbonentEditor(parent); }
    // Tries a connection to the station's transport and tells the operator in a window of
    // its own, without holding up the program while it waits.
    QString ping(const QByteArray &blob) override
    {
        // The blob is read and then validated. Either error goes back to the caller, and no window
        // opens.
        IpChannelSettings settings;
        QString error = IpChannelSettings::fromBlob(blob, &settings);
        if (error.isEmpty())
            error = settings.validate();
        if (!error.isEmpty())
            return error;
        const QString station = settings.shortDescription();
        // The window is modeless and deletes itself once closed. The socket is its child, so
        // closing the window also ends a connection attempt still under way.
        auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("Проверка связи"),
                                    QStringLiteral("Соединение с узлом %1…").arg(station), QMessageBox::Close);
        box->setObjectName(QStringLiteral("ipChannelPing"));
        box->button(QMessageBox::Close)->setText(QStringLiteral("Закрыть"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
        auto *socket = new QTcpSocket(box);
        // The start time is shared with the connected handler, which runs after ping() has
        // returned. It is started just before connectToHost, so the reported time covers only the
        // connection.
        auto started = std::make_shared<QElapsedTimer>();
        // On success the time is shown and the connection is dropped at once. Only reachability is
        // tested; nothing is sent.
        QObject::connect(socket, &QTcpSocket::connected, box, [box, socket, started, station] {
            box->setText(QStringLiteral("Узел %1 отвечает: соединение установлено за %2 мс").arg(station).arg(started->elapsed()));
            socket->abort();
        });
        // The socket's own error text tells the operator why the host did not answer.
        QObject::connect(socket, &QAbstractSocket::errorOccurred, box, [box, socket, station] {
            box->setIcon(QMessageBox::Warning);
            box->setText(QStringLiteral("Узел %1 не отвечает: %2").arg(station, socket->errorString()));
        });
        // The timer's context is the socket, so it does not fire once the socket is gone with the
        // window. It does nothing when the attempt has already ended: the socket is then
        // connected, or unconnected after a failure or the abort on success. Otherwise it aborts
        // the attempt still under way and reports the timeout.
        QTimer::singleShot(pingTimeoutMs, socket, [box, socket, station] {
            if (socket->state() == QAbstractSocket::ConnectedState || socket->state() == QAbstractSocket::UnconnectedState)
                return;
            socket->abort();
            box->setIcon(QMessageBox::Warning);
            box->setText(QStringLiteral("Узел %1 не отвечает: нет соединения за %2 с").arg(station).arg(pingTimeoutMs / 1000));
        });
        started->start();
        socket->connectToHost(settings.host, settings.port);
        box->show();
        // Empty means the ping was started; its result appears only in the window.
        return QString();
    }

    bool sameSettings(const QByteArray &first, const QByteArray &second) const override
    {
        // Two blobs match only when both read without error and sameStation says they reach the
        // same station. A blob that does not read matches nothing, not even itself.
        IpChannelSettings a;
        IpChannelSettings b;
        return IpChannelSettings::fromBlob(first, &a).isEmpty() && IpChannelSettings::fromBlob(second, &b).isEmpty()
            && a.sameStation(b);
    }
};

} // namespace

// The version of the channel-settings plug-in interface this library was built for.
NIRTA_PLUGIN_EXPORT int apiVersion()
{
    return PluginApi::channelSettingsPluginVersion;
}

// Each call makes a new plug-in object; deleteInstance frees it inside the library that allocated
// it.
NIRTA_PLUGIN_EXPORT CChannelsPlugin *instance()
{
    return new IpChannelPlugin;
}

NIRTA_PLUGIN_EXPORT void deleteInstance(CChannelsPlugin *object)
{
    delete object;
}
