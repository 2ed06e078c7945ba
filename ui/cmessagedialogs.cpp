/*
 * Creates and tracks the compose (CNewMessageDialog) and view (CViewMessageDialog) dialogs opened
 * over the main window. Three registries hold them through QPointer, so a destroyed dialog reads
 * as null: a list of view dialogs, a list of compose dialogs, and a map from message id to the
 * dialog editing or viewing that message. A request for a message that already has a live dialog
 * brings that dialog forward instead of opening another. Compose dialogs' output and draft signals
 * and view dialogs' delete and save requests are wired straight to the messages panel, and the
 * close and delete methods walk the registries.
 */
#include "ui/cmessagedialogs.h"

#include "abonents/cabonentsmodel.h"
#include "core/log.h"
#include "gui/messagebox.h"
#include "ui/cmessageswidget.h"
#include "ui/cnewmessagedialog.h"
#include "ui/cviewmessagedialog.h"
#include "ui/cwindowcontext.h"

#include <QWidget>

// Parented to the main window, so Qt deletes this object together with the window.
CMessageDialogs::CMessageDialogs(CWindowContext *context, QWidget *window, CMessagesWidget *panel)
    : QObject(window), m_context(context), m_window(window), m_panel(panel)
{
}

// Dialogs delete themselves on close, and a guard left behind reads null; such entries are
// skipped, so callers only get live pointers.
QList<CViewMessageDialog *> CMessageDialogs::viewDialogs() const
{
    QList<CViewMessageDialog *> dialogs;
    for (const QPointer<CViewMessageDialog> &dialog : m_viewDialogs) {
        if (dialog)
            dialogs << dialog;
    }
    return dialogs;
}

QList<CNewMessageDialog *> CMessageDialogs::newMessageDialogs() const
{
    QList<CNewMessageDialog *> dialogs;
    for (const QPointer<CNewMessageDialog> &dialog : m_newMessageDialogs) {
        if (dialog)
            dialogs << dialog;
    }
    return dialogs;
}

QPoint CMessageDialogs::position() const
{
    // The main window's centre in global screen coordinates, which new dialogs receive as their
    // placement point.
    return m_window->mapToGlobal(m_window->rect().center());
}

void CMessageDialogs::bringForward(QDialog *dialog)
{
    // showNormal comes first so a minimised dialog is restored before it is activated and raised.
    dialog->showNormal();
    dialog->activateWindow();
    dialog->raise();
}

CNewMessageDialog *CMessageDialogs::create(const CNirtaMessage *draft)
{
    NIRTA_TRACE;
    // An empty own-abonent name blocks new, addressed, edit, reply and resend alike, because every
    // one of them creates its dialog here.
    if (m_context->abonents->ownAbonentName().isEmpty()) {
        Global::warningBox(m_window, QStringLiteral("Необходимо задать имя собственного абонента в настройках абонентов"));
        return nullptr;
    }
    CNewMessageDialog *dialog = draft ? new CNewMessageDialog(m_context, position(), draft, m_window)
                                      : new CNewMessageDialog(m_context, position(), m_window);
    // Closing deletes the dialog, and its QPointer entries then turn null.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &CNewMessageDialog::newOutput, m_panel, &CMessagesWidget::newOutput);
    connect(dialog, &CNewMessageDialog::newDraft, m_panel, &CMessagesWidget::newDraft);
    connect(dialog, &CNewMessageDialog::updateDraft, m_panel, &CMessagesWidget::updateDraft);
    QPointer<CNewMessageDialog> guard(dialog);
    // The lambda captures the guard rather than the raw pointer, so removeAll can match the stored
    // QPointer entry when the dialog finishes.
    connect(dialog, &QDialog::finished, this, [this, guard] { m_newMessageDialogs.removeAll(guard); });
    m_newMessageDialogs << guard;
    dialog->setWindowPosition();
    return dialog;
}

void CMessageDialogs::newMessage()
{
    if (CNewMessageDialog *dialog = create())
        dialog->show();
}

void CMessageDialogs::newMessageTo(const MessageAbonent &abonent)
{
    CNewMessageDialog *dialog = create();
    if (!dialog)
        return;
    dialog->setReceiverData(abonent);
    dialog->show();
}

void CMessageDialogs::edit(const CNirtaMessage *draft)
{
    if (!draft)
        return;
    const QString id = draft->id;
    // value() returns a null pointer both for an unknown id and for a dialog already destroyed, so
    // a stale entry falls through and insert below replaces it.
    if (QDialog *open = m_messageDialogs.value(id)) {
        bringForward(open);
        return;
    }
    CNewMessageDialog *dialog = create(draft);
    if (!dialog)
        return;
    // The draft's directory is the dialog's while it is open.
    CMessagesModel *model = m_context->messages;
    // Locking on open and unlocking on finished pairs one lock with one unlock per edit; the
    // lambda captures the model and the id by value rather than the draft pointer.
    model->lockMessage(id);
    connect(dialog, &QDialog::finished, this, [model, id] { model->unlockMessage(id); });
    m_messageDialogs.insert(id, dialog);
    dialog->show();
}

void CMessageDialogs::reply(const QPoint &parentCenter, const CNirtaMessage *message)
{
    if (!message)
        return;
    // A reply needs the sender, looked up by nameKey, in the abonents list; otherwise the text is
    // logged under the "CNewMessageDialog" category and shown, and no dialog opens.
    if (!m_context->abonents->abonent(message->sender.nameKey)) {
        const QString text = QStringLiteral("Ошибка ответа на сообщение. Абонент \"%1\" не найден в списке абонентов")
                                 .arg(message->sender.name);
        Global::log(QStringLiteral("CNewMessageDialog"), text);
        Global::warningBox(m_window, text);
        return;
    }
    CNewMessageDialog *dialog = create();
    if (!dialog)
        return;
    dialog->setReplyData(parentCenter, message);
    dialog->show();
}

void CMessageDialogs::resend(const QPoint &parentCenter, const CNirtaMessage *message)
{
    if (!message)
        return;
    CNewMessageDialog *dialog = create();
    if (!dialog)
        return;
    dialog->setResendData(parentCenter, message);
    dialog->show();
}

CViewMessageDialog *CMessageDialogs::view(const CMessagesModel::MessageNode *node)
{
    if (!node)
        return nullptr;
    const QString id = node->message.id;
    // Matches by messageId among live view dialogs, the same way close() finds them.
    for (CViewMessageDialog *open : viewDialogs()) {
        if (open->messageId() == id) {
            bringForward(open);
            return open;
        }
    }
    auto *dialog = new CViewMessageDialog(m_context, position(), node, m_window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &CViewMessageDialog::replyClicked, this, &CMessageDialogs::reply);
    connect(dialog, &CViewMessageDialog::resendClicked, this, &CMessageDialogs::resend);
    CMessagesModel *model = m_context->messages;
    // The lambdas hold the panel through QPointer, so a delete request or busy query after the
    // panel is gone does nothing, or reports not busy. The message is looked up again by id at
    // click time, and if it has left the model, nothing is deleted.
    QPointer<CMessagesWidget> panel(m_panel);
    connect(dialog, &CViewMessageDialog::deleteClicked, this, [model, panel](const QString &messageId) {
        if (const CMessagesModel::MessageNode *n = model->find(messageId))
            if (panel)
                panel->deleteMessages({n});
    });
    connect(dialog, &CViewMessageDialog::saveClicked, m_panel, &CMessagesWidget::save);
    // Reports busy only while the panel exists and reports a save in progress.
    dialog->setSavingBusy([panel] { return panel && panel->isSaving(); });
    QPointer<CViewMessageDialog> guard(dialog);
    connect(dialog, &QDialog::finished, this, [this, guard] { m_viewDialogs.removeAll(guard); });
    m_viewDialogs << guard;
    // The view dialog goes into both registries: a later view of the same id finds it in the list,
    // and a later edit finds it in the map.
    m_messageDialogs.insert(id, dialog);
    dialog->show();
    return dialog;
}

void CMessageDialogs::viewReceiver(const CMessagesModel::MessageNode *node, const QString &receiver)
{
    // Works on a reused dialog too, since view() returns the open one for that message.
    if (CViewMessageDialog *dialog = view(node))
        dialog->selectReceiver(receiver);
}

void CMessageDialogs::close(const QString &messageId)
{
    // take() drops the map entry. The view loop then closes any view dialog of the same id,
    // including one that is already in the map.
    if (QDialog *dialog = m_messageDialogs.take(messageId))
        dialog->close();
    for (CViewMessageDialog *dialog : viewDialogs()) {
        if (dialog->messageId() == messageId)
            dialog->close();
    }
}

void CMessageDialogs::closeViews()
{
    for (CViewMessageDialog *dialog : viewDialogs())
        dialog->close();
}

void CMessageDialogs::closeAll()
{
    closeViews();
    // Each list is snapshotted by viewDialogs()/newMessageDialogs() before closing, so finished
    // handlers removing entries do not disturb the loop; the map is then closed through and
    // emptied.
    for (CNewMessageDialog *dialog : newMessageDialogs())
        dialog->close();
    for (const QPointer<QDialog> &dialog : qAsConst(m_messageDialogs)) {
        if (dialog)
            dialog->close();
    }
    m_messageDialogs.clear();
}

void CMessageDialogs::deleteAll()
{
    // Dialogs are destroyed at once rather than closed. A view dialog deleted in the first loop
    // leaves a null QPointer in the map, and deleting that null pointer in the last loop does
    // nothing.
    for (CViewMessageDialog *dialog : viewDialogs())
        delete dialog;
    for (CNewMessageDialog *dialog : newMessageDialogs())
        delete dialog;
    for (const QPointer<QDialog> &dialog : qAsConst(m_messageDialogs))
        delete dialog.data();
    m_messageDialogs.clear();
}
