// The IP channel's plug-in: the editor of an abonent's host and port, and the comparison of
// two abonents' settings.
#include "formats/ipchannelsettings.h"
#include "plugins/cchannelsplugin.h"
#include "plugins/pluginexport.h"

#include <QElapsedTimer>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

namespace {

constexpr int pingTimeoutMs = 5000;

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
        m_port->setValue(IpChannelSettings().port);
        m_description = new QLineEdit(m_widget);
        m_description->setObjectName(QStringLiteral("leDescription"));
        m_description->setMaxLength(IpChannelSettings::maxDescriptionLength);
        layout->addRow(QStringLiteral("Адрес узла:"), m_host);
        layout->addRow(QStringLiteral("Порт:"), m_port);
        m_descriptionLabel = new QLabel(QStringLiteral("Примечание:"), m_widget);
        layout->addRow(m_descriptionLabel, m_description);
        setExtended(false);
    }
    ~IpAbonentEditor() override { delete m_widget.data(); }

    QWidget *widget() override { return m_widget; }

    QString setSettings(const QByteArray &blob) override
    {
        IpChannelSettings settings;
        const QString error = blob.isEmpty() ? QString() : IpChannelSettings::fromBlob(blob, &settings);
        if (!error.isEmpty())
            settings = IpChannelSettings();
        m_host->setText(settings.host);
        m_port->setValue(settings.port);
        m_description->setText(settings.description);
        return error;
    }

    QByteArray settings() const override { return current().toBlob(); }
    QString validate() const override { return current().validate(); }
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
        settings.host = m_host->text().trimmed();
        settings.port = quint16(m_port->value());
        settings.description = m_description->text();
        return settings;
    }

    QPointer<QWidget> m_widget;
    QLineEdit *m_host;
    QSpinBox *m_port;
    QLineEdit *m_description;
    QLabel *m_descriptionLabel;
};

class IpChannelPlugin : public CChannelsPlugin
{
public:
    int channelType() const override { return IpChannelSettings::channelType; }
    QString displayName() const override { return QStringLiteral("IP"); }
    QWidget *settingsWidget() override { return new QLabel(QStringLiteral("Канал IP")); }
    // The channel has nothing to set for the station as a whole: each abonent has its own.
    CPluginSettingsPage *settingsPage(QWidget *) override { return nullptr; }
    CChannelAbonentSettingsWidget *abonentSettingsWidget(QWidget *parent) override { return new IpAbonentEditor(parent); }
    // Tries a connection to the station's transport and tells the operator in a window of
    // its own, without holding up the program while it waits.
    QString ping(const QByteArray &blob) override
    {
        IpChannelSettings settings;
        QString error = IpChannelSettings::fromBlob(blob, &settings);
        if (error.isEmpty())
            error = settings.validate();
        if (!error.isEmpty())
            return error;
        const QString station = settings.shortDescription();
        auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("Проверка связи"),
                                    QStringLiteral("Соединение с узлом %1…").arg(station), QMessageBox::Close);
        box->setObjectName(QStringLiteral("ipChannelPing"));
        box->button(QMessageBox::Close)->setText(QStringLiteral("Закрыть"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
        auto *socket = new QTcpSocket(box);
        auto started = std::make_shared<QElapsedTimer>();
        QObject::connect(socket, &QTcpSocket::connected, box, [box, socket, started, station] {
            box->setText(QStringLiteral("Узел %1 отвечает: соединение установлено за %2 мс").arg(station).arg(started->elapsed()));
            socket->abort();
        });
        QObject::connect(socket, &QAbstractSocket::errorOccurred, box, [box, socket, station] {
            box->setIcon(QMessageBox::Warning);
            box->setText(QStringLiteral("Узел %1 не отвечает: %2").arg(station, socket->errorString()));
        });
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
        return QString();
    }

    bool sameSettings(const QByteArray &first, const QByteArray &second) const override
    {
        IpChannelSettings a;
        IpChannelSettings b;
        return IpChannelSettings::fromBlob(first, &a).isEmpty() && IpChannelSettings::fromBlob(second, &b).isEmpty()
            && a.sameStation(b);
    }
};

} // namespace

NIRTA_PLUGIN_EXPORT int apiVersion()
{
    return PluginApi::channelSettingsPluginVersion;
}

NIRTA_PLUGIN_EXPORT CChannelsPlugin *instance()
{
    return new IpChannelPlugin;
}

NIRTA_PLUGIN_EXPORT void deleteInstance(CChannelsPlugin *object)
{
    delete object;
}
