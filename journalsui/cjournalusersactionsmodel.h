/*
 * Declares the operator actions journal model: one Row per recorded action, the shown rows plus a
 * pending buffer filled per level, and column 3 as the secrecy column.
 */
#pragma once

#include "journalsui/cjournalmodel.h"

#include <QVector>

// The operator actions journal.
class CJournalUsersActionsModel : public CJournalModel
{
    Q_OBJECT

public:
    struct Row
    {
        // JournalTime::none stands for a row with no time.
        qint64 time = JournalTime::none;
        int secrecyLevel = 0;
        QString user;
        QString action;
        int typeDetails = 0; // 0 plain text, 1 a list of messages
        QString details;
        qint64 id = 0;
    };

    explicit CJournalUsersActionsModel(QObject *parent = nullptr);

    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    JournalKind kind() const override { return JournalKind::Actions; }
    // row and rowLevel use at(), so the row must be within rowsCount().
    const Row &row(int row) const { return m_rows.at(row); }
    int rowLevel(int row) const override { return m_rows.at(row).secrecyLevel; }
    int secrecyColumn() const override { return 3; }

protected:
    // Only the shown rows are cleared; rows still pending are kept.
    void clearRows() override { m_rows.clear(); }
    int rowsCount() const override { return m_rows.size(); }
    // The actions table has no status updates, hence no entry in lastChange.
    QString lastChangeName() const override { return QString(); }
    QString readLevel(int level, const QDateTime &from, const QDateTime &to) override;
    int pendingCount() const override { return m_pending.size(); }
    void commitPending() override;

private:
    QVector<Row> m_rows;
    // Rows read by readLevel that commitPending has not yet moved into m_rows.
    QVector<Row> m_pending;
};
