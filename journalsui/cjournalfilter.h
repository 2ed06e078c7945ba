#pragma once

#include <QSet>
#include <QSortFilterProxyModel>

// The journal views' proxy: the filter line's text, matched in every column, and sorting
// that compares times, counts, sizes, priorities and levels as numbers, the rest as text.
class CJournalFilter : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit CJournalFilter(QObject *parent = nullptr);

    void setFilterText(const QString &text);
    QString filterText() const { return m_text; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;
    // The columns that sort as numbers (times included) in the journal's layout.
    void setNumericColumns(const QSet<int> &columns) { m_numeric = columns; }

private:
    QString m_text;
    QSet<int> m_numeric;
};

class CJournalInputMessagesFilter : public CJournalFilter
{
    Q_OBJECT

public:
    explicit CJournalInputMessagesFilter(QObject *parent = nullptr);
};

class CJournalOutputMessagesFilter : public CJournalFilter
{
    Q_OBJECT

public:
    explicit CJournalOutputMessagesFilter(QObject *parent = nullptr);
};

class CJournalTransitMessagesFilter : public CJournalFilter
{
    Q_OBJECT

public:
    explicit CJournalTransitMessagesFilter(QObject *parent = nullptr);
};

class CJournalUserActionsFilter : public CJournalFilter
{
    Q_OBJECT

public:
    explicit CJournalUserActionsFilter(QObject *parent = nullptr);
};
