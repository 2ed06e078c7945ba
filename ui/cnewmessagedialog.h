#pragma once

#include "messages/cmessage.h"
#include "messages/coutgoingmessagewriter.h"
#include "gui/cattachesmodel.h"

#include <QDialog>
#include <QDir>
#include <QFileInfoList>
#include <QPointer>

#include <memory>

class CWindowContext;

namespace Ui {
class CNewMessageDialog;
}

// Composes a new message, a reply, a resent copy, or edits a draft. Sending or saving
// checks the form and hands what the operator wrote to the outgoing message writer, which
// writes the message directory, journals the message and hands it to the transport daemon;
// the dialog shows the copy's progress and the writer's failures.
class CNewMessageDialog : public QDialog
{
    Q_OBJECT

public:
    enum Mode { NewMessage = 0, EditDraft = 1 };

    CNewMessageDialog(CWindowContext *context, const QPoint &pos, QWidget *parent = nullptr);
    // Edits a draft in its own directory; the draft is copied, not kept.
    CNewMessageDialog(CWindowContext *context, const QPoint &pos, const CNirtaMessage *draft, QWidget *parent = nullptr);
    ~CNewMessageDialog() override;

    void setReceiverData(const MessageAbonent &abonent);
    void setReplyData(const QPoint &pos, const CNirtaMessage *source);
    void setResendData(const QPoint &pos, const CNirtaMessage *source);
    // Files handed over from outside (the command line, a second start) as new attachments.
    void setAttaches(const QFileInfoList &files);
    // Size, position and state from ui.ini, or centred on the point given; either way the
    // window is kept whole on the screen.
    void setWindowPosition();
    // What fits a 1024x600 screen with the window's frame and a panel.
    static QSize defaultSize() { return QSize(720, 540); }

    Mode mode() const { return m_mode; }
    bool isModified() const { return m_modified; }
    bool isCopying() const { return m_writer->isCopying(); }
    // The directory the message is being assembled in; empty while there is none.
    QString messageDirPath() const { return m_writer->messageDirPath(); }
    CAttachesModel *attachesModel() const { return m_attaches; }
    // The receivers as they go into the message: known names from the book, sorted.
    QList<MessageAbonent> receivers() const { return m_receivers; }

    // The text of a reply: an empty line, then the quoted source.
    static QString replyText(const CNirtaMessage &source);
    static QString helpPage() { return QStringLiteral("qthelp://nirta/help/uiWinNewMessage.html"); }

signals:
    void newOutput(QDir messageDir);
    void newOutputFromDraft(QDir messageDir);
    void newDraft(QDir messageDir);
    void updateDraft(QString messageId);

public slots:
    void reject() override;
    void done(int result) override;

private slots:
    void on_pbnSend_clicked();
    void on_pbnSave_clicked();
    void on_pbnCancel_clicked();
    void on_tbnEditReceivers_clicked();
    void on_tbnEditAttaches_clicked();
    void on_tbnEditReceivers_customContextMenuRequested(const QPoint &pos);
    void on_tbnEditAttaches_customContextMenuRequested(const QPoint &pos);
    void actionFinished(const COutgoingMessageWriter::Result &result);
    void messageWritten();
    void setModified();
    void showHelp();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    using State = COutgoingMessageWriter::State;

    void init();
    void loadDraft(const CNirtaMessage &draft);
    void applyPendingEdits();
    // The lines of the send refusal about receivers the book does not know or may not take.
    QStringList receiverErrors() const;
    void setDefaultDeadline();
    // Shrinks and moves the window so that all of it is on the available area of its screen.
    void keepOnScreen();
    void updateAttachesText();
    void setReceiverNames(const QStringList &names);
    // Send and save share everything after their checks.
    State startAction();
    CNirtaMessage composedMessage() const;
    void showFailure(const COutgoingMessageWriter::Result &result);
    void finishAction();
    void setControlsEnabled(bool enabled);
    void saveWindowState();
    int selectedSecrecy() const;

    CWindowContext *m_context;
    std::unique_ptr<Ui::CNewMessageDialog> m_ui;
    Mode m_mode = NewMessage;
    QPoint m_pos;
    bool m_modified = false;
    bool m_savingDraft = false;
    bool m_loading = false;
    // The message or draft is on disk: closing has nothing left to ask.
    bool m_written = false;
    // The deadline shown was chosen (by the operator, a draft or a resent message), not the default.
    bool m_deadlineChosen = false;
    bool m_settingDeadline = false;
    QList<MessageAbonent> m_receivers;
    CAttachesModel *m_attaches;
    COutgoingMessageWriter *m_writer = nullptr;
    QPointer<QDialog> m_receiversDialog;
    QPointer<QDialog> m_attachesDialog;
};
