#include "ui/cnewmessagedialog.h"

#include "abonents/cabonentsmodel.h"
#include "core/applicationclosing.h"
#include "app/cgod.h"
#include "core/global.h"
#include "core/log.h"
#include "gui/messagebox.h"
#include "core/settingsfile.h"
#include "core/settingskeys.h"
#include "ipc/ctransportipc.h"
#include "journals/cjournalsmanager.h"
#include "messages/cmessagedirsmodel.h"
#include "messages/cmessagestatuses.h"
#include "messages/ctransmitinfo.h"
#include "messages/messagefiles.h"
#include "messages/cattachesbackgroundworker.h"
#include "gui/cattachesdialog.h"
#include "gui/creceiversdialog.h"
#include "gui/creceiverslineedit.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QShortcut>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

namespace {

const QString category = QStringLiteral("CNewMessageDialog");
const QString filesDirName = MessageFiles::filesDirName();

QGroupBox *groupBox(QWidget *parent, const char *name, const QString &title)
{
    auto *box = new QGroupBox(title, parent);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

QToolButton *toolButton(QWidget *parent, const char *name, const QString &icon, const QString &toolTip)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setIcon(QIcon(icon));
    button->setToolTip(toolTip);
    button->setContextMenuPolicy(Qt::CustomContextMenu);
    return button;
}

QPushButton *pushButton(QWidget *parent, const char *name, const QString &text)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    return button;
}

QStringList localFiles(const QMimeData *data)
{
    QStringList paths;
    if (data && data->hasUrls()) {
        for (const QUrl &url : data->urls()) {
            if (url.isLocalFile())
                paths << url.toLocalFile();
        }
    }
    return paths;
}

QString missingAttachesText(const QStringList &names)
{
    return names.size() == 1
               ? QStringLiteral("Вложение %1 не найдено в списке вложений").arg(names.first())
               : QStringLiteral("Вложения %1 не найдены в списке вложений").arg(names.join(QStringLiteral(", ")));
}

// Where the help driver will open a page; until it exists the request is only recorded.
void openHelpPage(const QString &page)
{
    Global::log(category, QStringLiteral("Запрошена страница справки %1").arg(page));
}

} // namespace

void Ui::CNewMessageDialog::setupUi(QDialog *dialog)
{
    dialog->setObjectName(QStringLiteral("CNewMessageDialog"));
    dialog->setWindowIcon(QIcon(QStringLiteral(":/images/newMessage.png")));
    dialog->resize(720, 580);

    gbxReceivers = groupBox(dialog, "gbxReceivers", QStringLiteral("Получатели"));
    leReceivers = new CReceiversLineEdit(gbxReceivers);
    leReceivers->setObjectName(QStringLiteral("leReceivers"));
    tbnEditReceivers = toolButton(gbxReceivers, "tbnEditReceivers", QStringLiteral(":/images/abonents.png"),
                                  QStringLiteral("Выбрать получателей"));
    auto *receiversLayout = new QHBoxLayout(gbxReceivers);
    receiversLayout->addWidget(leReceivers);
    receiversLayout->addWidget(tbnEditReceivers);

    gbxAttaches = groupBox(dialog, "gbxAttaches", QStringLiteral("Вложения"));
    leAttaches = new QLineEdit(gbxAttaches);
    leAttaches->setObjectName(QStringLiteral("leAttaches"));
    leAttaches->setReadOnly(true);
    tbnEditAttaches = toolButton(gbxAttaches, "tbnEditAttaches", QStringLiteral(":/images/import.png"),
                                 QStringLiteral("Изменить список вложений"));
    auto *attachesLayout = new QHBoxLayout(gbxAttaches);
    attachesLayout->addWidget(leAttaches);
    attachesLayout->addWidget(tbnEditAttaches);

    gbxTitle = groupBox(dialog, "gbxTitle", QStringLiteral("Заголовок"));
    leTitle = new QLineEdit(gbxTitle);
    leTitle->setObjectName(QStringLiteral("leTitle"));
    (new QVBoxLayout(gbxTitle))->addWidget(leTitle);

    gbxSecrecy = groupBox(dialog, "gbxSecrecy", QStringLiteral("Уровень секретности"));
    cbxSecrecy = new QComboBox(gbxSecrecy);
    cbxSecrecy->setObjectName(QStringLiteral("cbxSecrecy"));
    (new QVBoxLayout(gbxSecrecy))->addWidget(cbxSecrecy);

    gbxPriority = groupBox(dialog, "gbxPriority", QStringLiteral("Приоритет"));
    cbxPriority = new QComboBox(gbxPriority);
    cbxPriority->setObjectName(QStringLiteral("cbxPriority"));
    (new QVBoxLayout(gbxPriority))->addWidget(cbxPriority);

    gbxDeadline = groupBox(dialog, "gbxDeadline", QStringLiteral("Крайний срок"));
    gbxDeadline->setCheckable(true);
    dteDeadline = new QDateTimeEdit(gbxDeadline);
    dteDeadline->setObjectName(QStringLiteral("dteDeadline"));
    dteDeadline->setCalendarPopup(true);
    dteDeadline->setDisplayFormat(QStringLiteral("dd.MM.yyyy hh:mm"));
    (new QVBoxLayout(gbxDeadline))->addWidget(dteDeadline);

    auto *options = new QHBoxLayout;
    options->addWidget(gbxSecrecy);
    options->addWidget(gbxPriority);
    options->addWidget(gbxDeadline);

    gbxText = groupBox(dialog, "gbxText", QStringLiteral("Текст сообщения"));
    teText = new QPlainTextEdit(gbxText);
    teText->setObjectName(QStringLiteral("teText"));
    (new QVBoxLayout(gbxText))->addWidget(teText);

    gbxCopying = groupBox(dialog, "gbxCopying", QStringLiteral("Копирование вложений"));
    pbrCopying = new QProgressBar(gbxCopying);
    pbrCopying->setObjectName(QStringLiteral("pbrCopying"));
    pbrCopying->setRange(0, 100);
    (new QVBoxLayout(gbxCopying))->addWidget(pbrCopying);
    gbxCopying->hide();

    pbnSend = pushButton(dialog, "pbnSend", QStringLiteral("Отправить"));
    pbnSend->setIcon(QIcon(QStringLiteral(":/images/output.png")));
    pbnSave = pushButton(dialog, "pbnSave", QStringLiteral("Сохранить в черновики"));
    pbnSave->setIcon(QIcon(QStringLiteral(":/images/draft.png")));
    pbnCancel = pushButton(dialog, "pbnCancel", QStringLiteral("Отмена"));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(pbnSend);
    buttons->addWidget(pbnSave);
    buttons->addWidget(pbnCancel);

    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(gbxReceivers);
    layout->addWidget(gbxAttaches);
    layout->addWidget(gbxTitle);
    layout->addLayout(options);
    layout->addWidget(gbxText, 1);
    layout->addWidget(gbxCopying);
    layout->addLayout(buttons);
}

// --- Construction and setup ---------------------------------------------------------------

CNewMessageDialog::CNewMessageDialog(const QPoint &pos, QWidget *parent)
    : QDialog(parent), m_pos(pos), m_attaches(new CAttachesModel(this))
{
    NIRTA_TRACE;
    m_loading = true;
    init();
    setWindowTitle(QStringLiteral("Новое сообщение"));
    m_loading = false;
    setWindowPosition();
}

CNewMessageDialog::CNewMessageDialog(const QPoint &pos, const CNirtaMessage *draft, QWidget *parent)
    : QDialog(parent), m_mode(EditDraft), m_pos(pos), m_attaches(new CAttachesModel(this))
{
    NIRTA_TRACE;
    m_loading = true;
    init();
    setWindowTitle(QStringLiteral("Редактирование черновика"));
    m_ui.pbnSave->setText(QStringLiteral("Сохранить"));
    if (draft)
        loadDraft(*draft);
    m_loading = false;
    setWindowPosition();
}

CNewMessageDialog::~CNewMessageDialog()
{
    NIRTA_TRACE;
    if (m_worker) {
        m_worker->stop();
        delete m_worker;
    }
}

void CNewMessageDialog::init()
{
    NIRTA_TRACE;
    m_ui.setupUi(this);
    setAcceptDrops(true);
    CGod *god = CGod::instance();

    m_ui.leTitle->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^;\n\r\f\v\t]*")), m_ui.leTitle));
    auto *help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(help, &QShortcut::activated, this, &CNewMessageDialog::showHelp);
    m_ui.leReceivers->setAbonentsModel(god->abonentsModel());

    const QStringList levels = god->secrecyLevelNames();
    m_ui.cbxSecrecy->addItems(levels);
    const int current = god->currentSecrecyLevel();
    m_ui.cbxSecrecy->setCurrentIndex(current < levels.size() ? current : -1);
    m_ui.cbxSecrecy->setEnabled(god->directWrite() && levels.size() > 1);
    m_ui.cbxPriority->addItems(CMessage::priorityNames());
    m_ui.cbxPriority->setCurrentIndex(CMessage::Normal);

    CSettingsFile &general = Global::generalSettings();
    m_ui.gbxDeadline->setChecked(general.boolValue(QStringLiteral("deadline"), false));
    const int offset = general.valueOrDefault(QStringLiteral("deadlineOffset"), 60).toInt();
    m_ui.dteDeadline->setDateTime(QDateTime::currentDateTime().addSecs(qint64(offset) * 60));

    connect(m_ui.leReceivers, &CReceiversLineEdit::receiversChanged, this, [this] {
        setReceiverNames(m_ui.leReceivers->receivers());
    });
    connect(m_ui.leReceivers, &QLineEdit::textEdited, this, &CNewMessageDialog::setModified);
    connect(m_ui.leTitle, &QLineEdit::textChanged, this, &CNewMessageDialog::setModified);
    connect(m_ui.teText, &QPlainTextEdit::textChanged, this, &CNewMessageDialog::setModified);
    connect(m_ui.cbxSecrecy, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &CNewMessageDialog::setModified);
    connect(m_ui.cbxPriority, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &CNewMessageDialog::setModified);
    connect(m_ui.gbxDeadline, &QGroupBox::toggled, this, &CNewMessageDialog::setModified);
    connect(m_ui.dteDeadline, &QDateTimeEdit::dateTimeChanged, this, &CNewMessageDialog::setModified);
    connect(m_attaches, &QAbstractItemModel::modelReset, this, &CNewMessageDialog::updateAttachesText);
    connect(m_attaches, &QAbstractItemModel::modelReset, this, &CNewMessageDialog::setModified);
    connect(m_attaches, &QAbstractItemModel::rowsInserted, this, &CNewMessageDialog::updateAttachesText);
    connect(m_attaches, &QAbstractItemModel::rowsRemoved, this, &CNewMessageDialog::updateAttachesText);
    connect(m_attaches, &QAbstractItemModel::rowsInserted, this, &CNewMessageDialog::setModified);
    connect(m_attaches, &QAbstractItemModel::rowsRemoved, this, &CNewMessageDialog::setModified);

    QMetaObject::connectSlotsByName(this);
    updateAttachesText();
}

void CNewMessageDialog::loadDraft(const CNirtaMessage &draft)
{
    NIRTA_TRACE;
    m_draftId = draft.id;
    // The draft's own directory is where the message is assembled.
    m_messageDir = QFileInfo(draft.filePath).absoluteDir();
    m_dirExists = m_messageDir.exists();
    QStringList names;
    for (const MessageAbonent &receiver : draft.receivers)
        names << receiver.name;
    setReceiverNames(names);
    m_ui.leTitle->setText(draft.title);
    m_ui.teText->setPlainText(draft.text);
    m_ui.cbxPriority->setCurrentIndex(draft.priority);
    if (draft.secrecyLevel >= 0 && draft.secrecyLevel < m_ui.cbxSecrecy->count())
        m_ui.cbxSecrecy->setCurrentIndex(draft.secrecyLevel);
    m_ui.gbxDeadline->setChecked(!draft.deadline.isNull());
    if (!draft.deadline.isNull())
        m_ui.dteDeadline->setDateTime(draft.deadline.toLocalTime());
    const QStringList missing = m_attaches->addStored(draft, m_messageDir, CAttachesModel::StoredFile, true);
    if (!missing.isEmpty()) {
        const QString text = missingAttachesText(missing);
        Global::log(category, text);
        Global::warningBox(this, text);
    }
}

void CNewMessageDialog::setReceiverData(const MessageAbonent &abonent)
{
    NIRTA_TRACE;
    setReceiverNames({abonent.name});
}

QString CNewMessageDialog::replyText(const CNirtaMessage &source)
{
    QStringList lines{QStringLiteral("Создано: %1").arg(source.created.toLocalTime().toString(QStringLiteral("dd.MM.yyyy hh:mm"))),
                      QStringLiteral("Заголовок: %1").arg(source.title)};
    lines << source.text.split(QLatin1Char('\n'));
    for (QString &line : lines)
        line.prepend(QStringLiteral("|   "));
    return QLatin1Char('\n') + lines.join(QLatin1Char('\n'));
}

void CNewMessageDialog::setReplyData(const QPoint &pos, const CNirtaMessage *source)
{
    NIRTA_TRACE;
    m_pos = pos;
    if (source) {
        const CAbonentsModel *book = CGod::instance()->abonentsModel();
        const CAbonentsModel::TopLevelAbonentNode *sender = book->abonent(source->sender.nameKey);
        setReceiverNames({sender ? sender->name : source->sender.name});
        m_ui.leTitle->setText(QStringLiteral("Ответ на: \"%1\"").arg(source->title));
        m_ui.teText->setPlainText(replyText(*source));
    }
    setWindowPosition();
}

void CNewMessageDialog::setResendData(const QPoint &pos, const CNirtaMessage *source)
{
    NIRTA_TRACE;
    m_pos = pos;
    if (source) {
        m_ui.leTitle->setText(source->title);
        m_ui.teText->setPlainText(source->text);
        m_ui.cbxPriority->setCurrentIndex(source->priority);
        m_ui.gbxDeadline->setChecked(!source->deadline.isNull());
        if (!source->deadline.isNull())
            m_ui.dteDeadline->setDateTime(source->deadline.toLocalTime());
        const QDir sourceDir = QFileInfo(source->filePath).absoluteDir();
        const QStringList missing = m_attaches->addStored(*source, sourceDir, CAttachesModel::ResendFile, true);
        if (!missing.isEmpty()) {
            const QString text = missingAttachesText(missing);
            Global::log(category, text);
            Global::warningBox(this, text);
        }
        if (!CGod::instance()->directWrite() && source->secrecyLevel >= 0
            && source->secrecyLevel < m_ui.cbxSecrecy->count())
            m_ui.cbxSecrecy->setCurrentIndex(source->secrecyLevel);
    }
    setWindowPosition();
}

void CNewMessageDialog::setAttaches(const QFileInfoList &files)
{
    NIRTA_TRACE;
    const QStringList refused = m_attaches->addFiles(files);
    if (!refused.isEmpty()) {
        Global::log(category, CAttachesDialog::refusedText(refused));
        Global::warningBox(this, CAttachesDialog::refusedText(refused));
    }
}

void CNewMessageDialog::setWindowPosition()
{
    CSettingsFile &ui = Global::uiSettings();
    const bool savePositions = Global::generalSettings().boolValue(QStringLiteral("saveChildWindowsPositions"), false);
    if (savePositions) {
        const QVariant size = ui.value(QStringLiteral("CNewMessageDialog/size"));
        if (size.type() == QVariant::Size && size.toSize().isValid())
            resize(size.toSize());
    }
    const QVariant pos = ui.value(QStringLiteral("CNewMessageDialog/pos"));
    if (savePositions && pos.type() == QVariant::Point)
        move(pos.toPoint());
    else if (!m_pos.isNull())
        Global::moveCentered(this, m_pos);
    if (savePositions && ui.value(QStringLiteral("CNewMessageDialog/maximized")).toBool())
        setWindowState(windowState() | Qt::WindowMaximized);
}

void CNewMessageDialog::saveWindowState()
{
    CSettingsFile &ui = Global::uiSettings();
    ui.setValue(QStringLiteral("CNewMessageDialog/maximized"), isMaximized());
    if (!isMaximized()) {
        ui.setValue(QStringLiteral("CNewMessageDialog/pos"), pos());
        ui.setValue(QStringLiteral("CNewMessageDialog/size"), size());
    }
}

// --- Fields -------------------------------------------------------------------------------

void CNewMessageDialog::setModified()
{
    if (!m_loading)
        m_modified = true;
}

void CNewMessageDialog::showHelp()
{
    openHelpPage(helpPage());
}

void CNewMessageDialog::setReceiverNames(const QStringList &names)
{
    if (m_ui.leReceivers->receivers() != names)
        m_ui.leReceivers->setReceivers(names);
    // The message carries the book's spelling of a known abonent or group.
    const CAbonentsModel *book = CGod::instance()->abonentsModel();
    QList<MessageAbonent> receivers;
    for (const QString &name : m_ui.leReceivers->receivers()) {
        const QString key = Global::nameKey(name);
        if (const CAbonentsModel::Node *node = book->abonent(key))
            receivers << MessageAbonent(node->name, node->key);
        else if (const CAbonentsModel::Node *group = book->group(key))
            receivers << MessageAbonent(group->name, group->key);
        else
            receivers << MessageAbonent(name);
    }
    std::sort(receivers.begin(), receivers.end(), [](const MessageAbonent &a, const MessageAbonent &b) {
        const int byName = a.name.compare(b.name, Qt::CaseInsensitive);
        return byName != 0 ? byName < 0 : a.nameKey < b.nameKey;
    });
    if (receivers != m_receivers) {
        m_receivers = receivers;
        setModified();
    }
}

void CNewMessageDialog::applyPendingEdits()
{
    m_ui.leReceivers->applyText();
    setReceiverNames(m_ui.leReceivers->receivers());
    updateAttachesText();
}

void CNewMessageDialog::updateAttachesText()
{
    m_ui.leAttaches->setText(CReceiversLineEdit::itemsText(m_attaches->fileNames()));
    m_ui.leAttaches->setToolTip(m_attaches->summaryText());
}

int CNewMessageDialog::selectedSecrecy() const
{
    return m_ui.cbxSecrecy->currentIndex();
}

void CNewMessageDialog::setControlsEnabled(bool enabled)
{
    for (QWidget *w : std::initializer_list<QWidget *>{m_ui.gbxReceivers, m_ui.gbxAttaches, m_ui.gbxTitle, m_ui.gbxText,
                                                       m_ui.gbxSecrecy, m_ui.gbxPriority, m_ui.gbxDeadline, m_ui.pbnSend,
                                                       m_ui.pbnSave, m_ui.pbnCancel})
        w->setEnabled(enabled);
}

// --- Auxiliary dialogs and menus ----------------------------------------------------------

void CNewMessageDialog::on_tbnEditReceivers_clicked()
{
    NIRTA_TRACE;
    if (m_receiversDialog)
        return;
    const bool autoApply = Global::generalSettings().boolValue(QStringLiteral("autoApplyInNewMessage"), false);
    auto *dialog = new CReceiversDialog(CGod::instance()->abonentsModel(), m_ui.leReceivers->receivers(), autoApply, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &CReceiversDialog::receiversApplied, this, &CNewMessageDialog::setReceiverNames);
    m_receiversDialog = dialog;
    dialog->open();
}

void CNewMessageDialog::on_tbnEditAttaches_clicked()
{
    NIRTA_TRACE;
    if (m_attachesDialog)
        return;
    const bool autoApply = Global::generalSettings().boolValue(QStringLiteral("autoApplyInNewMessage"), false);
    auto *dialog = new CAttachesDialog(m_attaches->entries(), autoApply, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &CAttachesDialog::attachesApplied, this,
            [this](const QList<CAttachesModel::Entry> &entries) { m_attaches->setEntries(entries); });
    m_attachesDialog = dialog;
    dialog->open();
}

void CNewMessageDialog::on_tbnEditReceivers_customContextMenuRequested(const QPoint &pos)
{
    QStringList names = CGod::instance()->abonentsModel()->abonentNames();
    if (names.isEmpty())
        return;
    names.sort(Qt::CaseInsensitive);
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("receiversMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QIcon icon(QStringLiteral(":/images/abonents.png"));
    for (const QString &name : names.mid(0, Keys::maxContextMenuAbonents))
        menu->addAction(icon, name, this, [this, name] { m_ui.leReceivers->addReceivers({name}); });
    menu->popup(m_ui.tbnEditReceivers->mapToGlobal(pos));
}

void CNewMessageDialog::on_tbnEditAttaches_customContextMenuRequested(const QPoint &pos)
{
    const QStringList names = m_attaches->fileNames();
    if (names.isEmpty() || isCopying())
        return;
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("attachesMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setToolTipsVisible(true);
    const QIcon icon(QStringLiteral(":/images/delete.png"));
    // Each entry takes its attachment off the list.
    for (const QString &name : names.mid(0, Keys::maxContextMenuAttaches)) {
        QAction *action = menu->addAction(icon, name, this, [this, name] {
            const int row = m_attaches->fileNames().indexOf(name);
            if (row >= 0)
                m_attaches->removeEntries({row});
        });
        action->setToolTip(QStringLiteral("Удалить вложение из списка"));
    }
    menu->popup(m_ui.tbnEditAttaches->mapToGlobal(pos));
}

void CNewMessageDialog::dragEnterEvent(QDragEnterEvent *event)
{
    if (!isCopying() && !localFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void CNewMessageDialog::dropEvent(QDropEvent *event)
{
    const QStringList paths = localFiles(event->mimeData());
    if (paths.isEmpty() || isCopying())
        return;
    event->acceptProposedAction();
    QFileInfoList files;
    for (const QString &path : paths)
        files << QFileInfo(path);
    setAttaches(files);
}

// --- Send, save, close --------------------------------------------------------------------

void CNewMessageDialog::on_pbnSend_clicked()
{
    NIRTA_TRACE;
    m_savingDraft = false;
    applyPendingEdits();
    QStringList errors;
    if (m_receivers.isEmpty())
        errors << QStringLiteral("Список получателей пуст");
    if (selectedSecrecy() < 0)
        errors << QStringLiteral("Выберите уровень секретности");
    if (!errors.isEmpty()) {
        Global::warningBox(this, errors.join(QLatin1Char('\n')));
        return;
    }
    if (m_ui.leTitle->text().isEmpty()
        && Global::questionBox(this, QStringLiteral("Отправить сообщение с пустым заголовком?"),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes)
               != QMessageBox::Yes)
        return;
    startAction();
}

void CNewMessageDialog::on_pbnSave_clicked()
{
    NIRTA_TRACE;
    m_savingDraft = true;
    applyPendingEdits();
    if (selectedSecrecy() < 0) {
        Global::warningBox(this, QStringLiteral("Выберите уровень секретности"));
        return;
    }
    startAction();
}

void CNewMessageDialog::on_pbnCancel_clicked()
{
    close();
}

void CNewMessageDialog::reject()
{
    // Esc goes through the same question as the window's close button.
    close();
}

void CNewMessageDialog::done(int result)
{
    saveWindowState();
    QDialog::done(result);
}

void CNewMessageDialog::closeEvent(QCloseEvent *event)
{
    NIRTA_TRACE;
    if (m_worker) {
        if (!Global::applicationClosing()) {
            event->ignore();
            return;
        }
        m_worker->stop();
        delete m_worker;
        m_worker = nullptr;
    }
    if (m_modified && !Global::applicationClosing()) {
        const QMessageBox::StandardButton answer =
            Global::questionBox(this, QStringLiteral("Сохранить сообщение в черновики?"),
                                QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
        if (answer == QMessageBox::Yes) {
            m_savingDraft = true;
            applyPendingEdits();
            Outcome outcome = Outcome::Failed;
            if (selectedSecrecy() < 0)
                Global::warningBox(this, QStringLiteral("Выберите уровень секретности"));
            else
                outcome = startAction();
            // A copy still running closes the dialog when it is done.
            if (outcome == Outcome::Done)
                event->accept();
            else
                event->ignore();
            return;
        }
        if (answer != QMessageBox::No) {
            event->ignore();
            return;
        }
    }
    removeNewMessageDir();
    done(QDialog::Rejected);
    event->accept();
}

void CNewMessageDialog::removeNewMessageDir()
{
    // A draft's directory is the draft itself and stays.
    if (m_mode != NewMessage || !m_dirExists)
        return;
    if (!Global::removeTree(m_messageDir.absolutePath()).isEmpty())
        Global::log(category, QStringLiteral("Не удалось удалить временный каталог сообщения %1").arg(m_messageDir.absolutePath()));
    m_dirExists = false;
}

CNewMessageDialog::Outcome CNewMessageDialog::startAction()
{
    NIRTA_TRACE;
    if (!checkStoredAttaches())
        return Outcome::Failed;
    if (!m_dirExists && !createMessageDir(CMessageDirsModel::dir(Draft, selectedSecrecy())))
        return Outcome::Failed;
    if (!m_attaches->isEmpty())
        return createMessageWithAttaches() ? Outcome::Started : Outcome::Failed;
    if (m_mode == EditDraft) {
        QDir files(m_messageDir.absoluteFilePath(filesDirName));
        if (files.exists() && !Global::removeTree(files.absolutePath()).isEmpty())
            Global::log(category, QStringLiteral("Не удалось удалить каталог вложений %1").arg(files.absolutePath()));
    }
    if (!createMessage(!m_savingDraft))
        return Outcome::Failed;
    finishAction();
    return Outcome::Done;
}

bool CNewMessageDialog::checkStoredAttaches()
{
    // A file already stored in this message that has gone or changed would be sent as a
    // broken attachment: the operator takes it off the list or adds the file again.
    m_attaches->refreshErrors();
    QStringList broken;
    for (const CAttachesModel::Entry &entry : m_attaches->entries()) {
        if (entry.kind == CAttachesModel::StoredFile && !entry.error.isEmpty())
            broken << QStringLiteral("%1 (%2)").arg(entry.attach.fileName, entry.error);
    }
    if (broken.isEmpty())
        return true;
    const QString text = QStringLiteral("Следующие вложения отсутствуют либо повреждены: %1\nУдалите их из списка вложений")
                             .arg(broken.join(QStringLiteral(", ")));
    Global::log(category, text);
    Global::warningBox(this, text);
    return false;
}

bool CNewMessageDialog::createMessageDir(const QDir &tree)
{
    NIRTA_TRACE;
    const QString name = CMessage::newTempDirName(tree);
    if (name.isEmpty()) {
        const QString text = QStringLiteral("Не удалось подобрать имя для временного каталога сообщения");
        Global::log(category, text);
        Global::warningBox(this, text);
        return false;
    }
    const QDir dir(tree.absoluteFilePath(name));
    if (!Global::makeDir(dir)) {
        const QString text = QStringLiteral("Не удалось создать временный каталог сообщения");
        Global::log(category, text);
        Global::warningBox(this, text);
        return false;
    }
    m_messageDir = dir;
    m_dirExists = true;
    Global::makeDir(QDir(dir.absoluteFilePath(filesDirName)));
    return true;
}

bool CNewMessageDialog::createMessageWithAttaches()
{
    NIRTA_TRACE;
    const QDir filesDir(m_messageDir.absoluteFilePath(filesDirName));
    if (!Global::makeDir(filesDir)) {
        const QString text = QStringLiteral("Ошибка создания каталога для вложений: %1").arg(filesDir.absolutePath());
        Global::log(category, text);
        Global::warning(this, QStringLiteral("Ошибка создания каталога для вложений"), text);
        return false;
    }
    m_copyError.clear();
    m_worker = new CAttachesBackgroundWorker(m_attaches->entries(), filesDir,
                                             QDir(m_messageDir.absoluteFilePath(QStringLiteral("backup"))));
    connect(m_worker, &CAttachesBackgroundWorker::totalProgress, m_ui.pbrCopying, &QProgressBar::setValue);
    connect(m_worker, &CAttachesBackgroundWorker::copyingFinished, this, &CNewMessageDialog::copyingFinished);
    connect(m_worker, &CAttachesBackgroundWorker::error, this, &CNewMessageDialog::errorCopyingReceived);
    m_worker->init();
    setControlsEnabled(false);
    m_ui.pbrCopying->setValue(0);
    m_ui.gbxCopying->show();
    m_worker->start();
    return true;
}

void CNewMessageDialog::errorCopyingReceived(const QString &error)
{
    // Shown once the worker has finished: a box opened here would run the finish inside it.
    m_copyError = error;
}

void CNewMessageDialog::copyingFinished()
{
    NIRTA_TRACE;
    if (!m_worker)
        return;
    m_worker->wait();
    const bool complete = !m_worker->failed() && !m_worker->cancelled();
    const QList<CAttachesModel::Entry> entries = m_worker->entries();
    delete m_worker;
    m_worker = nullptr;
    m_ui.gbxCopying->hide();
    setControlsEnabled(true);
    if (!complete) {
        if (!m_copyError.isEmpty()) {
            Global::log(category, m_copyError);
            Global::warningBox(this, m_copyError);
        }
        return;
    }
    m_attaches->setEntries(entries);
    removeStaleStoredFiles();
    if (createMessage(!m_savingDraft))
        finishAction();
}

void CNewMessageDialog::removeStaleStoredFiles()
{
    // Files of attachments taken off the list after an earlier attempt, or of the draft's
    // former attachments, are not part of the message.
    const QDir files(m_messageDir.absoluteFilePath(filesDirName));
    const QStringList names = m_attaches->fileNames();
    for (const QString &name : files.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!names.contains(name) && !QFile::remove(files.absoluteFilePath(name)))
            Global::log(category, QStringLiteral("Не удалось удалить файл %1").arg(files.absoluteFilePath(name)));
    }
}

void CNewMessageDialog::finishAction()
{
    m_modified = false;
    done(QDialog::Accepted);
}

bool CNewMessageDialog::createMessage(bool send)
{
    NIRTA_TRACE;
    CNirtaMessage message(1);
    message.secrecyLevel = selectedSecrecy();
    message.priority = m_ui.cbxPriority->currentIndex();
    const CAbonentsModel *book = CGod::instance()->abonentsModel();
    message.sender = MessageAbonent(book->ownAbonentName(), book->ownAbonentKey());
    message.receivers = m_receivers;
    message.attaches = m_attaches->attaches();
    message.title = m_ui.leTitle->text().remove(QRegularExpression(QStringLiteral("[\n\r\f\v]")));
    message.text = m_ui.teText->toPlainText();
    message.deadline = m_ui.gbxDeadline->isChecked() ? m_ui.dteDeadline->dateTime() : QDateTime();
    // A draft saved again stays the same draft; what is sent is a new message.
    if (m_mode == EditDraft && !send)
        message.id = m_draftId;

    const auto fail = [this](const QString &logText, const QString &boxText) {
        Global::log(category, logText);
        Global::warningBox(this, boxText);
        return false;
    };

    QString error = message.save(m_messageDir);
    if (!error.isEmpty())
        return fail(QStringLiteral("Не удалось создать сообщение. %1").arg(error),
                    QStringLiteral("Не удалось создать сообщение\n\n%1").arg(error));
    if (send) {
        const CTransmitInfo info(message, QDateTime());
        error = info.save(m_messageDir);
        if (!error.isEmpty())
            return fail(QStringLiteral("Не удалось создать информацию о передаче сообщения. %1").arg(error),
                        QStringLiteral("Не удалось создать сообщение\n\n%1").arg(error));
    }
    if (send || m_mode == NewMessage) {
        CMessageStatuses statuses;
        statuses.messageId = message.id;
        for (const MessageAbonent &receiver : qAsConst(message.receivers))
            statuses.addModel(receiver.nameKey)->addStatus(message.created, CMessageStatusModel::Created);
        error = statuses.save(m_messageDir);
        if (!error.isEmpty())
            return fail(QStringLiteral("Не удалось создать статус сообщения. %1").arg(error),
                        QStringLiteral("Не удалось создать сообщение\n\n%1").arg(error));
    }

    const MessageDirType dirType = send ? Output : Draft;
    const QDir tree = CMessageDirsModel::dir(dirType, message.secrecyLevel);
    QDir target = m_messageDir;
    // A draft saved again keeps its directory, unless it moves to another level's tree.
    const QFileInfo dirInfo(m_messageDir.absolutePath());
    const bool draftInPlace = !send && m_mode == EditDraft && dirInfo.absolutePath() == tree.absolutePath()
                              && QRegularExpression(QStringLiteral("^\\d{8}$")).match(dirInfo.fileName()).hasMatch();
    if (!draftInPlace) {
        const QString name = Global::makeDir(tree) ? CMessage::newDirName(tree) : QString();
        if (name.isEmpty())
            return fail(QStringLiteral("Не удалось создать сообщение. Не удалось подобрать постоянное имя для каталога %1")
                            .arg(tree.absolutePath()),
                        QStringLiteral("Ошибка создания постоянного каталога сообщения"));
        target = QDir(tree.absoluteFilePath(name));
        if (!Global::renamePath(m_messageDir.absolutePath(), target.absolutePath()).isEmpty())
            return fail(QStringLiteral("Не удалось создать сообщение. Не удалось переименовать каталог %1 в %2")
                            .arg(m_messageDir.absolutePath(), target.absolutePath()),
                        QStringLiteral("Ошибка переименования каталога сообщения"));
    }
    // The directory is the message's now: nothing of this dialog removes it any more.
    m_messageDir = target;
    m_dirExists = false;
    message.filePath = target.absoluteFilePath(MessageFiles::messageInfoName());

    if (send) {
        CJournalsManager *journals = CJournalsManager::instance();
        journals->addOutputMessage(message);
        journals->addActionWithMessages({&message}, Output, message.created, CMessageStatusModel::Created, QString());
        emit newOutput(target);
        if (m_mode == EditDraft) {
            emit newOutputFromDraft(target);
            emit updateDraft(m_draftId);
        }
        emit _CTransportIpcProxy::instance()->newMessage(Output, target.absolutePath());
        QStringList names;
        for (const MessageAbonent &receiver : qAsConst(message.receivers))
            names << receiver.name;
        Global::uiSettings().setValue(CReceiversLineEdit::lastReceiversKey(), names);
    } else if (m_mode == NewMessage) {
        emit newDraft(target);
    } else {
        emit updateDraft(m_draftId);
    }
    return true;
}
