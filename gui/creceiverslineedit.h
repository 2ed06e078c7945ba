#pragma once

#include <QLineEdit>
#include <QStringList>

class CAbonentsModel;
class QCompleter;
class QStringListModel;

// The receivers of a message as one line of "%1; " items. The item being typed completes
// from the names of the address book; the context menu adds every abonent or the receivers
// of the last sent message.
class CReceiversLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit CReceiversLineEdit(QWidget *parent = nullptr);

    // The book the completer and "all receivers" take their names from.
    void setAbonentsModel(CAbonentsModel *model);

    // The names in the line, without empty items and without a second item of one key.
    QStringList receivers() const;
    void setReceivers(const QStringList &names);
    // Adds names not in the line yet.
    void addReceivers(const QStringList &names);
    // Rewrites the line in its "%1; " form; emits receiversChanged when the list changed.
    void applyText();

    static QString itemsText(const QStringList &names);
    static QStringList parse(const QString &text);
    // The receivers of the last sent message (ui.ini).
    static QStringList lastReceivers();
    static QString lastReceiversKey();

signals:
    void receiversChanged();

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateCompletions();
    void completeCurrentItem(const QString &text);
    void insertCompletion(const QString &completion);
    // The item under the cursor: everything after the last ';' before it.
    QString currentItem() const;

    CAbonentsModel *m_abonents = nullptr;
    QCompleter *m_completer;
    QStringListModel *m_completions;
    QStringList m_applied;
    // The line around the item being completed, as it was when it was typed: Enter or Tab
    // in the pop-up also reach the line, which may rewrite it before the completion comes.
    QString m_completionHead;
    QString m_completionTail;
};
