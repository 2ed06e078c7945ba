/*
 * Edits the names and the count of the secrecy levels. Up to maxLevels name fields are indexed by
 * level, and a spin box decides how many of them are in use. Loading fills the fields from the
 * file and remembers the list read. Saving checks the names in use, writes them, and describes the
 * change in count, each added level and each renamed level, measured against that list.
 */
#include "settingsui/csecrecywidget.h"
#include "ui_csecrecywidget.h"

#include "settings/csecrecymodel.h"

CSecrecyWidget::CSecrecyWidget(QWidget *parent) : CSettingsWidget(parent), m_ui(new Ui::CSecrecyWidget)
{
    m_ui->setupUi(this);
    m_names = {m_ui->leSecrecy0, m_ui->leSecrecy1, m_ui->leSecrecy2, m_ui->leSecrecy3};
    for (QLineEdit *edit : qAsConst(m_names))
        connect(edit, &QLineEdit::textEdited, this, &CSecrecyWidget::edited);
}

CSecrecyWidget::~CSecrecyWidget() = default;

QStringList CSecrecyWidget::defaultNames()
{
    return {QStringLiteral("Несекретно"), QStringLiteral("Конфиденциально"), QStringLiteral("Секретно"),
            QStringLiteral("Сов. секретно")};
}

QString CSecrecyWidget::helpAddress() const
{
    return QStringLiteral("qthelp://nirta/help/uiSettings.html#secrecy");
}

QList<QString> CSecrecyWidget::settings() const
{
    return {QStringLiteral("secrecy.conf")};
}

QString CSecrecyWidget::loadData()
{
    CSecrecyModel store;
    const QString error = store.load();
    // The load error is recorded before anything else, and saveData asks refusalToSave first.
    rememberLoad(error);
    // Names beyond maxLevels in the file are dropped.
    m_loaded = store.toList().mid(0, maxLevels);
    m_loading = true;
    // Names of a file that could not be read are not known: none are made up.
    const QStringList defaults = error.isEmpty() ? defaultNames() : QStringList();
    for (int level = 0; level < maxLevels; ++level)
        m_names[level]->setText(level < m_loaded.size() ? m_loaded.at(level) : defaults.value(level));
    // An installation without levels yet gets all four on its first save.
    m_ui->sbxSecreciesCount->setValue(m_loaded.isEmpty() ? maxLevels : m_loaded.size());
    // setValue emits valueChanged only on an actual change, so the slot is called directly to set
    // which fields are enabled; edited() does nothing while m_loading is set.
    on_sbxSecreciesCount_valueChanged(m_ui->sbxSecreciesCount->value());
    m_loading = false;
    return error;
}

void CSecrecyWidget::on_sbxSecreciesCount_valueChanged(int count)
{
    // The names of the levels above the count stay in their fields: lowering the count and
    // raising it again gives them back.
    for (int level = 0; level < maxLevels; ++level)
        m_names[level]->setEnabled(level < count);
    edited();
}

void CSecrecyWidget::edited()
{
    if (!m_loading)
        setChanged();
}

QStringList CSecrecyWidget::editedNames() const
{
    QStringList names;
    // Only the fields within the count are taken, trimmed; disabled fields never reach the file.
    for (int level = 0; level < m_ui->sbxSecreciesCount->value(); ++level)
        names << m_names.at(level)->text().trimmed();
    return names;
}

QString CSecrecyWidget::saveData()
{
    const QString refusal = refusalToSave();
    if (!refusal.isEmpty())
        return refusal;
    const QStringList names = editedNames();
    for (int level = 0; level < names.size(); ++level) {
        // Levels are numbered from 1: a blank second field refuses the save with level 2 in the
        // message.
        if (names.at(level).isEmpty())
            return QStringLiteral("Не указано название %1-го уровня секретности\n").arg(level + 1);
    }
    CSecrecyModel store;
    store.fromList(names);
    const QString error = store.save();
    if (!error.isEmpty())
        return error;

    // With A, B, C read and A, X saved, the count is reported as lowered to 2 and level 2 as
    // renamed. With A, B, C, D saved, it is reported as raised to 4 and level 4 as added. Levels
    // dropped by a lower count get no description of their own.
    if (names.size() < m_loaded.size())
        describeChange(QStringLiteral("Количество уровней секретности уменьшено до %1. \n").arg(names.size()));
    else if (names.size() > m_loaded.size())
        describeChange(QStringLiteral("Количество уровней секретности увеличено до %1. \n").arg(names.size()));
    for (int level = 0; level < names.size(); ++level) {
        if (level >= m_loaded.size())
            describeChange(
                QStringLiteral("Добавлен %1-й уровень: %2. \n").arg(QString::number(level + 1), names.at(level)));
        else if (names.at(level) != m_loaded.at(level))
            describeChange(
                QStringLiteral("Переименован %1-й уровень: %2. \n").arg(QString::number(level + 1), names.at(level)));
    }
    // The next save compares against the names just written.
    m_loaded = names;
    return QString();
}
