#pragma once

#include "plugins/cchannelsplugin.h"

#include <QByteArray>
#include <QList>
#include <QString>

class QLineEdit;
class QSpinBox;
class QWidget;

// A channel type for the address-book tests: an abonent is reached at a host and a port,
// with a time-out shown only among the extended settings. The blob is a pinned stream:
// version 1, host, port, time-out.
namespace TestChannel {

constexpr qint32 blobVersion = 1;

QByteArray blob(const QString &host, int port, int timeout = 30, qint32 version = blobVersion);

class Editor : public CChannelAbonentSettingsWidget
{
public:
    explicit Editor(QWidget *parent);
    ~Editor() override;

    QWidget *widget() override { return m_widget; }
    QString setSettings(const QByteArray &settings) override;
    QByteArray settings() const override;
    QString validate() const override;
    QString shortDescription() const override;
    void setExtended(bool extended) override;

    QLineEdit *host() const { return m_host; }
    QSpinBox *port() const { return m_port; }
    QSpinBox *timeout() const { return m_timeout; }
    bool isExtended() const { return m_extended; }

private:
    QWidget *m_widget;
    QLineEdit *m_host;
    QSpinBox *m_port;
    QSpinBox *m_timeout;
    bool m_extended = false;
};

class Plugin : public CChannelsPlugin
{
public:
    Plugin(int type, const QString &name) : m_type(type), m_name(name) {}
    int channelType() const override { return m_type; }
    QString displayName() const override { return m_name; }
    QWidget *settingsWidget() override { return nullptr; }
    CPluginSettingsPage *settingsPage(QWidget *) override { return nullptr; }
    CChannelAbonentSettingsWidget *abonentSettingsWidget(QWidget *parent) override { return new Editor(parent); }
    // The same host (in any case) and port is the same station; the time-out is no part of it.
    bool sameSettings(const QByteArray &first, const QByteArray &second) const override;
    // Remembers the blob; answers with pingError.
    QString ping(const QByteArray &settings) override
    {
        pinged.append(settings);
        return pingError;
    }

    QList<QByteArray> pinged;
    QString pingError;

private:
    int m_type;
    QString m_name;
};

// Reads a blob; an error text when it cannot.
QString read(const QByteArray &blob, QString *host, int *port, int *timeout);

} // namespace TestChannel
