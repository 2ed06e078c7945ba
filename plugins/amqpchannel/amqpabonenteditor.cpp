/*
 * Edits one abonent's AMQP settings through a small form whose top widget this object deletes.
 * setSettings fills the two fields from a blob. settings, validate and shortDescription each build
 * a fresh AmqpAbonentSettings from the fields through current(), so the fields hold the only
 * state. The note's row appears only in the extended view.
 */
#include "plugins/amqpchannel/amqpabonenteditor.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>

AmqpAbonentEditor::AmqpAbonentEditor(QWidget *parent) : m_widget(new QWidget(parent))
{
    auto *layout = new QFormLayout(m_widget);
    m_stationId = new QLineEdit(m_widget);
    m_stationId->setObjectName(QStringLiteral("leStationId"));
    m_stationId->setMaxLength(AmqpNames::maxStationIdLength);
    // Only what an id may hold can be typed; an empty field is left to validate() to name.
    m_stationId->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[A-Za-z0-9_-]{0,%1}").arg(AmqpNames::maxStationIdLength)), m_stationId));
    m_stationId->setToolTip(QStringLiteral("Под этим идентификатором станция абонента входит на брокер и получает "
                                           "сообщения: его сообщает администратор той станции"));
    m_description = new QLineEdit(m_widget);
    m_description->setObjectName(QStringLiteral("leDescription"));
    m_description->setMaxLength(AmqpAbonentSettings::maxDescriptionLength);
    layout->addRow(QStringLiteral("Идентификатор станции на брокере:"), m_stationId);
    m_descriptionLabel = new QLabel(QStringLiteral("Примечание:"), m_widget);
    layout->addRow(m_descriptionLabel, m_description);
    setExtended(false);
}

AmqpAbonentEditor::~AmqpAbonentEditor()
{
    // The widget has a parent that may already have deleted it; the QPointer is then null, and
    // deleting null does nothing.
    delete m_widget.data();
}

QWidget *AmqpAbonentEditor::widget()
{
    return m_widget;
}

QString AmqpAbonentEditor::setSettings(const QByteArray &blob)
{
    AmqpAbonentSettings settings;
    // An empty blob is a new abonent, with defaults and no error; a blob that fails to parse also
    // shows defaults but returns its error.
    const QString error = blob.isEmpty() ? QString() : AmqpAbonentSettings::fromBlob(blob, &settings);
    if (!error.isEmpty())
        settings = AmqpAbonentSettings();
    m_stationId->setText(settings.stationId);
    m_description->setText(settings.description);
    return error;
}

QByteArray AmqpAbonentEditor::settings() const
{
    return current().toBlob();
}

QString AmqpAbonentEditor::validate() const
{
    return current().validate();
}

QString AmqpAbonentEditor::shortDescription() const
{
    return current().shortDescription();
}

void AmqpAbonentEditor::setExtended(bool extended)
{
    m_descriptionLabel->setVisible(extended);
    m_description->setVisible(extended);
}

AmqpAbonentSettings AmqpAbonentEditor::current() const
{
    AmqpAbonentSettings settings;
    // Only the id is trimmed; the note is kept exactly as typed.
    settings.stationId = m_stationId->text().trimmed();
    settings.description = m_description->text();
    return settings;
}
