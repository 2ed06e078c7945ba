/*
 * Encodes and decodes a test channel's settings as a pinned QDataStream of version, host, port and
 * time-out, and builds an abonent editor and a plugin over that format for the address-book tests.
 * The editor fills a host field and two spin boxes from a blob through read. It falls back to port
 * 18020 and time-out 30 when the blob is empty or unreadable, and writes the fields back through
 * blob. The plugin decides whether two blobs name the same station by decoding both with read.
 */
#include "tests/settingspages/testchannelplugin.h"

#include "formats/datastream.h"

#include <QDataStream>
#include <QFormLayout>
#include <QLineEdit>
#include <QSpinBox>

namespace TestChannel {

QByteArray blob(const QString &host, int port, int timeout, qint32 version)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    Global::pinStream(out);
    out << version << host << qint32(port) << qint32(timeout);
    return bytes;
}

QString read(const QByteArray &bytes, QString *host, int *port, int *timeout)
{
    QDataStream in(bytes);
    Global::pinStream(in);
    qint32 version = 0;
    qint32 p = 0;
    qint32 t = 0;
    in >> version;
    // The version is checked only when it was actually read, so a blob too short to hold it falls
    // through to the status check below and is reported as damaged; a whole blob of version 9
    // stops here with the version in the text, before the host is read.
    if (in.status() == QDataStream::Ok && version != blobVersion)
        return QStringLiteral("Неизвестная версия настроек %1").arg(version);
    in >> *host >> p >> t;
    // Catches a truncated host, port or time-out; port and time-out are written to the caller only
    // after everything was read.
    if (in.status() != QDataStream::Ok)
        return QStringLiteral("Настройки повреждены");
    *port = p;
    *timeout = t;
    return QString();
}

Editor::Editor(QWidget *parent) : m_widget(new QWidget(parent))
{
    m_host = new QLineEdit(m_widget);
    m_host->setObjectName(QStringLiteral("leHost"));
    m_port = new QSpinBox(m_widget);
    m_port->setObjectName(QStringLiteral("sbxPort"));
    m_port->setRange(1, 65535);
    m_timeout = new QSpinBox(m_widget);
    m_timeout->setObjectName(QStringLiteral("sbxTimeout"));
    m_timeout->setRange(1, 3600);
    auto *layout = new QFormLayout(m_widget);
    layout->addRow(QStringLiteral("Адрес"), m_host);
    layout->addRow(QStringLiteral("Порт"), m_port);
    layout->addRow(QStringLiteral("Время ожидания"), m_timeout);
    // Starts with the time-out row hidden, matching the initial m_extended of false.
    setExtended(false);
}

Editor::~Editor()
{
    // The widget may have been given a parent by the constructor, yet it is deleted together with
    // the editor.
    delete m_widget;
}

QString Editor::setSettings(const QByteArray &settings)
{
    QString host;
    int port = 18020;
    int timeout = 30;
    QString error;
    if (!settings.isEmpty()) {
        error = read(settings, &host, &port, &timeout);
        // A failed read resets every field to the defaults, so the editor shows an empty host,
        // 18020 and 30, while the error text still goes back to the caller.
        if (!error.isEmpty()) {
            host.clear();
            port = 18020;
            timeout = 30;
        }
    }
    m_host->setText(host);
    m_port->setValue(port);
    m_timeout->setValue(timeout);
    return error;
}

QByteArray Editor::settings() const
{
    return blob(m_host->text(), m_port->value(), m_timeout->value());
}

QString Editor::validate() const
{
    return m_host->text().trimmed().isEmpty() ? QStringLiteral("Укажите адрес узла") : QString();
}

QString Editor::shortDescription() const
{
    return QStringLiteral("%1:%2").arg(m_host->text()).arg(m_port->value());
}

void Editor::setExtended(bool extended)
{
    m_extended = extended;
    m_timeout->setVisible(extended);
    // The time-out's label is hidden too, found through the row that addRow created for it.
    if (auto *layout = qobject_cast<QFormLayout *>(m_widget->layout())) {
        if (QWidget *label = layout->labelForField(m_timeout))
            label->setVisible(extended);
    }
}

bool Plugin::sameSettings(const QByteArray &first, const QByteArray &second) const
{
    QString hostA, hostB;
    int portA = 0, portB = 0, timeout = 0;
    // Both time-outs land in one shared variable because only host and port are compared; a blob
    // that cannot be read on either side never counts as the same station.
    if (!read(first, &hostA, &portA, &timeout).isEmpty() || !read(second, &hostB, &portB, &timeout).isEmpty())
        return false;
    return portA == portB && hostA.compare(hostB, Qt::CaseInsensitive) == 0;
}

} // namespace TestChannel
