#pragma once

#include "formats/amqpchannelsettings.h"
#include "plugins/cchannelsplugin.h"

#include <QPointer>

class QLabel;
class QLineEdit;
class QWidget;

// The editor of how one abonent is reached over the AMQP channel: the correspondent
// station's id on the brokers, and a note for the operator in the extended settings.
class AmqpAbonentEditor : public CChannelAbonentSettingsWidget
{
public:
    explicit AmqpAbonentEditor(QWidget *parent);
    ~AmqpAbonentEditor() override;

    QWidget *widget() override;
    QString setSettings(const QByteArray &blob) override;
    QByteArray settings() const override;
    QString validate() const override;
    QString shortDescription() const override;
    void setExtended(bool extended) override;

private:
    AmqpAbonentSettings current() const;

    QPointer<QWidget> m_widget;
    QLineEdit *m_stationId;
    QLineEdit *m_description;
    QLabel *m_descriptionLabel;
};
