/*
 * Item model for the abonent book as a two-level tree: top-level rows are abonents and groups, and
 * each group's children are member nodes that refer to abonents by key. m_nodes owns the top-level
 * nodes in row order and each group owns its members. m_abonents maps a key to its abonent node.
 * Every edit that adds, renames or removes an abonent keeps that hash in step and then calls
 * updateMissing, so members whose key has no abonent are flagged. Indexes carry the node pointer,
 * and drag and drop packs rows and names into a custom MIME payload that decodeMimeData reads
 * back.
 */
#include "abonents/cabonentsmodel.h"

#include "formats/datastream.h"
#include "core/global.h"
#include "core/decoration.h"
#include "core/log.h"
#include "formats/conffile.h"

#include <QDataStream>
#include <QMimeData>
#include <QRegularExpression>
#include <QSet>

// The tree, drag and drop, editing and lookups; the files are in cabonentsfiles.cpp, the
// change list and the consistency check in cabonentschecks.cpp.

namespace {

// A dragged item is at least its row and the length of its name.
constexpr int minMimeItemSize = 4 + 4;

using TopLevelAbonentNode = CAbonentsModel::TopLevelAbonentNode;
using Node = CAbonentsModel::Node;

QString missingMemberText()
{
    return QStringLiteral("Данный абонент не найден в списке абонентов");
}

} // namespace

// --- Nodes --------------------------------------------------------------------------------

CAbonentsModel::Node::~Node()
{
    // A node owns its children, so deleting a group also frees its members.
    qDeleteAll(children);
}

void CAbonentsModel::Node::setName(const QString &newName)
{
    name = newName;
    // Name and key are always set together here; code that assigns name directly must set key as
    // well.
    key = Global::nameKey(newName);
}

void CAbonentsModel::TopLevelAbonentNode::setTransitName(const QString &name)
{
    transitName = name;
    transitKey = Global::nameKey(name);
}

// --- Item model ---------------------------------------------------------------------------

CAbonentsModel::CAbonentsModel(QObject *parent) : QAbstractItemModel(parent) {}

CAbonentsModel::~CAbonentsModel()
{
    // Freeing the top-level nodes also frees every member through the Node destructor.
    qDeleteAll(m_nodes);
}

QModelIndex CAbonentsModel::index(int row, int column, const QModelIndex &parent) const
{
    // Only group nodes in column 0 have children. A row past the group's size, or a parent in
    // another column, gives an invalid index.
    if (row < 0 || column < 0 || column >= ColumnCount)
        return QModelIndex();
    if (!parent.isValid())
        return row < m_nodes.size() ? createIndex(row, column, m_nodes.at(row)) : QModelIndex();
    const Node *group = node(parent);
    if (!group || group->type != GroupNode || parent.column() != 0 || row >= group->children.size())
        return QModelIndex();
    return createIndex(row, column, group->children.at(row));
}

QModelIndex CAbonentsModel::parent(const QModelIndex &child) const
{
    const Node *n = node(child);
    // The parent index is found by a linear search of m_nodes for the group's row, in column 0.
    return n && n->parent ? indexOf(n->parent) : QModelIndex();
}

int CAbonentsModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return m_nodes.size();
    const Node *n = node(parent);
    // The column-0 rule matches index(), so views only expand column 0 of a group.
    return n && parent.column() == 0 && n->type == GroupNode ? n->children.size() : 0;
}

int CAbonentsModel::columnCount(const QModelIndex &) const
{
    return ColumnCount;
}

QVariant CAbonentsModel::data(const QModelIndex &index, int role) const
{
    const Node *n = node(index);
    if (!n)
        return QVariant();
    // The static_cast relies on the type check; only abonent nodes are TopLevelAbonentNode.
    const auto *abonentNode = n->type == AbonentNode ? static_cast<const TopLevelAbonentNode *>(n) : nullptr;
    switch (role) {
    // The custom roles are answered for every column, before the settings column is handled
    // separately.
    case NodeTypeRole:
        return int(n->type);
    case NameKeyRole:
        return n->key;
    case ConnectionTypeRole:
        return abonentNode ? QVariant(int(abonentNode->connectionType)) : QVariant();
    case WarningRole:
        return abonentNode ? QVariant(abonentNode->warning) : QVariant();
    case MissingRole:
        return n->type == GroupMemberNode ? QVariant(n->missing) : QVariant();
    default:
        break;
    }
    if (index.column() == SettingsColumn) {
        // The settings column shows only the abonent's summary, as text and as tooltip.
        if (abonentNode && (role == Qt::DisplayRole || role == Qt::ToolTipRole))
            return abonentNode->settingsSummary;
        return QVariant();
    }
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return n->name;
    case Qt::ToolTipRole:
        if (abonentNode && !abonentNode->warning.isEmpty())
            return abonentNode->warning;
        if (n->type == GroupMemberNode && n->missing)
            return missingMemberText();
        return QVariant();
    case Qt::DecorationRole:
        // The warning icon wins for an abonent with a warning or a missing member. Otherwise
        // groups get the group icon, and both abonents and members get the abonent icon.
        if ((abonentNode && !abonentNode->warning.isEmpty()) || (n->type == GroupMemberNode && n->missing))
            return Decoration::icon(QStringLiteral(":/images/warning.png"));
        if (n->type == GroupNode)
            return Decoration::icon(QStringLiteral(":/images/groups.png"));
        return Decoration::icon(QStringLiteral(":/images/abonents.png"));
    default:
        return QVariant();
    }
}

QVariant CAbonentsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case NameColumn:
        return QStringLiteral("Имя");
    case SettingsColumn:
        return QStringLiteral("Настройки каналов");
    default:
        return QVariant();
    }
}

Qt::ItemFlags CAbonentsModel::flags(const QModelIndex &index) const
{
    const Node *n = node(index);
    if (!n)
        return Qt::NoItemFlags;
    // Every node can be dragged, only groups accept drops, and only abonent and group names are
    // editable in the name column.
    Qt::ItemFlags result = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled;
    if (n->type == GroupNode)
        result |= Qt::ItemIsDropEnabled;
    if (index.column() == NameColumn && n->type != GroupMemberNode)
        result |= Qt::ItemIsEditable;
    return result;
}

bool CAbonentsModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    NIRTA_TRACE;
    Node *n = mutableNode(index);
    if (!n || index.column() != NameColumn || (role != Qt::EditRole && role != Qt::DisplayRole)
        || n->type == GroupMemberNode)
        return false;
    // Control whitespace is stripped first; a name whose key comes out empty is refused.
    const QString name = cleanName(value.toString());
    const QString key = Global::nameKey(name);
    if (key.isEmpty())
        return false;
    if (n->type == AbonentNode) {
        const TopLevelAbonentNode *other = m_abonents.value(key);
        // A rename to a key held by another abonent is refused; a rename that keeps the node's own
        // key is allowed.
        if (other && other != n)
            return false;
        // The hash entry moves from the old key to the new one, so m_abonents keeps exactly one
        // entry per key.
        m_abonents.remove(n->key);
        n->setName(name);
        m_abonents.insert(key, static_cast<TopLevelAbonentNode *>(n));
    } else {
        // Groups are not hashed, so a clash is found by a linear scan of the top-level nodes.
        const Node *other = findGroup(key);
        if (other && other != n)
            return false;
        n->setName(name);
    }
    emit dataChanged(index.siblingAtColumn(0), index.siblingAtColumn(ColumnCount - 1),
                     {Qt::DisplayRole, Qt::EditRole});
    // After an abonent rename, members of both the old and the new key may flip their missing
    // flag; a group rename affects no member.
    if (n->type == AbonentNode)
        updateMissing(true);
    return true;
}

// --- Drag and drop ------------------------------------------------------------------------

QStringList CAbonentsModel::mimeTypes() const
{
    return {mimeType()};
}

QMimeData *CAbonentsModel::mimeData(const QModelIndexList &indexes) const
{
    QList<const Node *> nodes;
    for (const QModelIndex &index : indexes) {
        const Node *n = index.model() == this ? node(index) : nullptr;
        // Several columns of one row give the same node, so each node is sent only once.
        if (n && !nodes.contains(n))
            nodes.append(n);
    }
    if (nodes.isEmpty())
        return nullptr;
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    Global::pinStream(out);
    // Payload: count, then a row and a name per node. A group writes its top-level row and an
    // empty name, a member its group's row and its own name, and an abonent -1 and its name. For
    // example, abonent X plus member Y of the group at row 3 give 2, (-1,X), (3,Y).
    out << qint32(nodes.size());
    for (const Node *n : qAsConst(nodes)) {
        switch (n->type) {
        case GroupNode:
            out << qint32(m_nodes.indexOf(const_cast<Node *>(n))) << QString();
            break;
        case GroupMemberNode:
            out << qint32(m_nodes.indexOf(n->parent)) << n->name;
            break;
        case AbonentNode:
            out << qint32(-1) << n->name;
            break;
        }
    }
    // Following the Qt drag convention, the returned QMimeData is owned by the caller.
    auto *data = new QMimeData;
    data->setData(mimeType(), bytes);
    return data;
}

Qt::DropActions CAbonentsModel::supportedDragActions() const
{
    // Never a move: a view would then remove the dragged abonents from the book.
    return Qt::CopyAction;
}

Qt::DropActions CAbonentsModel::supportedDropActions() const
{
    // Move is accepted as a drop action, but dropMimeData only adds members and never removes
    // anything from the source.
    return Qt::CopyAction | Qt::MoveAction;
}

bool CAbonentsModel::canDropMimeData(const QMimeData *data, Qt::DropAction, int, int, const QModelIndex &parent) const
{
    // A drop is allowed on a group or on one of its members, which stands for its group.
    return data && data->hasFormat(mimeType()) && groupOf(parent);
}

bool CAbonentsModel::dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                                  const QModelIndex &parent)
{
    if (action == Qt::IgnoreAction)
        return true;
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    addAbonentsToGroup(parent, data);
    return true;
}

bool CAbonentsModel::decodeMimeData(const QMimeData *data, QList<MimeItem> *items)
{
    // items is cleared first and again on any failure, so it is either complete or empty.
    items->clear();
    if (!data || !data->hasFormat(mimeType()))
        return false;
    const QByteArray bytes = data->data(mimeType());
    QDataStream in(bytes);
    Global::pinStream(in);
    qint32 count = 0;
    in >> count;
    if (!ConfFile::checkCount(in, count, minMimeItemSize))
        return false;
    items->reserve(count);
    for (qint32 i = 0; i < count; ++i) {
        MimeItem item;
        in >> item.row >> item.name;
        // Rows below -1 are refused, -1 marking an abonent. Rows past the book's size are left to
        // the callers, which compare them with m_nodes.size().
        if (in.status() != QDataStream::Ok || item.row < -1) {
            items->clear();
            return false;
        }
        items->append(item);
    }
    return true;
}
// --- Editing ------------------------------------------------------------------------------

void CAbonentsModel::setOwnAbonentName(const QString &name)
{
    m_ownName = name;
    // The own abonent is not a node in the tree; only its name and key are kept.
    m_ownKey = Global::nameKey(name);
}

void CAbonentsModel::appendTopLevel(Node *node)
{
    // Appends at the end. Abonents are hashed without a duplicate check, so callers test
    // m_abonents first.
    const int row = m_nodes.size();
    beginInsertRows(QModelIndex(), row, row);
    m_nodes.append(node);
    if (node->type == AbonentNode)
        m_abonents.insert(node->key, static_cast<TopLevelAbonentNode *>(node));
    endInsertRows();
}

QModelIndex CAbonentsModel::addAbonent(const QString &name, AbonentConnectionType connectionType,
                                       const QString &transitName, const QList<Channel> &channels,
                                       const QString &settingsSummary)
{
    NIRTA_TRACE;
    auto *node = new TopLevelAbonentNode;
    node->setName(cleanName(name));
    // A name that cleans to an empty key, or to a key that is already taken, frees the node and
    // returns an invalid index.
    if (node->key.isEmpty() || m_abonents.contains(node->key)) {
        delete node;
        return QModelIndex();
    }
    node->connectionType = connectionType;
    node->setTransitName(transitName);
    node->channels = channels;
    node->settingsSummary = settingsSummary;
    appendTopLevel(node);
    // Members that name this key lose their missing flag and repaint.
    updateMissing(true);
    return indexOf(node);
}

bool CAbonentsModel::editAbonent(const QModelIndex &index, const QString &name, AbonentConnectionType connectionType,
                                 const QString &transitName, const QList<Channel> &channels,
                                 const QString &settingsSummary)
{
    NIRTA_TRACE;
    Node *n = mutableNode(index);
    if (!n || n->type != AbonentNode)
        return false;
    auto *abonentNode = static_cast<TopLevelAbonentNode *>(n);
    const QString cleaned = cleanName(name);
    const QString key = Global::nameKey(cleaned);
    const TopLevelAbonentNode *other = m_abonents.value(key);
    // Same rules as a rename in setData: an empty key or a key held by another abonent is refused
    // before anything changes.
    if (key.isEmpty() || (other && other != abonentNode))
        return false;
    m_abonents.remove(abonentNode->key);
    abonentNode->setName(cleaned);
    m_abonents.insert(key, abonentNode);
    abonentNode->connectionType = connectionType;
    abonentNode->setTransitName(transitName);
    abonentNode->channels = channels;
    abonentNode->settingsSummary = settingsSummary;
    // No role list is given, so views treat every role of every column as changed.
    emit dataChanged(indexOf(n, 0), indexOf(n, ColumnCount - 1));
    updateMissing(true);
    return true;
}

QModelIndex CAbonentsModel::addGroup()
{
    NIRTA_TRACE;
    const QString name = newGroupName();
    // If a group already has the generated name, that group is returned instead of adding a second
    // one.
    if (const Node *existing = findGroup(Global::nameKey(name)))
        return indexOf(existing);
    auto *group = new Node(GroupNode);
    group->setName(name);
    appendTopLevel(group);
    return indexOf(group);
}

bool CAbonentsModel::addMember(Node *group, const QString &name)
{
    const QString key = Global::nameKey(name);
    // An empty key, or a key already in this group, is refused. The name is stored as given;
    // callers pass it through cleanName.
    if (key.isEmpty())
        return false;
    for (const Node *member : qAsConst(group->children)) {
        if (member->key == key)
            return false;
    }
    auto *member = new Node(GroupMemberNode);
    member->name = name;
    member->key = key;
    member->parent = group;
    // The missing flag is set from m_abonents at creation, so no updateMissing pass is needed for
    // a new member.
    member->missing = !m_abonents.contains(key);
    const int row = group->children.size();
    beginInsertRows(indexOf(group), row, row);
    group->children.append(member);
    endInsertRows();
    return true;
}

int CAbonentsModel::addAbonentsToGroup(const QModelIndex &groupIndex, const QStringList &names)
{
    NIRTA_TRACE;
    Node *group = groupOf(groupIndex);
    if (!group)
        return 0;
    int added = 0;
    for (const QString &name : names) {
        if (addMember(group, cleanName(name)))
            ++added;
    }
    // Counts only members actually added; duplicates and empty names do not count.
    return added;
}

int CAbonentsModel::addAbonentsToGroup(const QModelIndex &groupIndex, const QMimeData *data)
{
    NIRTA_TRACE;
    QList<MimeItem> items;
    if (!decodeMimeData(data, &items))
        return 0;
    QStringList names;
    for (const MimeItem &item : qAsConst(items)) {
        // An abonent (-1) or a member (row with a name) contributes its name. A whole group (row,
        // empty name) contributes all its members' names, provided the row still holds a group.
        // For example, dropping a group holding a and b onto G adds a and b, skipping any G
        // already has.
        if (item.row < 0 || !item.name.isEmpty()) {
            names.append(item.name);
        } else if (item.row < m_nodes.size() && m_nodes.at(item.row)->type == GroupNode) {
            for (const Node *member : qAsConst(m_nodes.at(item.row)->children))
                names.append(member->name);
        }
    }
    return addAbonentsToGroup(groupIndex, names);
}

int CAbonentsModel::removeAbonentsFromGroup(const QMimeData *data)
{
    NIRTA_TRACE;
    QList<MimeItem> items;
    if (!decodeMimeData(data, &items))
        return 0;
    int removed = 0;
    for (const MimeItem &item : qAsConst(items)) {
        // Only member entries, meaning a valid row together with a name, remove anything; abonent
        // and whole-group entries are skipped.
        if (item.row < 0 || item.name.isEmpty() || item.row >= m_nodes.size())
            continue;
        Node *group = m_nodes.at(item.row);
        if (group->type != GroupNode)
            continue;
        const QString key = Global::nameKey(item.name);
        for (int row = 0; row < group->children.size(); ++row) {
            if (group->children.at(row)->key == key) {
                beginRemoveRows(indexOf(group), row, row);
                delete group->children.takeAt(row);
                endRemoveRows();
                ++removed;
                // Keys are unique within a group, so at most one member matches each item.
                break;
            }
        }
    }
    return removed;
}

int CAbonentsModel::removeAbonentsFromGroup(const QModelIndex &groupIndex, const QModelIndexList &indexes)
{
    NIRTA_TRACE;
    Node *group = groupOf(groupIndex);
    if (!group)
        return 0;
    QSet<QString> keys;
    for (const QModelIndex &index : indexes) {
        const Node *n = mutableNode(index);
        // Keys of abonents as well as members are collected, so selecting an abonent removes its
        // membership from the group.
        if (n && n->type != GroupNode)
            keys.insert(n->key);
    }
    int removed = 0;
    // Walking backwards means takeAt never shifts a row still to be visited.
    for (int row = group->children.size() - 1; row >= 0; --row) {
        if (!keys.contains(group->children.at(row)->key))
            continue;
        beginRemoveRows(indexOf(group), row, row);
        delete group->children.takeAt(row);
        endRemoveRows();
        ++removed;
    }
    return removed;
}

void CAbonentsModel::removeTopLevel(const QList<Node *> &nodes)
{
    // Walking backwards keeps the remaining rows valid. The hash entry is removed before the node
    // is freed, and each row gets its own remove notification.
    for (int row = m_nodes.size() - 1; row >= 0; --row) {
        Node *n = m_nodes.at(row);
        if (!nodes.contains(n))
            continue;
        beginRemoveRows(QModelIndex(), row, row);
        m_nodes.removeAt(row);
        if (n->type == AbonentNode)
            m_abonents.remove(n->key);
        delete n;
        endRemoveRows();
    }
}

void CAbonentsModel::removeAbonents(const QModelIndexList &indexes)
{
    NIRTA_TRACE;
    QList<Node *> nodes;
    for (const QModelIndex &index : indexes) {
        Node *n = mutableNode(index);
        if (n && n->type == AbonentNode && !nodes.contains(n))
            nodes.append(n);
    }
    removeTopLevel(nodes);
    // Members of removed keys are flagged missing; removeGroups needs no such pass.
    updateMissing(true);
}

void CAbonentsModel::removeGroups(const QModelIndexList &indexes)
{
    NIRTA_TRACE;
    QList<Node *> nodes;
    for (const QModelIndex &index : indexes) {
        Node *n = mutableNode(index);
        if (n && n->type == GroupNode && !nodes.contains(n))
            nodes.append(n);
    }
    removeTopLevel(nodes);
}

QModelIndex CAbonentsModel::addReceiver(const QString &name)
{
    NIRTA_TRACE;
    const QString cleaned = cleanName(name);
    const QString key = Global::nameKey(cleaned);
    if (key.isEmpty())
        return QModelIndex();
    // An existing abonent of that key is returned as is. Otherwise a bare abonent with only its
    // name and key is added, all other fields left at their defaults.
    if (const TopLevelAbonentNode *existing = m_abonents.value(key))
        return indexOf(existing);
    auto *node = new TopLevelAbonentNode;
    node->name = cleaned;
    node->key = key;
    appendTopLevel(node);
    return indexOf(node);
}

void CAbonentsModel::clear()
{
    NIRTA_TRACE;
    beginResetModel();
    deleteNodes();
    m_ownName.clear();
    m_ownKey.clear();
    endResetModel();
}

void CAbonentsModel::copy(const CAbonentsModel &other)
{
    NIRTA_TRACE;
    // Without this guard, deleteNodes would free other's nodes before they could be cloned.
    if (&other == this)
        return;
    beginResetModel();
    deleteNodes();
    for (const Node *n : other.m_nodes)
        m_nodes.append(cloneNode(n, nullptr));
    m_ownName = other.m_ownName;
    m_ownKey = other.m_ownKey;
    // cloneNode does not touch the hash, so it is rebuilt from the cloned list.
    rebuildHash();
    endResetModel();
}

QStringList CAbonentsModel::importAbonents(const CAbonentsModel &source, const QModelIndexList &sourceIndexes)
{
    NIRTA_TRACE;
    QSet<const Node *> chosen;
    for (const QModelIndex &index : sourceIndexes) {
        if (index.model() == &source)
            chosen.insert(node(index));
    }
    QStringList existing;
    // Abonents are taken in the source book's order. Those whose key already exists here are not
    // copied but returned by name for importDuplicatesText.
    for (const TopLevelAbonentNode *n : source.abonents()) {
        if (!chosen.contains(n))
            continue;
        if (m_abonents.contains(n->key)) {
            existing.append(n->name);
            continue;
        }
        auto *copyNode = static_cast<TopLevelAbonentNode *>(cloneNode(n, nullptr));
        // The warning belongs to the source book's check, so the copy starts without one.
        copyNode->warning.clear();
        appendTopLevel(copyNode);
    }
    updateMissing(true);
    return existing;
}

QString CAbonentsModel::importDuplicatesText(const QStringList &names)
{
    return QStringLiteral("Не удалось добавить следующих абонентов т.к. они уже существуют\n\n%1")
        .arg(names.join(QStringLiteral("; ")));
}
// --- Lookups ------------------------------------------------------------------------------

const CAbonentsModel::Node *CAbonentsModel::node(const QModelIndex &index)
{
    // Static and unchecked: it reads any valid index's pointer. mutableNode, by contrast, refuses
    // indexes of other models.
    return index.isValid() ? static_cast<const Node *>(index.internalPointer()) : nullptr;
}

CAbonentsModel::Node *CAbonentsModel::mutableNode(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != this)
        return nullptr;
    return static_cast<Node *>(index.internalPointer());
}

CAbonentsModel::Node *CAbonentsModel::groupOf(const QModelIndex &index) const
{
    Node *n = mutableNode(index);
    // A member index resolves to its group; any other non-group node gives nullptr.
    if (n && n->type == GroupMemberNode)
        n = n->parent;
    return n && n->type == GroupNode ? n : nullptr;
}

QModelIndex CAbonentsModel::indexOf(const Node *node, int column) const
{
    if (!node)
        return QModelIndex();
    // The row comes from a linear search among the siblings; a node not in the tree gives an
    // invalid index.
    const QList<Node *> &siblings = node->parent ? node->parent->children : m_nodes;
    const int row = siblings.indexOf(const_cast<Node *>(node));
    return row < 0 ? QModelIndex() : createIndex(row, column, const_cast<Node *>(node));
}

CAbonentsModel::Node *CAbonentsModel::findGroup(const QString &key) const
{
    for (Node *n : m_nodes) {
        if (n->type == GroupNode && n->key == key)
            return n;
    }
    return nullptr;
}

const CAbonentsModel::Node *CAbonentsModel::group(const QString &key) const
{
    return findGroup(key);
}

QList<const CAbonentsModel::TopLevelAbonentNode *> CAbonentsModel::abonents() const
{
    QList<const TopLevelAbonentNode *> result;
    // A new list is built on each call, in row order; rows hold groups and abonents mixed.
    for (const Node *n : m_nodes) {
        if (n->type == AbonentNode)
            result.append(static_cast<const TopLevelAbonentNode *>(n));
    }
    return result;
}

QList<const CAbonentsModel::Node *> CAbonentsModel::groups() const
{
    QList<const Node *> result;
    for (const Node *n : m_nodes) {
        if (n->type == GroupNode)
            result.append(n);
    }
    return result;
}

QStringList CAbonentsModel::abonentNames() const
{
    QStringList names;
    for (const TopLevelAbonentNode *n : abonents())
        names.append(n->name);
    return names;
}

QStringList CAbonentsModel::groupNames() const
{
    QStringList names;
    for (const Node *n : groups())
        names.append(n->name);
    return names;
}

// --- Texts --------------------------------------------------------------------------------

QString CAbonentsModel::cleanName(const QString &name)
{
    // Removes CR, LF, form feed, vertical tab and tab but keeps spaces. For example, "A\tB\n"
    // becomes "AB".
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n\\f\\v\\t]"));
    QString clean = name;
    clean.remove(lineBreaks);
    return clean;
}

QString CAbonentsModel::directSettingsSummary(const QList<QPair<QString, QString>> &enabledChannels)
{
    QString summary;
    for (const auto &channel : enabledChannels)
        summary += QStringLiteral("%1 (%2), ").arg(channel.first, channel.second);
    // Each channel adds "first (second), " and the last separator is chopped. For example,
    // ("A","1") and ("B","2") give "A (1), B (2)". An empty list gives an empty string.
    summary.chop(2);
    return summary;
}

QString CAbonentsModel::transitSettingsSummary(const QString &transitName)
{
    return QStringLiteral("Транзит через абонента '%1'").arg(transitName);
}

// --- Internals ----------------------------------------------------------------------------

CAbonentsModel::Node *CAbonentsModel::cloneNode(const Node *node, Node *parent)
{
    // Deep copy: the key is copied rather than recomputed, and parent is the given node. The copy
    // is not added to m_abonents.
    Node *copyNode = nullptr;
    if (node->type == AbonentNode) {
        const auto *from = static_cast<const TopLevelAbonentNode *>(node);
        auto *to = new TopLevelAbonentNode;
        to->transitName = from->transitName;
        to->transitKey = from->transitKey;
        to->connectionType = from->connectionType;
        to->channels = from->channels;
        to->settingsSummary = from->settingsSummary;
        to->warning = from->warning;
        copyNode = to;
    } else {
        copyNode = new Node(node->type);
    }
    copyNode->name = node->name;
    copyNode->key = node->key;
    copyNode->missing = node->missing;
    copyNode->parent = parent;
    for (const Node *child : node->children)
        copyNode->children.append(cloneNode(child, copyNode));
    return copyNode;
}

void CAbonentsModel::deleteNodes()
{
    // Frees the whole tree and empties the hash; callers wrap this call in a model reset.
    qDeleteAll(m_nodes);
    m_nodes.clear();
    m_abonents.clear();
}

void CAbonentsModel::rebuildHash()
{
    m_abonents.clear();
    for (Node *n : qAsConst(m_nodes)) {
        // If two nodes share a key, the first in row order keeps the hash entry.
        if (n->type == AbonentNode && !m_abonents.contains(n->key))
            m_abonents.insert(n->key, static_cast<TopLevelAbonentNode *>(n));
    }
}

void CAbonentsModel::updateMissing(bool announce)
{
    // Recomputes each member's flag from m_abonents and touches only members whose flag changed.
    // announce is false inside model resets, where endResetModel already refreshes the views.
    for (Node *group : qAsConst(m_nodes)) {
        if (group->type != GroupNode)
            continue;
        for (Node *member : qAsConst(group->children)) {
            const bool missing = !m_abonents.contains(member->key);
            if (member->missing == missing)
                continue;
            member->missing = missing;
            if (announce)
                emit dataChanged(indexOf(member, 0), indexOf(member, ColumnCount - 1),
                                 {Qt::DecorationRole, Qt::ToolTipRole, MissingRole});
        }
    }
}
