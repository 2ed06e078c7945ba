#pragma once

#include <QDialog>
#include <QStringList>

class CAbonentsDragFilter;
class CAbonentsModel;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMimeData;
class QToolButton;
class QTreeView;

// Picks the receivers of a message: the abonents and groups of the address book on one
// side, the chosen receivers on the other. A group brings its members. Items move across
// by the buttons, by double click and by dragging ("abonentsMime").
class CReceiversDialog : public QDialog
{
    Q_OBJECT

public:
    // With autoApply every change is handed on at once, not only on OK.
    CReceiversDialog(CAbonentsModel *book, const QStringList &receivers, bool autoApply, QWidget *parent = nullptr);

    QStringList receivers() const;
    // Adds the abonents an "abonentsMime" payload names; a group gives its members.
    // Returns how many were added.
    int addMimeData(const QMimeData *data);
    // Adds names not chosen yet; returns how many were added.
    int addReceivers(const QStringList &names);
    static QString countText(int count);

    QTreeView *abonentsView() const { return m_tvAbonents; }
    CAbonentsDragFilter *abonentsFilter() const { return m_filter; }

signals:
    void receiversApplied(QStringList receivers);

public slots:
    void toFavorite();
    void fromFavorite();
    void accept() override;

private slots:
    void on_tbnAddReceivers_clicked();
    void on_tbnDeleteReceivers_clicked();
    void on_tvAbonents_doubleClicked(const QModelIndex &index);
    void on_tvAbonents_customContextMenuRequested(const QPoint &pos);
    void on_leFilter_textChanged(const QString &text);

private:
    // The names an item of the book stands for: its own, or a group's members.
    QStringList namesOf(const QModelIndex &sourceIndex) const;
    void receiversChanged();

    CAbonentsModel *m_book;
    CAbonentsDragFilter *m_filter;
    bool m_autoApply;
    QLineEdit *m_leFilter;
    QTreeView *m_tvAbonents;
    QListWidget *m_lwReceivers;
    QToolButton *m_tbnAdd;
    QToolButton *m_tbnDelete;
    QLabel *m_lblReceivers;
    QDialogButtonBox *m_buttons;
};
