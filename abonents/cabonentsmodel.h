#pragma once

#include <QAbstractItemModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QStringList>
#include <functional>

class QMimeData;

// How an abonent is reached; stored as a signed 8-bit value.
enum AbonentConnectionType : qint8 {
    DirectConnection = 0,  // over its own list of channels
    TransitConnection = 1, // through another abonent
};

// The address book: abonents, the own abonent's name and the groups of abonents
// (abonents.conf, groups.conf). A two-level tree: the top level holds groups and abonents
// in file order, a group holds its members. Abonents and groups are identified by the key of
// their name (Global::nameKey) everywhere.
class CAbonentsModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    static constexpr qint32 abonentsFileVersion = 5;
    static constexpr qint32 groupsFileVersion = 2;

    enum NodeType { GroupNode = 0, GroupMemberNode = 1, AbonentNode = 2 };
    enum Column { NameColumn = 0, SettingsColumn = 1, ColumnCount = 2 };
    enum Role {
        NodeTypeRole = Qt::UserRole + 1, // int NodeType
        NameKeyRole,                     // QString
        ConnectionTypeRole,              // int AbonentConnectionType, abonents only
        WarningRole,                     // QString, abonents only
        MissingRole,                     // bool, group members only
    };

    struct Channel
    {
        qint32 id = 0;       // the channel kind of a channel settings plug-in
        bool enabled = true;
        QByteArray settings; // opaque, made and compared by that plug-in only
        bool operator==(const Channel &other) const
        {
            return id == other.id && enabled == other.enabled && settings == other.settings;
        }
        bool operator!=(const Channel &other) const { return !(*this == other); }
    };

    struct Node
    {
        explicit Node(NodeType nodeType) : type(nodeType) {}
        virtual ~Node();
        Node(const Node &) = delete;
        Node &operator=(const Node &) = delete;

        // The name and its key are always set together.
        void setName(const QString &newName);

        NodeType type;
        Node *parent = nullptr;
        QList<Node *> children; // owned; the members of a group
        QString name;
        QString key;
        bool missing = false; // a member whose abonent is not in the book
    };

    struct TopLevelAbonentNode : Node
    {
        TopLevelAbonentNode() : Node(AbonentNode) {}
        void setTransitName(const QString &name);

        QString transitName;
        QString transitKey;
        AbonentConnectionType connectionType = DirectConnection;
        QList<Channel> channels; // in priority order, the first is the highest
        QString settingsSummary;
        QString warning; // result of the consistency check, not stored
    };

    // One dragged item of the "abonentsMime" payload.
    struct MimeItem
    {
        qint32 row = -1; // top-level row of a group (its own or a member's), -1 for an abonent
        QString name;    // member or abonent name, empty for a group
    };

    // Answers the consistency check's question whether two channel settings blobs reach
    // the same station. Without a plug-in for a channel id, that channel is not compared.
    struct SettingsComparer
    {
        std::function<bool(int channelId)> hasPlugin;
        std::function<bool(int channelId, const QByteArray &, const QByteArray &)> same;
    };

    explicit CAbonentsModel(QObject *parent = nullptr);
    ~CAbonentsModel() override;

    // --- Item model -------------------------------------------------------------------------
    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // Renames a group or an abonent: line and tab characters are dropped, the key follows
    // the name. A name without a key, or with the key of another node of the same kind, is
    // refused (false): two abonents with one key would be one abonent twice.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

    // --- Drag and drop ----------------------------------------------------------------------
    static QString mimeType() { return QStringLiteral("abonentsMime"); }
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    Qt::DropActions supportedDragActions() const override;
    Qt::DropActions supportedDropActions() const override;
    // Dropping on a group or one of its members adds the dragged abonents to that group.
    bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                         const QModelIndex &parent) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;
    // The payload may come from another program: a broken one gives false and no items.
    static bool decodeMimeData(const QMimeData *data, QList<MimeItem> *items);

    // --- Files ------------------------------------------------------------------------------
    // Resets the whole book (groups included) and reads abonents.conf, or the given file (an
    // export or another installation's abonents.conf). A missing file is an empty book.
    QString loadAbonents(const QString &path = QString());
    // Replaces the groups with those of groups.conf; call after loadAbonents.
    QString loadGroups();
    QString saveAbonents() const;
    QString saveGroups() const;
    // Writes the given abonents (other indexes are ignored) into a .abonents file.
    QString exportAbonents(const QString &path, const QModelIndexList &indexes) const;

    // The files' content before compression, and its readers (no logging, no file access).
    QByteArray abonentsPayload() const;
    QByteArray groupsPayload() const;
    QString readAbonentsPayload(const QByteArray &payload);
    QString readGroupsPayload(const QByteArray &payload);

    // --- Editing ----------------------------------------------------------------------------
    QString ownAbonentName() const { return m_ownName; }
    QString ownAbonentKey() const { return m_ownKey; }
    void setOwnAbonentName(const QString &name);

    // Appends an abonent; an invalid index when the name has no key or the key is taken.
    QModelIndex addAbonent(const QString &name, AbonentConnectionType connectionType, const QString &transitName,
                           const QList<Channel> &channels, const QString &settingsSummary);
    // Replaces the fields of an abonent; false for another node or a key taken by another.
    bool editAbonent(const QModelIndex &index, const QString &name, AbonentConnectionType connectionType,
                     const QString &transitName, const QList<Channel> &channels, const QString &settingsSummary);
    // Appends a group named " <Новая группа>"; while one with that name is still unnamed,
    // it is returned instead of a second group with the same key.
    QModelIndex addGroup();
    // Members are added by key, once per group; names without a key are skipped. Returns
    // how many were added.
    int addAbonentsToGroup(const QModelIndex &groupIndex, const QStringList &names);
    // Dragged abonents and members are added by name, a dragged group with its members.
    int addAbonentsToGroup(const QModelIndex &groupIndex, const QMimeData *data);
    // Removes the dragged members from their groups; returns how many were removed.
    int removeAbonentsFromGroup(const QMimeData *data);
    // Removes the given members (or the members with the keys of the given abonents).
    int removeAbonentsFromGroup(const QModelIndex &groupIndex, const QModelIndexList &indexes);
    // Members of removed abonents stay in their groups, flagged missing.
    void removeAbonents(const QModelIndexList &indexes);
    void removeGroups(const QModelIndexList &indexes);
    // A receivers list: appends an abonent node with only a name, unless one with its key is
    // there already; returns the node's index (invalid for a name without a key).
    QModelIndex addReceiver(const QString &name);
    void clear();
    // Deep copy of another book, for an editable working copy.
    void copy(const CAbonentsModel &other);

    // Adds the given abonents of another book (its own abonent is not taken). Abonents whose
    // key is already here are not added; their names are returned.
    QStringList importAbonents(const CAbonentsModel &source, const QModelIndexList &sourceIndexes);
    static QString importDuplicatesText(const QStringList &names);

    // The change lines from this book (as stored) to the other (as edited), each ending in
    // a line feed; empty when nothing changed.
    QString diff(const CAbonentsModel &other) const;

    // Sets the warning of every abonent; see the texts in the implementation.
    void checkConsistency(const SettingsComparer &comparer = SettingsComparer());

    // --- Lookups ----------------------------------------------------------------------------
    static const Node *node(const QModelIndex &index);
    QModelIndex indexOf(const Node *node, int column = 0) const;
    const TopLevelAbonentNode *abonent(const QString &key) const { return m_abonents.value(key); }
    const Node *group(const QString &key) const;
    // An abonent of the book or the own station: a correspondent the program knows, whose
    // name on a message is no reason to warn.
    bool isKnownAbonent(const QString &key) const { return abonent(key) || (!key.isEmpty() && key == m_ownKey); }
    QModelIndex abonentIndex(const QString &key) const { return indexOf(abonent(key)); }
    QModelIndex groupIndex(const QString &key) const { return indexOf(group(key)); }
    QList<const TopLevelAbonentNode *> abonents() const;
    QList<const Node *> groups() const;
    // The names of all abonents and of all groups, in model order.
    QStringList abonentNames() const;
    QStringList groupNames() const;

    // --- Texts ------------------------------------------------------------------------------
    // Line and tab characters are not part of a name.
    static QString cleanName(const QString &name);
    static QString newGroupName() { return QStringLiteral(" <Новая группа>"); }
    // Per enabled channel in priority order: channel title and the settings' short text.
    static QString directSettingsSummary(const QList<QPair<QString, QString>> &enabledChannels);
    static QString transitSettingsSummary(const QString &transitName);

private:
    static Node *cloneNode(const Node *node, Node *parent);
    void deleteNodes();
    void rebuildHash();
    // Recomputes the members' missing flags; announces changed rows unless in a reset.
    void updateMissing(bool announce);
    Node *mutableNode(const QModelIndex &index) const;
    Node *groupOf(const QModelIndex &index) const;
    Node *findGroup(const QString &key) const;
    bool addMember(Node *group, const QString &name);
    void removeTopLevel(const QList<Node *> &nodes);
    void setWarning(TopLevelAbonentNode *node, const QString &warning);
    void appendTopLevel(Node *node);
    QByteArray abonentsPayload(const QList<const TopLevelAbonentNode *> &nodes, bool withOwnAbonent) const;

    QList<Node *> m_nodes; // owned
    QString m_ownName;
    QString m_ownKey;
    QHash<QString, TopLevelAbonentNode *> m_abonents;
};
