/*
 * Keeps the compose dialog's standard titles as an editable flat list model and stores them in a
 * versioned file as a count followed by the strings. Titles that come in through setData or
 * addTitle pass cleanTitle, while setTitles and load take the list as it is. removeTitles turns a
 * scattered selection into single-row removals made from the bottom up. fromPayload parses into
 * the caller's list and clears it on any error, and load applies that list to the model only on
 * success.
 */
#include "settings/ctitlesmodel.h"

#include "core/conffileio.h"
#include "core/global.h"
#include "core/log.h"
#include "formats/datastream.h"

#include <QDataStream>
#include <QRegularExpression>
#include <algorithm>

namespace {

const QString category = QStringLiteral("CTitlesModel");

QString damagedText()
{
    return QStringLiteral("Файл настроек заголовков поврежден %1").arg(Global::titlesFile());
}

} // namespace

CTitlesModel::CTitlesModel(QObject *parent) : QAbstractListModel(parent) {}

int CTitlesModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_titles.size();
}

QVariant CTitlesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_titles.size())
        return QVariant();
    // The tooltip shows the full title, so a title cut off in the view can still be read.
    if (role == Qt::DisplayRole || role == Qt::EditRole || role == Qt::ToolTipRole)
        return m_titles.at(index.row());
    return QVariant();
}

bool CTitlesModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.row() >= m_titles.size() || role != Qt::EditRole)
        return false;
    // The edited text is cleaned before it is stored; for example "a;b\tc" is stored as "abc".
    m_titles[index.row()] = cleanTitle(value.toString());
    // All three roles are named because they return the same string.
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole, Qt::ToolTipRole});
    return true;
}

Qt::ItemFlags CTitlesModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable;
}

bool CTitlesModel::removeRows(int row, int count, const QModelIndex &parent)
{
    // The request is refused as a whole when it reaches past the end; with 4 titles, row 3 and
    // count 2 gives 5 > 4, and nothing is removed.
    if (parent.isValid() || row < 0 || count <= 0 || row + count > m_titles.size())
        return false;
    beginRemoveRows(QModelIndex(), row, row + count - 1);
    m_titles.erase(m_titles.begin() + row, m_titles.begin() + row + count);
    endRemoveRows();
    return true;
}

QModelIndex CTitlesModel::addTitle(const QString &title)
{
    const int row = m_titles.size();
    beginInsertRows(QModelIndex(), row, row);
    m_titles.append(cleanTitle(title));
    endInsertRows();
    // Taken after endInsertRows, so the new row already exists when the index is made.
    return index(row);
}

void CTitlesModel::removeTitles(const QModelIndexList &indexes)
{
    QList<int> rows;
    for (const QModelIndex &index : indexes) {
        // Indexes from another model, invalid ones and rows already collected are skipped, so each
        // row is removed once.
        if (index.isValid() && index.model() == this && !rows.contains(index.row()))
            rows.append(index.row());
    }
    // From the bottom up, so that the rows still to remove keep their numbers.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    // Each removal goes through removeRows, so views get a separate removal signal for each row.
    for (int row : qAsConst(rows))
        removeRows(row, 1);
}

void CTitlesModel::setTitles(const QStringList &titles)
{
    beginResetModel();
    m_titles = titles;
    endResetModel();
}

QString CTitlesModel::cleanTitle(const QString &title)
{
    // Static, so the pattern is compiled once and shared by every call.
    static const QRegularExpression forbidden(QStringLiteral("[;\\r\\n\\f\\v\\t]"));
    QString clean = title;
    clean.remove(forbidden);
    // For example, a 2050-character title is cut to 2048; if character 2047 is then a high
    // surrogate, the title ends at 2047.
    if (clean.size() > maxTitleLength) {
        clean.truncate(maxTitleLength);
        // Half of a surrogate pair is not a character: drop it rather than store it.
        if (clean.at(clean.size() - 1).isHighSurrogate())
            clean.chop(1);
    }
    return clean;
}

QByteArray CTitlesModel::payload() const
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    Global::pinStream(out);
    // The count is written before the strings because the reader uses it to know how many strings
    // to read.
    out << fileVersion << qint32(m_titles.size());
    for (const QString &title : m_titles)
        out << title;
    return bytes;
}

QString CTitlesModel::fromPayload(const QByteArray &payload, QStringList *titles)
{
    titles->clear();
    QDataStream in(payload);
    Global::pinStream(in);
    QString error = ConfFile::checkVersion(in, fileVersion, damagedText());
    if (!error.isEmpty())
        return error;
    qint32 count = 0;
    in >> count;
    // Titles are reserved and read only when ConfFile::checkCount accepts the count; otherwise the
    // stream error decides the result.
    if (ConfFile::checkCount(in, count, 4)) {
        titles->reserve(count);
        // The loop stops at the first read failure, so a truncated file does not append a run of
        // empty titles.
        for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
            QString title;
            in >> title;
            titles->append(title);
        }
    }
    error = ConfFile::streamError(in, damagedText());
    // On error the caller gets an empty list and never a partial one.
    if (!error.isEmpty())
        titles->clear();
    return error;
}

QString CTitlesModel::load()
{
    NIRTA_TRACE;
    return ConfFile::load(Global::titlesFile(), category, QStringLiteral("Ошибка загрузки настроек заголовков"),
                          [this] { setTitles(QStringList()); },
                          [this](const QByteArray &payload) {
                              // Parsed into a local list so that a damaged file leaves the model
                              // unchanged.
                              QStringList titles;
                              const QString error = fromPayload(payload, &titles);
                              if (error.isEmpty())
                                  setTitles(titles);
                              return error;
                          });
}

QString CTitlesModel::save() const
{
    NIRTA_TRACE;
    return ConfFile::save(Global::titlesFile(), payload(), category, QStringLiteral("Ошибка сохранения заголовков. %1"));
}
