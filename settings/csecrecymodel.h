#pragma once

#include <QAbstractTableModel>
#include <QStringList>

// The names of the secrecy levels (secrecy.conf); the row is the level, 0 the lowest.
class CSecrecyModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    static constexpr qint32 fileVersion = 1;

    explicit CSecrecyModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    QStringList toList() const { return m_names; }
    void fromList(const QStringList &names);
    int count() const { return m_names.size(); }
    QString name(int level) const { return m_names.value(level); }

    // A missing file empties the list; an error leaves it as it was.
    QString load();
    QString save() const;

    // The file's content before compression, and its reader.
    QByteArray payload() const;
    static QString fromPayload(const QByteArray &payload, QStringList *names);

    // The level names a new installation starts with.
    static QStringList defaultNames();

private:
    QStringList m_names;
};
