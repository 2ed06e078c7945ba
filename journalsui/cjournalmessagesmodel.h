/*
 * Rows are stored as Row records, and columns follow a layout of Field values set by each subclass
 * constructor. Rows read by a load wait in a pending list until the base model commits them. The
 * three subclasses differ only in kind and layout, and the kind picks the table and the statement
 * used.
 */
#pragma once

#include "journalsui/cjournalmodel.h"

#include <QVector>

// The incoming, outgoing or transit messages journal: one row per journal row (for the
// outgoing and transit journals, one per receiver).
class CJournalMessagesModel : public CJournalModel
{
    Q_OBJECT

public:
    // One journal row; its times are JournalTime values, with none when absent.
    struct Row
    {
        qint64 created = JournalTime::none;
        // The level whose database the row came from, not a column of the table.
        int secrecyLevel = 0;
        qint64 received = JournalTime::none; // incoming and transit
        QString title;
        QString sender;
        QString receivers;
        QString statuses;
        QString statusesLast;
        QString attaches;
        int attachesCount = 0;
        qint64 size = 0;
        QString messageId;
        int priority = 0;
        qint64 deadline = JournalTime::none;
        // The table's row id; the largest one per level bounds the next incremental read.
        qint64 id = 0;
    };

    // What a column shows; the layouts of the three journals order them differently.
    enum class Field { Created, Received, Title, Sender, Receivers, Status, Attaches, Size, MessageId, Priority,
                       Deadline, Secrecy };

    explicit CJournalMessagesModel(QObject *parent = nullptr);

    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The row must be in range; the filter calls this with a source row.
    const Row &row(int row) const { return m_rows.at(row); }
    int rowLevel(int row) const override { return m_rows.at(row).secrecyLevel; }
    int secrecyColumn() const override;
    // The field of a column, or -1 outside the layout.
    Field field(int column) const { return m_layout.at(column); }
    // indexOf gives -1 for a field the layout lacks.
    int fieldColumn(Field field) const { return m_layout.indexOf(field); }

protected:
    void setLayout(const QVector<Field> &layout) { m_layout = layout; }
    // Empties only the shown rows; the pending rows are emptied by commitPending.
    void clearRows() override { m_rows.clear(); }
    int rowsCount() const override { return m_rows.size(); }
    QString lastChangeName() const override;
    QString readLevel(int level, const QDateTime &from, const QDateTime &to) override;
    // Lets load size the insert range before the pending rows are committed.
    int pendingCount() const override { return m_pending.size(); }
    void commitPending() override;

private:
    QString tableName() const;
    QString selectStatement() const;
    QVariant display(const Row &row, Field field) const;
    QVariant sortValue(const Row &row, Field field) const;

    QVector<Field> m_layout;
    QVector<Row> m_rows;
    // Rows that have been read but not yet shown; views never see them until commitPending runs.
    QVector<Row> m_pending;
};

class CJournalInputMessagesModel : public CJournalMessagesModel
{
    Q_OBJECT

public:
    explicit CJournalInputMessagesModel(QObject *parent = nullptr);
    JournalKind kind() const override { return JournalKind::Input; }
};

class CJournalOutputMessagesModel : public CJournalMessagesModel
{
    Q_OBJECT

public:
    explicit CJournalOutputMessagesModel(QObject *parent = nullptr);
    JournalKind kind() const override { return JournalKind::Output; }
};

class CJournalTransitMessagesModel : public CJournalMessagesModel
{
    Q_OBJECT

public:
    explicit CJournalTransitMessagesModel(QObject *parent = nullptr);
    JournalKind kind() const override { return JournalKind::Transit; }
};
