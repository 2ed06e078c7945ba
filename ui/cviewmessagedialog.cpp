/*
 * Shows one message of the messages model read-only: its fields, its attachments and its status
 * history, chosen per receiver for an output message, with the reason the chosen receiver's copy
 * is waiting. The model node stays locked from construction until done or destruction, both of
 * which unlock by the stored id. Viewing an input message journals it and adds a Viewed status.
 * The model's update signal refills the fields only while the model still maps the id to the same
 * node. Reply, resend, delete and save are only emitted as signals; geometry and the open tab are
 * kept in the settings when the operator wants them kept.
 */
#include "ui/cviewmessagedialog.h"

#include "abonents/cabonentsmodel.h"
#include "core/global.h"
#include "core/log.h"
#include "gui/messagebox.h"
#include "core/settingskeys.h"
#include "gui/cattachesmodel.h"
#include "gui/messagesaving.h"
#include "messages/cmessagesactions.h"
#include "messages/cwaitingreasons.h"
#include "ui/cwindowcontext.h"
#include "ui_cviewmessagedialog.h"

#include <QShowEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>

namespace {
const QString category = QStringLiteral("CViewMessageDialog");
} // namespace

// The id is copied out of the node so that unlocking and later lookups do not depend on the node
// itself.
CViewMessageDialog::CViewMessageDialog(CWindowContext *context, const QPoint &position,
                                       const CMessagesModel::MessageNode *node, QWidget *parent)
    : QDialog(parent), m_context(context), m_ui(new Ui::CViewMessageDialog), m_model(context->messages), m_node(node),
      m_messageId(node->message.id), m_attaches(new CAttachesModel(this))
{
    NIRTA_TRACE;
    setObjectName(QStringLiteral("CViewMessageDialog"));
    // Locked before any field is read from the node; restoreGeometry runs after init so the tab it
    // restores wins over anything init selects.
    m_model->lockMessage(m_node);
    buildUi();
    init();
    restoreGeometry(position);
    connect(m_model, &CMessagesModel::messageUpdated, this, &CViewMessageDialog::messageUpdated);
}

CViewMessageDialog::~CViewMessageDialog()
{
    // The node may already be gone (deleted while the dialog closed); unlock by id.
    if (m_model)
        m_model->unlockMessage(m_messageId);
}

void CViewMessageDialog::buildUi()
{
    m_ui->setupUi(this);
    // Each warning stays hidden until fillFields finds something to warn about.
    for (QLabel *warning : {m_ui->lbSenderWarning, m_ui->lbReceiversWarning, m_ui->lbAttachesWarning, m_ui->lbWaiting})
        warning->hide();
    // The waiting reasons object may be absent; showWaiting checks it again before use.
    if (m_context->waiting)
        connect(m_context->waiting, &CWaitingReasons::changed, this, &CViewMessageDialog::showWaiting);
    m_ui->tvAttaches->setModel(m_attaches);
    QHeaderView *attachesHeader = m_ui->tvAttaches->horizontalHeader();
    attachesHeader->setSectionResizeMode(CAttachesModel::NameColumn, QHeaderView::Stretch);
    attachesHeader->setSectionResizeMode(CAttachesModel::SizeColumn, QHeaderView::ResizeToContents);
    // The tab's index is looked up rather than fixed, for selectReceiver and the tab title in
    // showStatuses.
    m_statusesTab = m_ui->tabWidget->indexOf(m_ui->tabStatuses);
    connect(m_ui->pbnClose, &QPushButton::clicked, this, &QDialog::reject);

    const int modifier = Keys::messagesFontSizeModifier.value();
    if (modifier != 0) {
        for (QWidget *field : {static_cast<QWidget *>(m_ui->leTitle), static_cast<QWidget *>(m_ui->teText)}) {
            QFont font = field->font();
            // The size never falls below one point: a 10 pt font with a modifier of -12 gives 1
            // pt.
            font.setPointSize(qMax(1, font.pointSize() + modifier));
            field->setFont(font);
        }
    }
    auto *help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(help, &QShortcut::activated, this,
            [this] { m_context->showHelp(QStringLiteral("qthelp://nirta/help/uiViewMessage.html")); });
}

void CViewMessageDialog::init()
{
    NIRTA_TRACE;
    // A message still being received is incoming too; it is viewed once it is complete.
    const bool input = m_node->dirType == Input;
    const bool incoming = input || m_node->dirType == Incomplete;
    setWindowTitle((incoming ? QStringLiteral("Входящее сообщение ") : QStringLiteral("Исходящее сообщение "))
                   + QStringLiteral("\"%1\"").arg(m_node->message.title));
    setWindowIcon(QIcon(incoming ? QStringLiteral(":/images/input.png") : QStringLiteral(":/images/output.png")));
    m_ui->pbnReply->setVisible(input);
    m_ui->pbnProcess->setVisible(input);
    fillFields();
    if (input) {
        const QDateTime now = QDateTime::currentDateTime();
        CMessagesActions *actions = m_context->actions;
        // The journal entry comes first; a failure to add the status is shown but the view goes
        // on. fillFields already showed the statuses, so they are copied and shown again to
        // include the new Viewed one.
        actions->journalInputMessageAction(m_node, now, CMessageStatusModel::Viewed);
        const QString error = actions->addInputMessageStatus(m_node, now, CMessageStatusModel::Viewed, QString());
        if (!error.isEmpty())
            Global::warningBox(this, error);
        m_statuses = m_node->statuses;
        showStatuses();
    }
}

void CViewMessageDialog::fillFields()
{
    // Runs at init and on each update of this message, so each step sets its widget from scratch.
    const CNirtaMessage &m = m_node->message;
    const CAbonentsModel *book = m_context->abonents;
    m_ui->leId->setText(m.id);
    m_ui->leSender->setText(m.sender.name.isEmpty() ? QStringLiteral("Не задан") : m.sender.name);
    const bool senderMissing = !m.sender.name.isEmpty() && !book->isKnownAbonent(m.sender.nameKey);
    m_ui->lbSenderWarning->setVisible(senderMissing);
    if (senderMissing)
        m_ui->lbSenderWarning->setText(QStringLiteral("Отправитель не найден в списке абонентов: %1").arg(m.sender.name));
    m_ui->leSender->setToolTip(senderMissing ? m_ui->lbSenderWarning->text() : QString());
    if (senderMissing)
        m_ui->leSender->addAction(QIcon(QStringLiteral(":/images/warning.png")), QLineEdit::TrailingPosition);

    QStringList names;
    QStringList missing;
    for (const MessageAbonent &receiver : m.receivers) {
        names << receiver.name;
        // A receiver counts as missing only when the book knows it neither as an abonent nor as a
        // group.
        if (!book->isKnownAbonent(receiver.nameKey) && !book->group(receiver.nameKey))
            missing << receiver.name;
    }
    m_ui->leReceivers->setText(names.join(QStringLiteral("; ")));
    m_ui->lbReceiversWarning->setVisible(!missing.isEmpty());
    m_ui->lbReceiversWarning->setText(
        QStringLiteral("Не удалось найти следующих получателей: %1").arg(missing.join(QStringLiteral(", "))));
    m_ui->lePriority->setText(CMessage::priorityName(m.priority));
    m_ui->leSecrecy->setText(m_context->secrecyLevelName(m.secrecyLevel));
    m_ui->leDeadline->setText(m.deadline.isNull() ? QString() : m.deadline.toString(QStringLiteral("dd.MM.yyyy hh:mm")));
    m_ui->leTitle->setText(m.title);
    m_ui->pbnProcess->setEnabled(m_node->unprocessed());
    // The text is set only when it changed, so a refresh of other fields keeps the cursor and
    // scroll position.
    if (m_ui->teText->toPlainText() != m.text)
        m_ui->teText->setPlainText(m.text);

    m_attaches->setMessage(m, m_node->dir());
    m_ui->lbAttaches->setText(m_attaches->summaryText());
    QStringList broken;
    // An attachment is listed as broken when the model reports an error for its entry.
    for (const CAttachesModel::Entry &entry : m_attaches->entries()) {
        if (!entry.error.isEmpty())
            broken << entry.attach.fileName;
    }
    m_ui->lbAttachesWarning->setVisible(!broken.isEmpty());
    m_ui->lbAttachesWarning->setText(QStringLiteral("Следующие вложения не найдены в списке вложений: %1")
                                     .arg(broken.join(QStringLiteral(", "))));

    // The receivers of an output message pick the history shown.
    const QString selected = m_ui->cbxReceiver->currentData().toString();
    // Signals are blocked so that clearing and refilling does not run showStatuses once per
    // change. The earlier choice is found again by key: a key now at index 2 gives 2, and a key no
    // longer present gives the first receiver.
    m_ui->cbxReceiver->blockSignals(true);
    m_ui->cbxReceiver->clear();
    const bool output = m_node->dirType != Input && m_node->dirType != Incomplete;
    m_ui->cbxReceiver->setVisible(output);
    if (output) {
        for (const MessageAbonent &receiver : m.receivers)
            m_ui->cbxReceiver->addItem(receiver.name, receiver.nameKey);
        const int index = m_ui->cbxReceiver->findData(selected);
        m_ui->cbxReceiver->setCurrentIndex(index < 0 ? 0 : index);
    }
    m_ui->cbxReceiver->blockSignals(false);
    m_statuses = m_node->statuses;
    showStatuses();
}

void CViewMessageDialog::showStatuses()
{
    m_ui->tvStatuses->setModel(nullptr);
    // An incoming message has one history, asked for with an empty key; only output messages show
    // the waiting reason.
    if (m_node->dirType == Input || m_node->dirType == Incomplete) {
        m_ui->tabWidget->setTabText(m_statusesTab, QStringLiteral("Статусы входящего сообщения"));
        m_ui->tvStatuses->setModel(m_statuses.model(QString()));
        return;
    }
    const QString key = m_ui->cbxReceiver->currentData().toString();
    m_ui->tabWidget->setTabText(m_statusesTab, QStringLiteral("Статусы '%1'").arg(m_ui->cbxReceiver->currentText()));
    m_ui->tvStatuses->setModel(m_statuses.model(key));
    showWaiting();
}

// Why the chosen receiver's copy has not gone yet, under its name.
void CViewMessageDialog::showWaiting()
{
    QString reason;
    // A reason is looked up only while the model still holds this very node under the id;
    // otherwise the label is cleared and hidden.
    if (m_context->waiting && m_model && m_model->find(m_messageId, m_node->isTransit()) == m_node) {
        const QString key = m_ui->cbxReceiver->currentData().toString();
        for (const CMessagesModel::AbonentNode *receiver : m_node->receivers) {
            if (receiver->nameKey == key) {
                reason = m_context->waiting->reason(m_node, receiver);
                break;
            }
        }
    }
    m_ui->lbWaiting->setText(reason.isEmpty() ? QString() : QStringLiteral("Причина ожидания: %1").arg(reason));
    m_ui->lbWaiting->setVisible(!reason.isEmpty());
}

void CViewMessageDialog::selectReceiver(const QString &receiverName)
{
    // The match is on the shown name, not the key; an unknown name changes neither the receiver
    // nor the tab.
    const int index = m_ui->cbxReceiver->findText(receiverName);
    if (index < 0)
        return;
    m_ui->cbxReceiver->setCurrentIndex(index);
    m_ui->tabWidget->setCurrentIndex(m_statusesTab);
}

void CViewMessageDialog::on_cbxReceiver_currentIndexChanged(int)
{
    showStatuses();
}

void CViewMessageDialog::messageUpdated(const QString &messageId)
{
    // Updates of other messages, or of a node that has been replaced, leave the fields as they
    // are.
    if (messageId == m_messageId && m_model->find(m_messageId, m_node->isTransit()) == m_node)
        fillFields();
}

void CViewMessageDialog::on_tvAttaches_doubleClicked(const QModelIndex &)
{
    // Attachments cannot be opened from here; the message has to be saved first.
    Global::warningBox(this, QStringLiteral("Для доступа к вложениям сохраните сообщение"));
}

QPoint CViewMessageDialog::center() const
{
    // The dialog's centre in global coordinates, the position passed on for a reply or resend
    // dialog.
    return mapToGlobal(rect().center());
}

void CViewMessageDialog::on_pbnReply_clicked()
{
    emit replyClicked(center(), &m_node->message);
}

void CViewMessageDialog::on_pbnResend_clicked()
{
    emit resendClicked(center(), &m_node->message);
}

void CViewMessageDialog::on_pbnProcess_clicked()
{
    m_context->processMessages(this, {m_messageId});
}

void CViewMessageDialog::on_pbnDelete_clicked()
{
    if (Global::questionBox(this, QStringLiteral("Вы действительно хотите удалить сообщение?")) != QMessageBox::Yes)
        return;
    emit deleteClicked(m_messageId);
}

void CViewMessageDialog::on_pbnSave_clicked()
{
    // The busy check is optional; with no callback set, saving is never refused here.
    if (m_savingBusy && m_savingBusy()) {
        Global::warningBox(this, QStringLiteral("Дождитесь сохранения другого сообщения"));
        return;
    }
    const QString folder = MessageSaving::chooseFolder(
        this, QStringLiteral("Укажите куда сохранить сообщение (подкаталог будет создан автоматически)"));
    // An empty folder means the choice was cancelled.
    if (!folder.isEmpty())
        emit saveClicked(m_messageId, folder);
}

// --- Geometry --------------------------------------------------------------------------------

void CViewMessageDialog::restoreGeometry(const QPoint &position)
{
    const bool restore = Keys::saveChildWindowsPositions.value();
    const QSize size = Keys::viewMessageSize.value().toSize();
    // A saved size is used only when keeping positions is on and the size is valid, otherwise
    // 760x560, fitted to the screen at the given point. A saved position is used only if some
    // screen still contains it.
    resize(Global::fitOnScreen(restore && size.isValid() ? size : QSize(760, 560), position));
    const QVariant pos = Keys::viewMessagePos.value();
    if (restore && pos.isValid() && QGuiApplication::screenAt(pos.toPoint())) {
        move(pos.toPoint());
        Global::keepOnScreen(this);
    } else {
        Global::moveCentered(this, position);
    }
    m_ui->tabWidget->setCurrentIndex(restore ? Keys::viewMessageTab.value() : 0);
    if (restore && Keys::viewMessageMaximized.value())
        setWindowState(windowState() | Qt::WindowMaximized);
}

void CViewMessageDialog::saveGeometry()
{
    if (!Keys::saveChildWindowsPositions.value())
        return;
    // Position and size are stored only while not maximized, so a restored window that is not
    // maximized gets normal geometry.
    Keys::viewMessageMaximized.set(isMaximized());
    if (!isMaximized()) {
        Keys::viewMessagePos.set(pos());
        Keys::viewMessageSize.set(size());
    }
    Keys::viewMessageTab.set(m_ui->tabWidget->currentIndex());
}

void CViewMessageDialog::done(int result)
{
    // Unlocking here frees the message when the dialog closes, before the destructor unlocks by id
    // once more.
    saveGeometry();
    if (m_model)
        m_model->unlockMessage(m_messageId);
    QDialog::done(result);
}

void CViewMessageDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Now the window has its frame, which may push it over the edge it was kept from.
    if (!event->spontaneous() && !isMaximized() && !isFullScreen())
        Global::keepOnScreen(this);
}

void CViewMessageDialog::keyPressEvent(QKeyEvent *event)
{
    // Esc closes the dialog only when the operator has chosen so.
    if (Global::isPlainEscape(event) && !Global::escapeClosesWindow(event)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
