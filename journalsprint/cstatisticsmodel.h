#pragma once

#include <QAbstractItemModel>
#include <QDate>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QVector>

class QTreeView;

// The statistics of the journals page: message counts and total sizes for a period, grouped
// in up to three levels by category, secrecy level and abonent. Reads the journal databases
// through the connections the journals manager registered, on the GUI thread.
class CStatisticsModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum Type { None = 0, Category = 1, Secrecy = 2, Abonent = 3 };
    Q_ENUM(Type)
    enum Column { ColumnName = 0, ColumnCount = 1, ColumnSize = 2 };

    struct Node
    {
        Node *parent = nullptr;
        QString name;
        QString categoryKey; // set on category nodes
        int secrecyLevel = -1; // set on secrecy nodes
        Type type = None; // the grouping this node stands for; None for the root
        QVector<Node *> children;
        int count = 0;
        qint64 size = 0;
        int rowInParent = 0;

        int row() const { return rowInParent; }
    };

    explicit CStatisticsModel(QObject *parent = nullptr);
    ~CStatisticsModel() override;

    // The configured levels, named by the secrecy store: one secrecy node per name.
    void setSecrecyNames(const QStringList &names);
    int levelCount() const;

    QString load(const QDate &from, const QDate &to, Type type0, Type type1, Type type2);
    QString update(const QDate &from, const QDate &to);
    QString loadUsers(QStringList &users, const QDate &from, const QDate &to) const;
    QString calculationData(const QDate &from, const QDate &to);

    // The branches the operator opened, as the keys of their nodes: kept across a reload with
    // another grouping or period, so that the same branches open again where they still are.
    static QString nodeKey(const Node *node);
    void setExpandedKeys(const QSet<QString> &keys);
    const QSet<QString> &expandedKeys() const { return m_expanded; }
    // The nodes to show expanded: those whose keys are kept, or, until keys are kept, the
    // default (the root alone).
    QList<const Node *> expandedNodes() const;
    QList<const Node *> defaultExpandedNodes() const;
    // Every node, the root first and each parent before its children.
    QList<const Node *> nodes() const;

    // The same between the model and a view: keeps what the view shows expanded; expands
    // the kept nodes; expands the default ones. An error text without a view.
    QString saveState(QTreeView *view);
    QString loadState(QTreeView *view);
    QString expandByDefault(QTreeView *view);

    const Node *root() const { return m_root; }
    const Node *nodeAt(const QModelIndex &index) const;
    QModelIndex indexOf(const Node *node, int column = 0) const;

    // The four category keys in the order of their nodes, and their names.
    static QStringList categoryKeys();
    static QString categoryName(const QString &key);
    static QString typeText(Type type);
    // What a category key reads: its table, date column and abonent column.
    static QString categoryTable(const QString &key);
    static QString categoryDateColumn(const QString &key);
    static QString categoryAbonentColumn(const QString &key);
    // The levels whose journal connection is registered.
    static QList<int> openLevels();

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QString calculate(const QDate &from, const QDate &to);
    void buildLevel(Node *parent, const QVector<Type> &types, int depth, const QStringList &users);
    void clearFigures(Node *node);
    static void sumUp(Node *node);
    void emitFiguresChanged(Node *node);

    Node *m_root = nullptr;
    QVector<Type> m_types;
    QStringList m_secrecyNames;
    QSet<QString> m_expanded;
    bool m_stateSaved = false;
};
