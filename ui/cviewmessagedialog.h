#pragma once

#include "messages/cmessagestatuses.h"
#include "messages/cmessagesmodel.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>

class CAttachesModel;
class CWindowContext;

namespace Ui {
class CViewMessageDialog;
}

// One input or output message read-only: its fields, attachments and status histories. The
// message stays locked in the model while the dialog is open; opening an input message
// marks it viewed.
class CViewMessageDialog : public QDialog
{
    Q_OBJECT

public:
    CViewMessageDialog(CWindowContext *context, const QPoint &position, const CMessagesModel::MessageNode *node,
                       QWidget *parent = nullptr);
    ~CViewMessageDialog() override;

    // Whether another message is being saved: then "Сохранить" says so before asking for a
    // folder the operator could not use.
    void setSavingBusy(std::function<bool()> busy) { m_savingBusy = std::move(busy); }

    QString messageId() const { return m_messageId; }
    // Shows the history of this receiver (output messages).
    void selectReceiver(const QString &receiverName);

signals:
    void replyClicked(QPoint parentCenter, const CNirtaMessage *message);
    void resendClicked(QPoint parentCenter, const CNirtaMessage *message);
    void deleteClicked(QString id);
    void saveClicked(QString id, QString destinationPath);

protected:
    void done(int result) override;
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private slots:
    void on_pbnReply_clicked();
    void on_pbnResend_clicked();
    void on_pbnDelete_clicked();
    void on_pbnProcess_clicked();
    void on_pbnSave_clicked();
    void on_cbxReceiver_currentIndexChanged(int index);
    void on_tvAttaches_doubleClicked(const QModelIndex &index);
    void messageUpdated(const QString &messageId);
    void showWaiting();

private:
    void init();
    void buildUi();
    void fillFields();
    void showStatuses();
    void restoreGeometry(const QPoint &position);
    void saveGeometry();
    QPoint center() const;

    CWindowContext *m_context;
    std::unique_ptr<Ui::CViewMessageDialog> m_ui;
    QPointer<CMessagesModel> m_model; // the controller's, which may go first at exit
    const CMessagesModel::MessageNode *m_node;
    QString m_messageId;
    CMessageStatuses m_statuses; // a copy: the node's histories are replaced on reload
    CAttachesModel *m_attaches;

    int m_statusesTab = -1;
    std::function<bool()> m_savingBusy;
};
