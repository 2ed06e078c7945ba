#pragma once

#include "notifications/cnotificationwidget.h"

#include <QList>
#include <QWidget>
#include <functional>

class QGroupBox;
class QScrollArea;
class QSpacerItem;
class QTimer;
class QVBoxLayout;
class CNotificationFeedback;

// The notifications panel: entries newest on top, the unread count in the group box title.
class CNotificationsWidget : public QWidget
{
    Q_OBJECT

public:
    explicit CNotificationsWidget(QWidget *parent = nullptr);

    int count() const { return m_unreadCount; }
    // Newest first, as the operator sees them.
    QList<CNotificationWidget *> entries() const { return m_entries; }
    QGroupBox *countBox() const { return m_gbxCount; }
    // The names of the secrecy levels in the texts of status and deletion entries.
    void setSecrecyName(std::function<QString(int)> name) { m_secrecyName = std::move(name); }
    bool isRemoving() const;

    // Any type of entry; the type decides the icon and whether it leads to a message.
    CNotificationWidget *addEntry(CNotificationWidget::Type type, const QString &title, const QString &text,
                                  const QString &messageId = QString());
    // An entry that stands for the latest state of one message: an entry of the same type and
    // message id takes the new text and comes back to the top, unread, instead of a second
    // entry being added.
    CNotificationWidget *addOrReplaceByMessage(CNotificationWidget::Type type, const QString &title,
                                               const QString &text, const QString &messageId);

signals:
    void countChanged(int count);
    void selectMessage(QString messageId);

public slots:
    CNotificationFeedback *inputMessage(const QString &text, const QString &messageId);
    // One entry per message: a newer status replaces the text of the message's entry.
    CNotificationFeedback *newOutputMessageStatus(const QString &messageId, int secrecy, const QString &receiverName,
                                                  int status);
    CNotificationFeedback *autodeleteMessage(const QString &messageId, int secrecy, int dirType);
    CNotificationFeedback *warningWithFeedback(const QString &title, const QString &text);
    void warning(const QString &title, const QString &text, const QString &messageId);
    void warning(const QString &title, const QString &text);
    void lowFreeSpace(bool isLow);
    void uiSettingsWarning(const QString &text);
    void inputDeadline(const QString &text, const QString &messageId);
    void outputDeadline(const QString &text, const QString &messageId);

private slots:
    void entryViewedChanged(bool viewed);
    void entryRemoveMe();
    void entryActivated(const QString &messageId);
    void entryRemoveAll(int type);
    void removalTick();

private:
    CNotificationWidget *findEntry(CNotificationWidget::Type type) const;
    void moveToTop(CNotificationWidget *entry);
    // Takes the entry out of the panel; returns its place in the layout.
    int takeEntry(CNotificationWidget *entry);
    void removeEntry(CNotificationWidget *entry, bool animated);
    void updateTitle();

    QGroupBox *m_gbxCount;
    QScrollArea *m_scrollArea;
    QWidget *m_wEntries;
    QVBoxLayout *m_entriesLayout;
    QList<CNotificationWidget *> m_entries;
    std::function<QString(int)> m_secrecyName;
    int m_unreadCount = 0;

    // The gap a removed entry leaves closes over about a quarter of a second.
    QSpacerItem *m_removalSpacer = nullptr;
    QTimer *m_removalTimer;
};
