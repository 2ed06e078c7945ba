/*
 * Shows a save's progress and routes every way of closing (Cancel button, Escape through reject,
 * the window's close) through confirmClose. m_over marks that the save ended or was cancelled, so
 * later closes pass at once. m_asking marks an open question: meanwhile finish only records the
 * end, and further closes are refused. A confirmed cancel stops the worker, waiting for it, and
 * emits cancelled.
 */
#include "gui/csavemessagedialog.h"

#include "core/applicationclosing.h"
#include "core/log.h"
#include "gui/messagebox.h"
#include "gui/csavemessagebackgroundworker.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

// m_worker is a QPointer, so a worker deleted elsewhere reads as null in confirmClose.
CSaveMessageDialog::CSaveMessageDialog(const QString &messageId, CSaveMessageBackgroundWorker *worker,
                                       QWidget *parent)
    : QDialog(parent), m_messageId(messageId), m_worker(worker)
{
    NIRTA_TRACE;
    setWindowTitle(QStringLiteral("Сохранение сообщения"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    m_pbrCopying = new QProgressBar(this);
    m_pbrCopying->setObjectName(QStringLiteral("pbrCopying"));
    m_pbrCopying->setRange(0, 100);
    m_pbrCopying->setValue(0);
    m_pbrCopying->setMinimumWidth(320);
    m_pbnCancel = new QPushButton(QStringLiteral("Отмена"), this);
    m_pbnCancel->setObjectName(QStringLiteral("pbnCancel"));
    m_pbnCancel->setAutoDefault(false);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_pbnCancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_pbrCopying);
    layout->addLayout(buttons);

    if (worker)
        connect(worker, &CSaveMessageBackgroundWorker::totalProgress, this, &CSaveMessageDialog::setProgress);
    // Binds on_pbnCancel_clicked by the object name "pbnCancel", which has to be set before this
    // call.
    QMetaObject::connectSlotsByName(this);
}

void CSaveMessageDialog::setProgress(int progress)
{
    // Clamped to 0..100 whatever value arrives.
    m_pbrCopying->setValue(qBound(0, progress, 100));
}

void CSaveMessageDialog::finish()
{
    NIRTA_TRACE;
    m_over = true;
    // While the question is open the dialog closes once it is answered.
    if (!m_asking)
        QDialog::accept();
}

void CSaveMessageDialog::on_pbnCancel_clicked()
{
    // close() goes through closeEvent, so the button asks the same question as the window's close
    // box.
    close();
}

void CSaveMessageDialog::reject()
{
    // Escape lands here; a refused confirmation keeps the dialog open.
    if (confirmClose())
        QDialog::reject();
}

void CSaveMessageDialog::closeEvent(QCloseEvent *event)
{
    if (!confirmClose()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

bool CSaveMessageDialog::confirmClose()
{
    NIRTA_TRACE;
    if (m_over)
        return true;
    // A second close while the question is open is refused rather than opening another question.
    if (m_asking)
        return false;
    // While the application closes, the save is cancelled without asking.
    if (!Global::applicationClosing()) {
        m_asking = true;
        const QMessageBox::StandardButton answer = Global::questionBox(
            this, QStringLiteral("Отменить сохранение сообщения?"), QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        m_asking = false;
        if (m_over)
            return true; // the save ended meanwhile: nothing is left to cancel
        // No is the default button, so Enter keeps the save running.
        if (answer != QMessageBox::Yes)
            return false;
    }
    m_over = true;
    if (m_worker)
        m_worker->stop();
    Global::log(QStringLiteral("CSaveMessageDialog"), QStringLiteral("Сохранение сообщения с id '%1' отменено").arg(m_messageId));
    emit cancelled(m_messageId);
    return true;
}
