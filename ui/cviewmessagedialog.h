#pragma once

#include <functional>

#include "messages/cmessagestatuses.h"
#include "messages/cmessagesmodel.h"

#include <QDialog>
#include <QPointer>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTableView;
class CAttachesModel;

// One input or output message read-only: its fields, attachments and status histories. The
// message stays locked in the model while the dialog is open; opening an input message
// marks it viewed.
class CViewMessageDialog : public QDialog
{
    Q_OBJECT

public:
    CViewMessageDialog(const QPoint &position, const CMessagesModel::MessageNode *node, QWidget *parent = nullptr);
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
    void on_pbnSave_clicked();
    void on_cbxReceiver_currentIndexChanged(int index);
    void on_tvAttaches_doubleClicked(const QModelIndex &index);
    void messageUpdated(const QString &messageId);

private:
    void init();
    void buildUi();
    void fillFields();
    void showStatuses();
    void restoreGeometry(const QPoint &position);
    void saveGeometry();
    QPoint center() const;

    QPointer<CMessagesModel> m_model; // the controller's, which may go first at exit
    const CMessagesModel::MessageNode *m_node;
    QString m_messageId;
    CMessageStatuses m_statuses; // a copy: the node's histories are replaced on reload
    CAttachesModel *m_attaches;

    QLineEdit *m_leId = nullptr;
    QLineEdit *m_leSender = nullptr;
    QLabel *m_lbSenderWarning = nullptr;
    QLineEdit *m_leReceivers = nullptr;
    QLabel *m_lbReceiversWarning = nullptr;
    QLineEdit *m_lePriority = nullptr;
    QLineEdit *m_leSecrecy = nullptr;
    QLineEdit *m_leDeadline = nullptr;
    QLineEdit *m_leTitle = nullptr;
    QPlainTextEdit *m_teText = nullptr;
    QTabWidget *m_tabWidget = nullptr;
    QTableView *m_tvAttaches = nullptr;
    QLabel *m_lbAttaches = nullptr;
    QLabel *m_lbAttachesWarning = nullptr;
    QComboBox *m_cbxReceiver = nullptr;
    QTableView *m_tvStatuses = nullptr;
    int m_statusesTab = -1;
    QPushButton *m_pbnReply = nullptr;
    QPushButton *m_pbnResend = nullptr;
    std::function<bool()> m_savingBusy;
};
