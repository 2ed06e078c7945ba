/*
 * Serves the operator actions journal as a flat four-column table. readLevel reads one secrecy
 * level's userActions rows that are newer than the last id already read from that level, and
 * appends them to the m_pending buffer. commitPending then moves the buffer into m_rows, the rows
 * that data, row and rowLevel answer from. Each level keeps its own lastId, so a repeated read
 * brings only the records added since.
 */
#include "journalsui/cjournalusersactionsmodel.h"

#include "core/log.h"
#include "journals/cjournalsmanager.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace {
const QString category = QStringLiteral("CJournalUsersActionsModel");
}

CJournalUsersActionsModel::CJournalUsersActionsModel(QObject *parent) : CJournalModel(parent) {}

int CJournalUsersActionsModel::columnCount(const QModelIndex &parent) const
{
    // Child indexes have no columns, so the model stays a flat table.
    return parent.isValid() ? 0 : 4;
}

QVariant CJournalUsersActionsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and out-of-range sections fall back to the default header.
    if (orientation != Qt::Horizontal || section < 0 || section >= 4)
        return QAbstractTableModel::headerData(section, orientation, role);
    static const char *const texts[4][2] = {
        {"Дата/Время", "Дата/Время события"},
        {"Пользователь", "Пользователь в операционной системе, совершивший действие"},
        {"Действие", "Описание действия"},
        {"Секретность", "Уровень секретности в котором было совершено действие"},
    };
    if (role == Qt::DisplayRole)
        return QString::fromUtf8(texts[section][0]);
    if (role == Qt::ToolTipRole)
        return QString::fromUtf8(texts[section][1]);
    return QVariant();
}

QVariant CJournalUsersActionsModel::data(const QModelIndex &index, int role) const
{
    // Checks the row and column against the model's range before m_rows is indexed.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return QVariant();
    const Row &r = m_rows.at(index.row());
    // The row background is left to the base model.
    if (role == Qt::BackgroundRole)
        return CJournalModel::data(index, role);
    // SortRole returns the raw time and level numbers, so sorting follows their order rather than
    // the text.
    if (role != Qt::DisplayRole && role != SortRole)
        return QVariant();
    switch (index.column()) {
    case 0:
        return role == SortRole ? QVariant(r.time) : QVariant(JournalTime::text(r.time));
    case 1:
        return r.user;
    case 2:
        return r.action;
    default:
        return role == SortRole ? QVariant(r.secrecyLevel) : QVariant(secrecyName(r.secrecyLevel));
    }
}

QString CJournalUsersActionsModel::readLevel(int level, const QDateTime &from, const QDateTime &to)
{
    QSqlQuery q(QSqlDatabase::database(CJournalsManager::connectionName(level), false));
    q.setForwardOnly(true);
    // The id condition limits the read to newer rows. Example: lastId 120 with ids 118..125 in the
    // period reads 121..125. With lastId 0, every row of the period is read.
    bool ok = q.prepare(QStringLiteral("SELECT dt, user, action, typeDetails, details, id FROM userActions WHERE dt >= "
                                       ":dateFrom AND dt <= :dateTo AND id > :idsecr"));
    if (ok) {
        q.bindValue(QStringLiteral(":dateFrom"), from);
        q.bindValue(QStringLiteral(":dateTo"), to);
        q.bindValue(QStringLiteral(":idsecr"), m_levels[level].lastId);
        ok = q.exec();
    }
    // On failure the error is logged and a text for the operator is returned. lastId stays
    // unchanged, so the next call reads the same rows again.
    if (!ok) {
        Global::log(category, QStringLiteral("Не удалось прочитать данные из таблицы userActions базы данных журналов: %1")
                                  .arg(q.lastError().text()));
        return QStringLiteral("Не удалось прочитать данные из журнала 'Действия пользователей'(Уровень секретности журнала - %1)\n")
            .arg(level);
    }
    // Keeps the highest id seen, because the query has no ORDER BY.
    qint64 lastId = m_levels[level].lastId;
    while (q.next()) {
        Row r;
        r.time = JournalTime::fromVariant(q.value(0));
        r.user = q.value(1).toString();
        r.action = q.value(2).toString();
        r.typeDetails = q.value(3).toInt();
        r.details = q.value(4).toString();
        r.id = q.value(5).toLongLong();
        r.secrecyLevel = level;
        lastId = qMax(lastId, r.id);
        m_pending.append(std::move(r));
    }
    m_levels[level].lastId = lastId;
    return QString();
}

void CJournalUsersActionsModel::commitPending()
{
    // Swapping avoids a copy when nothing is shown yet. In both branches m_pending ends up empty.
    if (m_rows.isEmpty())
        m_rows.swap(m_pending);
    else
        m_rows += m_pending;
    m_pending.clear();
}
