/*
 * Hosts four table journals (input, output and transit messages, and user actions), each with its
 * model behind a filter proxy, plus a statistics tree; the type combo picks which one is shown and
 * loaded. reload() takes the chosen period and the secrecy levels that are both enabled and
 * checked, and passes them to the shown model; a timer and the manager's wasUpdate signal trigger
 * incremental loads of that journal only. The constructor restores headers, splitter, period and
 * highlighting from settings, and the destructor saves them. CSV export and printing read the
 * shown model and its header. m_ready holds off loading until construction ends, and m_lastError,
 * shared by journal and statistics loads, keeps a repeated failure from being shown again.
 */
#include "journalsui/cjournalswidget.h"

#include "core/global.h"
#include "core/log.h"
#include "core/settingskeys.h"
#include "gui/messagebox.h"
#include "journals/cjournalsmanager.h"
#include "journalsui/cjournalfilter.h"
#include "messages/cmessagesearchindex.h"
#include "journalsui/cjournalmessagesmodel.h"
#include "journalsui/cjournalusersactionsmodel.h"
#include "journalsui/journalcsv.h"
#include "journalsui/journaldetails.h"
#include "journalsprint/cprintingpreviewdialog.h"
#include "journalsprint/cstatisticscomboboxmodel.h"
#include "journalsprint/cstatisticsmodel.h"
#include "journalsprint/printingsource.h"
#include "journalsprint/statisticsviewstate.h"
#include "ui_cjournalswidget.h"

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QComboBox>
#include <QMenu>
#include <QSaveFile>
#include <QStandardPaths>
#include <QSqlDatabase>
#include <QTimer>

namespace {

// Log category for the export failure message.
const QString category = QStringLiteral("CJournalsWidget");

// The period combo's current index is compared with these values, so its entries must follow this
// order, from Day as 0 to Range as 4.
enum Period { Day, Week, Month, Year, Range };

// Settings key for a journal's saved header state; Statistics, and any value that is not one of
// the four table journals, falls through to the statistics key, so a key is returned in every
// case.
CSetting<QByteArray> &headerKey(JournalKind kind)
{
    switch (kind) {
    case JournalKind::Input:
        return Keys::journalsInputHeader;
    case JournalKind::Output:
        return Keys::journalsOutputHeader;
    case JournalKind::Transit:
        return Keys::journalsTransitHeader;
    case JournalKind::Actions:
        return Keys::journalsActionsHeader;
    case JournalKind::Statistics:
        break;
    }
    return Keys::journalsStatisticsHeader;
}

// Configured name of a secrecy level, or its number when names has no entry or an empty one there;
// QStringList::value gives an empty string past the end, so names {"A"} with level 2 gives "2".
QString levelName(const QStringList &names, int level)
{
    const QString name = names.value(level);
    return name.isEmpty() ? QString::number(level) : name;
}

} // namespace

// Order matters: the journals and statistics are set up before restoreState, which reads their
// headers. m_ready is set only at the end, so the index-changed slots fired by restoreState do not
// load anything; the single full load comes last.
CJournalsWidget::CJournalsWidget(const QStringList &secrecyNames, CJournalsManager *journals, QWidget *parent)
    : CWindowPluginWidget(parent), m_ui(new Ui::CJournalsWidget), m_secrecyNames(secrecyNames), m_journals(journals),
      m_timer(new QTimer(this))
{
    m_ui->setupUi(this);
    setUpJournal(JournalKind::Input, new CJournalInputMessagesModel(this), new CJournalInputMessagesFilter(this),
                 m_ui->tvInputMessage);
    setUpJournal(JournalKind::Output, new CJournalOutputMessagesModel(this), new CJournalOutputMessagesFilter(this),
                 m_ui->tvOutputMessage);
    setUpJournal(JournalKind::Transit, new CJournalTransitMessagesModel(this), new CJournalTransitMessagesFilter(this),
                 m_ui->tvTransitMessage);
    setUpJournal(JournalKind::Actions, new CJournalUsersActionsModel(this), new CJournalUserActionsFilter(this),
                 m_ui->tvUsersActions);
    setUpStatistics();
    m_ui->tvStatistics->header()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_ui->tvStatistics->header(), &QWidget::customContextMenuRequested, this, &CJournalsWidget::headerContextMenu);

    // A level starts checked only if its database is available; toggled is connected after
    // setChecked, so these initial states trigger no reloads.
    for (int level = 0; level < Global::secrecyLevelsCount; ++level) {
        QPushButton *button = secrecyButton(level);
        const bool available = levelAvailable(level);
        button->setEnabled(available);
        button->setChecked(available);
        connect(button, &QPushButton::toggled, this, &CJournalsWidget::updateSecrecy);
    }
    updateSecrecyButtons();

    restoreState();

    if (m_journals)
        connect(m_journals, &CJournalsManager::wasUpdate, this, &CJournalsWidget::wasUpdate);
    // The timer runs an incremental load of the shown journal every journalUpdateTime
    // milliseconds.
    m_timer->setInterval(Keys::journalUpdateTime.value());
    connect(m_timer, &QTimer::timeout, this, &CJournalsWidget::updateData);
    m_timer->start();

    m_ready = true;
    reload(false);
}

CJournalsWidget::~CJournalsWidget()
{
    saveState();
}

// Puts the model under its filter proxy in the view, wires the header and view context menus and
// the selection that feeds the details pane, and stores the triple at the kind's integer value, so
// the first four JournalKind values must index m_journalsViews.
void CJournalsWidget::setUpJournal(JournalKind kind, CJournalModel *model, CJournalFilter *filter, QTableView *view)
{
    model->setSecrecyNames(m_secrecyNames);
    filter->setSourceModel(model);
    view->setModel(filter);
    view->verticalHeader()->hide();
    // Row height is the font height plus 6 px of padding.
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
    view->horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
    view->horizontalHeader()->setSectionsMovable(true);
    view->horizontalHeader()->setStretchLastSection(true);
    // Wide enough for a date and time or a name until the operator sizes the columns.
    view->horizontalHeader()->setDefaultSectionSize(view->fontMetrics().horizontalAdvance(QStringLiteral("00.00.0000 00:00:00")) + 24);
    connect(view->horizontalHeader(), &QWidget::customContextMenuRequested, this, &CJournalsWidget::headerContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this, &CJournalsWidget::viewContextMenu);
    // A view creates its selection model in setModel, so this connect must follow the setModel
    // call above.
    connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &CJournalsWidget::currentChanged);
    m_journalsViews[int(kind)] = {model, filter, view};
}

// Gives each of the three message journals' filters a matcher that runs a text search and keeps
// the ids of hits from that journal's tree only; a null index installs a default-constructed
// matcher in all three.
void CJournalsWidget::setMessageSearch(const CMessageSearchIndex *index)
{
    const QPair<JournalKind, MessageDirType> journals[] = {
        {JournalKind::Input, Input}, {JournalKind::Output, Output}, {JournalKind::Transit, Transit}};
    for (const auto &journal : journals) {
        CJournalFilter::MessageMatcher matcher;
        if (index) {
            const MessageDirType tree = journal.second;
            // index is captured as a raw pointer, so it must outlive every filter call to this
            // matcher.
            matcher = [index, tree](const QString &text) {
                QSet<QString> ids;
                for (const CMessageSearchIndex::Hit &hit : index->search(text).hits) {
                    if (hit.tree == tree)
                        ids.insert(hit.messageId);
                }
                return ids;
            };
        }
        filter(journal.first)->setMessageMatcher(matcher);
    }
}

// Relies on the type combo's items following JournalKind's order.
JournalKind CJournalsWidget::currentKind() const
{
    return JournalKind(m_ui->cbxType->currentIndex());
}

// Statistics has no table model, filter or view: these accessors return null for it, and callers
// that dereference the result must rule out Statistics first.
CJournalModel *CJournalsWidget::model(JournalKind kind) const
{
    return kind == JournalKind::Statistics ? nullptr : m_journalsViews[int(kind)].model;
}

CJournalFilter *CJournalsWidget::filter(JournalKind kind) const
{
    return kind == JournalKind::Statistics ? nullptr : m_journalsViews[int(kind)].filter;
}

QTableView *CJournalsWidget::view(JournalKind kind) const
{
    return kind == JournalKind::Statistics ? nullptr : m_journalsViews[int(kind)].view;
}

// No bounds check: level must be 0 to 3.
QPushButton *CJournalsWidget::secrecyButton(int level) const
{
    QPushButton *const buttons[] = {m_ui->pbnSecrecy0, m_ui->pbnSecrecy1, m_ui->pbnSecrecy2, m_ui->pbnSecrecy3};
    return buttons[level];
}

// A level is available when a database connection has been registered under the manager's name for
// that level.
bool CJournalsWidget::levelAvailable(int level) const
{
    return QSqlDatabase::contains(CJournalsManager::connectionName(level));
}

void CJournalsWidget::updateSecrecyButtons()
{
    for (int level = 0; level < Global::secrecyLevelsCount; ++level) {
        QPushButton *button = secrecyButton(level);
        // Shown means enabled and checked, the same test reload() and shownLevelNames() apply.
        const bool shown = button->isEnabled() && button->isChecked();
        button->setIcon(QIcon(shown ? QStringLiteral(":/images/secrecyLevel%1.png").arg(level)
                                    : QStringLiteral(":/images/secrecyLevel%1_Off.png").arg(level)));
        // An available level the operator switched off is neither shown nor unavailable.
        const QString status = !button->isEnabled() ? QStringLiteral("Не доступен")
                               : shown              ? QStringLiteral("Отображается")
                                                    : QStringLiteral("Не отображается");
        button->setToolTip(QStringLiteral("Уровень секретности: %1\nСтатус: %2").arg(levelName(m_secrecyNames, level), status));
    }
    // The statistics page lists the shown levels in the same way.
    m_ui->lblStatisticsSecrecy->setText(QStringLiteral("Уровни секретности: %1").arg(shownLevelNames().join(QStringLiteral(", "))));
}

QStringList CJournalsWidget::shownLevelNames() const
{
    QStringList names;
    for (int level = 0; level < Global::secrecyLevelsCount; ++level) {
        if (secrecyButton(level)->isEnabled() && secrecyButton(level)->isChecked())
            names << levelName(m_secrecyNames, level);
    }
    return names;
}

// Week runs Monday to Sunday because dayOfWeek is 1 for Monday: on a Wednesday (3), from is today
// minus 2 days and to is today plus 4. Range takes the two edits as they stand, even when from is
// after to. Day and any unknown index give today alone.
void CJournalsWidget::period(QDate *from, QDate *to) const
{
    const QDate today = QDate::currentDate();
    switch (m_ui->cbxDisplayDate->currentIndex()) {
    case Week:
        *from = today.addDays(1 - today.dayOfWeek());
        *to = today.addDays(7 - today.dayOfWeek());
        break;
    case Month:
        *from = QDate(today.year(), today.month(), 1);
        *to = QDate(today.year(), today.month(), today.daysInMonth());
        break;
    case Year:
        *from = QDate(today.year(), 1, 1);
        *to = QDate(today.year(), 12, 31);
        break;
    case Range:
        *from = m_ui->deFrom->date();
        *to = m_ui->deTo->date();
        break;
    default:
        *from = today;
        *to = today;
        break;
    }
}

// Statistics takes its own path. Otherwise the shown model loads the period for the enabled and
// checked levels. A full load clears the details pane, since the selected row may be gone;
// incremental loads keep it.
void CJournalsWidget::reload(bool onlyNew)
{
    if (!m_ready)
        return;
    const JournalKind kind = currentKind();
    if (kind == JournalKind::Statistics)
        return reloadStatistics(onlyNew);
    CJournalModel *journal = model(kind);
    QDate from, to;
    period(&from, &to);
    bool levels[4];
    for (int level = 0; level < 4; ++level)
        levels[level] = secrecyButton(level)->isEnabled() && secrecyButton(level)->isChecked();
    const QString error = journal->load(from, to, levels[0], levels[1], levels[2], levels[3], onlyNew);
    if (!onlyNew)
        m_ui->teDetails->clear();
    // The refresh repeats every few seconds: a failure that persists is told once.
    if (!error.isEmpty() && (!onlyNew || error != m_lastError))
        Global::warningBox(this, error.trimmed());
    // Stored on success too, so a failure that clears and later returns is shown again.
    m_lastError = error;
}

// The manager reports changes by message direction; only a shown journal of the matching direction
// reloads, while Actions and Statistics wait for the timer.
void CJournalsWidget::wasUpdate(MessageDirType dirType)
{
    const JournalKind kind = currentKind();
    if ((kind == JournalKind::Input && dirType == Input) || (kind == JournalKind::Output && dirType == Output)
        || (kind == JournalKind::Transit && dirType == Transit))
        updateData();
}

// Both the timer and wasUpdate end here, so the load is always incremental.
void CJournalsWidget::updateData()
{
    loadNewData();
}

void CJournalsWidget::loadNewData()
{
    reload(true);
}

// Switching a level changes which rows belong in the journal, so a full reload is needed rather
// than an incremental one.
void CJournalsWidget::updateSecrecy()
{
    updateSecrecyButtons();
    reload(false);
}

// All four views report selection here. A change in a hidden view, whose index model is not the
// shown filter, clears the details rather than showing another journal's row. The row is mapped to
// the source model because the details read from it.
void CJournalsWidget::currentChanged(const QModelIndex &current)
{
    const JournalKind kind = currentKind();
    CJournalFilter *proxy = filter(kind);
    if (!proxy || !current.isValid() || current.model() != proxy) {
        m_ui->teDetails->clear();
        return;
    }
    const int row = proxy->mapToSource(current).row();
    // The static casts rely on the model types created in the constructor: the users' actions
    // model for Actions, message models for the rest.
    if (kind == JournalKind::Actions)
        m_ui->teDetails->setHtml(JournalDetails::actionHtml(*static_cast<CJournalUsersActionsModel *>(model(kind)), row));
    else
        m_ui->teDetails->setHtml(JournalDetails::messageHtml(*static_cast<CJournalMessagesModel *>(model(kind)), row));
}

QHeaderView *CJournalsWidget::currentHeader() const
{
    const JournalKind kind = currentKind();
    return kind == JournalKind::Statistics ? m_ui->tvStatistics->header() : view(kind)->horizontalHeader();
}

// Builds one checkable entry per section, in logical order, each carrying its section number; it
// always edits the shown journal's header, and the menu deletes itself once closed.
void CJournalsWidget::headerContextMenu(const QPoint &pos)
{
    QHeaderView *header = currentHeader();
    QAbstractItemModel *headerModel = header->model();
    if (!headerModel)
        return;
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("headerMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (int section = 0; section < header->count(); ++section) {
        QAction *action = menu->addAction(headerModel->headerData(section, Qt::Horizontal).toString());
        action->setCheckable(true);
        action->setChecked(!header->isSectionHidden(section));
        action->setData(section);
        connect(action, &QAction::toggled, this, &CJournalsWidget::columnsChecked);
    }
    menu->popup(header->mapToGlobal(pos));
}

void CJournalsWidget::columnsChecked(bool checked)
{
    auto *action = qobject_cast<QAction *>(sender());
    if (!action)
        return;
    QHeaderView *header = currentHeader();
    const int section = action->data().toInt();
    // The last visible column stays: a view without columns could not be given them back
    // through its header.
    if (!checked && header->count() - header->hiddenSectionCount() <= 1) {
        // Checking it again refires toggled with true, which only keeps the section shown.
        action->setChecked(true);
        return;
    }
    header->setSectionHidden(section, !checked);
}

// Each entry offers the opposite of the current state, for both secrecy highlighting and
// alternating rows.
void CJournalsWidget::viewContextMenu(const QPoint &pos)
{
    auto *view = qobject_cast<QAbstractItemView *>(sender());
    if (!view)
        return;
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (m_colors)
        menu->addAction(QStringLiteral("Выключить подсветку уровней секретности"), this, &CJournalsWidget::disableSecrecyColors);
    else
        menu->addAction(QStringLiteral("Включить подсветку уровней секретности"), this, &CJournalsWidget::enableSecrecyColors);
    if (m_alternativeRows)
        menu->addAction(QStringLiteral("Выключить чередование подсветки строк"), this,
                        &CJournalsWidget::disableAlternativeRowColors);
    else
        menu->addAction(QStringLiteral("Включить чередование подсветки строк"), this,
                        &CJournalsWidget::enableAlternativeRowColors);
    menu->popup(view->viewport()->mapToGlobal(pos));
}

// Set on all four journal models at once, so switching journals keeps the setting; the statistics
// model is left as it is.
void CJournalsWidget::setSecrecyColors(bool enabled)
{
    m_colors = enabled;
    for (const Journal &journal : m_journalsViews)
        journal.model->setDisplayColor(enabled);
}

// Unlike the secrecy colours, this also reaches the statistics tree.
void CJournalsWidget::setAlternativeRowColors(bool enabled)
{
    m_alternativeRows = enabled;
    for (const Journal &journal : m_journalsViews)
        journal.view->setAlternatingRowColors(enabled);
    m_ui->tvStatistics->setAlternatingRowColors(enabled);
}

void CJournalsWidget::enableSecrecyColors()
{
    setSecrecyColors(true);
}

void CJournalsWidget::disableSecrecyColors()
{
    setSecrecyColors(false);
}

void CJournalsWidget::enableAlternativeRowColors()
{
    setAlternativeRowColors(true);
}

void CJournalsWidget::disableAlternativeRowColors()
{
    setAlternativeRowColors(false);
}

// The stacked widget's pages follow the combo's order, so its index doubles as the page index.
void CJournalsWidget::on_cbxType_currentIndexChanged(int index)
{
    m_ui->swJournals->setCurrentIndex(index);
    m_ui->teDetails->clear();
    reload(false);
}

// The date edits can be edited only for Range.
void CJournalsWidget::on_cbxDisplayDate_currentIndexChanged(int index)
{
    const bool range = index == Range;
    m_ui->deFrom->setEnabled(range);
    m_ui->deTo->setEnabled(range);
    reload(false);
}

// Edits made while another period is chosen are kept but do not trigger a load.
void CJournalsWidget::on_deFrom_dateChanged(const QDate &)
{
    if (m_ui->cbxDisplayDate->currentIndex() == Range)
        reload(false);
}

void CJournalsWidget::on_deTo_dateChanged(const QDate &)
{
    if (m_ui->cbxDisplayDate->currentIndex() == Range)
        reload(false);
}

// The text goes to all four journal filters, so it still applies after switching journals;
// statistics is not filtered.
void CJournalsWidget::on_leFilter_textChanged(const QString &text)
{
    for (const Journal &journal : m_journalsViews)
        journal.filter->setFilterText(text);
}

// The table journals' view models are their filter proxies, so the export holds only the rows that
// pass the filter, in the view's current order.
void CJournalsWidget::on_pbnExcel_clicked()
{
    const JournalKind kind = currentKind();
    QAbstractItemView *shown = kind == JournalKind::Statistics ? static_cast<QAbstractItemView *>(m_ui->tvStatistics)
                                                               : view(kind);
    QHeaderView *header = currentHeader();
    if (!shown->model())
        return;
    const QString journalName = m_ui->cbxType->currentText();
    // Without a folder of its own yet, the operator's documents, not the program's folder.
    const QString suggested = QDir(Global::dialogStartFolder(Keys::excelLastPath.value()))
                                  .filePath(QStringLiteral("Журнал %1 %2.csv")
                                                .arg(journalName, QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"))));
    // The dialog starts on the filter of the last encoding used; the operator's choice comes back
    // through chosenFilter and is stored for next time.
    QString chosenFilter = JournalCsv::filterOf(Keys::excelUtf8.value() ? JournalCsv::Encoding::Utf8
                                                                         : JournalCsv::Encoding::Windows1251);
    const QString fileName = Global::chooseSaveFile(this, QStringLiteral("Укажите имя для сохранения журнала в Excel формате"),
                                                    suggested, JournalCsv::fileFilters(), &chosenFilter);
    if (fileName.isEmpty())
        return;
    Keys::excelLastPath.set(QFileInfo(fileName).absolutePath());
    const JournalCsv::Encoding encoding = JournalCsv::encodingOfFilter(chosenFilter);
    Keys::excelUtf8.set(encoding == JournalCsv::Encoding::Utf8);

    JournalCsv::Heading heading;
    heading.journalName = journalName;
    period(&heading.from, &heading.to);
    heading.levelNames = shownLevelNames();
    heading.filter = m_ui->leFilter->text();
    QList<int> columns;
    // Columns follow the visual order and hidden ones are skipped: logical 0, 1, 2 shown as 2, 0,
    // 1 with 1 hidden gives [2, 0].
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (!header->isSectionHidden(logical))
            columns << logical;
    }
    const QByteArray bytes = JournalCsv::encode(JournalCsv::text(heading, *shown->model(), columns), encoding);

    // Written aside and put in place whole: a failed export leaves no half file behind.
    QSaveFile file(fileName);
    // A short write fails the export in the same way as a failed open or commit.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        Global::log(category, QStringLiteral("Не удалось открыть файл '%1' для экспорта журналов в Excel. %2")
                                  .arg(fileName, file.errorString()));
        Global::warningBox(this, QStringLiteral("Не удалось открыть файл для записи\n\n%1").arg(fileName));
        return;
    }
    // The export is recorded in the users' actions journal only when there is a manager.
    if (m_journals)
        m_journals->addUserAction(QDateTime::currentDateTime(), Global::userName(), QStringLiteral("Экспорт журнала в Excel"),
                                  QStringLiteral("Журнал: %1\n%2").arg(journalName, fileName));
    emit statusMessage(QStringLiteral("Журнал сохранён в файл '%1'").arg(QDir::toNativeSeparators(fileName)));
}

// Runs while m_ready is false, so the index-changed slots fired here do not load.
void CJournalsWidget::restoreState()
{
    m_ui->cbxType->setCurrentIndex(Keys::journalsJournalIndex.value());
    // Set here as well because no currentIndexChanged fires when the stored index equals the
    // combo's current one, and the page would not switch.
    m_ui->swJournals->setCurrentIndex(m_ui->cbxType->currentIndex());
    const QDate from = Keys::journalsDateFrom.value().toDate();
    const QDate to = Keys::journalsDateTo.value().toDate();
    m_ui->deFrom->setDate(from.isValid() ? from : QDate::currentDate());
    m_ui->deTo->setDate(to.isValid() ? to : QDate::currentDate());
    m_ui->cbxDisplayDate->setCurrentIndex(Keys::journalsPeriodIndex.value());
    // Done by hand for the same reason: an unchanged period index fires no signal.
    const bool range = m_ui->cbxDisplayDate->currentIndex() == Range;
    m_ui->deFrom->setEnabled(range);
    m_ui->deTo->setEnabled(range);
    const QByteArray splitter = Keys::journalsSplitter.value();
    if (!splitter.isEmpty())
        m_ui->splitter->restoreState(splitter);
    else
        m_ui->splitter->setSizes({420, 200});
    // For the four table journals only: with no stored header state, or one that cannot be
    // restored, they sort by the first column descending and each column widens to at least its
    // header's size hint.
    for (int i = 0; i < 4; ++i) {
        QHeaderView *header = m_journalsViews[i].view->horizontalHeader();
        const QByteArray state = headerKey(JournalKind(i)).value();
        if (state.isEmpty() || !header->restoreState(state)) {
            m_journalsViews[i].view->sortByColumn(0, Qt::DescendingOrder);
            // The action's text is what the operator reads in that journal.
            if (JournalKind(i) == JournalKind::Actions)
                header->resizeSection(2, 3 * header->defaultSectionSize());
            // No header is cut ("Дата/Время создания" with its sort mark).
            for (int column = 0; column < header->count(); ++column)
                header->resizeSection(column, qMax(header->sectionSize(column), header->sectionSizeHint(column)));
        }
    }
    // Statistics defaults: the first column fits the longest group label plus 80 px, and the other
    // two columns get half that width each.
    const QByteArray statistics = Keys::journalsStatisticsHeader.value();
    QHeaderView *statisticsHeader = m_ui->tvStatistics->header();
    statisticsHeader->setStretchLastSection(false);
    if (statistics.isEmpty() || !statisticsHeader->restoreState(statistics)) {
        const int width = statisticsHeader->fontMetrics().horizontalAdvance(QStringLiteral("Транзитные исходящие")) + 80;
        statisticsHeader->resizeSection(0, width);
        statisticsHeader->resizeSection(1, width / 2);
        statisticsHeader->resizeSection(2, width / 2);
    }
    // Applied after every model and view exists, so all of them receive the setting.
    setSecrecyColors(Keys::journalsColors.value());
    setAlternativeRowColors(Keys::journalsAlternativeRowColor.value());
}

// Called from the destructor; writes back every key that restoreState reads.
void CJournalsWidget::saveState() const
{
    Keys::journalsJournalIndex.set(m_ui->cbxType->currentIndex());
    Keys::journalsPeriodIndex.set(m_ui->cbxDisplayDate->currentIndex());
    Keys::journalsDateFrom.set(m_ui->deFrom->date());
    Keys::journalsDateTo.set(m_ui->deTo->date());
    Keys::journalsSplitter.set(m_ui->splitter->saveState());
    Keys::journalsColors.set(m_colors);
    Keys::journalsAlternativeRowColor.set(m_alternativeRows);
    for (int i = 0; i < 4; ++i)
        headerKey(JournalKind(i)).set(m_journalsViews[i].view->horizontalHeader()->saveState());
    Keys::journalsStatisticsHeader.set(m_ui->tvStatistics->header()->saveState());
}

// --- Statistics ---------------------------------------------------------------------------

void CJournalsWidget::setUpStatistics()
{
    // The three grouping combos share one list of types, each seen through its own filter. The
    // stored choices are applied before activated is connected; activated fires only on the
    // operator's choice, so setting the combos in code never reloads.
    m_statistics = new CStatisticsModel(this);
    m_statistics->setSecrecyNames(m_secrecyNames);
    m_ui->tvStatistics->setModel(m_statistics);
    m_statisticsTypes = new CStatistcsComboboxModel(this);
    const int stored[3] = {Keys::journalsStatisticsComboBox0.value(), Keys::journalsStatisticsComboBox1.value(),
                           Keys::journalsStatisticsComboBox2.value()};
    for (int level = 0; level < 3; ++level) {
        m_statisticsChoices[level] = new CStatisticsComboboxFilter(this);
        m_statisticsChoices[level]->setSourceModel(m_statisticsTypes);
        statisticsCombo(level)->setModel(m_statisticsChoices[level]);
    }
    updateStatisticsChoices(stored);
    for (int level = 0; level < 3; ++level)
        connect(statisticsCombo(level), QOverload<int>::of(&QComboBox::activated), this, &CJournalsWidget::statisticsTypeChosen);
}

// Any level other than 0 or 1 gives the third combo.
QComboBox *CJournalsWidget::statisticsCombo(int level) const
{
    return level == 0 ? m_ui->cbxStatistics0 : level == 1 ? m_ui->cbxStatistics1 : m_ui->cbxStatistics2;
}

int CJournalsWidget::statisticsType(int level) const
{
    return statisticsCombo(level)->currentData(Qt::UserRole).toInt();
}

// A combo offers only the types not chosen in earlier combos, and signals are blocked while its
// index changes. A choice no longer offered falls back to None, which is not added to used:
// choices {A, A, B} leave combo 1 on None and combo 2 on B.
void CJournalsWidget::updateStatisticsChoices(const int chosen[3])
{
    QList<CStatisticsModel::Type> used;
    for (int level = 0; level < 3; ++level) {
        QComboBox *combo = statisticsCombo(level);
        const QSignalBlocker blocker(combo);
        m_statisticsChoices[level]->setUsedTypes(used);
        const int index = combo->findData(chosen[level], Qt::UserRole);
        combo->setCurrentIndex(index >= 0 ? index : combo->findData(int(CStatisticsModel::None), Qt::UserRole));
        const auto type = CStatisticsModel::Type(statisticsType(level));
        if (type != CStatisticsModel::None)
            used << type;
    }
}

// A change in one combo can hide a later combo's choice, so all three are recomputed before the
// values are stored and a full load runs.
void CJournalsWidget::statisticsTypeChosen()
{
    const int chosen[3] = {statisticsType(0), statisticsType(1), statisticsType(2)};
    updateStatisticsChoices(chosen);
    Keys::journalsStatisticsComboBox0.set(statisticsType(0));
    Keys::journalsStatisticsComboBox1.set(statisticsType(1));
    Keys::journalsStatisticsComboBox2.set(statisticsType(2));
    reloadStatistics(false);
}

// Incremental updates run only after a first full load. A full load records the expanded nodes
// beforehand and restores them afterwards; the very first load uses the model's default expansion
// instead.
void CJournalsWidget::reloadStatistics(bool onlyNew)
{
    QDate from, to;
    period(&from, &to);
    QString error;
    if (onlyNew && m_statisticsLoaded) {
        error = m_statistics->update(from, to);
    } else {
        // What the operator opened stays open across a new grouping or period.
        if (m_statisticsLoaded)
            StatisticsViewState::keep(m_statistics, *m_ui->tvStatistics);
        error = m_statistics->load(from, to, CStatisticsModel::Type(statisticsType(0)),
                                   CStatisticsModel::Type(statisticsType(1)), CStatisticsModel::Type(statisticsType(2)));
        StatisticsViewState::show(*m_statistics,
                                  m_statisticsLoaded ? m_statistics->expandedNodes()
                                                     : m_statistics->defaultExpandedNodes(),
                                  m_ui->tvStatistics);
        m_statisticsLoaded = true;
    }
    // m_lastError is shared with the journal loads, so switching between them resets the
    // repeated-failure check.
    if (!error.isEmpty() && (!onlyNew || error != m_lastError))
        Global::warningBox(this, error.trimmed());
    m_lastError = error;
}

// --- Printing -----------------------------------------------------------------------------

void CJournalsWidget::on_pbnPrinting_clicked()
{
    // Printing takes the filter proxy of a table journal, so only its filtered rows, or the
    // statistics model.
    const JournalKind kind = currentKind();
    QHeaderView *header = currentHeader();
    PrintingSource source;
    source.model = kind == JournalKind::Statistics ? static_cast<QAbstractItemModel *>(m_statistics)
                                                   : static_cast<QAbstractItemModel *>(filter(kind));
    source.kind = kind;
    source.secrecyText = shownLevelNames().join(QStringLiteral(", "));
    QDate from, to;
    period(&from, &to);
    source.periodText = QStringLiteral("%1 - %2").arg(from.toString(QStringLiteral("dd.MM.yyyy")),
                                                      to.toString(QStringLiteral("dd.MM.yyyy")));
    source.filterText = m_ui->leFilter->text();
    // Widths and hidden flags are indexed by logical column, not by visual position.
    for (int column = 0; column < source.model->columnCount(); ++column) {
        source.columnWidths << header->sectionSize(column);
        source.hiddenColumns << header->isSectionHidden(column);
    }
    // The dialog is modal and lives on the stack, so the pdfSaved connection lasts only until exec
    // returns.
    CPrintingPreviewDialog dialog(source, this);
    connect(&dialog, &CPrintingPreviewDialog::pdfSaved, this, [this](const QString &fileName) {
        emit statusMessage(QStringLiteral("Журнал сохранён в файл PDF '%1'").arg(QDir::toNativeSeparators(fileName)));
    });
    dialog.exec();
}
