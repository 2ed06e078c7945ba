#pragma once

#include <QAbstractTableModel>
#include <QDateTime>
#include <QList>
#include <QTimer>

#include <functional>

class CMessagesModel;
class CWaitingReasons;

// What the operator keeps an eye on during the day, as a list:
// - Waiting: every outgoing copy still to go, with why and since when, oldest first;
// - Deadlines: unprocessed incoming messages with a deadline, and outgoing ones with a
//   deadline that not every receiver has processed, soonest first, overdue ones in red.
// It follows the messages model (changes are gathered for a moment before the list is
// rebuilt) and the clock (once a minute).
class CControlModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Kind { Waiting = 0, Deadlines = 1 };
    enum Column { TitleColumn = 0, CorrespondentColumn = 1, StateColumn = 2, TimeColumn = 3, ColumnCount = 4 };
    enum Role { MessageIdRole = Qt::UserRole + 1, AbonentKeyRole, OverdueRole };

    struct Row
    {
        QString messageId;
        QString title;
        QString correspondent;    // the receiver, or the sender of an incoming message
        QString correspondentKey;
        QString state;            // why it waits, or which tree and how far it is processed
        QDateTime time;           // waiting since, or the deadline
        bool overdue = false;
    };

    CControlModel(Kind kind, const CMessagesModel *messages, const CWaitingReasons *waiting, QObject *parent = nullptr);

    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }
    const QList<Row> &rows() const { return m_rows; }
    // Builds the list anew from the messages as they are now.
    void refresh();
    // How long ago, or how long from now, in the operator's words.
    static QString durationText(qint64 seconds);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<Row> waitingRows() const;
    QList<Row> deadlineRows() const;
    void refreshSoon();

    Kind m_kind;
    const CMessagesModel *m_messages;
    const CWaitingReasons *m_waiting;
    std::function<QDateTime()> m_now = [] { return QDateTime::currentDateTime(); };
    QList<Row> m_rows;
    QTimer m_soon;
    QTimer m_clock;
};
