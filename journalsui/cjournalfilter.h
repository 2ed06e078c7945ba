#pragma once

#include <QSet>
#include <QSortFilterProxyModel>
#include <functional>

// The journal views' proxy: the filter line's text, matched in every column, and sorting
// that compares times, counts, sizes, priorities and levels as numbers, the rest as text.
// The journal rows hold no message texts: a message journal's row also passes when the
// message search finds its message by the text (only for messages still held).
class CJournalFilter : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    // The ids of the messages whose texts hold the operator's words.
    using MessageMatcher = std::function<QSet<QString>(const QString &text)>;

    explicit CJournalFilter(QObject *parent = nullptr);

    void setFilterText(const QString &text);
    QString filterText() const { return m_text; }
    // Asked once per filter text; none (the default): only the columns are matched.
    void setMessageMatcher(MessageMatcher matcher);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;
    // The columns that sort as numbers (times included) in the journal's layout.
    void setNumericColumns(const QSet<int> &columns) { m_numeric = columns; }

private:
    bool messageMatches(int sourceRow) const;

    QString m_text;
    QSet<int> m_numeric;
    MessageMatcher m_matcher;
    QSet<QString> m_matchedIds;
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
