#pragma once

#include <QAbstractTableModel>
#include <QDateTime>
#include <QList>
#include <QString>

class QDataStream;

// The status history of one receiver of a message, oldest first, as a two-column table
// (date-time and status). The static row functions serve the histories that have no model
// (CMessageStatuses keeps most of them as plain rows).
class CMessageStatusModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    // The values are stored in message.states and travel in task files and packets. The
    // fixed underlying type keeps any int read from outside a valid value of the type.
    enum Status : int {
        None = 0,
        Created = 1,
        SentToTransit = 2,
        Delivered = 3,
        Received = 4,
        Viewed = 5,
        Saved = 6,
        Processed = 7,
        Deleted = 8,
        DeletedBySender = 9,
        DeletedByTransit = 10,
        DeadlineExceeded = 11,
    };
    Q_ENUM(Status)
    enum Column { DateTimeColumn = 0, StatusColumn = 1, ColumnsCount = 2 };

    struct Row
    {
        int status = None;
        QDateTime dateTimeUtc; // what the file keeps
        // The same instant in local time. Made when asked: a load reads many histories and
        // shows few, and the conversion is the dearest part of reading a row.
        QDateTime dateTime() const { return dateTimeUtc.toLocalTime(); }
        QString displayText;   // the status text, with " (comment)" when there is a comment
        QString comment;
    };

    explicit CMessageStatusModel(QObject *parent = nullptr);
    // Starts with the given history.
    explicit CMessageStatusModel(const QList<Row> &rows, QObject *parent = nullptr);

    // The display text of a status; empty for None and for values outside the enumeration.
    static QString statusName(Status status);
    static QString statusName(int status) { return statusName(Status(status)); }
    // Processed and Deleted end a receiver's history; no other status does.
    static bool isFinalStatus(int status);
    static QString displayText(int status, const QString &comment);
    // A row reached at dateTime: the UTC instant, its local time and the display text.
    static Row makeRow(const QDateTime &dateTime, int status, const QString &comment);

    // The same questions as the members below, asked of a plain row list.
    static bool contains(const QList<Row> &rows, int status);
    static bool containsFinalStatus(const QList<Row> &rows);
    static int lastStatus(const QList<Row> &rows);

    // A history in the layout of message.states: qint32 row count, then per row the UTC
    // date-time, the qint32 status and the comment.
    static void writeRows(QDataStream &stream, const QList<Row> &rows);
    // Replaces rows with the history read. A damaged history sets the stream status and
    // leaves rows empty; false then.
    static bool readRows(QDataStream &stream, QList<Row> *rows);

    void addStatus(const QDateTime &dateTime, int status, const QString &comment = QString());
    void removeLastStatus();
    bool contains(int status) const;
    bool containsFinalStatus() const;
    // None for an empty history.
    int lastStatus() const;
    const QList<Row> &rows() const { return m_rows; }
    // Replaces the history within a model reset.
    void setRows(const QList<Row> &rows);

    // The history in the layout of message.states (writeRows).
    void save(QDataStream &stream) const;
    // Replaces the history within a model reset. A damaged history sets the stream status
    // and leaves the model empty; false then.
    bool load(QDataStream &stream);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<Row> m_rows;
};
