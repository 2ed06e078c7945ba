#pragma once

#include "messages/cmessage.h"
#include "messages/cmessagesmodel.h"

#include <QMap>
#include <QObject>
#include <QPointer>

class QDialog;
class QWidget;
class CMessagesWidget;
class CNewMessageDialog;
class CViewMessageDialog;
class CWindowContext;

// The compose and view dialogs open over the main window: they are created here, one per
// message (asking again brings the open one forward), and closed together. What a dialog
// asks of the messages panel (new messages and drafts, delete, save) goes straight to it.
class CMessageDialogs : public QObject
{
    Q_OBJECT

public:
    CMessageDialogs(CWindowContext *context, QWidget *window, CMessagesWidget *panel);

    QList<CViewMessageDialog *> viewDialogs() const;
    QList<CNewMessageDialog *> newMessageDialogs() const;

    // A compose dialog for a new message (none) or for a draft; none, after telling the
    // operator, while the own abonent has no name.
    CNewMessageDialog *create(const CNirtaMessage *draft = nullptr);
    void newMessage();
    void newMessageTo(const MessageAbonent &abonent);
    void edit(const CNirtaMessage *draft);
    void reply(const QPoint &parentCenter, const CNirtaMessage *message);
    void resend(const QPoint &parentCenter, const CNirtaMessage *message);
    CViewMessageDialog *view(const CMessagesModel::MessageNode *node);
    void viewReceiver(const CMessagesModel::MessageNode *node, const QString &receiver);

    // The dialogs of one message: its draft's compose dialog and its view dialog.
    void close(const QString &messageId);
    void closeViews();
    void closeAll();
    // At exit, before the models they show go.
    void deleteAll();

private:
    QPoint position() const;
    static void bringForward(QDialog *dialog);

    CWindowContext *m_context;
    QWidget *m_window;
    CMessagesWidget *m_panel;
    QList<QPointer<CViewMessageDialog>> m_viewDialogs;
    QList<QPointer<CNewMessageDialog>> m_newMessageDialogs;
    QMap<QString, QPointer<QDialog>> m_messageDialogs; // by message id
};
