#pragma once

#include "gui/cattachesmodel.h"

#include <QDialog>

class QDialogButtonBox;
class QLabel;
class QTableView;
class QToolButton;

// Edits the attachment list of a message being composed: adds files through a file dialog
// or by dropping them, removes the selected rows. Works on its own copy of the list.
class CAttachesDialog : public QDialog
{
    Q_OBJECT

public:
    // With autoApply every change is handed on at once, not only on OK.
    CAttachesDialog(const QList<CAttachesModel::Entry> &entries, bool autoApply, QWidget *parent = nullptr);

    CAttachesModel *model() const { return m_model; }
    // Adds files as new attachments; the operator is told about the ones refused.
    void addFiles(const QStringList &paths);

    // The file-dialog filters of the setting, the built-in list by default.
    static QString attachFilters();
    static QString defaultAttachFilters();
    // What the operator is told when files cannot be added.
    static QString refusedText(const QStringList &paths);

signals:
    void attachesApplied(QList<CAttachesModel::Entry> entries);

public slots:
    void accept() override;

private slots:
    void on_tbnAddAttaches_clicked();
    void on_tbnDeleteAttaches_clicked();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void changed();

    CAttachesModel *m_model;
    bool m_autoApply;
    QTableView *m_tvAttaches;
    QToolButton *m_tbnAdd;
    QToolButton *m_tbnDelete;
    QLabel *m_lblSummary;
    QDialogButtonBox *m_buttons;
};
