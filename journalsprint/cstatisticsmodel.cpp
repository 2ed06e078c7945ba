/*
 * Builds a tree of message counts and sizes over a date range for a tree view. Under a root named
 * "Все" come up to three grouping levels, chosen from category, secrecy level and abonent. Each
 * child set is built from the fixed category list, the secrecy names, or the distinct abonents
 * read from the journals. load() rebuilds the tree inside a model reset and fills it. update()
 * only clears and refills the figures and emits dataChanged, so the tree's shape and the view's
 * state survive. Figures come from SQL queries on every open journal connection, are added into
 * the matching leaves and summed upward.
 */
#include "journalsprint/cstatisticsmodel.h"

#include "core/global.h"
#include "core/log.h"
#include "core/settingskeys.h"
#include "journals/cjournalsmanager.h"
#include "journalsprint/statisticsviewstate.h"
#include "settings/csecrecymodel.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>

namespace {

const QString category = QStringLiteral("CStatisticsModel");

QString noViewError()
{
    return QStringLiteral("Не задано представление статистики");
}

// For each category key: its table, the date column that bounds the period, and the column naming
// the other party.
struct CategoryInfo
{
    const char *key;
    const char *table;
    const char *dateColumn;
    const char *abonentColumn;
};

// Every table and column name that reaches SQL comes from here.
const CategoryInfo categories[] = {
    {"inputMessages", "inputMessages", "dtReceived", "sender"},
    {"outputMessages", "outputMessages", "dtCreated", "receiver"},
    {"transitMessagesInp", "transitMessages", "dtReceived", "sender"},
    {"transitMessagesOut", "transitMessages", "dtReceived", "receiver"},
};

// A linear search over the four entries. An unknown key gives null, which the accessors below turn
// into an empty string.
const CategoryInfo *categoryInfo(const QString &key)
{
    for (const CategoryInfo &info : categories) {
        if (key == QLatin1String(info.key))
            return &info;
    }
    return nullptr;
}

// The period is inclusive: from midnight on the first day to 23:59:59 on the last. So from = to
// covers one whole day.
QDateTime periodStart(const QDate &from) { return QDateTime(from, QTime(0, 0, 0)); }
QDateTime periodEnd(const QDate &to) { return QDateTime(to, QTime(23, 59, 59)); }

// Deletes children before their parent; a null node is ignored.
void deleteTree(CStatisticsModel::Node *node)
{
    if (!node)
        return;
    for (CStatisticsModel::Node *child : qAsConst(node->children))
        deleteTree(child);
    delete node;
}

// One figure read from a table: the rows of a level and category (and abonent, when the
// tree groups by abonent).
struct Cell
{
    // The secrecy level of the journal connection the figure was read from.
    int level;
    QString key;
    // Empty when the tree does not group by abonent.
    QString abonent;
    int count;
    qint64 size;
};

} // namespace

// The root exists from construction, so index() and rowCount() always have a node, even before the
// first load.
CStatisticsModel::CStatisticsModel(QObject *parent) : QAbstractItemModel(parent)
{
    m_secrecyNames = CSecrecyModel::defaultNames();
    m_root = new Node;
    m_root->name = QStringLiteral("Все");
}

CStatisticsModel::~CStatisticsModel() { deleteTree(m_root); }

// Takes effect at the next load, because Secrecy nodes get their names when the tree is built.
void CStatisticsModel::setSecrecyNames(const QStringList &names) { m_secrecyNames = names; }

// The installation's levels are the ones its secrecy store names; without names (a store
// that could not be read) every level there can be.
int CStatisticsModel::levelCount() const
{
    // With three names the model has three levels. More names than Global::secrecyLevelsCount are
    // cut to that count.
    return m_secrecyNames.isEmpty() ? Global::secrecyLevelsCount
                                    : qMin(m_secrecyNames.size(), int(Global::secrecyLevelsCount));
}

// Same order as the categories array; this fixes the order of Category children.
QStringList CStatisticsModel::categoryKeys()
{
    QStringList keys;
    for (const CategoryInfo &info : categories)
        keys << QLatin1String(info.key);
    return keys;
}

QString CStatisticsModel::categoryName(const QString &key)
{
    if (key == QLatin1String("inputMessages"))
        return QStringLiteral("Входящие");
    if (key == QLatin1String("outputMessages"))
        return QStringLiteral("Исходящие");
    if (key == QLatin1String("transitMessagesInp"))
        return QStringLiteral("Транзитные входящие");
    if (key == QLatin1String("transitMessagesOut"))
        return QStringLiteral("Транзитные исходящие");
    return QString();
}

QString CStatisticsModel::typeText(Type type)
{
    switch (type) {
    case None:
        return QStringLiteral("Не выбрано");
    case Category:
        return QStringLiteral("Каталоги сообщений");
    case Secrecy:
        return QStringLiteral("Секретность");
    case Abonent:
        return QStringLiteral("Отправитель/Получатель");
    }
    return QString();
}

// These accessors return an empty string for an unknown key.
QString CStatisticsModel::categoryTable(const QString &key)
{
    const CategoryInfo *info = categoryInfo(key);
    return info ? QLatin1String(info->table) : QString();
}

QString CStatisticsModel::categoryDateColumn(const QString &key)
{
    const CategoryInfo *info = categoryInfo(key);
    return info ? QLatin1String(info->dateColumn) : QString();
}

QString CStatisticsModel::categoryAbonentColumn(const QString &key)
{
    const CategoryInfo *info = categoryInfo(key);
    return info ? QLatin1String(info->abonentColumn) : QString();
}

// A level counts as open when its journal connection exists. Levels without one are skipped by
// every query here, so their Secrecy nodes stay at zero.
QList<int> CStatisticsModel::openLevels()
{
    QList<int> levels;
    for (int level = 0; level < Global::secrecyLevelsCount; ++level) {
        if (QSqlDatabase::contains(CJournalsManager::connectionName(level)))
            levels << level;
    }
    return levels;
}

QString CStatisticsModel::loadUsers(QStringList &users, const QDate &from, const QDate &to) const
{
    // seen drops names repeated across levels and categories. load sorts the list afterwards.
    QSet<QString> seen;
    for (int level : openLevels()) {
        QSqlDatabase db = QSqlDatabase::database(CJournalsManager::connectionName(level));
        for (const CategoryInfo &info : categories) {
            QSqlQuery q(db);
            // %3 appears twice, giving both date bounds on one column. The dates are bound as
            // parameters.
            q.prepare(QStringLiteral("SELECT DISTINCT %1 FROM %2 WHERE %3 >= :dateFrom AND %3 <= :dateTo")
                          .arg(QLatin1String(info.abonentColumn), QLatin1String(info.table),
                               QLatin1String(info.dateColumn)));
            q.bindValue(QStringLiteral(":dateFrom"), periodStart(from));
            q.bindValue(QStringLiteral(":dateTo"), periodEnd(to));
            // The first failing query ends the read. load then builds no tree from the partial
            // list.
            if (!q.exec()) {
                Global::log(category, QStringLiteral("Не удалось прочитать перечень абонентов из таблицы %1 базы данных "
                                                     "журналов(Секретность таблицы-%2): %3")
                                          .arg(QLatin1String(info.table))
                                          .arg(level)
                                          .arg(q.lastError().text()));
                return QStringLiteral("Не удалось прочитать перечень абонентов из журналов (Уровень секретности "
                                      "журнала - %1)")
                    .arg(level);
            }
            while (q.next()) {
                const QString name = q.value(0).toString();
                if (!seen.contains(name)) {
                    seen.insert(name);
                    users << name;
                }
            }
        }
    }
    return QString();
}

QString CStatisticsModel::load(const QDate &from, const QDate &to, Type type0, Type type1, Type type2)
{
    // None and repeats are dropped and order is kept. For example, (Secrecy, None, Secrecy) gives
    // [Secrecy], and (None, Category, Abonent) gives [Category, Abonent].
    QVector<Type> types;
    for (Type type : {type0, type1, type2}) {
        if (type != None && !types.contains(type))
            types << type;
    }
    QStringList users;
    QString error;
    // Abonents are read only when some level groups by them. They are sorted with the locale's
    // collation, which sets their child order.
    if (types.contains(Abonent)) {
        error = loadUsers(users, from, to);
        std::sort(users.begin(), users.end(),
                  [](const QString &a, const QString &b) { return QString::localeAwareCompare(a, b) < 0; });
    }

    // The reset brackets the delete and rebuild. Views drop their old indexes, whose internal
    // pointers point into the tree freed below.
    beginResetModel();
    deleteTree(m_root);
    m_root = new Node;
    m_root->name = QStringLiteral("Все");
    // On a read error the new tree is only the root, m_types is empty, and no figures are
    // calculated.
    m_types = error.isEmpty() ? types : QVector<Type>();
    if (error.isEmpty()) {
        buildLevel(m_root, m_types, 0, users);
        // calculate only adds into nodes, so every figure starts from zero.
        clearFigures(m_root);
        // A calculation error is returned, but the new tree is kept.
        error = calculate(from, to);
    }
    endResetModel();
    return error;
}

void CStatisticsModel::buildLevel(Node *parent, const QVector<Type> &types, int depth, const QStringList &users)
{
    // Recursion ends after the last type. Each child gets the full next level, so grouping by
    // Category then Secrecy gives 4 × levelCount() leaves.
    if (depth >= types.size())
        return;
    const Type type = types.at(depth);
    auto add = [&](const QString &name) {
        auto *node = new Node;
        node->parent = parent;
        node->name = name;
        node->type = type;
        // Read before the append, so it equals the node's index among its siblings.
        node->rowInParent = parent->children.size();
        parent->children << node;
        return node;
    };
    switch (type) {
    case Category:
        for (const QString &key : categoryKeys())
            add(categoryName(key))->categoryKey = key;
        break;
    case Secrecy:
        for (int level = 0; level < levelCount(); ++level)
            add(m_secrecyNames.value(level, QString::number(level)))->secrecyLevel = level;
        break;
    case Abonent:
        // Every abonent appears under every parent, even where it has no messages; that leaf then
        // stays at zero.
        for (const QString &user : users)
            add(user);
        break;
    case None:
        break;
    }
    for (Node *child : qAsConst(parent->children))
        buildLevel(child, types, depth + 1, users);
}

// Keeps the tree's shape. An abonent first seen in the new period gets no node until the next
// load().
QString CStatisticsModel::update(const QDate &from, const QDate &to) { return calculationData(from, to); }

QString CStatisticsModel::calculationData(const QDate &from, const QDate &to)
{
    // Cleared first because calculate adds into the leaves.
    clearFigures(m_root);
    const QString error = calculate(from, to);
    // dataChanged rather than a reset, so views keep their expanded rows and selection.
    emitFiguresChanged(m_root);
    return error;
}

// One grouped query per level and category instead of one query per leaf: each figure
// read is then handed down the tree to the one leaf whose constraints it meets, which is
// what counting each leaf's constraints separately would give.
QString CStatisticsModel::calculate(const QDate &from, const QDate &to)
{
    // True when any level groups by abonent. The grouped query then gives one cell per abonent.
    const bool byAbonent = m_types.contains(Abonent);
    QVector<Cell> cells;
    for (int level : openLevels()) {
        QSqlDatabase db = QSqlDatabase::database(CJournalsManager::connectionName(level));
        // Without abonents both transit keys read the same rows of the same table.
        QHash<QString, QPair<int, qint64>> plainByTable;
        for (const CategoryInfo &info : categories) {
            const QString table = QLatin1String(info.table);
            // Without abonents, the two transit keys share a table and a date column. The second
            // key reuses the first key's figures instead of querying again.
            if (!byAbonent && plainByTable.contains(table)) {
                const auto figures = plainByTable.value(table);
                cells.append({level, QLatin1String(info.key), QString(), figures.first, figures.second});
                continue;
            }
            QSqlQuery q(db);
            // Rows are read once, in order.
            q.setForwardOnly(true);
            if (byAbonent)
                q.prepare(QStringLiteral("SELECT %3, COUNT(id), SUM(messageSize) FROM %1 WHERE %2 >= :dateFrom AND %2 <= "
                                         ":dateTo GROUP BY %3")
                              .arg(table, QLatin1String(info.dateColumn), QLatin1String(info.abonentColumn)));
            else
                q.prepare(QStringLiteral("SELECT COUNT(id), SUM(messageSize) FROM %1 WHERE %2 >= :dateFrom AND %2 <= :dateTo")
                              .arg(table, QLatin1String(info.dateColumn)));
            q.bindValue(QStringLiteral(":dateFrom"), periodStart(from));
            q.bindValue(QStringLiteral(":dateTo"), periodEnd(to));
            if (!q.exec()) {
                Global::log(category, QStringLiteral("Ошибка подсчета статистики в таблице %1, уровня секретности %2 для "
                                                     "абонента %3. %4")
                                          .arg(table)
                                          .arg(level)
                                          .arg(byAbonent ? QStringLiteral("(все)") : QString(), q.lastError().text()));
                return QStringLiteral("Ошибка подсчета статистики");
            }
            // The ungrouped query returns one row; the grouped query returns one row per abonent.
            while (q.next()) {
                if (byAbonent) {
                    // SUM over no rows is NULL. QVariant turns a null into 0, so an empty period
                    // gives zero figures.
                    cells.append({level, QLatin1String(info.key), q.value(0).toString(), q.value(1).toInt(),
                                  q.value(2).toLongLong()});
                } else {
                    const int count = q.value(0).toInt();
                    const qint64 size = q.value(1).toLongLong();
                    plainByTable.insert(table, qMakePair(count, size));
                    cells.append({level, QLatin1String(info.key), QString(), count, size});
                }
            }
        }
    }

    // Abonent nodes can be many: find them by name rather than by walking the children.
    QHash<const Node *, QHash<QString, Node *>> byName;
    // Walks from the root and, at each level, picks the child whose constraint the cell meets. The
    // level's type is read from its first child, because buildLevel gives all siblings one type.
    // For example, with Secrecy then Category, the cell (1, outputMessages) reaches the Secrecy
    // child for level 1, then that child's outputMessages child.
    for (const Cell &cell : qAsConst(cells)) {
        Node *node = m_root;
        while (node && !node->children.isEmpty()) {
            Node *next = nullptr;
            switch (node->children.first()->type) {
            case Category:
                for (Node *child : qAsConst(node->children)) {
                    if (child->categoryKey == cell.key)
                        next = child;
                }
                break;
            case Secrecy:
                for (Node *child : qAsConst(node->children)) {
                    if (child->secrecyLevel == cell.level)
                        next = child;
                }
                break;
            case Abonent: {
                // Each parent's name map is built the first time a cell reaches it, then reused
                // for later cells.
                auto it = byName.find(node);
                if (it == byName.end()) {
                    QHash<QString, Node *> names;
                    for (Node *child : qAsConst(node->children))
                        names.insert(child->name, child);
                    it = byName.insert(node, names);
                }
                // An unknown name gives null, which ends the walk.
                next = it->value(cell.abonent);
                break;
            }
            case None:
                break;
            }
            node = next;
        }
        // An abonent that appeared after the tree was built has no leaf, as it would have
        // none when every leaf counts for itself.
        if (node) {
            // Added, not assigned, because a leaf can receive several cells. With only Category
            // grouping, each leaf gets one cell per open level. With no grouping, every cell lands
            // on the root.
            node->count += cell.count;
            node->size += cell.size;
        }
    }
    // Inner nodes are then recomputed from their leaves.
    sumUp(m_root);
    return QString();
}

void CStatisticsModel::clearFigures(Node *node)
{
    node->count = 0;
    node->size = 0;
    for (Node *child : qAsConst(node->children))
        clearFigures(child);
}

void CStatisticsModel::sumUp(Node *node)
{
    // Leaves keep the figures calculate gave them; only inner nodes are recomputed.
    if (node->children.isEmpty())
        return;
    node->count = 0;
    node->size = 0;
    for (Node *child : qAsConst(node->children)) {
        sumUp(child);
        node->count += child->count;
        node->size += child->size;
    }
}

void CStatisticsModel::emitFiguresChanged(Node *node)
{
    // One range per parent covers the count and size columns of all its children; names do not
    // change. The root, which is row 0 under the invisible parent, is emitted separately below.
    if (!node->children.isEmpty()) {
        const QModelIndex parent = indexOf(node);
        emit dataChanged(index(0, ColumnCount, parent), index(node->children.size() - 1, ColumnSize, parent));
        for (Node *child : qAsConst(node->children))
            emitFiguresChanged(child);
    }
    if (node == m_root)
        emit dataChanged(index(0, ColumnCount), index(0, ColumnSize));
}

// Joins the names from the root down with the 0x1f character, for example "Все", 0x1f, "Входящие".
// Unlike a pointer, the key still matches after a rebuild if the names are the same.
QString CStatisticsModel::nodeKey(const Node *node)
{
    QStringList names;
    for (; node; node = node->parent)
        names.prepend(node->name);
    return names.join(QChar(0x1f));
}

QList<const CStatisticsModel::Node *> CStatisticsModel::nodes() const
{
    // Breadth-first. An index loop is used because the list grows while it is scanned.
    QList<const Node *> all{m_root};
    for (int i = 0; i < all.size(); ++i) {
        for (const Node *child : all.at(i)->children)
            all << child;
    }
    return all;
}

// Once keys are set, they replace the default expansion, even an empty set with nothing expanded.
void CStatisticsModel::setExpandedKeys(const QSet<QString> &keys)
{
    m_expanded = keys;
    m_stateSaved = true;
}

QList<const CStatisticsModel::Node *> CStatisticsModel::expandedNodes() const
{
    // Until a state is saved, only the root is expanded.
    if (!m_stateSaved)
        return defaultExpandedNodes();
    QList<const Node *> expanded;
    for (const Node *node : nodes()) {
        if (m_expanded.contains(nodeKey(node)))
            expanded << node;
    }
    return expanded;
}

QList<const CStatisticsModel::Node *> CStatisticsModel::defaultExpandedNodes() const
{
    return {m_root};
}

QString CStatisticsModel::saveState(QTreeView *view)
{
    // A missing view gives error text instead of a dereference.
    if (!view)
        return noViewError();
    StatisticsViewState::keep(this, *view);
    return QString();
}

QString CStatisticsModel::loadState(QTreeView *view)
{
    if (!view)
        return noViewError();
    StatisticsViewState::show(*this, expandedNodes(), view);
    return QString();
}

QString CStatisticsModel::expandByDefault(QTreeView *view)
{
    if (!view)
        return noViewError();
    StatisticsViewState::show(*this, defaultExpandedNodes(), view);
    return QString();
}

const CStatisticsModel::Node *CStatisticsModel::nodeAt(const QModelIndex &index) const
{
    // An invalid index, or one from another model, gives null. Otherwise the internal pointer is
    // the Node.
    if (!index.isValid() || index.model() != this)
        return nullptr;
    return static_cast<const Node *>(index.internalPointer());
}

QModelIndex CStatisticsModel::indexOf(const Node *node, int column) const
{
    if (!node)
        return QModelIndex();
    return createIndex(node->row(), column, const_cast<Node *>(node));
}

QModelIndex CStatisticsModel::index(int row, int column, const QModelIndex &parent) const
{
    // Valid columns are 0 through ColumnSize.
    if (column < 0 || column > ColumnSize || row < 0)
        return QModelIndex();
    // The top level has one row, the root.
    if (!parent.isValid())
        return row == 0 ? createIndex(0, column, m_root) : QModelIndex();
    const Node *node = nodeAt(parent);
    // Children hang only off column 0, as tree views expect.
    if (!node || parent.column() != 0 || row >= node->children.size())
        return QModelIndex();
    return createIndex(row, column, node->children.at(row));
}

QModelIndex CStatisticsModel::parent(const QModelIndex &child) const
{
    const Node *node = nodeAt(child);
    // The root has no parent, so it sits at the top level.
    if (!node || !node->parent)
        return QModelIndex();
    return indexOf(node->parent);
}

int CStatisticsModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return 1;
    if (parent.column() != 0)
        return 0;
    const Node *node = nodeAt(parent);
    return node ? node->children.size() : 0;
}

// Always three columns, whatever the parent.
int CStatisticsModel::columnCount(const QModelIndex &) const { return 3; }

QVariant CStatisticsModel::data(const QModelIndex &index, int role) const
{
    const Node *node = nodeAt(index);
    if (!node)
        return QVariant();
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case ColumnName:
            return node->name;
        case ColumnCount:
            return node->count;
        case ColumnSize:
            // The size is shown through Global::sizeText; the tooltip gives the exact byte count.
            return Global::sizeText(node->size);
        }
    } else if (role == Qt::ToolTipRole) {
        if (index.column() == ColumnSize)
            return QStringLiteral("%1 байт").arg(node->size);
        // Only names longer than the setting's length get a tooltip.
        if (index.column() == ColumnName && node->name.size() > Keys::abonentsModelTooltipMinLength.value())
            return node->name;
    } else if (role == Qt::TextAlignmentRole && index.column() != ColumnName) {
        // Count and size are right-aligned.
        return int(Qt::AlignRight | Qt::AlignVCenter);
    }
    return QVariant();
}

QVariant CStatisticsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case ColumnName:
        return QStringLiteral("Категория");
    case ColumnCount:
        return QStringLiteral("Количество");
    case ColumnSize:
        return QStringLiteral("Размер");
    }
    return QVariant();
}
