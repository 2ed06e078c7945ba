#pragma once

#include "journalsui/journalkind.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QDate>
#include <QDateTime>
#include <QStringList>
#include <limits>

class QSqlQuery;

// A journal date-time as the wall-clock milliseconds it was written with (the time read as
// if it were UTC): compared, sorted and formatted without any time-zone work, which would
// otherwise dominate loading a month of rows. JournalTime::none marks an absent value.
namespace JournalTime {
constexpr qint64 none = std::numeric_limits<qint64>::min();
qint64 fromVariant(const QVariant &value);
qint64 fromDateTime(const QDateTime &dateTime);
QDateTime toDateTime(qint64 time);
// "dd.MM.yyyy hh:mm:ss", empty for an absent value.
QString text(qint64 time);
} // namespace JournalTime

// What every journal model shares: the rows of the chosen secrecy levels, what has been
// read of each level so far, and the secrecy colouring of the rows.
class CJournalModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    // Asked of data() for the value a column sorts by (numbers and times as numbers).
    static constexpr int SortRole = Qt::UserRole + 1;

    explicit CJournalModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // Loads the period [from 00:00:00.000, to 23:59:59.999] of the levels whose flag is set.
    // onlyNew keeps what is loaded and adds the rows written since, unless a status changed
    // somewhere since the last load: then everything is read again. Empty on success,
    // otherwise one line per level that could not be read; the others are loaded anyway.
    virtual QString load(const QDate &from, const QDate &to, bool level0, bool level1, bool level2, bool level3,
                         bool onlyNew);

    void setDisplayColor(bool enabled);
    bool displayColor() const { return m_displayColor; }
    void setSecrecyNames(const QStringList &names) { m_secrecyNames = names; }
    QString secrecyName(int level) const;

    virtual JournalKind kind() const = 0;
    // The journal's name in the operator's texts ("Входящие сообщения", ...).
    QString journalName() const;
    // The secrecy level of a row.
    virtual int rowLevel(int row) const = 0;
    // The column showing the secrecy level.
    virtual int secrecyColumn() const = 0;

    // The colour of a level's rows, from settings.ini, read once per process.
    static QColor secrecyColor(int level);

protected:
    struct LevelState
    {
        qint64 lastId = -1;
        qint64 lastChange = JournalTime::none;
    };

    void internalClear();
    virtual void clearRows() = 0;
    virtual int rowsCount() const = 0;
    // The table whose lastChange entry tells of status updates; empty when there is none.
    virtual QString lastChangeName() const = 0;
    // Reads one level's rows newer than the level's last id into the pending rows and
    // stores the highest id read. Empty on success, otherwise the line to report (the
    // failure is logged here).
    virtual QString readLevel(int level, const QDateTime &from, const QDateTime &to) = 0;
    virtual int pendingCount() const = 0;
    // Moves the pending rows behind the loaded ones.
    virtual void commitPending() = 0;

    LevelState m_levels[4];

private:
    bool lastChangeMoved(const bool *levels, QString *errors);
    bool readLastChange(int level, qint64 *value, QString *error) const;

    bool m_displayColor = false;
    QStringList m_secrecyNames;
};
