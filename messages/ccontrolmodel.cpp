/*
 * Builds the rows of the control table from the messages model and serves them through the
 * table-model interface: either receivers' copies that CWaitingReasons gives a reason for, or
 * messages with a deadline that are still unprocessed. Every change signal of the messages model
 * or of the waiting reasons only arms a single-shot 500 ms timer through refreshSoon. refresh then
 * rebuilds the whole list inside a model reset, and a 60 s timer calls it regardless so the shown
 * times move on. data formats times against the replaceable clock m_now when asked, while overdue
 * is fixed when the rows are built.
 */
#include "messages/ccontrolmodel.h"

#include "core/decoration.h"
#include "messages/cmessagesmodel.h"
#include "messages/cwaitingreasons.h"

#include <algorithm>

namespace {

// A receiver counts as processed when its status rows contain Processed; deadlineRows names only
// the others.
bool receiverProcessed(const CMessagesModel::AbonentNode *receiver)
{
    return CMessageStatusModel::contains(receiver->statusRows(), CMessageStatusModel::Processed);
}

} // namespace

CControlModel::CControlModel(Kind kind, const CMessagesModel *messages, const CWaitingReasons *waiting, QObject *parent)
    : QAbstractTableModel(parent), m_kind(kind), m_messages(messages), m_waiting(waiting)
{
    // A busy transport changes the messages many times a second: the list follows at most
    // twice a second, and the times shown once a minute.
    m_soon.setSingleShot(true);
    m_soon.setInterval(500);
    connect(&m_soon, &QTimer::timeout, this, &CControlModel::refresh);
    m_clock.setInterval(60000);
    connect(&m_clock, &QTimer::timeout, this, &CControlModel::refresh);
    m_clock.start();
    // rowsInserted and rowsRemoved have the same signature, so one loop variable can hold a
    // pointer to either.
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(messages, signal, this, &CControlModel::refreshSoon);
    connect(messages, &QAbstractItemModel::dataChanged, this, &CControlModel::refreshSoon);
    connect(messages, &QAbstractItemModel::modelReset, this, &CControlModel::refreshSoon);
    // Without waiting reasons nothing triggers from them, and waitingRows returns no rows.
    if (waiting)
        connect(waiting, &CWaitingReasons::changed, this, &CControlModel::refreshSoon);
    // The first fill, so the model has rows before any signal or timer fires.
    refresh();
}

void CControlModel::refreshSoon()
{
    // An active timer is not restarted, so a steady stream of changes still gets a rebuild 500 ms
    // after the first one instead of being postponed without end.
    if (!m_soon.isActive())
        m_soon.start();
}

void CControlModel::refresh()
{
    // A pending delayed refresh is dropped, since this rebuild already covers the changes it was
    // armed for.
    m_soon.stop();
    // A full reset: views reread every row, and persistent indexes into the old rows become
    // invalid.
    beginResetModel();
    m_rows = m_kind == Waiting ? waitingRows() : deadlineRows();
    endResetModel();
}

QString CControlModel::durationText(qint64 seconds)
{
    // The sign is dropped and the caller picks the wording; units are truncated. For example, 3725
    // s is 62 minutes, so "1 ч 2 мин.". 90000 s is 1500 minutes, which is 25 hours, so "1 дн. 1
    // ч". Under 60 s gives 0 minutes.
    const qint64 minutes = qAbs(seconds) / 60;
    if (minutes < 60)
        return QStringLiteral("%1 мин.").arg(minutes);
    const qint64 hours = minutes / 60;
    if (hours < 24)
        return QStringLiteral("%1 ч %2 мин.").arg(hours).arg(minutes % 60);
    return QStringLiteral("%1 дн. %2 ч").arg(hours / 24).arg(hours % 24);
}

QList<CControlModel::Row> CControlModel::waitingRows() const
{
    QList<Row> rows;
    if (!m_waiting)
        return rows;
    for (const CMessagesModel::MessageNode *node : m_messages->messages()) {
        // Only outgoing and transit copies can be waiting to go.
        if (node->dirType != Output && node->dirType != Transit)
            continue;
        // One waiting-since time per message, shared by every receiver row of it.
        const QDateTime since = CWaitingReasons::waitingSince(node);
        for (const CMessagesModel::AbonentNode *receiver : node->receivers) {
            const QString reason = m_waiting->reason(node, receiver);
            // An empty reason means this receiver's copy is not waiting.
            if (reason.isEmpty())
                continue;
            rows << Row{node->message.id, node->message.title, receiver->name, receiver->nameKey, reason, since, false};
        }
    }
    // Earliest time first, so the oldest waits lead; stable_sort keeps message and receiver order
    // among equal times.
    std::stable_sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) { return a.time < b.time; });
    return rows;
}

QList<CControlModel::Row> CControlModel::deadlineRows() const
{
    QList<Row> rows;
    // Taken once, so every row of one rebuild is judged overdue against the same moment.
    const QDateTime now = m_now();
    for (const CMessagesModel::MessageNode *node : m_messages->messages()) {
        const CNirtaMessage &m = node->message;
        if (!m.deadline.isValid())
            continue;
        // An incoming message is listed while unprocessed, with its sender as the correspondent;
        // transit messages are not listed here.
        if (node->dirType == Input && node->unprocessed()) {
            rows << Row{m.id, m.title, m.sender.name, m.sender.nameKey, QStringLiteral("Входящее, не обработано"),
                        m.deadline, m.deadline <= now};
        } else if (node->dirType == Output) {
            // Names of the receivers that have not processed it. For 3 receivers with one
            // processed, the state ends "2 из 3" and the two names are joined by commas.
            QStringList waiting;
            for (const CMessagesModel::AbonentNode *receiver : node->receivers) {
                if (!receiverProcessed(receiver))
                    waiting << receiver->name;
            }
            if (waiting.isEmpty())
                continue;
            // No key, since the row may name several receivers.
            rows << Row{m.id, m.title, waiting.join(QStringLiteral(", ")), QString(),
                        QStringLiteral("Исходящее, не обработано получателями: %1 из %2")
                            .arg(waiting.size())
                            .arg(node->receivers.size()),
                        m.deadline, m.deadline <= now};
        }
    }
    // Soonest deadline first, so overdue rows, whose deadlines are earliest, come at the top.
    std::stable_sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) { return a.time < b.time; });
    return rows;
}

int CControlModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

int CControlModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant CControlModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return QVariant();
    const Row &row = m_rows.at(index.row());
    switch (role) {
    case MessageIdRole:
        return row.messageId;
    case AbonentKeyRole:
        return row.correspondentKey;
    case OverdueRole:
        return row.overdue;
    // Red text only for overdue rows; other rows get the view's default.
    case Qt::ForegroundRole:
        return row.overdue ? QVariant(Decoration::color(QStringLiteral("#c00000"))) : QVariant();
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        break;
    default:
        return QVariant();
    }
    // Computed at each call from m_now: positive while row.time lies ahead, negative once it has
    // passed.
    const qint64 seconds = m_now().secsTo(row.time);
    switch (index.column()) {
    case TitleColumn:
        return row.title;
    case CorrespondentColumn:
        return row.correspondent;
    case StateColumn:
        return row.state;
    case TimeColumn:
        // The tooltip shows the absolute time instead of the duration.
        if (role == Qt::ToolTipRole)
            return CWaitingReasons::timeText(row.time);
        // A waiting-since time lies in the past, so seconds is negative. For example, 90 minutes
        // ago gives -5400, and the row shows "1 ч 30 мин.".
        if (m_kind == Waiting)
            return durationText(-seconds);
        return row.overdue ? QStringLiteral("просрочено на %1").arg(durationText(seconds))
                           : QStringLiteral("осталось %1").arg(durationText(seconds));
    default:
        return QVariant();
    }
}

QVariant CControlModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Only horizontal display headers have text; vertical headers get nothing.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    const bool waiting = m_kind == Waiting;
    switch (section) {
    case TitleColumn:
        return QStringLiteral("Заголовок");
    case CorrespondentColumn:
        return waiting ? QStringLiteral("Получатель") : QStringLiteral("Абонент");
    case StateColumn:
        return waiting ? QStringLiteral("Причина ожидания") : QStringLiteral("Состояние");
    case TimeColumn:
        return waiting ? QStringLiteral("Ожидает") : QStringLiteral("Крайний срок");
    default:
        return QVariant();
    }
}
