/*
 * Shows the notification entries newest first in a scroll area, with an unread count in the group
 * box title. m_entries and the layout are kept in the same order: index 0 is at the top and the
 * stretch stays last. Entries are made through addEntry(), and output statuses replace their
 * message's earlier entry. Removal is immediate or animated; an animated removal leaves a spacer
 * that removalTick() shrinks by one pixel per tick until it is deleted. countChanged() reports
 * each change of the unread count.
 */
#include "notifications/cnotificationswidget.h"

#include "core/global.h"
#include "core/log.h"
#include "core/messagedirtype.h"
#include "core/settingskeys.h"
#include "gui/messagebox.h"
#include "messages/cmessagestatusmodel.h"
#include "notifications/cnotificationfeedback.h"

#include <QGroupBox>
#include <QScrollArea>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int removalDurationMs = 250;
constexpr int removalSpacerMinHeight = 2;

} // namespace

CNotificationsWidget::CNotificationsWidget(QWidget *parent) : QWidget(parent)
{
    NIRTA_TRACE;
    setObjectName(QStringLiteral("CNotificationsWidget"));

    m_wEntries = new QWidget;
    m_wEntries->setObjectName(QStringLiteral("wEntries"));
    m_entriesLayout = new QVBoxLayout(m_wEntries);
    m_entriesLayout->setContentsMargins(2, 2, 2, 2);
    // The trailing stretch keeps the entries packed at the top; new entries go in at index 0,
    // above it.
    m_entriesLayout->addStretch(1);

    m_scrollArea = new QScrollArea;
    m_scrollArea->setObjectName(QStringLiteral("scrollArea"));
    m_scrollArea->setWidgetResizable(true);
    // No horizontal scrolling; widgetResizable makes the entries take the viewport's width.
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setWidget(m_wEntries);

    m_gbxCount = new QGroupBox(this);
    m_gbxCount->setObjectName(QStringLiteral("gbxCount"));
    auto *boxLayout = new QVBoxLayout(m_gbxCount);
    boxLayout->setContentsMargins(2, 2, 2, 2);
    boxLayout->addWidget(m_scrollArea);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_gbxCount);

    m_removalTimer = new QTimer(this);
    // The removal timer is not single-shot: it ticks until removalTick() stops it.
    connect(m_removalTimer, &QTimer::timeout, this, &CNotificationsWidget::removalTick);

    updateTitle();
}

bool CNotificationsWidget::isRemoving() const
{
    return m_removalTimer->isActive();
}

void CNotificationsWidget::updateTitle()
{
    m_gbxCount->setTitle(QStringLiteral("Уведомления - %1 шт.").arg(m_unreadCount));
}

CNotificationWidget *CNotificationsWidget::addEntry(CNotificationWidget::Type type, const QString &title,
                                                    const QString &text, const QString &messageId)
{
    NIRTA_TRACE;
    auto *entry = new CNotificationWidget(type, title, text, messageId, m_wEntries);
    connect(entry, &CNotificationWidget::viewedChanged, this, &CNotificationsWidget::entryViewedChanged);
    connect(entry, &CNotificationWidget::removeMe, this, &CNotificationsWidget::entryRemoveMe);
    connect(entry, &CNotificationWidget::activated, this, &CNotificationsWidget::entryActivated);
    connect(entry, &CNotificationWidget::removeAll, this, &CNotificationsWidget::entryRemoveAll);
    // List and layout are both prepended so their indexes stay aligned.
    m_entries.prepend(entry);
    m_entriesLayout->insertWidget(0, entry);
    // A new entry counts as unread.
    ++m_unreadCount;
    emit countChanged(m_unreadCount);
    updateTitle();
    return entry;
}

CNotificationWidget *CNotificationsWidget::addOrReplaceByMessage(CNotificationWidget::Type type, const QString &title,
                                                                 const QString &text, const QString &messageId)
{
    NIRTA_TRACE;
    for (CNotificationWidget *entry : qAsConst(m_entries)) {
        // An entry matches only on the same type and message id.
        if (entry->type() != type || entry->messageId() != messageId)
            continue;
        entry->setText(text);
        moveToTop(entry);
        // The new state is news again: an entry read earlier would otherwise leave a sound
        // tied to it with no way to be stopped but removal.
        entry->notViewed();
        // The count is not touched here, so a reused entry does not count as a second unread one.
        updateTitle();
        return entry;
    }
    return addEntry(type, title, text, messageId);
}

CNotificationWidget *CNotificationsWidget::findEntry(CNotificationWidget::Type type) const
{
    for (CNotificationWidget *entry : m_entries) {
        if (entry->type() == type)
            return entry;
    }
    return nullptr;
}

void CNotificationsWidget::moveToTop(CNotificationWidget *entry)
{
    m_entries.removeOne(entry);
    m_entries.prepend(entry);
    m_entriesLayout->removeWidget(entry);
    m_entriesLayout->insertWidget(0, entry);
    // Scrolls back to the top, where the moved entry now is.
    m_scrollArea->ensureVisible(0, 0);
}

// --- Entry creators -------------------------------------------------------------------------

CNotificationFeedback *CNotificationsWidget::inputMessage(const QString &text, const QString &messageId)
{
    NIRTA_TRACE;
    return addEntry(CNotificationWidget::InputMessage, QStringLiteral("Входящее сообщение"), text, messageId)
        ->feedback();
}

CNotificationFeedback *CNotificationsWidget::newOutputMessageStatus(const QString &messageId, int secrecy,
                                                                   const QString &receiverName, int status)
{
    NIRTA_TRACE;
    // Without a secrecy-name function, the raw level number is shown.
    const QString level = m_secrecyName ? m_secrecyName(secrecy) : QString::number(secrecy);
    const QString text = QStringLiteral("Новый статус '%1' у получателя '%2' в сообщении секретностью '%3'")
                             .arg(CMessageStatusModel::statusName(CMessageStatusModel::Status(status)), receiverName, level);
    return addOrReplaceByMessage(CNotificationWidget::OutputMessageStatus,
                                 QStringLiteral("Изменен статус исходящего сообщения"), text, messageId)
        ->feedback();
}

CNotificationFeedback *CNotificationsWidget::autodeleteMessage(const QString &messageId, int secrecy, int dirType)
{
    NIRTA_TRACE;
    const QString level = m_secrecyName ? m_secrecyName(secrecy) : QString::number(secrecy);
    const QString text = QStringLiteral("Автоматически удалено %1 сообщение секретностью '%2' (id %3)")
                             .arg(messageDirTypeAdjective(dirType), level, messageId);
    // The message is gone: the entry does not lead to it.
    return addEntry(CNotificationWidget::AutoDeletion, QStringLiteral("Автоматически удалено сообщение"), text)
        ->feedback();
}

CNotificationFeedback *CNotificationsWidget::warningWithFeedback(const QString &title, const QString &text)
{
    NIRTA_TRACE;
    return addEntry(CNotificationWidget::Warning, title, text)->feedback();
}

void CNotificationsWidget::warning(const QString &title, const QString &text, const QString &messageId)
{
    NIRTA_TRACE;
    addEntry(CNotificationWidget::Warning, title, text, messageId);
}

void CNotificationsWidget::warning(const QString &title, const QString &text)
{
    warning(title, text, QString());
}

void CNotificationsWidget::lowFreeSpace(bool isLow)
{
    NIRTA_TRACE;
    CNotificationWidget *existing = findEntry(CNotificationWidget::LowFreeSpace);
    if (!isLow) {
        // Not through the animated path: that one ignores requests while a gap is closing,
        // and a report of free space must never be lost.
        if (existing)
            removeEntry(existing, false);
        return;
    }
    // An existing low-space entry is moved to the top, not duplicated.
    if (existing) {
        moveToTop(existing);
        return;
    }
    // Megabytes to bytes in qint64: for example, 4096 MB is 4,294,967,296 bytes, beyond the range
    // of int.
    const qint64 threshold = qint64(Keys::freeSpaceCheckMb.value()) * 1024 * 1024;
    addEntry(CNotificationWidget::LowFreeSpace, QStringLiteral("Внимание: заканчивается свободное место"),
             QStringLiteral("На рабочем диске осталось меньше %1 свободного места").arg(Global::sizeText(threshold)));
}

void CNotificationsWidget::uiSettingsWarning(const QString &text)
{
    NIRTA_TRACE;
    addEntry(CNotificationWidget::UiSettingsError, QStringLiteral("Внимание: ошибка изменения настроек интерфейса"),
             QStringLiteral("Не удалось изменить настройки интерфейса: %1").arg(text));
}

void CNotificationsWidget::inputDeadline(const QString &text, const QString &messageId)
{
    NIRTA_TRACE;
    addEntry(CNotificationWidget::InputDeadline, QStringLiteral("Превышен крайний срок"), text, messageId);
}

void CNotificationsWidget::outputDeadline(const QString &text, const QString &messageId)
{
    NIRTA_TRACE;
    addEntry(CNotificationWidget::OutputDeadline, QStringLiteral("Превышен крайний срок"), text, messageId);
}

// --- What the entries ask for ---------------------------------------------------------------

void CNotificationsWidget::entryViewedChanged(bool viewed)
{
    NIRTA_TRACE;
    // true means the entry was read: one fewer unread.
    m_unreadCount += viewed ? -1 : 1;
    emit countChanged(m_unreadCount);
}

void CNotificationsWidget::entryActivated(const QString &messageId)
{
    NIRTA_TRACE;
    emit selectMessage(messageId);
}

void CNotificationsWidget::entryRemoveMe()
{
    NIRTA_TRACE;
    auto *entry = qobject_cast<CNotificationWidget *>(sender());
    // A request from an unknown entry, or one made while a gap is still closing, is ignored and
    // the entry stays.
    if (!entry || !m_entries.contains(entry) || isRemoving())
        return;
    removeEntry(entry, true);
}

void CNotificationsWidget::entryRemoveAll(int type)
{
    NIRTA_TRACE;
    if (isRemoving())
        return;
    const QMessageBox::StandardButton answer =
        Global::questionBox(this, QStringLiteral("Вы действительно хотите удалить все схожие уведомления?"),
                            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    if (answer != QMessageBox::Yes)
        return;
    // Iterates over a copy, because takeEntry() removes items from m_entries.
    const QList<CNotificationWidget *> all = m_entries;
    for (CNotificationWidget *entry : all) {
        if (int(entry->type()) != type)
            continue;
        // Told before removal, so the engine drops any sound tied to the entry.
        emit entry->feedback()->aboutToClose();
        takeEntry(entry);
    }
    // A single count signal after all removals, rather than one per entry.
    emit countChanged(m_unreadCount);
    updateTitle();
}

int CNotificationsWidget::takeEntry(CNotificationWidget *entry)
{
    // The index is taken before removal, for the spacer; it is -1 when the entry is not in the
    // layout.
    const int index = m_entriesLayout->indexOf(entry);
    m_entriesLayout->removeWidget(entry);
    m_entries.removeOne(entry);
    if (!entry->isViewed())
        --m_unreadCount;
    // Cuts every signal from the entry to this panel, so nothing from it reaches the counts after
    // removal.
    entry->disconnect(this);
    entry->hide();
    // The entry may be in the middle of emitting the signal that brought us here.
    entry->deleteLater();
    return index;
}

void CNotificationsWidget::removeEntry(CNotificationWidget *entry, bool animated)
{
    NIRTA_TRACE;
    emit entry->feedback()->aboutToClose();
    // Read before takeEntry(), which already lowers the count.
    const bool wasUnread = !entry->isViewed();
    // A panel the operator does not see has no gap to close.
    animated = animated && entry->isVisible();
    // The size is taken before the entry is hidden and laid out no more.
    const QSize size = entry->size();
    const int index = takeEntry(entry);
    if (wasUnread)
        emit countChanged(m_unreadCount);
    updateTitle();
    // No gap when not animated, when the entry is already no taller than the minimum, or when it
    // was not in the layout.
    if (!animated || size.height() <= removalSpacerMinHeight || index < 0)
        return;
    m_removalSpacer = new QSpacerItem(size.width(), size.height(), QSizePolicy::Minimum, QSizePolicy::Fixed);
    // A spacer of the entry's size holds its place, so the rows below do not jump.
    m_entriesLayout->insertItem(index, m_removalSpacer);
    // Roughly removalDurationMs spread over one tick per pixel: a height of 49 gives 250/50 = 5
    // ms; a height of 300 gives 0, raised to 1 ms.
    m_removalTimer->start(qMax(1, removalDurationMs / (size.height() + 1)));
}

void CNotificationsWidget::removalTick()
{
    if (!m_removalSpacer) {
        m_removalTimer->stop();
        return;
    }
    const QSize size = m_removalSpacer->sizeHint();
    // One pixel less per tick.
    const int height = size.height() - 1;
    if (height <= removalSpacerMinHeight) {
        m_entriesLayout->removeItem(m_removalSpacer);
        // removeItem() does not delete the item, so it is deleted here and the pointer cleared for
        // isRemoving() callers.
        delete m_removalSpacer;
        m_removalSpacer = nullptr;
        m_removalTimer->stop();
        return;
    }
    m_removalSpacer->changeSize(size.width(), height, QSizePolicy::Minimum, QSizePolicy::Fixed);
    // invalidate() makes the layout take the spacer's new size.
    m_entriesLayout->invalidate();
}
