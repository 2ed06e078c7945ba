#pragma once

#include "messages/cmessage.h"
#include "messages/cmessagesmodel.h"
#include "core/messagedirtype.h"

#include <QDir>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QBoxLayout;
class QLabel;
class QLineEdit;

class QPushButton;
class QSplitter;
class QTreeView;
class CMessagesActions;
class CMessagesFilter;
class CAbonentsStateWidget;
class CMessageDirsModel;
class CSaveMessageBackgroundWorker;
class CSaveMessageDialog;
class CWindowContext;

// The messages tab: the trees with their counts beside the messages of the selected tree,
// with opening, deleting and saving, and a context menu for replying, resending, pausing
// and taking the sender into the address book.
class CMessagesWidget : public QWidget
{
    Q_OBJECT

public:
    explicit CMessagesWidget(CWindowContext *context, QWidget *parent = nullptr);
    ~CMessagesWidget() override;

    // Writes the splitters, the header and the abonents switch into ui.ini.
    void saveState();

    QTreeView *dirsView() const { return m_tvDirs; }
    QTreeView *messagesView() const { return m_tvMessages; }
    CAbonentsStateWidget *abonentsWidget() const { return m_abonentsWidget; }
    CMessagesFilter *filter() const { return m_filter; }
    MessageDirType currentDirType() const;
    // The message rows selected in the view (receiver rows count for their message).
    QList<const CMessagesModel::MessageNode *> selectedMessages() const;
    // The ids of the selected incoming messages not yet processed.
    QStringList selectedToProcess() const;
    QLineEdit *searchEdit() const { return m_leSearch; }
    QLabel *searchHits() const { return m_lbSearchHits; }
    bool isSaving() const { return m_saveWorker != nullptr; }

    // Removes the messages after telling the transport and the journal; no question asked.
    void deleteMessages(const QList<const CMessagesModel::MessageNode *> &nodes);
    // Saves the message into a new subfolder of destination: its text and its attachments.
    void save(const QString &messageId, const QString &destination);
    // Asks for the folder (starting in the last one used) and saves there.
    void saveWithDialog(const QString &messageId, const QString &title);

signals:
    void dirTypeChanged(int dirType);
    void updatePreview(QString messageId);
    void newMessageClicked();
    void newMessageToAbonent(MessageAbonent abonent);
    void editDraftClicked(const CNirtaMessage *message);
    void viewMessageClicked(const CMessagesModel::MessageNode *node);
    void viewMessageReceiverClicked(const CMessagesModel::MessageNode *node, QString receiver);
    void closeViewMessageDialog(QString messageId);
    void replyMessageClicked(QPoint parentCenter, const CNirtaMessage *message);
    void resendMessageClicked(QPoint parentCenter, const CNirtaMessage *message);
    void addSenderClicked(QString senderName);
    // A message saved to a folder, for the main window's status bar.
    void statusMessage(const QString &text);

public slots:
    void newOutput(const QDir &messageDir);
    void newDraft(const QDir &messageDir);
    void updateDraft(const QString &messageId);
    void toogleAbonensOnline();
    void selectMessage(const QString &messageId);
    void saveMessageFinished(const QString &warning);
    void saveMessageError(const QString &error);
    void cancelSavingMessage();
    void closeSaveMessageDialogs();

    // Whether the abonents' online states under the trees are shown.
    bool abonentsShown() const;
    // The last widget of the panel in the tab order, for the window to go on from.
    QWidget *lastInTabOrder() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void on_pbnOpen_clicked();
    void on_pbnDel_clicked();
    void on_pbnSave_clicked();
    void on_pbnProcess_clicked();
    void on_tvMessages_doubleClicked(const QModelIndex &index);
    void on_tvMessages_customContextMenuRequested(const QPoint &pos);
    void on_tvDirs_customContextMenuRequested(const QPoint &pos);
    void dirClicked(const QModelIndex &index);
    void currentMessageChanged();
    void headerMenuRequested(const QPoint &pos);
    void modelMessageDeleting(const QString &messageId);

private:
    void buildUi();
    void buildAbonents();
    void restoreState();
    void applyDefaultColumns();
    void open(const QModelIndex &index);
    void selectTree(MessageDirType dirType, int secrecy);
    void updateButtons();
    void finishSave();
    QPoint centerOfWindow() const;
    const CMessagesModel::MessageNode *currentNode() const;

    void buildSearch(QWidget *parent, QBoxLayout *layout);
    void showSearch();
    void clearSearch();
    void runSearch();

    CWindowContext *m_context;
    QWidget *m_searchRow = nullptr;
    QLineEdit *m_leSearch = nullptr;
    QLabel *m_lbSearchHits = nullptr;
    QTimer m_searchTimer;
    CMessagesModel *m_model;
    CMessagesActions *m_actions;
    CMessageDirsModel *m_dirsModel;
    CMessagesFilter *m_filter;
    QSplitter *m_splitterLeft = nullptr;
    QSplitter *m_splitterRight = nullptr;
    QTreeView *m_tvDirs = nullptr;
    CAbonentsStateWidget *m_abonentsWidget = nullptr;
    QTreeView *m_tvMessages = nullptr;
    QPushButton *m_pbnOpen = nullptr;
    QPushButton *m_pbnDel = nullptr;
    QPushButton *m_pbnSave = nullptr;
    QPushButton *m_pbnProcess = nullptr;

    CSaveMessageBackgroundWorker *m_saveWorker = nullptr;
    QPointer<CSaveMessageDialog> m_saveDialog;
    QString m_savingId;
    QString m_savingFolder;
};
