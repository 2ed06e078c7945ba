#pragma once

#include "core/messagedirtype.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QList>
#include <QStringList>
#include <functional>

// The message trees shown beside the messages: incomplete, input, output, transit and
// draft, each with its message count per secrecy level (one column per level after the
// name).
class CMessageDirsModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum Role { DirTypeRole = Qt::UserRole + 1 };

    explicit CMessageDirsModel(QObject *parent = nullptr);

    // The tree's directory under the messages directory of the secrecy level; for a value
    // outside the enumeration the messages/ directory under the base directory.
    static QDir dir(MessageDirType dirType, int secrecyLevel);

    // The names of the secrecy levels, asked by updateSecrecies.
    void setSecrecyNames(std::function<QStringList()> names) { m_secrecyNames = std::move(names); }

    static MessageDirType dirTypeOfRow(int row);
    static int rowOf(MessageDirType dirType);
    int count(MessageDirType dirType, int secrecy) const;
    int total(MessageDirType dirType) const;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

public slots:
    void resetCount();
    void addCount(MessageDirType dirType, int secrecy, int count);
    void updateSecrecies();

private:
    QStringList m_names;
    QList<QList<int>> m_counts; // [row][secrecy]
    std::function<QStringList()> m_secrecyNames;
};
