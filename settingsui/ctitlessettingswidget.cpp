/*
 * Lets the operator edit the list of message titles held in the page's CTitlesModel copy, and
 * writes that list on save. Edits reach the page's change state in two ways: through the model's
 * dataChanged signal, and through explicit setChanged() calls for adding and deleting. m_loading
 * keeps a load from counting as an edit. Each load remembers the titles as read. Each successful
 * save compares the new list with them to journal what was added and removed, then takes the saved
 * list as the new baseline.
 */
#include "settingsui/ctitlessettingswidget.h"
#include "ui_ctitlessettingswidget.h"

#include "core/global.h"
#include "gui/messagebox.h"
#include "settings/ctitlesmodel.h"

namespace {

// The titles of one list that the other lacks, as many times as they are missing.
QStringList missingFrom(const QStringList &list, QStringList other)
{
    // other is a copy, so each title it matches is used up once. Example: list {A, A, B} against
    // {A, C} gives {A, B}.
    QStringList missing;
    for (const QString &title : list) {
        if (!other.removeOne(title))
            missing << title;
    }
    return missing;
}

} // namespace

CTitlesSettingsWidget::CTitlesSettingsWidget(QWidget *parent)
    : CSettingsWidget(parent), m_ui(new Ui::CTitlesSettingsWidget), m_model(new CTitlesModel(this))
{
    m_ui->setupUi(this);
    m_ui->lvTitles->setModel(m_model);
    // A load may emit dataChanged too; the flag keeps it from marking the page as edited.
    connect(m_model, &QAbstractItemModel::dataChanged, this, [this] {
        if (!m_loading)
            setChanged();
    });
    connect(m_ui->lvTitles->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CTitlesSettingsWidget::updateButtons);
    connect(m_model, &QAbstractItemModel::modelReset, this, &CTitlesSettingsWidget::updateButtons);
    // Nothing is selected yet, so Delete starts disabled.
    updateButtons();
}

CTitlesSettingsWidget::~CTitlesSettingsWidget() = default;

QString CTitlesSettingsWidget::helpAddress() const
{
    return QStringLiteral("qthelp://nirta/help/uiSettings.html#titles");
}

QList<QString> CTitlesSettingsWidget::settings() const
{
    return {QStringLiteral("titles.conf")};
}

QString CTitlesSettingsWidget::loadData()
{
    m_loading = true;
    const QString error = m_model->load();
    m_loading = false;
    // After a failed load the page is locked and saving is refused; see saveData().
    rememberLoad(error);
    // The baseline for the description written at the next save.
    m_loaded = m_model->titles();
    return error;
}

void CTitlesSettingsWidget::updateButtons()
{
    m_ui->pbnDelete->setEnabled(m_ui->lvTitles->selectionModel()->hasSelection());
}

void CTitlesSettingsWidget::on_pbnAdd_clicked()
{
    const QModelIndex index = m_model->addTitle(QStringLiteral("Новый заголовок"));
    // The new title is marked as a change at once, before the operator types anything. Its editor
    // is then opened so the placeholder can be replaced.
    setChanged();
    m_ui->lvTitles->setCurrentIndex(index);
    m_ui->lvTitles->edit(index);
}

void CTitlesSettingsWidget::on_pbnDelete_clicked()
{
    const QModelIndexList selected = m_ui->lvTitles->selectionModel()->selectedIndexes();
    if (selected.isEmpty())
        return;
    // The number of selected indexes, used for the question's number and for its word form.
    const int count = selected.size();
    const QString text =
        QStringLiteral("Вы действительно хотите удалить %1 %2")
            .arg(QString::number(count), Global::pluralForm(count, QStringLiteral("заголовок"),
                                                            QStringLiteral("заголовка"), QStringLiteral("заголовков")));
    if (Global::questionBox(this, text) != QMessageBox::Yes)
        return;
    m_model->removeTitles(selected);
    setChanged();
}

QString CTitlesSettingsWidget::saveData()
{
    const QString refusal = refusalToSave();
    // Refused before anything is written, so a titles.conf that could not be read is never
    // replaced.
    if (!refusal.isEmpty())
        return refusal;
    const QString error = m_model->save();
    if (!error.isEmpty())
        return QStringLiteral("Не удалось сохранить настройки заголовков сообщений\n") + error;
    const QStringList titles = m_model->titles();
    // An edited title is the old one deleted and the new one added.
    QStringList parts;
    const QStringList added = missingFrom(titles, m_loaded);
    // Example: loaded {A, B}, saved {A, C} after B was renamed to C: added {C}, removed {B}. A
    // change of order alone finds nothing.
    const QStringList removed = missingFrom(m_loaded, titles);
    if (!added.isEmpty())
        parts << QStringLiteral("Добавлены заголовки:\n%1").arg(added.join(QLatin1Char('\n')));
    if (!removed.isEmpty())
        parts << QStringLiteral("Удалены заголовки:\n%1").arg(removed.join(QLatin1Char('\n')));
    // With no difference nothing is journalled, even though the page was marked as changed.
    if (!parts.isEmpty())
        describeChange(parts.join(QStringLiteral("\n\n")));
    m_loaded = titles;
    return QString();
}
