/*
 * Presents the secrecy level names as a one-column Qt table model and stores them in a versioned
 * file. fromList replaces the whole list with a model reset. load uses it with either an empty
 * list or the list that fromPayload read. fromPayload fills the caller's list and clears it on any
 * error, so the model changes only after a complete read. data gives each row its name and an icon
 * picked by row number.
 */
#include "settings/csecrecymodel.h"

#include "core/conffileio.h"
#include "core/global.h"
#include "core/log.h"
#include "formats/datastream.h"
#include "formats/ipcstream.h"

#include <QDataStream>
#include "core/decoration.h"

namespace {

const QString category = QStringLiteral("CSecrecyModel");

QString damagedText()
{
    return QStringLiteral("Файл настроек секретности поврежден %1").arg(Global::secrecyFile());
}

} // namespace

CSecrecyModel::CSecrecyModel(QObject *parent) : QAbstractTableModel(parent) {}

int CSecrecyModel::rowCount(const QModelIndex &parent) const
{
    // A flat model: a valid parent has no child rows.
    return parent.isValid() ? 0 : m_names.size();
}

int CSecrecyModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 1;
}

QVariant CSecrecyModel::data(const QModelIndex &index, int role) const
{
    // Guards against stale indexes that point past the end of the list.
    if (!index.isValid() || index.row() >= m_names.size() || index.column() != 0)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return m_names.at(index.row());
    case Qt::DecorationRole:
        // The icon follows the row number, so row 2 asks for secrecyLevel2.png.
        return Decoration::icon(QStringLiteral(":/images/secrecyLevel%1.png").arg(index.row()));
    default:
        return QVariant();
    }
}

void CSecrecyModel::fromList(const QStringList &names)
{
    // A reset rather than row signals, because the whole list is replaced and views must drop
    // their old indexes.
    beginResetModel();
    m_names = names;
    endResetModel();
}

QStringList CSecrecyModel::defaultNames()
{
    return {QStringLiteral("Не секретно"), QStringLiteral("Конфиденциально"), QStringLiteral("Секретно"),
            QStringLiteral("Сов. секретно")};
}

QByteArray CSecrecyModel::payload() const
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    Global::pinStream(out);
    // The list is written with the QDataStream operator but read back with Ipc::readStringList, so
    // the two must agree on the list layout.
    out << fileVersion << m_names;
    return bytes;
}

QString CSecrecyModel::fromPayload(const QByteArray &payload, QStringList *names)
{
    // Cleared first so that a version failure also hands back an empty list.
    names->clear();
    QDataStream in(payload);
    Global::pinStream(in);
    QString error = ConfFile::checkVersion(in, fileVersion, damagedText());
    if (!error.isEmpty())
        return error;
    Ipc::readStringList(in, names);
    error = ConfFile::streamError(in, damagedText());
    if (!error.isEmpty())
        names->clear();
    return error;
}

QString CSecrecyModel::load()
{
    NIRTA_TRACE;
    return ConfFile::load(Global::secrecyFile(), category, QStringLiteral("Ошибка загрузки настроек секретности"),
                          [this] { fromList(QStringList()); },
                          [this](const QByteArray &payload) {
                              // Parsed into a local list so that a damaged file leaves the model
                              // unchanged.
                              QStringList names;
                              const QString error = fromPayload(payload, &names);
                              if (error.isEmpty())
                                  fromList(names);
                              return error;
                          });
}

QString CSecrecyModel::save() const
{
    NIRTA_TRACE;
    return ConfFile::save(Global::secrecyFile(), payload(), category,
                          QStringLiteral("Ошибка сохранения уровней секретности. %1"));
}
