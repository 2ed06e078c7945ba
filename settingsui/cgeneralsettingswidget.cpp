/*
 * Runs the general options page and the logs export. stored() reads every key into a Values
 * snapshot kept as m_loaded. showValues puts a snapshot on the controls with m_loading raised, so
 * the toggles it causes do not mark the page changed. edited() reads the controls back, and
 * saveData writes each key, describes what differs from m_loaded and shows the stored values
 * again. The export runs on a worker thread while a local event loop keeps a progress dialog up
 * until the thread ends.
 */
#include "settingsui/cgeneralsettingswidget.h"
#include "ui_cgeneralsettingswidget.h"

#include "core/global.h"
#include "core/settingsfile.h"
#include "core/settingskeys.h"

#include "core/logsexport.h"
#include "gui/messagebox.h"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProgressDialog>
#include <QRadioButton>
#include <QThread>

#include <atomic>
#include <memory>

namespace {

// Neuter form, for the phrases whose noun agrees with it.
QString switched(bool on)
{
    return on ? QStringLiteral("Включено") : QStringLiteral("Выключено");
}

// Masculine form, for the phrases about a запрос or a крайний срок.
QString switchedMasculine(bool on)
{
    return on ? QStringLiteral("Включен") : QStringLiteral("Выключен");
}

} // namespace

CGeneralSettingsWidget::CGeneralSettingsWidget(QWidget *parent)
    : CSettingsWidget(parent), m_ui(new Ui::CGeneralSettingsWidget)
{
    m_ui->setupUi(this);
    // Export and import only raise signals; the window does the work.
    connect(m_ui->pbnExport, &QPushButton::clicked, this, &CGeneralSettingsWidget::exportRequested);
    connect(m_ui->pbnImport, &QPushButton::clicked, this, &CGeneralSettingsWidget::importRequested);
    connect(m_ui->pbnExportLogs, &QPushButton::clicked, this, &CGeneralSettingsWidget::chooseAndExportLogs);

    // Any control change keeps the spin boxes' enabled state in step; setChanged is skipped while
    // code is putting values on the page.
    const auto changed = [this] {
        updateEnabled();
        if (!m_loading)
            setChanged();
    };
    for (QRadioButton *button : typeButtons())
        connect(button, &QRadioButton::toggled, this, changed);
    // Every QCheckBox child present after setupUi, not a fixed list.
    for (QCheckBox *box : findChildren<QCheckBox *>())
        connect(box, &QCheckBox::toggled, this, changed);
    // Only these four spin boxes report changes.
    for (QSpinBox *box : {m_ui->sbxAutoDeleteLogs, m_ui->sbxDeadlineOffset, m_ui->sbxWaitingAlertMinutes,
                          m_ui->sbxDeadlineReminderMinutes})
        connect(box, QOverload<int>::of(&QSpinBox::valueChanged), this, changed);
}

CGeneralSettingsWidget::~CGeneralSettingsWidget() = default;

void CGeneralSettingsWidget::chooseAndExportLogs()
{
    // Starts in the folder of the last export, taken from the logs export key.
    const QString start = Global::dialogStartFolder(Keys::logsExportDir.value());
    // The suggested name carries the current time to the second.
    const QString name = QStringLiteral("logs_%1.bin")
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy.MM.dd_hh.mm.ss")));
    const QString path = Global::chooseSaveFile(this, QStringLiteral("Экспорт логов"), QDir(start).filePath(name),
                                                QStringLiteral("Все файлы (*)"));
    if (path.isEmpty())
        return;
    // The folder is remembered as soon as a path is chosen, before the export runs or fails.
    Keys::logsExportDir.set(QFileInfo(path).absolutePath());
    bool cancelled = false;
    const QString error = exportLogs(path, &cancelled);
    // A cancelled export gives neither the signal nor a warning.
    if (cancelled)
        return;
    // The signal follows the file, not the error: an archive written with errors is still
    // announced, and the errors are shown after.
    if (QFileInfo::exists(path))
        emit logsExported(path);
    if (!error.isEmpty())
        Global::warningBox(this, QStringLiteral("Ошибка экспорта логов\n\n%1").arg(error));
}

QString CGeneralSettingsWidget::exportLogs(const QString &path, bool *cancelled)
{
    // A range of 0 to 0 shows a busy bar until the first progress step sets a maximum.
    QProgressDialog progress(QStringLiteral("Экспорт логов в %1").arg(QDir::toNativeSeparators(path)),
                             QStringLiteral("Отмена"), 0, 0, this);
    progress.setObjectName(QStringLiteral("pdExportLogs"));
    progress.setWindowTitle(QStringLiteral("Экспорт логов"));
    // Window modal: the window behind it takes no input while the export runs.
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    // With auto close and auto reset off, reaching the maximum neither hides nor resets the
    // dialog; it lasts until this method returns.
    progress.setAutoClose(false);
    progress.setAutoReset(false);

    // The export reads every log and asks the package database: on the GUI thread it would
    // freeze the window for as long. The worker tells its steps through queued calls, which
    // are dropped with the dialog should it go first.
    std::atomic<bool> stop{false};
    // Set by the export itself, and the only source of *cancelled.
    bool stopped = false;
    QString result;
    // The lambda captures these locals by reference, so they must outlive the thread.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        // result is written on the worker thread and read only after wait().
        result = CLogsExport::exportLogs(
            path,
            [&](int done, int total) {
                // Queued on progress, the update runs on the GUI thread inside loop.exec().
                QMetaObject::invokeMethod(
                    &progress,
                    [&progress, done, total] {
                        progress.setMaximum(total);
                        progress.setValue(done);
                    },
                    Qt::QueuedConnection);
                // Returning false asks the export to stop once Cancel has been pressed.
                return !stop.load();
            },
            &stopped);
    }));
    QEventLoop loop;
    // The loop ends only when the thread does, cancelled or not.
    connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    connect(&progress, &QProgressDialog::canceled, &loop, [&] {
        // The step under way is finished first: the dialog waits for it.
        stop = true;
        progress.setLabelText(QStringLiteral("Отмена экспорта логов..."));
        progress.show();
    });
    // Even a worker that ends before loop.exec() starts is caught: its finished signal crosses
    // threads, so it is queued and handled once the loop runs.
    worker->start();
    progress.show();
    loop.exec();
    // Joins the thread before its captured locals go out of scope.
    worker->wait();
    // Written only when the caller passes a pointer.
    if (cancelled)
        *cancelled = stopped;
    return result;
}

QString CGeneralSettingsWidget::helpAddress() const
{
    return QStringLiteral("qthelp://nirta/help/uiSettings.html#other");
}

QList<QString> CGeneralSettingsWidget::settings() const
{
    return {QStringLiteral("generalSettings.ini")};
}

QList<QRadioButton *> CGeneralSettingsWidget::typeButtons() const
{
    // In the order of the stored values.
    return {m_ui->rbnOnlyAbonents, m_ui->rbnOnlyGroups, m_ui->rbnGroupsAndAbonents};
}

// Each spin box can be used only while its check box is ticked.
void CGeneralSettingsWidget::updateEnabled()
{
    m_ui->sbxAutoDeleteLogs->setEnabled(m_ui->chbxAutoDeleteLogs->isChecked());
    m_ui->sbxDeadlineOffset->setEnabled(m_ui->chbxDeadline->isChecked());
}

CGeneralSettingsWidget::Values CGeneralSettingsWidget::stored()
{
    // Each read writes an absent key with its default, so that the file shows every option.
    Values v;
    // value() is set aside first so the raw stored integer can be compared with it below; when
    // they differ, value() is written back.
    v.onlineAbonentsType = Keys::onlineAbonentsType.value();
    // A list type this version does not know counts as no choice at all: the default goes in.
    if (Global::generalSettings().value(Keys::onlineAbonentsType.key()).toInt() != v.onlineAbonentsType)
        Keys::onlineAbonentsType.set(v.onlineAbonentsType);
    v.onlyOnlineAbonents = Keys::onlyOnlineAbonents.value();
    v.onlyActualAbonents = Keys::onlyActualAbonents.value();
    v.onlyDirectAbonents = Keys::onlyDirectAbonents.value();
    v.queryOperatorName = Keys::queryOperatorName.value();
    v.closeConfirmation = Keys::closeConfirmation.value();
    v.checkFreeSpace = Keys::checkFreeSpace.value();
    v.saveChildWindowsPositions = Keys::saveChildWindowsPositions.value();
    v.closeChildWindows = Keys::closeChildWindows.value();
    v.autoDeleteLogs = Keys::autoDeleteLogs.value();
    v.autoApplyInNewMessage = Keys::autoApplyInNewMessage.value();
    v.deadline = Keys::deadline.value();
    v.deadlineOffset = Keys::deadlineOffset.value();
    v.waitingAlertMinutes = Keys::waitingAlertMinutes.value();
    v.deadlineReminderMinutes = Keys::deadlineReminderMinutes.value();
    return v;
}

void CGeneralSettingsWidget::showValues(const Values &v)
{
    // qBound keeps the index within the three buttons: a stored 7 checks the last, a stored -1 the
    // first.
    typeButtons().at(qBound(0, v.onlineAbonentsType, 2))->setChecked(true);
    m_ui->chbxOnlyOnlineAbonents->setChecked(v.onlyOnlineAbonents);
    m_ui->chbxOnlyActualAbonents->setChecked(v.onlyActualAbonents);
    m_ui->chbxOnlyDirectAbonents->setChecked(v.onlyDirectAbonents);
    m_ui->chbxQueryOperatorName->setChecked(v.queryOperatorName);
    m_ui->chbxCloseConfirmation->setChecked(v.closeConfirmation);
    m_ui->chbxCheckFreeSpace->setChecked(v.checkFreeSpace);
    m_ui->chbxSaveChildWindowsPositions->setChecked(v.saveChildWindowsPositions);
    m_ui->chbxCloseChildWindows->setChecked(v.closeChildWindows);
    // 0 means off: the box is cleared and the spin box shows the key's default, so ticking it
    // again offers the default rather than 0.
    m_ui->chbxAutoDeleteLogs->setChecked(v.autoDeleteLogs > 0);
    m_ui->sbxAutoDeleteLogs->setValue(v.autoDeleteLogs > 0 ? v.autoDeleteLogs : Keys::autoDeleteLogs.defaultValue());
    m_ui->chbxAutoApplyInNewMessage->setChecked(v.autoApplyInNewMessage);
    m_ui->chbxDeadline->setChecked(v.deadline);
    m_ui->sbxDeadlineOffset->setValue(v.deadlineOffset);
    m_ui->sbxWaitingAlertMinutes->setValue(v.waitingAlertMinutes);
    m_ui->sbxDeadlineReminderMinutes->setValue(v.deadlineReminderMinutes);
    updateEnabled();
}

QString CGeneralSettingsWidget::loadData()
{
    m_loaded = stored();
    // Flushes the defaults that stored() wrote for absent keys.
    Global::generalSettings().sync();
    m_loading = true;
    showValues(m_loaded);
    m_loading = false;
    // The size is read every time: the tuning key may have been changed since.
    m_ui->chbxCheckFreeSpace->setToolTip(
        QStringLiteral("Если активно, то пользователь будет предупрежден если на рабочем диске останется меньше %1 "
                       "свободного места")
            .arg(Global::sizeText(qint64(Keys::freeSpaceCheckMb.value()) * 1024 * 1024)));
    return QString();
}

CGeneralSettingsWidget::Values CGeneralSettingsWidget::edited() const
{
    Values v;
    // The last checked button wins; with none checked the type stays 0.
    for (int type = 0; type < typeButtons().size(); ++type) {
        if (typeButtons().at(type)->isChecked())
            v.onlineAbonentsType = type;
    }
    v.onlyOnlineAbonents = m_ui->chbxOnlyOnlineAbonents->isChecked();
    v.onlyActualAbonents = m_ui->chbxOnlyActualAbonents->isChecked();
    v.onlyDirectAbonents = m_ui->chbxOnlyDirectAbonents->isChecked();
    v.queryOperatorName = m_ui->chbxQueryOperatorName->isChecked();
    v.closeConfirmation = m_ui->chbxCloseConfirmation->isChecked();
    v.checkFreeSpace = m_ui->chbxCheckFreeSpace->isChecked();
    v.saveChildWindowsPositions = m_ui->chbxSaveChildWindowsPositions->isChecked();
    v.closeChildWindows = m_ui->chbxCloseChildWindows->isChecked();
    v.autoDeleteLogs = 0;
    if (m_ui->chbxAutoDeleteLogs->isChecked()) {
        const int days = m_ui->sbxAutoDeleteLogs->value();
        // A period above maxAutoDeleteLogsDays becomes the key's default, for example 400 days,
        // while 366 is kept; an unticked box stores 0, off.
        v.autoDeleteLogs = days > maxAutoDeleteLogsDays ? Keys::autoDeleteLogs.defaultValue() : days;
    }
    v.autoApplyInNewMessage = m_ui->chbxAutoApplyInNewMessage->isChecked();
    v.deadline = m_ui->chbxDeadline->isChecked();
    v.deadlineOffset = m_ui->sbxDeadlineOffset->value();
    v.waitingAlertMinutes = m_ui->sbxWaitingAlertMinutes->value();
    v.deadlineReminderMinutes = m_ui->sbxDeadlineReminderMinutes->value();
    return v;
}

QString CGeneralSettingsWidget::saveData()
{
    const Values v = edited();
    // &= does not short-circuit: every key is still set after one fails, and one failure fails the
    // whole save.
    bool written = Keys::onlineAbonentsType.set(v.onlineAbonentsType);
    written &= Keys::onlyOnlineAbonents.set(v.onlyOnlineAbonents);
    written &= Keys::onlyActualAbonents.set(v.onlyActualAbonents);
    written &= Keys::onlyDirectAbonents.set(v.onlyDirectAbonents);
    written &= Keys::queryOperatorName.set(v.queryOperatorName);
    written &= Keys::closeConfirmation.set(v.closeConfirmation);
    written &= Keys::checkFreeSpace.set(v.checkFreeSpace);
    written &= Keys::saveChildWindowsPositions.set(v.saveChildWindowsPositions);
    written &= Keys::closeChildWindows.set(v.closeChildWindows);
    written &= Keys::autoDeleteLogs.set(v.autoDeleteLogs);
    written &= Keys::autoApplyInNewMessage.set(v.autoApplyInNewMessage);
    written &= Keys::deadline.set(v.deadline);
    written &= Keys::deadlineOffset.set(v.deadlineOffset);
    written &= Keys::waitingAlertMinutes.set(v.waitingAlertMinutes);
    written &= Keys::deadlineReminderMinutes.set(v.deadlineReminderMinutes);
    Global::generalSettings().sync();
    // On failure m_loaded stays as it was and no change is described, so the page keeps its edits.
    if (!written)
        return QStringLiteral("Не удалось записать файл %1\n").arg(Global::generalSettingsFile());
    // Described against the previous snapshot before it is replaced.
    describe(m_loaded, v);
    m_loaded = v;
    // What was stored is what the page shows: a period too long comes back as the default.
    m_loading = true;
    showValues(v);
    m_loading = false;
    return QString();
}

void CGeneralSettingsWidget::describe(const Values &before, const Values &after)
{
    // The new type is named by its radio button's text; the index comes from edited(), so it is 0
    // to 2.
    if (before.onlineAbonentsType != after.onlineAbonentsType)
        describeChange(QStringLiteral("Изменено отображение доступности абонентов на '%1'. \n")
                           .arg(typeButtons().at(after.onlineAbonentsType)->text()));
    if (before.onlyOnlineAbonents != after.onlyOnlineAbonents)
        describeChange(
            QStringLiteral("%1 отображение только абонентов со стаусом \"В сети\" в доступности абонентов. \n")
                .arg(switched(after.onlyOnlineAbonents)));
    if (before.onlyActualAbonents != after.onlyActualAbonents)
        describeChange(
            QStringLiteral("%1 отображение только абонентов с актуальным статусом в доступности абонентов. \n")
                .arg(switched(after.onlyActualAbonents)));
    if (before.onlyDirectAbonents != after.onlyDirectAbonents)
        describeChange(
            QStringLiteral("%1 отображение только абонентов с типом связи \"Напрямую\" в доступности абонентов. \n")
                .arg(switched(after.onlyDirectAbonents)));
    if (before.checkFreeSpace != after.checkFreeSpace)
        describeChange(QStringLiteral("%1 предупреждение если заканчивается место на рабочем диске. \n")
                           .arg(switched(after.checkFreeSpace)));
    if (before.autoApplyInNewMessage != after.autoApplyInNewMessage)
        describeChange(QStringLiteral("%1 автоматическое применение изменений в диалогах в окне нового сообщения. \n")
                           .arg(switched(after.autoApplyInNewMessage)));
    if (before.saveChildWindowsPositions != after.saveChildWindowsPositions)
        describeChange(
            QStringLiteral("%1 сохранение позиций дочерних окон. \n").arg(switched(after.saveChildWindowsPositions)));
    if (before.closeChildWindows != after.closeChildWindows)
        describeChange(QStringLiteral("%1 закрытие дочерних окон по нажатию клавиши Esc. \n")
                           .arg(switched(after.closeChildWindows)));
    if (before.queryOperatorName != after.queryOperatorName)
        describeChange(QStringLiteral("%1 запрос ФИО оператора при обработке сообщения. \n")
                           .arg(switchedMasculine(after.queryOperatorName)));
    if (before.closeConfirmation != after.closeConfirmation)
        describeChange(QStringLiteral("%1 запрос подтверждения при закрытии главного окна. \n")
                           .arg(switchedMasculine(after.closeConfirmation)));
    if (before.deadline != after.deadline)
        describeChange(QStringLiteral("%1 крайний срок обработки сообщения по умолчанию. \n")
                           .arg(switchedMasculine(after.deadline)));
    // The offset and the reminder times are reported as changed without their values.
    if (before.deadlineOffset != after.deadlineOffset)
        describeChange(QStringLiteral("Изменено смещение крайнего срока при создании сообщения. \n"));
    if (before.waitingAlertMinutes != after.waitingAlertMinutes)
        describeChange(QStringLiteral("Изменено время напоминания о сообщениях, ожидающих отправки. \n"));
    if (before.deadlineReminderMinutes != after.deadlineReminderMinutes)
        describeChange(QStringLiteral("Изменено время напоминания о крайнем сроке обработки сообщения. \n"));
    // Three cases: 0 to 30 reads as on, 30 to 0 as off, 30 to 60 as a new period.
    if (before.autoDeleteLogs == 0 && after.autoDeleteLogs != 0)
        describeChange(QStringLiteral("Включено автоматическое удаление логов. \n"));
    else if (before.autoDeleteLogs != 0 && after.autoDeleteLogs == 0)
        describeChange(QStringLiteral("Выключено автоматическое удаление логов. \n"));
    else if (before.autoDeleteLogs != after.autoDeleteLogs)
        describeChange(QStringLiteral("Изменен период для автоматического удаления логов. \n"));
}
