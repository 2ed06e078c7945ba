/*
 * Keeps each page's extended flag and its pending-change state: the bits set by edits, the journal
 * text and the last load error.
 */
#include "settingsui/csettingswidget.h"

CSettingsWidget::CSettingsWidget(QWidget *parent) : QWidget(parent) {}

void CSettingsWidget::setExtended(bool extended)
{
    // The hook runs only on a real change of the flag.
    if (m_extended == extended)
        return;
    m_extended = extended;
    onExtendedFlagChanged();
}

void CSettingsWidget::clearChanges()
{
    const bool wasUnsaved = hasUnsavedData();
    m_changeKind = 0;
    m_description.clear();
    if (wasUnsaved)
        emit unsavedDataChanged(false);
}

void CSettingsWidget::setChanged(int bits)
{
    const bool wasUnsaved = hasUnsavedData();
    m_changeKind |= bits | Unsaved;
    // Example: setChanged(Titles) on a clean page makes the kind 0x401 and emits true; a second
    // edit adds its bits but emits nothing.
    if (!wasUnsaved)
        emit unsavedDataChanged(true);
}

void CSettingsWidget::describeChange(const QString &line)
{
    m_description += line;
    if (!line.endsWith(QLatin1Char('\n')))
        m_description += QLatin1Char('\n');
}

void CSettingsWidget::rememberLoad(const QString &error)
{
    m_loadError = error;
    // The whole page, controls included, stays disabled while the error stands.
    setEnabled(error.isEmpty());
}

QString CSettingsWidget::refusalToSave() const
{
    if (m_loadError.isEmpty())
        return QString();
    return QStringLiteral("Файл настроек не удалось прочитать, и сохранение заменило бы его. Восстановите или удалите "
                          "файл и откройте страницу снова\n\n%1")
        .arg(m_loadError);
}
