/*
 * Shows the incoming, outgoing and transit journals as tables whose columns follow a per-journal
 * list of fields. The base model's load calls readLevel for each chosen level, which reads the
 * rows newer than that level's last id into a pending list. commitPending then moves them into the
 * shown rows inside a reset or an insert. data maps each cell to its display text, a raw sort
 * value or the base model's secrecy colour.
 */
#include "journalsui/cjournalmessagesmodel.h"

#include "core/global.h"
#include "core/log.h"
#include "journals/cjournalsmanager.h"
#include "messages/cmessage.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace {

const QString category = QStringLiteral("CJournalMessagesModel");

using Field = CJournalMessagesModel::Field;

struct Header
{
    const char *text;
    const char *toolTip;
};

// Gives the header text and tooltip for each field; the receivers header is plural only for the
// incoming journal. Secrecy breaks out of the switch, so the return after it covers that field and
// every path returns.
Header header(Field field, JournalKind kind)
{
    switch (field) {
    case Field::Created:
        return {"Дата/Время создания", "Дата/Время создания сообщения отправителем"};
    case Field::Received:
        return {"Дата/Время получения", "Дата/Время получения сообщения"};
    case Field::Title:
        return {"Заголовок", "Заголовок сообщения"};
    case Field::Sender:
        return {"Отправитель", "Отправитель сообщения"};
    case Field::Receivers:
        if (kind == JournalKind::Input)
            return {"Получатели", "Получатели сообщения"};
        return {"Получатель", "Получатель сообщения"};
    case Field::Status:
        return {"Статус", "Актуальный статус сообщения"};
    case Field::Attaches:
        return {"Вложения", "Файлы, прикрепленные к сообщению"};
    case Field::Size:
        return {"Размер", "Общий размер сообщения"};
    case Field::MessageId:
        return {"id сообщения", "Идентификатор сообщения"};
    case Field::Priority:
        return {"Приоритет", "Приоритет сообщения"};
    case Field::Deadline:
        return {"Крайний срок", "Крайний срок для обработки сообщения"};
    case Field::Secrecy:
        break;
    }
    return {"Секретность", "Уровень секретности сообщения"};
}

} // namespace

CJournalMessagesModel::CJournalMessagesModel(QObject *parent) : CJournalModel(parent) {}

int CJournalMessagesModel::columnCount(const QModelIndex &parent) const
{
    // A flat table: child indexes have no columns, and the root has one column per field in the
    // layout.
    return parent.isValid() ? 0 : m_layout.size();
}

int CJournalMessagesModel::secrecyColumn() const
{
    return fieldColumn(Field::Secrecy);
}

QVariant CJournalMessagesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and sections outside the layout fall back to the base table's answer.
    if (orientation != Qt::Horizontal || section < 0 || section >= m_layout.size())
        return QAbstractTableModel::headerData(section, orientation, role);
    const Header h = header(m_layout.at(section), kind());
    if (role == Qt::DisplayRole)
        return QString::fromUtf8(h.text);
    if (role == Qt::ToolTipRole)
        return QString::fromUtf8(h.toolTip);
    return QVariant();
}

QVariant CJournalMessagesModel::data(const QModelIndex &index, int role) const
{
    // Rejects invalid or out-of-range indexes before the row and layout lookups.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return QVariant();
    const Row &r = m_rows.at(index.row());
    const Field f = m_layout.at(index.column());
    switch (role) {
    case Qt::DisplayRole:
        return display(r, f);
    case SortRole:
        return sortValue(r, f);
    // The background colour is left to the base model, which colours by the row's level when
    // colouring is enabled.
    case Qt::BackgroundRole:
        return CJournalModel::data(index, role);
    default:
        return QVariant();
    }
}

QVariant CJournalMessagesModel::display(const Row &r, Field field) const
{
    switch (field) {
    case Field::Created:
        return JournalTime::text(r.created);
    case Field::Received:
        return JournalTime::text(r.received);
    case Field::Title:
        return r.title;
    case Field::Sender:
        return r.sender;
    case Field::Receivers:
        return r.receivers;
    case Field::Status:
        return r.statusesLast;
    case Field::Attaches:
        // The count is followed by a unit word, so this column needs the sort role to order by
        // number.
        return QStringLiteral("%1 шт.").arg(r.attachesCount);
    case Field::Size:
        return Global::sizeText(r.size);
    case Field::MessageId:
        return r.messageId;
    case Field::Priority:
        return CMessage::priorityName(r.priority);
    case Field::Deadline:
        return JournalTime::text(r.deadline);
    case Field::Secrecy:
        break;
    }
    // Reached for Secrecy: the level's configured name, or its number when no name is set.
    return secrecyName(r.secrecyLevel);
}

// Gives raw numbers for the time, count, size, priority and level fields, so the proxy's numeric
// compare works on them; the other fields sort by their display text.
QVariant CJournalMessagesModel::sortValue(const Row &r, Field field) const
{
    switch (field) {
    case Field::Created:
        return r.created;
    case Field::Received:
        return r.received;
    case Field::Attaches:
        return r.attachesCount;
    case Field::Size:
        return r.size;
    case Field::Priority:
        return r.priority;
    case Field::Deadline:
        return r.deadline;
    case Field::Secrecy:
        return r.secrecyLevel;
    default:
        return display(r, field);
    }
}

QString CJournalMessagesModel::tableName() const
{
    switch (kind()) {
    case JournalKind::Input:
        return QStringLiteral("inputMessages");
    case JournalKind::Output:
        return QStringLiteral("outputMessages");
    // Every kind other than incoming and outgoing reads the transit table.
    default:
        return QStringLiteral("transitMessages");
    }
}

QString CJournalMessagesModel::lastChangeName() const
{
    // This journal's row in the lastChange table is keyed by its table name.
    return tableName();
}

QString CJournalMessagesModel::selectStatement() const
{
    // Column order matters, because readLevel reads results by position, with id at 12 and
    // dtReceived at 13. The condition id > :id returns only rows added since the level's last
    // read.
    switch (kind()) {
    case JournalKind::Input:
        return QStringLiteral(
            "SELECT messageId, dtCreated, title, sender, receivers, statuses, statusesLast, attaches, attachesCount, "
            "messageSize, priority, deadline, id, dtReceived FROM inputMessages WHERE (  (dtCreated >= :dateFrom AND "
            "dtReceived <= :dateTo)  OR  (dtReceived >= :dateFrom AND dtReceived <= :dateTo) ) AND id > :id");
    // The outgoing statement has no dtReceived and selects receiver, which is read into the
    // receivers field; it filters on the creation time alone.
    case JournalKind::Output:
        return QStringLiteral(
            "SELECT messageId, dtCreated, title, sender, receiver, statuses, statusesLast, attaches, attachesCount, "
            "messageSize, priority, deadline, id FROM outputMessages WHERE dtCreated >= :dateFrom AND dtCreated <= "
            ":dateTo AND id > :id");
    default:
        return QStringLiteral(
            "SELECT messageId, dtCreated, title, sender, receiver, statuses, statusesLast, attaches, attachesCount, "
            "messageSize, priority, deadline, id, dtReceived FROM transitMessages WHERE (  (dtCreated >= :dateFrom AND "
            "dtReceived <= :dateTo)  OR  (dtReceived >= :dateFrom AND dtReceived <= :dateTo) ) AND id > :id");
    }
}

QString CJournalMessagesModel::readLevel(int level, const QDateTime &from, const QDateTime &to)
{
    // Uses the connection registered for the level without opening it.
    QSqlQuery q(QSqlDatabase::database(CJournalsManager::connectionName(level), false));
    q.setForwardOnly(true);
    bool ok = q.prepare(selectStatement());
    if (ok) {
        q.bindValue(QStringLiteral(":dateFrom"), from);
        q.bindValue(QStringLiteral(":dateTo"), to);
        // Binding the level's last id makes a refresh read only newer rows.
        q.bindValue(QStringLiteral(":id"), m_levels[level].lastId);
        ok = q.exec();
    }
    if (!ok) {
        Global::log(category, QStringLiteral("Не удалось прочитать данные из журнала '%1' (Уровень секретности журнала - %2). %3.")
                                  .arg(journalName())
                                  .arg(level)
                                  .arg(q.lastError().text()));
        // The returned text ends in a newline so that load's concatenated errors stay one per
        // line; only the log line carries the database's error.
        return QStringLiteral("Не удалось прочитать данные из журнала '%1' (Уровень секретности журнала - %2)\n")
            .arg(journalName())
            .arg(level);
    }
    // The outgoing statement has no fourteenth column, so received stays none there.
    const bool hasReceived = kind() != JournalKind::Output;
    qint64 lastId = m_levels[level].lastId;
    while (q.next()) {
        Row r;
        r.messageId = q.value(0).toString();
        r.created = JournalTime::fromVariant(q.value(1));
        r.title = q.value(2).toString();
        r.sender = q.value(3).toString();
        r.receivers = q.value(4).toString();
        r.statuses = q.value(5).toString();
        r.statusesLast = q.value(6).toString();
        r.attaches = q.value(7).toString();
        r.attachesCount = q.value(8).toInt();
        r.size = q.value(9).toLongLong();
        r.priority = q.value(10).toInt();
        r.deadline = JournalTime::fromVariant(q.value(11));
        r.id = q.value(12).toLongLong();
        if (hasReceived)
            r.received = JournalTime::fromVariant(q.value(13));
        // The row remembers the level it was read from, which drives its colour and its secrecy
        // column.
        r.secrecyLevel = level;
        // The highest id seen becomes the start of the next incremental read; with no rows it
        // stays as it was.
        lastId = qMax(lastId, r.id);
        m_pending.append(std::move(r));
    }
    m_levels[level].lastId = lastId;
    return QString();
}

void CJournalMessagesModel::commitPending()
{
    // Swapping into an empty list hands over the pending rows without copying them. Otherwise they
    // are appended after the shown rows, matching the insert range that load announced.
    if (m_rows.isEmpty())
        m_rows.swap(m_pending);
    else
        m_rows += m_pending;
    // Leaves pending empty, so pendingCount is zero for the next load.
    m_pending.clear();
}

CJournalInputMessagesModel::CJournalInputMessagesModel(QObject *parent) : CJournalMessagesModel(parent)
{
    // Twelve columns: Created, Received, Attaches, Size, Priority, Deadline and Secrecy fall at 0,
    // 1, 6, 7, 9, 10 and 11, which are the numeric columns of the incoming filter.
    setLayout({Field::Created, Field::Received, Field::Title, Field::Sender, Field::Receivers, Field::Status,
               Field::Attaches, Field::Size, Field::MessageId, Field::Priority, Field::Deadline, Field::Secrecy});
}

CJournalOutputMessagesModel::CJournalOutputMessagesModel(QObject *parent) : CJournalMessagesModel(parent)
{
    // Without a Received column the fields shift, so the numeric ones fall at 0, 5, 6, 8, 9 and
    // 10, as the outgoing filter lists them.
    setLayout({Field::Created, Field::Title, Field::Sender, Field::Receivers, Field::Status, Field::Attaches,
               Field::Size, Field::MessageId, Field::Priority, Field::Deadline, Field::Secrecy});
}

CJournalTransitMessagesModel::CJournalTransitMessagesModel(QObject *parent) : CJournalMessagesModel(parent)
{
    // The same layout as the incoming journal, matching the transit filter's numeric columns.
    setLayout({Field::Created, Field::Received, Field::Title, Field::Sender, Field::Receivers, Field::Status,
               Field::Attaches, Field::Size, Field::MessageId, Field::Priority, Field::Deadline, Field::Secrecy});
}
