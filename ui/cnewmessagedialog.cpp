/*
 * Composes a new outgoing message or edits a draft: receivers, attachments, title, text, secrecy,
 * priority and an optional deadline. The composed message goes to a COutgoingMessageWriter, which
 * either writes it at once or first copies the attachments and reports back through signals. The
 * constructors and the reply, resend and receiver setters raise m_loading while they fill fields,
 * so that setModified ignores those changes. Send, save and the close question all go through
 * applyPendingEdits, a check of the secrecy level and startAction. If startAction returns Copying,
 * the controls stay disabled until actionFinished. messageWritten sets m_written, and closeEvent
 * then lets the dialog close without asking anything.
 */
#include "ui/cnewmessagedialog.h"

#include "abonents/cabonentsmodel.h"
#include "core/applicationclosing.h"
#include "core/global.h"
#include "core/log.h"
#include "gui/messagebox.h"
#include "core/settingsfile.h"
#include "core/settingskeys.h"
#include "ipc/ctransportipc.h"
#include "journals/cjournalsmanager.h"
#include "messages/coutgoingmessagewriter.h"
#include "gui/cattachesdialog.h"
#include "gui/creceiversdialog.h"
#include "gui/creceiverslineedit.h"
#include "gui/formhelpers.h"
#include "ui/cwindowcontext.h"
#include "ui_cnewmessagedialog.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGuiApplication>
#include <QGroupBox>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QToolButton>
#include <QUrl>
#include <algorithm>

namespace {

// Tag under which this dialog's warnings are logged.
const QString category = QStringLiteral("CNewMessageDialog");

// The wording depends on the count: one name gives the singular sentence, and two names such as
// "a.txt" and "b.doc" give the plural one with "a.txt, b.doc".
QString missingAttachesText(const QStringList &names)
{
    return names.size() == 1
               ? QStringLiteral("Вложение %1 не найдено в списке вложений").arg(names.first())
               : QStringLiteral("Вложения %1 не найдены в списке вложений").arg(names.join(QStringLiteral(", ")));
}

} // namespace

// --- Construction and setup ---------------------------------------------------------------

CNewMessageDialog::CNewMessageDialog(CWindowContext *context, const QPoint &pos, QWidget *parent)
    : QDialog(parent), m_context(context), m_ui(new Ui::CNewMessageDialog), m_pos(pos), m_attaches(new CAttachesModel(this))
{
    NIRTA_TRACE;
    // The combo boxes and fields filled in init emit change signals; m_loading keeps those from
    // marking the dialog modified.
    m_loading = true;
    init();
    setWindowTitle(QStringLiteral("Новое сообщение"));
    m_loading = false;
    // Runs after init so that a stored size can replace the default size set there.
    setWindowPosition();
}

CNewMessageDialog::CNewMessageDialog(CWindowContext *context, const QPoint &pos, const CNirtaMessage *draft,
                                     QWidget *parent)
    : QDialog(parent), m_context(context), m_ui(new Ui::CNewMessageDialog), m_mode(EditDraft), m_pos(pos),
      m_attaches(new CAttachesModel(this))
{
    NIRTA_TRACE;
    // Same as the first constructor, except that the draft's fields are loaded while m_loading is
    // still raised.
    m_loading = true;
    init();
    setWindowTitle(QStringLiteral("Редактирование черновика"));
    m_ui->pbnSave->setText(QStringLiteral("Сохранить"));
    if (draft)
        loadDraft(*draft);
    else
        m_writer->setDraft(QString(), QString());
    m_loading = false;
    setWindowPosition();
}

CNewMessageDialog::~CNewMessageDialog()
{
    NIRTA_TRACE;
    // A copy that is still running is stopped before the writer, a child of this dialog, is
    // destroyed with it.
    m_writer->stopCopying();
}

void CNewMessageDialog::init()
{
    NIRTA_TRACE;
    m_ui->setupUi(this);
    resize(defaultSize());
    // Stays hidden until startAction reports Copying; actionFinished hides it again.
    m_ui->gbxCopying->hide();
    // Tab leaves the deadline field, as in every other one; the date's parts are reached
    // with the arrow keys and the mouse.
    m_ui->dteDeadline->installEventFilter(this);
    setAcceptDrops(true);
    // For each message it writes, the writer calls this function, which announces the tree and
    // path through the transport proxy's newMessage signal.
    m_writer = new COutgoingMessageWriter(
        m_context->journal,
        [](MessageDirType tree, const QString &path) { emit _CTransportIpcProxy::instance()->newMessage(tree, path); },
        this);
    connect(m_writer, &COutgoingMessageWriter::copyProgress, m_ui->pbrCopying, &QProgressBar::setValue);
    // Once the attachments are stored, the list shows the stored entries in place of the original
    // files.
    connect(m_writer, &COutgoingMessageWriter::attachesStored, m_attaches, &CAttachesModel::setEntries);
    connect(m_writer, &COutgoingMessageWriter::finished, this, &CNewMessageDialog::actionFinished);
    // Before the signals are passed on: whoever hears them may close the dialog at once (the
    // main window closes the dialog of a draft that has left the draft tree).
    connect(m_writer, &COutgoingMessageWriter::newOutput, this, &CNewMessageDialog::messageWritten);
    connect(m_writer, &COutgoingMessageWriter::newDraft, this, &CNewMessageDialog::messageWritten);
    connect(m_writer, &COutgoingMessageWriter::updateDraft, this, &CNewMessageDialog::messageWritten);
    connect(m_writer, &COutgoingMessageWriter::newOutput, this, &CNewMessageDialog::newOutput);
    connect(m_writer, &COutgoingMessageWriter::newOutputFromDraft, this, &CNewMessageDialog::newOutputFromDraft);
    connect(m_writer, &COutgoingMessageWriter::newDraft, this, &CNewMessageDialog::newDraft);
    connect(m_writer, &COutgoingMessageWriter::updateDraft, this, &CNewMessageDialog::updateDraft);

    // The title accepts any text without a semicolon or control whitespace; an empty title passes
    // the validator and is only asked about on send.
    m_ui->leTitle->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^;\n\r\f\v\t]*")), m_ui->leTitle));
    auto *help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(help, &QShortcut::activated, this, &CNewMessageDialog::showHelp);
    // Through the button, so that nothing is sent while it is disabled (a copy running).
    for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
        // Ctrl with either the main Return key or the keypad Enter.
        auto *send = new QShortcut(QKeySequence(int(Qt::CTRL) | key), this);
        connect(send, &QShortcut::activated, m_ui->pbnSend, &QPushButton::click);
    }
    m_ui->leReceivers->setAbonentsModel(m_context->abonents);

    const QStringList levels = m_context->secrecyLevelNames();
    m_ui->cbxSecrecy->addItems(levels);
    const int current = m_context->currentSecrecyLevel;
    // If the context's level is beyond the list, nothing is selected (-1); send and save then
    // refuse with a warning.
    m_ui->cbxSecrecy->setCurrentIndex(current < levels.size() ? current : -1);
    // The level can only be changed with direct writing and when there is more than one level to
    // choose from.
    m_ui->cbxSecrecy->setEnabled(m_context->directWrite && levels.size() > 1);
    m_ui->cbxPriority->addItems(CMessage::priorityNames());
    m_ui->cbxPriority->setCurrentIndex(CMessage::Normal);

    m_ui->gbxDeadline->setChecked(Keys::deadline.value());
    // Filled even when the group starts unchecked, so the field always has a value.
    setDefaultDeadline();
    connect(m_ui->gbxDeadline, &QGroupBox::toggled, this, [this](bool on) {
        // Switching the deadline on refreshes the default only until the operator has picked a
        // date; that choice is tracked by the next connection.
        if (on && !m_deadlineChosen)
            setDefaultDeadline();
    });
    connect(m_ui->dteDeadline, &QDateTimeEdit::dateTimeChanged, this, [this] {
        // setDefaultDeadline raises m_settingDeadline, so only the operator's own edits count as a
        // choice.
        if (!m_settingDeadline)
            m_deadlineChosen = true;
    });

    connect(m_ui->leReceivers, &CReceiversLineEdit::receiversChanged, this, [this] {
        setReceiverNames(m_ui->leReceivers->receivers());
    });
    // textEdited, not textChanged: a programmatic setReceivers does not count. Changes to the
    // receivers are caught by setReceiverNames comparing lists.
    connect(m_ui->leReceivers, &QLineEdit::textEdited, this, &CNewMessageDialog::setModified);
    connect(m_ui->leTitle, &QLineEdit::textChanged, this, &CNewMessageDialog::setModified);
    connect(m_ui->teText, &QPlainTextEdit::textChanged, this, &CNewMessageDialog::setModified);
    connect(m_ui->cbxSecrecy, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &CNewMessageDialog::setModified);
    connect(m_ui->cbxPriority, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &CNewMessageDialog::setModified);
    connect(m_ui->gbxDeadline, &QGroupBox::toggled, this, &CNewMessageDialog::setModified);
    connect(m_ui->dteDeadline, &QDateTimeEdit::dateTimeChanged, this, &CNewMessageDialog::setModified);
    connect(m_attaches, &QAbstractItemModel::modelReset, this, &CNewMessageDialog::updateAttachesText);
    connect(m_attaches, &QAbstractItemModel::modelReset, this, &CNewMessageDialog::setModified);
    connect(m_attaches, &QAbstractItemModel::rowsInserted, this, &CNewMessageDialog::updateAttachesText);
    connect(m_attaches, &QAbstractItemModel::rowsRemoved, this, &CNewMessageDialog::updateAttachesText);
    connect(m_attaches, &QAbstractItemModel::rowsInserted, this, &CNewMessageDialog::setModified);
    connect(m_attaches, &QAbstractItemModel::rowsRemoved, this, &CNewMessageDialog::setModified);

    // The attachments line is set for the still empty list.
    updateAttachesText();
}

void CNewMessageDialog::loadDraft(const CNirtaMessage &draft)
{
    NIRTA_TRACE;
    // The draft's own directory is where the message is assembled.
    const QDir draftDir = QFileInfo(draft.filePath).absoluteDir();
    // The writer assembles the message in the draft's own directory, so saving again updates the
    // same draft.
    m_writer->setDraft(draft.id, draftDir.absolutePath());
    QStringList names;
    for (const MessageAbonent &receiver : draft.receivers)
        names << receiver.name;
    setReceiverNames(names);
    m_ui->leTitle->setText(draft.title);
    m_ui->teText->setPlainText(draft.text);
    m_ui->cbxPriority->setCurrentIndex(draft.priority);
    // A level outside the combo's range leaves the level chosen in init.
    if (draft.secrecyLevel >= 0 && draft.secrecyLevel < m_ui->cbxSecrecy->count())
        m_ui->cbxSecrecy->setCurrentIndex(draft.secrecyLevel);
    // A null deadline means none; the field keeps its default value.
    m_ui->gbxDeadline->setChecked(!draft.deadline.isNull());
    if (!draft.deadline.isNull())
        m_ui->dteDeadline->setDateTime(draft.deadline.toLocalTime());
    // The names returned are the attachments the draft lists but that were not found; they are
    // logged and shown, and the rest are loaded.
    const QStringList missing = m_attaches->addStored(draft, draftDir, CAttachesModel::StoredFile, true);
    if (!missing.isEmpty()) {
        const QString text = missingAttachesText(missing);
        Global::log(category, text);
        Global::warningBox(this, text);
    }
}

void CNewMessageDialog::setReceiverData(const MessageAbonent &abonent)
{
    NIRTA_TRACE;
    // Filled in for the operator, not by the operator: nothing to save on its own.
    m_loading = true;
    setReceiverNames({abonent.name});
    m_loading = false;
}

// For title "Q" and text "a\nb", every line gets the "|   " prefix: the created line, then
// "Заголовок: Q", then "a" and "b". The leading newline leaves an empty first line above the quote
// for the answer.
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
        m_loading = true;
        const CAbonentsModel *book = m_context->abonents;
        // If the sender is in the address book, the book's spelling of the name is used; otherwise
        // the name as it is in the message.
        const CAbonentsModel::TopLevelAbonentNode *sender = book->abonent(source->sender.nameKey);
        setReceiverNames({sender ? sender->name : source->sender.name});
        m_ui->leTitle->setText(QStringLiteral("Ответ на: \"%1\"").arg(source->title));
        m_ui->teText->setPlainText(replyText(*source));
        m_loading = false;
    }
    setWindowPosition();
}

void CNewMessageDialog::setResendData(const QPoint &pos, const CNirtaMessage *source)
{
    NIRTA_TRACE;
    m_pos = pos;
    if (source) {
        m_loading = true;
        m_ui->leTitle->setText(source->title);
        m_ui->teText->setPlainText(source->text);
        m_ui->cbxPriority->setCurrentIndex(source->priority);
        m_ui->gbxDeadline->setChecked(!source->deadline.isNull());
        if (!source->deadline.isNull())
            m_ui->dteDeadline->setDateTime(source->deadline.toLocalTime());
        const QDir sourceDir = QFileInfo(source->filePath).absoluteDir();
        const QStringList missing = m_attaches->addStored(*source, sourceDir, CAttachesModel::ResendFile, true);
        if (!missing.isEmpty()) {
            const QString text = missingAttachesText(missing);
            Global::log(category, text);
            Global::warningBox(this, text);
        }
        // With direct writing, the combo keeps the level chosen in init rather than the source's
        // level.
        if (!m_context->directWrite && source->secrecyLevel >= 0
            && source->secrecyLevel < m_ui->cbxSecrecy->count())
            m_ui->cbxSecrecy->setCurrentIndex(source->secrecyLevel);
        m_loading = false;
    }
    setWindowPosition();
}

void CNewMessageDialog::setAttaches(const QFileInfoList &files)
{
    NIRTA_TRACE;
    // Accepted files are added to the list; only the refused ones are reported.
    const QStringList refused = m_attaches->addFiles(files);
    if (!refused.isEmpty()) {
        Global::log(category, CAttachesDialog::refusedText(refused));
        Global::warningBox(this, CAttachesDialog::refusedText(refused));
    }
}

void CNewMessageDialog::setWindowPosition()
{
    // The stored size is used only when positions are saved and the value is a valid size;
    // otherwise the size stays as it is.
    const bool savePositions = Keys::saveChildWindowsPositions.value();
    if (savePositions) {
        const QVariant size = Keys::newMessageSize.value();
        if (size.type() == QVariant::Size && size.toSize().isValid())
            resize(size.toSize());
    }
    const QVariant pos = Keys::newMessagePos.value();
    // The stored position wins. Without one, the dialog is centred on m_pos, and a null m_pos
    // leaves placement to the window system.
    if (savePositions && pos.type() == QVariant::Point)
        move(pos.toPoint());
    else if (!m_pos.isNull())
        Global::moveCentered(this, m_pos);
    // A position saved on a larger or a second screen that is gone now.
    keepOnScreen();
    if (savePositions && Keys::newMessageMaximized.value())
        setWindowState(windowState() | Qt::WindowMaximized);
}

void CNewMessageDialog::keepOnScreen()
{
    Global::keepOnScreen(this);
}

void CNewMessageDialog::showEvent(QShowEvent *event)
{
    // Spontaneous show events come from the window system, for instance when the window is
    // restored; those are left alone.
    QDialog::showEvent(event);
    // Now the window has its frame, which may push it over the edge it was kept from.
    if (!event->spontaneous() && !isMaximized() && !isFullScreen())
        keepOnScreen();
}

void CNewMessageDialog::saveWindowState()
{
    Keys::newMessageMaximized.set(isMaximized());
    // A maximized window keeps its last normal position and size, so leaving the maximized state
    // later restores them.
    if (!isMaximized()) {
        Keys::newMessagePos.set(pos());
        Keys::newMessageSize.set(size());
    }
}

// --- Fields -------------------------------------------------------------------------------

void CNewMessageDialog::setModified()
{
    if (!m_loading)
        m_modified = true;
}

void CNewMessageDialog::setDefaultDeadline()
{
    // From the moment the deadline is switched on: the dialog may have been open for long.
    m_settingDeadline = true;
    // The offset is in minutes: an offset of 90 gives now plus 5400 seconds.
    m_ui->dteDeadline->setDateTime(QDateTime::currentDateTime().addSecs(qint64(Keys::deadlineOffset.value()) * 60));
    m_settingDeadline = false;
}

void CNewMessageDialog::showHelp()
{
    m_context->showHelp(helpPage());
}

void CNewMessageDialog::setReceiverNames(const QStringList &names)
{
    // The line is only rewritten when its list actually differs.
    if (m_ui->leReceivers->receivers() != names)
        m_ui->leReceivers->setReceivers(names);
    // The message carries the book's spelling of a known abonent or group.
    const CAbonentsModel *book = m_context->abonents;
    QList<MessageAbonent> receivers;
    for (const QString &name : m_ui->leReceivers->receivers()) {
        const QString key = Global::nameKey(name);
        // The abonent is looked up before the group, so a key that names both resolves to the
        // abonent. Unknown names are kept as written; receiverErrors reports them on send.
        if (const CAbonentsModel::Node *node = book->abonent(key))
            receivers << MessageAbonent(node->name, node->key);
        else if (const CAbonentsModel::Node *group = book->group(key))
            receivers << MessageAbonent(group->name, group->key);
        else
            receivers << MessageAbonent(name);
    }
    // Sorting case-insensitively by name, then by key, lets the same set typed in another order
    // compare equal to m_receivers. For example, "beta, Alpha" and "Alpha, beta" give the same
    // list and do not mark the dialog modified.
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
    // Text still being typed in the receivers line is taken in before the list is read.
    m_ui->leReceivers->applyText();
    setReceiverNames(m_ui->leReceivers->receivers());
    updateAttachesText();
}

void CNewMessageDialog::updateAttachesText()
{
    m_ui->leAttaches->setText(CReceiversLineEdit::itemsText(m_attaches->fileNames()));
    m_ui->leAttaches->setToolTip(m_attaches->summaryText());
}

int CNewMessageDialog::selectedSecrecy() const
{
    // Returns -1 when no level is selected; callers check for that.
    return m_ui->cbxSecrecy->currentIndex();
}

void CNewMessageDialog::setControlsEnabled(bool enabled)
{
    // The copying group box is not in the list, so its progress bar stays active while the rest is
    // disabled.
    for (QWidget *w : std::initializer_list<QWidget *>{m_ui->gbxReceivers, m_ui->gbxAttaches, m_ui->gbxTitle, m_ui->gbxText,
                                                       m_ui->gbxSecrecy, m_ui->gbxPriority, m_ui->gbxDeadline, m_ui->pbnSend,
                                                       m_ui->pbnSave, m_ui->pbnCancel})
        w->setEnabled(enabled);
}

// --- Auxiliary dialogs and menus ----------------------------------------------------------

void CNewMessageDialog::on_tbnEditReceivers_clicked()
{
    NIRTA_TRACE;
    // Only one receivers dialog at a time: a second click does nothing while m_receiversDialog is
    // set.
    if (m_receiversDialog)
        return;
    const bool autoApply = Keys::autoApplyInNewMessage.value();
    auto *dialog = new CReceiversDialog(m_context->abonents, m_ui->leReceivers->receivers(), autoApply, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // An applied list goes through setReceiverNames, which updates both the line and m_receivers.
    connect(dialog, &CReceiversDialog::receiversApplied, this, &CNewMessageDialog::setReceiverNames);
    m_receiversDialog = dialog;
    dialog->open();
}

void CNewMessageDialog::on_tbnEditAttaches_clicked()
{
    NIRTA_TRACE;
    if (m_attachesDialog)
        return;
    const bool autoApply = Keys::autoApplyInNewMessage.value();
    auto *dialog = new CAttachesDialog(m_attaches->entries(), autoApply, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &CAttachesDialog::attachesApplied, this,
            [this](const QList<CAttachesModel::Entry> &entries) { m_attaches->setEntries(entries); });
    m_attachesDialog = dialog;
    dialog->open();
}

void CNewMessageDialog::on_tbnEditReceivers_customContextMenuRequested(const QPoint &pos)
{
    QStringList names = m_context->abonents->abonentNames();
    if (names.isEmpty())
        return;
    names.sort(Qt::CaseInsensitive);
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("receiversMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QIcon icon(QStringLiteral(":/images/abonents.png"));
    // At most maxContextMenuAbonents names, in case-insensitive order; each entry appends its name
    // to the receivers line.
    for (const QString &name : names.mid(0, Keys::maxContextMenuAbonents))
        menu->addAction(icon, name, this, [this, name] { m_ui->leReceivers->addReceivers({name}); });
    menu->popup(m_ui->tbnEditReceivers->mapToGlobal(pos));
}

void CNewMessageDialog::on_tbnEditAttaches_customContextMenuRequested(const QPoint &pos)
{
    const QStringList names = m_attaches->fileNames();
    // The list is not changed while attachments are being copied.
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
            // The row is looked up by name when the entry is clicked, because the list may have
            // changed since the menu opened; a name that is gone gives -1 and nothing is removed.
            const int row = m_attaches->fileNames().indexOf(name);
            if (row >= 0)
                m_attaches->removeEntries({row});
        });
        action->setToolTip(QStringLiteral("Удалить вложение из списка"));
    }
    menu->popup(m_ui->tbnEditAttaches->mapToGlobal(pos));
}

void CNewMessageDialog::dragEnterEvent(QDragEnterEvent *event)
{
    // A drag is accepted only when it carries local files and no copy is running; dropEvent checks
    // both again.
    if (!isCopying() && !FormHelpers::localFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void CNewMessageDialog::dropEvent(QDropEvent *event)
{
    const QStringList paths = FormHelpers::localFiles(event->mimeData());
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
    // startAction passes !m_savingDraft to the writer, so false here means the message is sent.
    m_savingDraft = false;
    applyPendingEdits();
    QStringList errors;
    // All problems are collected and shown together in one warning.
    if (m_receivers.isEmpty())
        errors << QStringLiteral("Список получателей пуст");
    errors << receiverErrors();
    if (selectedSecrecy() < 0)
        errors << QStringLiteral("Выберите уровень секретности");
    if (!errors.isEmpty()) {
        Global::warningBox(this, errors.join(QLatin1Char('\n')));
        return;
    }
    // An empty title needs a Yes; any other answer leaves the dialog open.
    if (m_ui->leTitle->text().isEmpty()
        && Global::questionBox(this, QStringLiteral("Отправить сообщение с пустым заголовком?"),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes)
               != QMessageBox::Yes)
        return;
    startAction();
}

QStringList CNewMessageDialog::receiverErrors() const
{
    // The names as the operator wrote them, so that the one to correct is found in the line.
    const CAbonentsModel *book = m_context->abonents;
    // An empty own key skips the own-abonent check.
    const QString ownKey = book->ownAbonentKey();
    QStringList unknown;
    QStringList own;
    for (const QString &name : m_ui->leReceivers->receivers()) {
        const QString key = Global::nameKey(name);
        // The own abonent is checked first, so its name is reported as own rather than as unknown.
        if (!ownKey.isEmpty() && key == ownKey)
            own << name;
        else if (!book->abonent(key) && !book->group(key))
            unknown << name;
    }
    QStringList errors;
    if (!unknown.isEmpty())
        errors << QStringLiteral("Нет в списке абонентов: %1").arg(unknown.join(QStringLiteral(", ")));
    if (!own.isEmpty())
        errors << QStringLiteral("Нельзя отправить сообщение своему абоненту: %1").arg(own.join(QStringLiteral(", ")));
    return errors;
}

void CNewMessageDialog::on_pbnSave_clicked()
{
    NIRTA_TRACE;
    m_savingDraft = true;
    applyPendingEdits();
    // A draft only needs a secrecy level; its receivers may be empty or unknown.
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
    // Every way out, whether accepted, rejected or finished, passes here, so the window state is
    // always stored.
    saveWindowState();
    QDialog::done(result);
}

void CNewMessageDialog::closeEvent(QCloseEvent *event)
{
    NIRTA_TRACE;
    // The message is already written, so there is nothing to ask or discard.
    if (m_written) {
        event->accept();
        done(QDialog::Accepted);
        return;
    }
    if (isCopying()) {
        // A running copy blocks closing, unless the application is closing; then the copy is
        // stopped and closing goes on.
        if (!Global::applicationClosing()) {
            event->ignore();
            return;
        }
        m_writer->stopCopying();
    }
    // When the application is closing, the question is skipped and the changes are discarded
    // below.
    if (m_modified && !Global::applicationClosing()) {
        const QMessageBox::StandardButton answer =
            Global::questionBox(this, QStringLiteral("Сохранить сообщение в черновики?"),
                                QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
        if (answer == QMessageBox::Yes) {
            m_savingDraft = true;
            applyPendingEdits();
            // Stays Failed when the level is missing, so the dialog stays open.
            State outcome = State::Failed;
            if (selectedSecrecy() < 0)
                Global::warningBox(this, QStringLiteral("Выберите уровень секретности"));
            else
                outcome = startAction();
            // A copy still running closes the dialog when it is done.
            if (outcome == State::Written)
                event->accept();
            else
                event->ignore();
            return;
        }
        // Cancel or a dismissed box keeps the dialog open.
        if (answer != QMessageBox::No) {
            event->ignore();
            return;
        }
    }
    // Reached with "No" or with nothing modified.
    m_writer->discard();
    done(QDialog::Rejected);
    event->accept();
}

CNewMessageDialog::State CNewMessageDialog::startAction()
{
    NIRTA_TRACE;
    // The list shows which stored files have gone or changed; the writer refuses them.
    m_attaches->refreshErrors();
    const COutgoingMessageWriter::Result result =
        m_writer->start(composedMessage(), m_attaches->entries(), !m_savingDraft);
    switch (result.state) {
    // The controls stay disabled until the writer's finished signal reaches actionFinished.
    case State::Copying:
        setControlsEnabled(false);
        m_ui->pbrCopying->setValue(0);
        m_ui->gbxCopying->show();
        break;
    case State::Written:
        finishAction();
        break;
    case State::Failed:
        showFailure(result);
        break;
    }
    return result.state;
}

CNirtaMessage CNewMessageDialog::composedMessage() const
{
    CNirtaMessage message(1);
    message.secrecyLevel = selectedSecrecy();
    message.priority = m_ui->cbxPriority->currentIndex();
    const CAbonentsModel *book = m_context->abonents;
    message.sender = MessageAbonent(book->ownAbonentName(), book->ownAbonentKey());
    message.receivers = m_receivers;
    message.title = m_ui->leTitle->text();
    message.text = m_ui->teText->toPlainText();
    // An unchecked deadline gives a null date-time, which loadDraft and setResendData read as no
    // deadline.
    message.deadline = m_ui->gbxDeadline->isChecked() ? m_ui->dteDeadline->dateTime() : QDateTime();
    return message;
}

void CNewMessageDialog::actionFinished(const COutgoingMessageWriter::Result &result)
{
    NIRTA_TRACE;
    m_ui->gbxCopying->hide();
    setControlsEnabled(true);
    // Reached through the writer's finished signal once a copy ends; the controls are enabled
    // again in every case.
    if (result.state == State::Written)
        finishAction();
    else
        showFailure(result);
}

void CNewMessageDialog::messageWritten()
{
    // Connected before the forwarding connections, so m_written is already set when listeners
    // close the dialog, and closeEvent then accepts without a question.
    m_written = true;
    m_modified = false;
}

void CNewMessageDialog::showFailure(const COutgoingMessageWriter::Result &result)
{
    // A stopped copy has nothing to tell.
    if (result.error.isEmpty())
        return;
    if (result.errorTitle.isEmpty())
        Global::warningBox(this, result.error);
    else
        Global::warning(this, result.errorTitle, result.error);
}

void CNewMessageDialog::finishAction()
{
    // Only a sent message stores its receivers, in the book's spelling that setReceiverNames
    // produced.
    if (!m_savingDraft) {
        QStringList names;
        for (const MessageAbonent &receiver : qAsConst(m_receivers))
            names << receiver.name;
        Keys::lastReceivers.set(names);
    }
    m_modified = false;
    done(QDialog::Accepted);
}

void CNewMessageDialog::keyPressEvent(QKeyEvent *event)
{
    // Esc closes the dialog only when the operator has chosen so.
    if (Global::isPlainEscape(event) && !Global::escapeClosesWindow(event)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool CNewMessageDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_ui->dteDeadline && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Shift is the only modifier allowed. Tab moves forward, while Shift+Tab or Backtab moves
        // back, and other combinations go on to the editor.
        const bool plain = (key->modifiers() & ~Qt::ShiftModifier) == Qt::NoModifier;
        if (plain && (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)) {
            focusNextPrevChild(key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
