#pragma once

#include "core/messagedirtype.h"

#include <QSet>
#include <QSortFilterProxyModel>

// The messages of one tree, of one secrecy level or of all (a negative level); receiver
// rows follow their message.
class CMessagesFilter : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit CMessagesFilter(QObject *parent = nullptr);

    MessageDirType dirType() const { return m_dirType; }
    int secrecyLevel() const { return m_secrecyLevel; }
    void setDirType(MessageDirType dirType);
    void setSecrecyLevel(int level);
    // Only these messages (by id) while a search is on; none set shows them all.
    void setSearchHits(const QSet<QString> &ids);
    void clearSearch();
    bool isSearching() const { return m_searching; }

    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    MessageDirType m_dirType = Input;
    int m_secrecyLevel = -1;
    bool m_searching = false;
    QSet<QString> m_hits;
};
