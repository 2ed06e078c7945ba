#pragma once

#include <QDialog>
#include <memory>

class QAction;
class QStringListModel;

namespace Ui {
class CInputNameDialog;
}

// Asks who processed an incoming message. The names given before are offered as the
// operator types, and the one given here joins them when it is applied.
class CInputNameDialog : public QDialog
{
    Q_OBJECT

public:
    explicit CInputNameDialog(QWidget *parent = nullptr);
    ~CInputNameDialog() override;

    QString fio() const;

    // The history after a name is given: appended, later repeats dropped, the oldest names
    // dropped beyond the maximum (a maximum outside 5 to 50 counts as 10).
    static QStringList withName(QStringList history, const QString &name, int maximum);

private slots:
    void on_pbnApply_clicked();
    void showFioMenu(const QPoint &pos);
    void clearHistory();

private:
    std::unique_ptr<Ui::CInputNameDialog> m_ui;
    QStringListModel *m_history;
    QAction *m_clearHistory;
};
