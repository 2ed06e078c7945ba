/*
 * Holds the shared part of the journal table models and the JournalTime helpers. Times are qint64
 * milliseconds counted from the epoch day, using the date and time fields as written, with none
 * for a missing time. text() formats them in UTC, so the shown fields equal the stored ones. load
 * chooses between a full reload and an incremental append by comparing each level's lastChange
 * time, then lets the subclass's readLevel fill the pending rows and commitPending publish them.
 */
#include "journalsui/cjournalmodel.h"

#include "core/log.h"
#include "core/settingskeys.h"
#include "journals/cjournalsmanager.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace {

const QString category = QStringLiteral("CJournalModel");
constexpr qint64 msPerDay = 86400000;

// Reads count decimal digits; any other character clears *ok and gives 0. ok is never set back to
// true, so one bad field fails the whole parse.
int digits(const QChar *s, int count, bool *ok)
{
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const ushort c = s[i].unicode();
        if (c < '0' || c > '9') {
            *ok = false;
            return 0;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

// "yyyy-MM-ddTHH:mm:ss[.zzz]" as Qt writes a bound date-time, or "yyyy-MM-dd HH:mm:ss" as
// SQLite's datetime() writes one.
qint64 parseIso(const QString &text)
{
    // Nineteen characters is the shortest accepted form: the date and the time to the second.
    if (text.size() < 19)
        return JournalTime::none;
    const QChar *s = text.constData();
    if (s[4] != QLatin1Char('-') || s[7] != QLatin1Char('-') || (s[10] != QLatin1Char('T') && s[10] != QLatin1Char(' '))
        || s[13] != QLatin1Char(':') || s[16] != QLatin1Char(':'))
        return JournalTime::none;
    bool ok = true;
    const QDate date(digits(s, 4, &ok), digits(s + 5, 2, &ok), digits(s + 8, 2, &ok));
    const int h = digits(s + 11, 2, &ok), m = digits(s + 14, 2, &ok), sec = digits(s + 17, 2, &ok);
    int ms = 0;
    // Milliseconds are read only when a dot and three more characters follow; any further digits
    // are ignored.
    if (text.size() >= 23 && s[19] == QLatin1Char('.'))
        ms = digits(s + 20, 3, &ok);
    if (!ok || !date.isValid() || h > 23 || m > 59 || sec > 59)
        return JournalTime::none;
    // The field values are counted as if they were UTC, with no time-zone conversion.
    return (date.toJulianDay() - QDate(1970, 1, 1).toJulianDay()) * msPerDay + ((h * 60 + m) * 60 + sec) * 1000 + ms;
}

} // namespace

namespace JournalTime {

qint64 fromDateTime(const QDateTime &dateTime)
{
    if (!dateTime.isValid())
        return none;
    // Uses the date and time fields as they stand and ignores the date-time's zone, the same
    // counting that parseIso uses.
    return (dateTime.date().toJulianDay() - QDate(1970, 1, 1).toJulianDay()) * msPerDay
           + dateTime.time().msecsSinceStartOfDay();
}

qint64 fromVariant(const QVariant &value)
{
    if (value.isNull())
        return none;
    if (value.userType() == QMetaType::QDateTime)
        return fromDateTime(value.toDateTime());
    const QString text = value.toString();
    // The hand-written parser handles the usual forms quickly; anything else goes through Qt's ISO
    // parser, and the result is none when that fails too.
    const qint64 fast = parseIso(text);
    if (fast != none)
        return fast;
    return fromDateTime(QDateTime::fromString(text, Qt::ISODate));
}

QDateTime toDateTime(qint64 time)
{
    if (time == none)
        return QDateTime();
    // Floor division keeps negative times on the right day: -1 gives days = -1 and a time of
    // 86399999 ms, which is the last millisecond of the day before the epoch day.
    const qint64 days = time >= 0 ? time / msPerDay : (time - msPerDay + 1) / msPerDay;
    return QDateTime(QDate::fromJulianDay(QDate(1970, 1, 1).toJulianDay() + days),
                     QTime::fromMSecsSinceStartOfDay(int(time - days * msPerDay)));
}

QString text(qint64 time)
{
    if (time == none)
        return QString();
    return QDateTime::fromMSecsSinceEpoch(time, Qt::UTC).toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
}

} // namespace JournalTime

CJournalModel::CJournalModel(QObject *parent) : QAbstractTableModel(parent) {}

int CJournalModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rowsCount();
}

QVariant CJournalModel::data(const QModelIndex &index, int role) const
{
    // Only the background role is answered here, and only while colouring is on.
    if (role != Qt::BackgroundRole || !m_displayColor || !checkIndex(index, CheckIndexOption::IndexIsValid))
        return QVariant();
    return secrecyColor(rowLevel(index.row()));
}

void CJournalModel::setDisplayColor(bool enabled)
{
    if (m_displayColor == enabled)
        return;
    m_displayColor = enabled;
    // With no rows, index(-1, …) would be invalid, so the signal is skipped; otherwise the
    // background of every cell is announced.
    if (rowsCount() > 0)
        emit dataChanged(index(0, 0), index(rowsCount() - 1, columnCount() - 1), {Qt::BackgroundRole});
}

QString CJournalModel::secrecyName(int level) const
{
    // value() gives an empty name for a level outside the list, and the number is shown instead.
    const QString name = m_secrecyNames.value(level);
    return name.isEmpty() ? QString::number(level) : name;
}

QString CJournalModel::journalName() const
{
    switch (kind()) {
    case JournalKind::Input:
        return QStringLiteral("Входящие сообщения");
    case JournalKind::Output:
        return QStringLiteral("Исходящие сообщения");
    case JournalKind::Transit:
        return QStringLiteral("Транзитные сообщения");
    case JournalKind::Actions:
        return QStringLiteral("Действия пользователей");
    case JournalKind::Statistics:
        break;
    }
    return QStringLiteral("Статистика");
}

QColor CJournalModel::secrecyColor(int level)
{
    // Read from the settings once, on the first call, so later changes to the settings are not
    // picked up. An invalid stored colour falls back to the setting's default.
    static const QVector<QColor> colors = [] {
        const CSetting<QString> *keys[] = {&Keys::journalColor0, &Keys::journalColor1, &Keys::journalColor2,
                                           &Keys::journalColor3};
        QVector<QColor> result;
        for (const CSetting<QString> *key : keys) {
            QColor color(key->value());
            result << (color.isValid() ? color : QColor(key->defaultValue()));
        }
        return result;
    }();
    return colors.value(level);
}

void CJournalModel::internalClear()
{
    beginResetModel();
    clearRows();
    for (LevelState &state : m_levels)
        state = LevelState();
    endResetModel();
}

// Sets *value to none first, so a table without a lastChange row reads as never changed and still
// returns true.
bool CJournalModel::readLastChange(int level, qint64 *value, QString *error) const
{
    *value = JournalTime::none;
    QSqlQuery q(QSqlDatabase::database(CJournalsManager::connectionName(level), false));
    // The name is one of our own table names, never outside text.
    if (!q.exec(QStringLiteral("SELECT value FROM lastChange WHERE name='%1';").arg(lastChangeName()))) {
        const QString text = QStringLiteral("Не удалось прочитать время последнего изменения таблицы %1 (Уровень секретности журнала - %2). %3")
                                 .arg(lastChangeName())
                                 .arg(level)
                                 .arg(q.lastError().text());
        // The error is logged and also appended to the caller's text as one line.
        Global::log(category, text);
        *error += text + QLatin1Char('\n');
        return false;
    }
    if (q.next())
        *value = JournalTime::fromVariant(q.value(0));
    return true;
}

QString CJournalModel::load(const QDate &from, const QDate &to, bool level0, bool level1, bool level2, bool level3,
                            bool onlyNew)
{
    const bool levels[4] = {level0, level1, level2, level3};
    QString errors;
    bool changeRead[4] = {false, false, false, false};
    qint64 change[4] = {JournalTime::none, JournalTime::none, JournalTime::none, JournalTime::none};
    const bool tracksChanges = !lastChangeName().isEmpty();
    // A level takes part only when it was chosen and its connection is registered; unregistered
    // levels are skipped with no error.
    auto available = [&](int level) { return levels[level] && QSqlDatabase::contains(CJournalsManager::connectionName(level)); };

    // An incremental load first reads every chosen level's lastChange. One that is newer than the
    // stored time, or a stored time of none, turns the whole load into a full reload.
    if (onlyNew && tracksChanges) {
        for (int level = 0; level < 4; ++level) {
            if (!available(level))
                continue;
            changeRead[level] = readLastChange(level, &change[level], &errors);
            // A status was appended to rows already shown: only a full reload shows it.
            if (changeRead[level] && change[level] != JournalTime::none
                && (m_levels[level].lastChange == JournalTime::none || m_levels[level].lastChange < change[level]))
                onlyNew = false;
        }
    }

    if (!onlyNew) {
        // The reset stays open across the reads, so views see a single reset with the new rows in
        // place at its end.
        beginResetModel();
        clearRows();
        for (LevelState &state : m_levels)
            state = LevelState();
    }
    const QDateTime dateFrom(from, QTime(0, 0, 0, 0));
    // The period covers both whole days, up to the last millisecond of the end date.
    const QDateTime dateTo(to, QTime(23, 59, 59, 999));
    const qint64 nowUtc = QDateTime::currentMSecsSinceEpoch();
    for (int level = 0; level < 4; ++level) {
        if (!available(level))
            continue;
        if (tracksChanges) {
            // Levels already read in the first pass are not queried twice.
            if (!changeRead[level])
                changeRead[level] = readLastChange(level, &change[level], &errors);
            if (changeRead[level]) {
                // lastChange has whole seconds: an update later in the same second would
                // leave it as it is. A time that recent is kept as just earlier, so that
                // the next refresh reads everything once more.
                qint64 seen = change[level];
                // Example: a change stamped 10:00:05.000 and read when the clock shows
                // 10:00:06.500 lies within two seconds, so it is kept as 10:00:04.999 and the next
                // refresh finds the table newer and reloads.
                if (seen != JournalTime::none && seen >= nowUtc - 2000)
                    seen -= 1;
                m_levels[level].lastChange = seen;
            }
        }
        // Read errors for a level are collected, and the remaining levels are still read.
        errors += readLevel(level, dateFrom, dateTo);
    }
    if (!onlyNew) {
        commitPending();
        endResetModel();
    } else if (pendingCount() > 0) {
        // The new rows go after the shown ones, as many as pending holds; nothing is announced
        // when no new rows came.
        beginInsertRows(QModelIndex(), rowsCount(), rowsCount() + pendingCount() - 1);
        commitPending();
        endInsertRows();
    }
    return errors;
}
