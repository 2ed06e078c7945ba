/*
 * Implements the settings window: a list of pages on the left and, on the right, a stacked area
 * showing the chosen page. The list view reads a filter over CSettingsModel that hides rows by the
 * extended-display flag, so every view index is mapped to the source before a page is looked up.
 * Page switches, Apply, OK, closing and the extended toggle all send unsaved edits through
 * leavePage and saveSettings, which write the journal and pass the page's change-kind bits on to
 * the context's settingsSaved. addBuiltInPages must run before start, which orders focus over the
 * pages' fields and selects the remembered page. Export packs chosen sections' files into one
 * bundle; import checks each entry against the known sections, writes the files and reloads the
 * pages.
 */
#include "ui/cwindowsettingswidget.h"
#include "ui_cwindowsettingswidget.h"

#include "ui/cwindowcontext.h"
#include "core/access.h"
#include "core/global.h"
#include "core/log.h"
#include "core/settingsfile.h"
#include "core/settingskeys.h"
#include "formats/settingsbundle.h"
#include "gui/messagebox.h"
#include "journals/cjournalsmanager.h"
#include "plugins/cchannelsplugin.h"
#include "plugins/cpluginsettingspage.h"
#include "plugins/csettingsplugin.h"
#include "settingsui/cabonentssettingswidget.h"
#include "settingsui/cautodeletionwidget.h"
#include "settingsui/cchannelssettingswidget.h"
#include "settingsui/cgeneralsettingswidget.h"
#include "settingsui/cgroupssettingswidget.h"
#include "settingsui/cnotificationssettingswidget.h"
#include "settingsui/cpluginsettingswidget.h"
#include "settingsui/csecrecywidget.h"
#include "settingsui/ctitlessettingswidget.h"
#include "settingsui/cselectionsettingsdialog.h"
#include "settingsui/csettingsmodel.h"
#include "settingsui/csettingswidget.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QShortcut>

namespace {

const QString category = QStringLiteral("CWindowSettingsWidget");
// One filter for both the export and the import file dialogs.
const QString bundleFilter = QStringLiteral("Файлы настроек (*.settings);;Все файлы (*)");
// The two fixed sections carry settings.ini and ui.ini, which no page lists; import matches
// entries by section name, so these must differ from every page name.
const QString technicalSection = QStringLiteral("Внутренние настройки");
const QString uiSection = QStringLiteral("Настройки оболочки");

// Where the operator last exported or imported a bundle, the home folder at first.
QString bundlesDir()
{
    return Global::dialogStartFolder(Keys::settingsExportDir.value());
}

// A bundle names its files as they are called in the settings directory; ui.ini may be the
// operator's own elsewhere.
QString settingsFilePath(const QString &name)
{
    if (name == QLatin1String("ui.ini"))
        return Global::uiSettingsFile();
    return Global::settingsDir().absoluteFilePath(name);
}

// The operator's own ui.ini is theirs to write; settings.ini, which the daemons read, only
// whoever writes the settings directory changes: the security daemon does not write it.
QString writeImported(const QString &name, const QByteArray &contents)
{
    const QString path = settingsFilePath(name);
    // A user who may write the settings directory writes every file through writeProtectedFile.
    // Otherwise ui.ini is saved plainly, settings.ini is refused with a message, and any other
    // name still goes to writeProtectedFile.
    if (!Global::canWriteSettings()) {
        if (name == QLatin1String("ui.ini"))
            return Global::safeSaving(path, contents);
        if (name == QLatin1String("settings.ini"))
            return QStringLiteral("Внутренние настройки станции изменяет только администратор");
    }
    return Access::writeProtectedFile(path, contents);
}

} // namespace

CWindowSettingsWidget::CWindowSettingsWidget(CWindowContext *context, QWidget *parent)
    : CWindowPluginWidget(parent), m_context(context), m_ui(new Ui::CWindowSettingsWidget),
      m_model(new CSettingsModel(this)),
      m_filter(new CSettingsFilter(this))
{
    NIRTA_TRACE;
    m_ui->setupUi(this);
    setObjectName(QStringLiteral("CWindowSettingsWidget"));
    setWindowIcon(QIcon(QStringLiteral(":/images/generalSettings.png")));
    // The view sees only the filter's rows; pages hidden by the extended flag are absent from the
    // list.
    m_filter->setSourceModel(m_model);
    m_ui->lvSettings->setModel(m_filter);
    // Every change of the current row, including the first one made in start(), runs the page
    // switch.
    connect(m_ui->lvSettings->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &CWindowSettingsWidget::currentIndexChanged);
    // Apply speaks only for the current page and is enabled through unsavedFlagChanged.
    m_ui->pbnApply->setEnabled(false);
    m_ui->pbnOk->setDefault(true);
    // Tab goes from the list into the page's fields, not to the area around them.
    m_ui->saPage->setFocusPolicy(Qt::NoFocus);
    // The page side takes all extra width; 210/790 is only the starting split, replaced when a
    // saved state restores.
    m_ui->splitter->setStretchFactor(1, 1);
    m_ui->splitter->setSizes({210, 790});
    const QByteArray splitter = Keys::settingsWindowSplitter.value();
    // m_splitterRestored tells start() whether the operator's width is in place; only without it
    // is the list widened to fit its names.
    if (!splitter.isEmpty())
        m_splitterRestored = m_ui->splitter->restoreState(splitter);
    const bool extended = Keys::settingsWindowExtended.value();
    m_ui->chbxExtended->setChecked(extended);
    // The model and the filter both get the flag so they agree on which pages exist.
    m_model->setDisplayExtended(extended);
    m_filter->setDisplayExtended(extended);

    // F1 opens the manual at the shown page's own address; with no page shown it does nothing.
    auto *help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(help, &QShortcut::activated, this, [this] {
        if (CSettingsWidget *page = currentPage())
            m_context->showHelp(page->helpAddress());
    });
    // Called after a page's data is saved or imported, with the Unsaved bit already removed.
    m_effects = [context](int changeKind) { context->settingsSaved(changeKind); };
}

CWindowSettingsWidget::~CWindowSettingsWidget()
{
    // The splitter width is stored here as well as in canClose.
    saveState();
}

void CWindowSettingsWidget::addBuiltInPages()
{
    // Builds a resource path from a bare name, e.g. "groups" gives ":/images/groups.png".
    const auto icon = [](const char *name) {
        return QPixmap(QStringLiteral(":/images/%1.png").arg(QLatin1String(name)));
    };
    // The order of these calls is the order of rows in the list and of page sections offered for
    // export.
    addPage(icon("secrecyLevels"), QStringLiteral("Уровни секретности"), new CSecrecyWidget(m_ui->swPages));
    // The plug-in list is fetched once and handed to both the channels and the abonents page.
    const QList<CChannelsPlugin *> channelPlugins = m_context->channelPlugins();
    addPage(icon("channels"), QStringLiteral("Каналы связи"),
            new CChannelsSettingsWidget(channelPlugins, m_ui->swPages));
    addPage(icon("abonents"), QStringLiteral("Абоненты"), new CAbonentsSettingsWidget(channelPlugins, m_ui->swPages));
    addPage(icon("groups"), QStringLiteral("Группы"), new CGroupsSettingsWidget(m_ui->swPages));
    addPage(icon("notifications"), QStringLiteral("Уведомления"),
            new CNotificationsSettingsWidget(m_context->notification, m_ui->swPages));
    addPage(icon("titles"), QStringLiteral("Заголовки сообщений"), new CTitlesSettingsWidget(m_ui->swPages));
    addPage(icon("autoDeletingMessages"), QStringLiteral("Автоудаление сообщений"),
            new CAutoDeletionWidget(m_ui->swPages));
    auto *general = new CGeneralSettingsWidget(m_ui->swPages);
    // The general page's export and import buttons run this widget's bundle export and import;
    // exported logs are reported in the status bar and the journal.
    connect(general, &CGeneralSettingsWidget::exportRequested, this, &CWindowSettingsWidget::exportSettings);
    connect(general, &CGeneralSettingsWidget::logsExported, this, [this](const QString &path) {
        emit statusMessage(QStringLiteral("Логи выгружены в файл '%1'").arg(QDir::toNativeSeparators(path)));
        m_context->journal->addUserAction(QDateTime::currentDateTime(), Global::userName(), QStringLiteral("Экспорт логов"),
                                                    QStringLiteral("Экспорт логов в %1").arg(path));
    });
    connect(general, &CGeneralSettingsWidget::importRequested, this, &CWindowSettingsWidget::importSettings);
    addPage(icon("otherSettings"), QStringLiteral("Разное"), general);

    for (CSettingsPlugin *plugin : m_context->settingsPlugins()) {
        CPluginSettingsPage *page = plugin->settingsPage(m_ui->swPages);
        // A plug-in without a page is logged and skipped; the rest get the generic icon and the
        // plug-in's name as page name.
        if (!page) {
            Global::log(category, QStringLiteral("Плагин настроек %1 не вернул виджет").arg(plugin->name()));
            continue;
        }
        addPage(QPixmap(QStringLiteral(":/images/otherSettings.png")), plugin->name(),
                new CPluginSettingsWidget(page, m_ui->swPages));
    }
}

void CWindowSettingsWidget::addPage(const QPixmap &icon, const QString &name, CSettingsWidget *page)
{
    page->setParent(m_ui->swPages);
    m_ui->swPages->addWidget(page);
    // The name given here is what start() matches, what sections() calls the page's section and
    // what import selects by.
    m_model->add(icon, name, page);
    // Every page reports here, but unsavedFlagChanged acts only for the current one.
    connect(page, &CSettingsWidget::unsavedDataChanged, this, &CWindowSettingsWidget::unsavedFlagChanged);
}

void CWindowSettingsWidget::start()
{
    // The list, the page's own fields, then what is under the list and the buttons. The pages
    // joined the focus chain after the form: the list moves to just before them, and the
    // chain, being a ring, goes on from the last page field to the check box.
    QWidget::setTabOrder(m_ui->chbxExtended, m_ui->pbnOk);
    QWidget::setTabOrder(m_ui->pbnOk, m_ui->pbnApply);
    QWidget::setTabOrder(m_ui->pbnApply, m_ui->pbnCancel);
    QWidget::setTabOrder(m_ui->pbnCancel, m_ui->lvSettings);
    // Until the operator has chosen a width, the list shows its longest page name whole.
    if (!m_splitterRestored) {
        QListView *list = m_ui->lvSettings;
        // The pages are few enough never to need a scroll bar beside them.
        const int needed = list->sizeHintForColumn(0) + 2 * list->frameWidth() + 4;
        const QList<int> sizes = m_ui->splitter->sizes();
        // The list is only ever widened: with sizes {150, 850} and needed 186 the result is {186,
        // 814}; qMax stops the page side going negative when the window is narrower than needed.
        if (sizes.size() == 2 && sizes.first() < needed)
            m_ui->splitter->setSizes({needed, qMax(0, sizes.first() + sizes.last() - needed)});
    }
    const QString remembered = Keys::settingsWindowCurrent.value();
    QModelIndex chosen = m_filter->index(0, 0);
    // The last row whose name matches wins; row 0 stays chosen when none matches, as on first
    // start or when the remembered page is hidden by the extended flag.
    for (int row = 0; row < m_filter->rowCount(); ++row) {
        const QModelIndex index = m_filter->index(row, 0);
        if (index.data().toString() == remembered)
            chosen = index;
    }
    // Selecting the row runs currentIndexChanged, which shows and loads that page.
    m_ui->lvSettings->setCurrentIndex(chosen);
    m_ui->lvSettings->setFocus();
}

CSettingsWidget *CWindowSettingsWidget::currentPage() const
{
    return m_current.data();
}

// --- Pages ------------------------------------------------------------------------------

void CWindowSettingsWidget::currentIndexChanged(const QModelIndex &current, const QModelIndex &previous)
{
    // Setting the row back below re-enters this slot; the flag stops it from asking about the same
    // edits a second time.
    if (m_reselecting)
        return;
    CSettingsWidget *page = m_model->page(m_filter->mapToSource(current));
    CSettingsWidget *left = m_current.data();
    // No question when the same page is reselected or nothing was shown; a cancelled question or a
    // failed save keeps the old page.
    if (left && left != page && !leavePage(left)) {
        // Back to the page with the edits, as it is.
        m_reselecting = true;
        // With no valid previous row, the left page's row is found through the model and mapped
        // into the filter.
        m_ui->lvSettings->setCurrentIndex(previous.isValid() ? previous : m_filter->mapFromSource(m_model->index(left)));
        m_reselecting = false;
        return;
    }
    m_current = page;
    // A row without a page leaves no current page and the stack as it was.
    if (!page)
        return;
    // The area takes the size of the page shown, not of the largest page there is.
    for (CSettingsWidget *other : m_model->pages())
        other->setSizePolicy(other == page ? QSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred)
                                           : QSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored));
    m_ui->swPages->setCurrentWidget(page);
    m_ui->swPages->adjustSize();
    // The page name is remembered for the next start() to select.
    Keys::settingsWindowCurrent.set(m_model->name(page));
    // Each visit reloads the page from storage, so edits discarded in leavePage disappear here.
    loadPage(page);
}

void CWindowSettingsWidget::selectPage(CSettingsWidget *page)
{
    // Goes through currentIndexChanged, so unsaved edits on the page being left are asked about as
    // with a click.
    m_ui->lvSettings->setCurrentIndex(m_filter->mapFromSource(m_model->index(page)));
}

void CWindowSettingsWidget::loadPage(CSettingsWidget *page)
{
    NIRTA_TRACE;
    const QString error = page->loadData();
    // What loading put into the controls is no edit of the operator's.
    page->clearChanges();
    if (page == m_current)
        m_ui->pbnApply->setEnabled(false);
    if (!error.isEmpty())
        Global::warningBox(this, QStringLiteral("Ошибка загрузки настроек '%1'\n\n%2").arg(m_model->name(page), error));
}

bool CWindowSettingsWidget::leavePage(CSettingsWidget *page)
{
    // A page without unsaved data is left without a question.
    if (!page->hasUnsavedData())
        return true;
    const QMessageBox::StandardButton answer = Global::messageBox(
        QMessageBox::Question, this, QStringLiteral("Запрос подтверждения"),
        QStringLiteral("Имеются несохраненные изменения настроек\n\nЧто с ними сделать?"),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save,
        {{QMessageBox::Save, QStringLiteral("Сохранить")},
         {QMessageBox::Discard, QStringLiteral("Не сохранять")},
         {QMessageBox::Cancel, QStringLiteral("Вернуться")}});
    // The page is left only if saving succeeds; a failed save keeps the operator on it.
    if (answer == QMessageBox::Save)
        return saveSettings(page);
    if (answer == QMessageBox::Discard) {
        // The edits stay in the controls until the page is shown again, which loads it anew.
        page->clearChanges();
        m_ui->pbnApply->setEnabled(false);
        return true;
    }
    // Cancel, or closing the question box, keeps the current page.
    return false;
}

bool CWindowSettingsWidget::saveSettings(CSettingsWidget *page)
{
    NIRTA_TRACE;
    const QString error = page->saveData();
    // On failure the page keeps its unsaved state, so Apply stays enabled and leaving will ask
    // again.
    if (!error.isEmpty()) {
        Global::warningBox(this, QStringLiteral("Ошибка сохранения настроек\n\n%1").arg(error));
        return false;
    }
    if (page == m_current)
        m_ui->pbnApply->setEnabled(false);
    const int kind = page->changeKind();
    // The journal is written only when the page reports the Unsaved bit in its change kind.
    if (kind & CSettingsWidget::Unsaved) {
        m_context->journal->addUserAction(QDateTime::currentDateTime(), Global::userName(),
                                                    QStringLiteral("Изменены настройки: %1").arg(m_model->name(page)),
                                                    page->changeDescription());
    }
    page->clearChanges();
    if (m_effects)
        m_effects(kind & ~CSettingsWidget::Unsaved);
    return true;
}

void CWindowSettingsWidget::unsavedFlagChanged(bool unsaved)
{
    // Pages in the background change their flag without touching Apply.
    if (sender() == m_current.data())
        m_ui->pbnApply->setEnabled(unsaved);
}

// --- Buttons ------------------------------------------------------------------------------

bool CWindowSettingsWidget::on_pbnApply_clicked()
{
    CSettingsWidget *page = currentPage();
    // Returns true when there is nothing to save or the save succeeded.
    return !page || saveSettings(page);
}

void CWindowSettingsWidget::on_pbnOk_clicked()
{
    CSettingsWidget *page = currentPage();
    // OK saves only pages with edits; a failed save shows its error and leaves the window open.
    if (page && page->hasUnsavedData() && !saveSettings(page))
        return;
    // After a successful save the page has nothing unsaved, so canClose lets the window go without
    // asking.
    window()->close();
}

void CWindowSettingsWidget::on_pbnCancel_clicked()
{
    // The window asks canClose(), which asks about unsaved edits.
    window()->close();
}

bool CWindowSettingsWidget::canClose()
{
    CSettingsWidget *page = currentPage();
    // Returns false when the operator chooses to go back or a save fails; the splitter is saved
    // only when closing goes ahead.
    if (page && !leavePage(page))
        return false;
    saveState();
    return true;
}

void CWindowSettingsWidget::on_chbxExtended_toggled(bool checked)
{
    CSettingsWidget *page = currentPage();
    // Toggling while edits are unsaved is refused and the check box is turned back; the blocker
    // keeps that reversal from running this slot again.
    if (page && page->hasUnsavedData()) {
        Global::warningBox(this, QStringLiteral("Есть несохраненные изменения"));
        const QSignalBlocker blocker(m_ui->chbxExtended);
        m_ui->chbxExtended->setChecked(!checked);
        return;
    }
    Keys::settingsWindowExtended.set(checked);
    m_model->setDisplayExtended(checked);
    m_filter->setDisplayExtended(checked);
    // When the current page drops out of the filtered list, the first visible row becomes current.
    if (page && !m_filter->mapFromSource(m_model->index(page)).isValid())
        m_ui->lvSettings->setCurrentIndex(m_filter->index(0, 0));
}

void CWindowSettingsWidget::keyPressEvent(QKeyEvent *event)
{
    // The keypad modifier is ignored so that keypad Enter counts as plain, and either Enter acts
    // as OK.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        on_pbnOk_clicked();
        return;
    }
    // Plain Escape is consumed even when it must not close the window, so the base class never
    // sees it.
    if (Global::isPlainEscape(event)) {
        if (Global::escapeClosesWindow(event))
            on_pbnCancel_clicked();
        return;
    }
    CWindowPluginWidget::keyPressEvent(event);
}

void CWindowSettingsWidget::saveState()
{
    Keys::settingsWindowSplitter.set(m_ui->splitter->saveState());
}

// --- Export and import ----------------------------------------------------------------------

QList<QPair<QString, QStringList>> CWindowSettingsWidget::sections() const
{
    // Page sections come in model order and only for pages that list files; the two fixed sections
    // always follow. The list serves both as the export choices and as the import whitelist.
    QList<QPair<QString, QStringList>> sections;
    for (CSettingsWidget *page : m_model->pages()) {
        const QStringList files = page->settings();
        if (!files.isEmpty())
            sections.append({m_model->name(page), files});
    }
    sections.append({technicalSection, {QStringLiteral("settings.ini")}});
    sections.append({uiSection, {QStringLiteral("ui.ini")}});
    return sections;
}

void CWindowSettingsWidget::exportSettings()
{
    NIRTA_TRACE;
    QStringList names;
    for (const auto &section : sections())
        names << section.first;
    const QStringList chosen = CSelectionSettingsDialog::choose(names, this);
    // An empty choice, such as a cancelled dialog, ends the export.
    if (chosen.isEmpty())
        return;
    // The suggested file is named with today's date, in the last bundle folder or the home folder.
    const QString suggested = QDir(bundlesDir()).absoluteFilePath(
        QStringLiteral("Настройки от %1.settings").arg(QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"))));
    const QString path = Global::chooseSaveFile(this, QStringLiteral("Укажите куда сохранить файл с настройками"),
                                              suggested, bundleFilter);
    if (path.isEmpty())
        return;
    // The folder is remembered even if writing the bundle then fails.
    Keys::settingsExportDir.set(QFileInfo(path).absolutePath());
    const QString error = writeBundle(path, chosen);
    // writeBundle has already logged and shown its error; a failed export writes no journal row.
    if (!error.isEmpty())
        return;
    emit statusMessage(QStringLiteral("Настройки сохранены в файл '%1'").arg(QDir::toNativeSeparators(path)));
    m_context->journal->addUserAction(
        QDateTime::currentDateTime(), Global::userName(), QStringLiteral("Экспорт настроек"),
        QStringLiteral("Экспорт настроек '%1' в файл '%2'").arg(chosen.join(QStringLiteral(", ")), path));
}

QString CWindowSettingsWidget::writeBundle(const QString &path, const QStringList &chosen)
{
    // The program's own ini files are held in memory: what it has changed goes to disk first.
    Global::generalSettings().sync();
    Global::uiSettings().sync();
    Global::settings().sync();
    QList<SettingsBundle::Entry> entries;
    for (const auto &section : sections()) {
        if (!chosen.contains(section.first))
            continue;
        for (const QString &name : section.second) {
            QFile file(settingsFilePath(name));
            if (!file.exists())
                continue; // never written: nothing to carry
            // The first unreadable file aborts the whole export, and no bundle is written.
            if (!file.open(QIODevice::ReadOnly)) {
                Global::log(category, QStringLiteral("Ошибка экспорта. Не удалось открыть файл '%1' для чтения. %2")
                                          .arg(file.fileName(), file.errorString()));
                Global::warningBox(this, QStringLiteral("Ошибка экспорта\n\nНе удалось открыть файл '%1' для чтения.\n%2")
                                             .arg(file.fileName(), file.errorString()));
                return file.errorString();
            }
            entries.append({section.first, name, file.readAll()});
        }
    }
    // The bundle goes where the operator chose, which is outside the installation.
    const QString error = Global::safeSaving(path, SettingsBundle::write(entries));
    if (!error.isEmpty()) {
        const QString text = QStringLiteral("Не удалось открыть файл '%1' для записи. %2").arg(path, error);
        Global::log(category, QStringLiteral("Ошибка экспорта. %1").arg(text));
        Global::warningBox(this, QStringLiteral("Ошибка экспорта\n\n%1").arg(text));
    }
    return error;
}

void CWindowSettingsWidget::importSettings()
{
    NIRTA_TRACE;
    const QString path =
        Global::chooseOpenFile(this, QStringLiteral("Выберите файл с настройками"), bundlesDir(), bundleFilter);
    if (path.isEmpty())
        return;
    // The folder is remembered before the file is read, even if the import then fails.
    Keys::settingsExportDir.set(QFileInfo(path).absolutePath());
    applyImported(path);
}

void CWindowSettingsWidget::applyImported(const QString &path)
{
    auto fail = [this](const QString &text) {
        Global::log(category, QStringLiteral("Ошибка импорта. %1").arg(text));
        Global::warningBox(this, QStringLiteral("Ошибка импорта\n\n%1").arg(text));
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("Не удалось открыть файл '%1' для чтения. %2").arg(path, file.errorString()));
        return;
    }
    // A bundle is a few settings files; anything far larger is no bundle.
    if (file.size() > 64 * 1024 * 1024) {
        fail(QStringLiteral("Ошибка чтения данных из файла '%1'").arg(path));
        return;
    }
    QList<SettingsBundle::Entry> entries;
    // Parsing failures are shown with the reader's own text, and nothing is written.
    const QString readError = SettingsBundle::read(file.readAll(), path, &entries);
    if (!readError.isEmpty()) {
        fail(readError);
        return;
    }
    // Only a section this installation knows may bring a file, and only one of its own files.
    QHash<QString, QStringList> known;
    for (const auto &section : sections())
        known.insert(section.first, section.second);
    QStringList refused;
    QStringList offered;
    QList<SettingsBundle::Entry> accepted;
    for (const SettingsBundle::Entry &entry : qAsConst(entries)) {
        // An entry passes only if its file name passes isSafeFileName and the same section lists
        // that file, so settings.ini under the shell settings section, which lists only ui.ini, is
        // refused.
        if (!SettingsBundle::isSafeFileName(entry.fileName) || !known.value(entry.section).contains(entry.fileName)) {
            refused << QStringLiteral("'%1' (%2)").arg(entry.fileName, entry.section);
            continue;
        }
        accepted << entry;
        // offered keeps each section once, in order of first appearance in the bundle.
        if (!offered.contains(entry.section))
            offered << entry.section;
    }
    // Refused entries are reported, yet the accepted ones are still offered.
    if (!refused.isEmpty()) {
        Global::log(category, QStringLiteral("Ошибка импорта. Файлы не относятся к разделам настроек: %1")
                                  .arg(refused.join(QStringLiteral(", "))));
        Global::warningBox(this, QStringLiteral("Ошибка импорта\n\nСледующие файлы не относятся к разделам настроек "
                                                "и не будут импортированы:\n%1")
                                     .arg(refused.join(QStringLiteral("\n"))));
    }
    // With nothing acceptable the operator is not asked anything.
    if (offered.isEmpty())
        return;
    // Only sections present in the bundle are offered; a cancel ends before any file is written.
    const QStringList chosen = CSelectionSettingsDialog::choose(offered, this);
    if (chosen.isEmpty())
        return;

    QString errors;
    // What the program has changed in its ini files goes to disk first, or it would be
    // written over the imported files later.
    for (CSettingsFile *ini : {&Global::generalSettings(), &Global::uiSettings(), &Global::settings()})
        ini->sync();
    for (const SettingsBundle::Entry &entry : qAsConst(accepted)) {
        if (!chosen.contains(entry.section))
            continue;
        // A failing file adds a line to errors while the other files are still written.
        const QString error = writeImported(entry.fileName, entry.contents);
        if (!error.isEmpty())
            errors += QStringLiteral("Ошибка обновления настроек '%1' - %2\n").arg(entry.section, error);
    }
    // The ini files are read through objects that keep them in memory.
    for (CSettingsFile *ini : {&Global::generalSettings(), &Global::uiSettings(), &Global::settings()})
        ini->refresh();
    int effects = 0;
    for (CSettingsWidget *page : m_model->pages()) {
        const QString name = m_model->name(page);
        // Only chosen sections that name a page reload one; the two fixed sections have no page.
        if (!chosen.contains(name))
            continue;
        const QString error = page->loadData();
        page->clearChanges();
        if (!error.isEmpty()) {
            Global::log(category, QStringLiteral("Ошибка загрузки настроек во время импорта '%1'. %2").arg(name, error));
            errors += QStringLiteral("Ошибка обновления настроек '%1' - %2\n").arg(name, error);
            continue;
        }
        // A page that failed to load adds no effect bits.
        effects |= page->changeKindBit();
    }
    // Unsaved is stripped as in saveSettings, and nothing runs when no page reloaded.
    if (m_effects && effects)
        m_effects(effects & ~CSettingsWidget::Unsaved);
    if (!errors.isEmpty())
        Global::warningBox(this, errors);
    emit statusMessage((errors.isEmpty() ? QStringLiteral("Настройки загружены из файла '%1'")
                                         : QStringLiteral("Настройки загружены из файла '%1' с ошибками"))
                           .arg(QDir::toNativeSeparators(path)));
    // The import is written to the journal even when some files or pages failed.
    m_context->journal->addUserAction(
        QDateTime::currentDateTime(), Global::userName(), QStringLiteral("Импорт настроек"),
        QStringLiteral("Импорт настроек '%1' из файла '%2'").arg(chosen.join(QStringLiteral(", ")), path));
}
