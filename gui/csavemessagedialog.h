#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

class QProgressBar;
class QPushButton;
class CSaveMessageBackgroundWorker;

// The progress of restoring a message's attachments into a folder. Closing it while the
// save runs asks whether to cancel; a confirmed cancel stops the worker, which removes the
// half-saved folder.
class CSaveMessageDialog : public QDialog
{
    Q_OBJECT

public:
    CSaveMessageDialog(const QString &messageId, CSaveMessageBackgroundWorker *worker, QWidget *parent = nullptr);

    QString messageId() const { return m_messageId; }

public slots:
    void setProgress(int progress);
    // The save has ended: closes without asking.
    void finish();

signals:
    // The operator cancelled the save and the worker has stopped.
    void cancelled(QString messageId);

protected:
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private slots:
    void on_pbnCancel_clicked();

private:
    // True when the dialog may close: the save is over, or the operator cancelled it.
    bool confirmClose();

    QString m_messageId;
    QPointer<CSaveMessageBackgroundWorker> m_worker;
    QProgressBar *m_pbrCopying;
    QPushButton *m_pbnCancel;
    bool m_over = false;
    bool m_asking = false;
};
