#pragma once

#include <QAbstractListModel>
#include <QStringList>

// The standard message titles offered by the compose dialog (titles.conf), in list order.
class CTitlesModel : public QAbstractListModel
{
    Q_OBJECT

public:
    static constexpr qint32 fileVersion = 1;
    static constexpr int maxTitleLength = 2048;

    explicit CTitlesModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;

    // Appends the title cleaned by the title rule; returns its index.
    QModelIndex addTitle(const QString &title);
    // Removes the rows of the given indexes (any column, duplicates allowed).
    void removeTitles(const QModelIndexList &indexes);
    QStringList titles() const { return m_titles; }
    void setTitles(const QStringList &titles);

    // A missing file empties the list; an error leaves it as it was.
    QString load();
    QString save() const;

    QByteArray payload() const;
    static QString fromPayload(const QByteArray &payload, QStringList *titles);

    // The title rule: no ";" nor line or tab characters, at most maxTitleLength characters.
    static QString cleanTitle(const QString &title);

private:
    QStringList m_titles;
};
