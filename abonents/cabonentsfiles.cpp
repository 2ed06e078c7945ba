/*
 * Reads and writes the abonent list and the group list as versioned QDataStream payloads, and
 * exports chosen abonents as a compressed file. Loading runs ConfFile::read, then parseAbonents or
 * parseGroups into owned temporaries, then the model's node list, all inside one model reset. A
 * damaged file therefore leaves that kind of node empty rather than half filled. Abonents must be
 * loaded before groups: loadAbonents frees every top-level node, groups included, while loadGroups
 * keeps the abonents and marks members against the hash that loadAbonents rebuilt. The write side
 * mirrors each parse field for field.
 */
#include "abonents/cabonentsmodel.h"

#include "core/conffileio.h"
#include "core/global.h"
#include "core/log.h"
#include "core/settingskeys.h"
#include "formats/datastream.h"

#include <QDataStream>
#include <QFile>
#include <QSet>
#include <memory>
#include <vector>

// abonents.conf, groups.conf and the .abonents export file.

namespace {

// Category used both for logging and for ConfFile reads and saves of both files.
const QString category = QStringLiteral("CAbonentsModel");

// The smallest records the files can hold: an abonent is four strings, the connection
// type, the channel count and the summary; a channel its id, flag and settings; a group
// two strings and a count; a member two strings. Counts are checked against these before
// anything is reserved or looped over.
constexpr int minAbonentSize = 4 * 4 + 1 + 4 + 4;
// Sizes are in bytes: a string takes at least its 4-byte length prefix, a qint8 or bool takes 1,
// and a count takes 4. So minAbonentSize is 16 + 1 + 4 + 4 = 25.
constexpr int minChannelSize = 4 + 1 + 4;
constexpr int minGroupSize = 4 + 4 + 4;
constexpr int minMemberSize = 4 + 4;

using TopLevelAbonentNode = CAbonentsModel::TopLevelAbonentNode;
using Node = CAbonentsModel::Node;

QString abonentsDamagedText(const QString &path)
{
    return QStringLiteral("Файл абонентов поврежден %1").arg(path);
}

QString groupsDamagedText(const QString &path)
{
    return QStringLiteral("Файл групп абонентов поврежден %1").arg(path);
}

// Marks the stream ReadCorruptData when the condition fails, without overwriting an earlier error
// status. The parse loops then stop and the caller reports damage. Returns the condition so it can
// be used in an if.
bool corruptUnless(QDataStream &in, bool condition)
{
    if (!condition && in.status() == QDataStream::Ok)
        in.setStatus(QDataStream::ReadCorruptData);
    return condition;
}

// Holds a parse result until it is known to be good; the unique_ptrs free the nodes if the result
// is discarded.
struct ParsedAbonents
{
    QString ownName;
    QString ownKey;
    std::vector<std::unique_ptr<TopLevelAbonentNode>> nodes;
};

// Returns an empty string on success, the checkVersion error unchanged, or the damaged text. The
// model only copies from parsed on success.
QString parseAbonents(const QByteArray &payload, const QString &path, ParsedAbonents *parsed)
{
    const QString damaged = abonentsDamagedText(path);
    QDataStream in(payload);
    Global::pinStream(in);
    const QString error = ConfFile::checkVersion(in, CAbonentsModel::abonentsFileVersion, damaged);
    if (!error.isEmpty())
        return error;
    qint32 count = 0;
    in >> parsed->ownName >> parsed->ownKey >> count;
    if (!ConfFile::checkCount(in, count, minAbonentSize))
        return damaged;
    QSet<QString> keys;
    // The loop stops at the first stream error, so later records are never read.
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        auto node = std::make_unique<TopLevelAbonentNode>();
        qint8 connectionType = 0;
        qint32 channelCount = 0;
        in >> node->name >> node->key >> node->transitName >> node->transitKey >> connectionType >> channelCount;
        // Only the two known connection types are accepted. Any other byte marks the stream
        // corrupt and ends the loop, which then discards everything.
        if (!corruptUnless(in, connectionType == DirectConnection || connectionType == TransitConnection))
            break;
        node->connectionType = AbonentConnectionType(connectionType);
        if (!ConfFile::checkCount(in, channelCount, minChannelSize))
            break;
        node->channels.reserve(channelCount);
        for (qint32 c = 0; c < channelCount && in.status() == QDataStream::Ok; ++c) {
            CAbonentsModel::Channel channel;
            in >> channel.id >> channel.enabled >> channel.settings;
            node->channels.append(channel);
        }
        in >> node->settingsSummary;
        // One key is one abonent: a second record of it (a file edited elsewhere) is dropped.
        if (in.status() == QDataStream::Ok && !keys.contains(node->key)) {
            keys.insert(node->key);
            parsed->nodes.push_back(std::move(node));
        }
    }
    // An error anywhere, even in the last record, drops every node parsed so far, so nothing
    // partial reaches the model.
    if (in.status() != QDataStream::Ok) {
        parsed->nodes.clear();
        return damaged;
    }
    return QString();
}

// Same contract as parseAbonents, filling groups with owned group nodes and their members.
QString parseGroups(const QByteArray &payload, const QString &path, std::vector<std::unique_ptr<Node>> *groups)
{
    const QString damaged = groupsDamagedText(path);
    QDataStream in(payload);
    Global::pinStream(in);
    const QString error = ConfFile::checkVersion(in, CAbonentsModel::groupsFileVersion, damaged);
    if (!error.isEmpty())
        return error;
    qint32 count = 0;
    in >> count;
    if (!ConfFile::checkCount(in, count, minGroupSize))
        return damaged;
    QHash<QString, Node *> byKey;
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        auto group = std::make_unique<Node>(CAbonentsModel::GroupNode);
        qint32 memberCount = 0;
        in >> group->name >> group->key >> memberCount;
        if (!ConfFile::checkCount(in, memberCount, minMemberSize))
            break;
        // Two records of one group key are one group: the members of the second join the first.
        Node *target = byKey.value(group->key, group.get());
        // The member set is seeded from the target's current children, so a merged second record
        // cannot add a member twice.
        QSet<QString> memberKeys;
        for (const Node *member : qAsConst(target->children))
            memberKeys.insert(member->key);
        for (qint32 m = 0; m < memberCount && in.status() == QDataStream::Ok; ++m) {
            auto member = std::make_unique<Node>(CAbonentsModel::GroupMemberNode);
            in >> member->name >> member->key;
            // A member whose read failed is skipped, and the loop condition then ends the loop. A
            // repeated key within a group is dropped silently. For example, records G{a,b} and
            // then G{b,c} give one G holding a, b and c.
            if (in.status() != QDataStream::Ok || memberKeys.contains(member->key))
                continue;
            memberKeys.insert(member->key);
            // Members are owned through the raw children list from here on and are freed by the
            // group's destructor.
            member->parent = target;
            target->children.append(member.release());
        }
        // Only the first record of a key becomes a group. The temporary node of a merged duplicate
        // is freed when its unique_ptr leaves scope.
        if (in.status() == QDataStream::Ok && target == group.get()) {
            byKey.insert(group->key, group.get());
            groups->push_back(std::move(group));
        }
    }
    // Any stream error empties the whole group list.
    if (in.status() != QDataStream::Ok) {
        groups->clear();
        return damaged;
    }
    return QString();
}

// Field order must match parseAbonents exactly: name, key, transit name, transit key, type as
// qint8, channel count, then id, enabled and settings per channel, and the summary last.
void writeAbonent(QDataStream &out, const TopLevelAbonentNode *node)
{
    out << node->name << node->key << node->transitName << node->transitKey << qint8(node->connectionType)
        << qint32(node->channels.size());
    for (const CAbonentsModel::Channel &channel : node->channels)
        out << channel.id << channel.enabled << channel.settings;
    out << node->settingsSummary;
}

} // namespace

// --- Files --------------------------------------------------------------------------------

QString CAbonentsModel::loadAbonents(const QString &path)
{
    NIRTA_TRACE;
    // An empty path means the default abonents file.
    const QString filePath = path.isEmpty() ? Global::abonentsFile() : path;
    const QString prefix = QStringLiteral("Ошибка загрузки абонентов");
    // The reset spans both deleting and reading, so views never hold indexes to freed nodes.
    // deleteNodes frees the groups as well.
    beginResetModel();
    deleteNodes();
    m_ownName.clear();
    m_ownKey.clear();
    const ConfFile::ReadResult file = ConfFile::read(filePath, category, prefix);
    QString error = file.error;
    // If the file does not exist and the read reported no error, the book stays empty and an empty
    // string is returned.
    if (file.exists && error.isEmpty()) {
        ParsedAbonents parsed;
        error = parseAbonents(file.payload, filePath, &parsed);
        if (error.isEmpty()) {
            m_ownName = parsed.ownName;
            m_ownKey = parsed.ownKey;
            for (auto &node : parsed.nodes)
                m_nodes.append(node.release());
            // m_abonents is empty after deleteNodes; lookups by key only work once it is rebuilt.
            rebuildHash();
        } else {
            Global::log(category, QStringLiteral("%1: %2").arg(prefix, error));
        }
    }
    endResetModel();
    return error;
}

QString CAbonentsModel::loadGroups()
{
    NIRTA_TRACE;
    const QString filePath = Global::groupsFile();
    const QString prefix = QStringLiteral("Ошибка загрузки групп");
    beginResetModel();
    // Only group nodes are freed. Abonent nodes keep their pointers and their relative order, so
    // m_abonents stays valid and the new groups end up after them.
    const QList<Node *> nodes = m_nodes;
    m_nodes.clear();
    for (Node *n : nodes) {
        if (n->type == GroupNode)
            delete n;
        else
            m_nodes.append(n);
    }
    const ConfFile::ReadResult file = ConfFile::read(filePath, category, prefix);
    QString error = file.error;
    if (file.exists && error.isEmpty()) {
        std::vector<std::unique_ptr<Node>> groups;
        error = parseGroups(file.payload, filePath, &groups);
        if (error.isEmpty()) {
            for (auto &group : groups)
                m_nodes.append(group.release());
            // No per-member dataChanged is emitted because endResetModel already makes the views
            // refetch everything.
            updateMissing(false);
        } else {
            Global::log(category, QStringLiteral("%1: %2").arg(prefix, error));
        }
    }
    endResetModel();
    return error;
}

QByteArray CAbonentsModel::abonentsPayload(const QList<const TopLevelAbonentNode *> &nodes, bool withOwnAbonent) const
{
    QByteArray bytes;
    bytes.reserve(1025);
    QDataStream out(&bytes, QIODevice::WriteOnly);
    Global::pinStream(out);
    // Layout: version, own name and key, count, then one writeAbonent record per node, which is
    // the order parseAbonents expects.
    out << abonentsFileVersion;
    // An export writes an empty own name and key, so the exported file carries no own abonent.
    if (withOwnAbonent)
        out << m_ownName << m_ownKey;
    else
        out << QString() << QString();
    out << qint32(nodes.size());
    for (const TopLevelAbonentNode *node : nodes)
        writeAbonent(out, node);
    return bytes;
}

QByteArray CAbonentsModel::abonentsPayload() const
{
    return abonentsPayload(abonents(), true);
}

QByteArray CAbonentsModel::groupsPayload() const
{
    QByteArray bytes;
    bytes.reserve(1025);
    QDataStream out(&bytes, QIODevice::WriteOnly);
    Global::pinStream(out);
    const QList<const Node *> groupNodes = groups();
    // Layout: version, group count, then per group its name, key and member count followed by each
    // member's name and key, matching parseGroups.
    out << groupsFileVersion << qint32(groupNodes.size());
    for (const Node *group : groupNodes) {
        out << group->name << group->key << qint32(group->children.size());
        for (const Node *member : group->children)
            out << member->name << member->key;
    }
    return bytes;
}

// Same steps as loadAbonents but from bytes already in memory. The default file path is only used
// to name the file in the damaged message, and nothing is logged here.
QString CAbonentsModel::readAbonentsPayload(const QByteArray &payload)
{
    beginResetModel();
    deleteNodes();
    m_ownName.clear();
    m_ownKey.clear();
    ParsedAbonents parsed;
    const QString error = parseAbonents(payload, Global::abonentsFile(), &parsed);
    if (error.isEmpty()) {
        m_ownName = parsed.ownName;
        m_ownKey = parsed.ownKey;
        for (auto &node : parsed.nodes)
            m_nodes.append(node.release());
        rebuildHash();
    }
    endResetModel();
    return error;
}

QString CAbonentsModel::readGroupsPayload(const QByteArray &payload)
{
    beginResetModel();
    const QList<Node *> nodes = m_nodes;
    m_nodes.clear();
    for (Node *n : nodes) {
        if (n->type == GroupNode)
            delete n;
        else
            m_nodes.append(n);
    }
    std::vector<std::unique_ptr<Node>> groups;
    // groups is empty when parsing failed, so on error the model keeps its abonents but has no
    // groups at all.
    const QString error = parseGroups(payload, Global::groupsFile(), &groups);
    for (auto &group : groups)
        m_nodes.append(group.release());
    updateMissing(false);
    endResetModel();
    return error;
}

QString CAbonentsModel::saveAbonents() const
{
    NIRTA_TRACE;
    // Saves the whole book including the own abonent, uncompressed, unlike the export.
    return ConfFile::save(Global::abonentsFile(), abonentsPayload(), category,
                          QStringLiteral("Ошибка сохранения списка абонентов. %1"));
}

QString CAbonentsModel::saveGroups() const
{
    NIRTA_TRACE;
    return ConfFile::save(Global::groupsFile(), groupsPayload(), category,
                          QStringLiteral("Ошибка сохранения групп абонентов. %1"));
}

QString CAbonentsModel::exportAbonents(const QString &path, const QModelIndexList &indexes) const
{
    NIRTA_TRACE;
    // Indexes from other models are ignored. Group or member indexes match no abonent. The output
    // follows the book's own order, not the order of selection.
    QSet<const Node *> chosen;
    for (const QModelIndex &index : indexes) {
        if (index.model() == this)
            chosen.insert(node(index));
    }
    QList<const TopLevelAbonentNode *> selected;
    for (const TopLevelAbonentNode *n : abonents()) {
        if (chosen.contains(n))
            selected.append(n);
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        const QString error = QStringLiteral("Не удалось открыть файл '%1' для записи. %2").arg(path, file.errorString());
        Global::log(category, QStringLiteral("Ошибка при экспорте абонентов. %1").arg(error));
        return error;
    }
    // A short write must not pass for an export: the file would not read back.
    if (!Global::writeAll(&file, qCompress(abonentsPayload(selected, false)), Keys::maxWritingTime) || !file.flush()) {
        const QString error = QStringLiteral("Не удалось записать файл '%1'. %2").arg(path, file.errorString());
        Global::log(category, QStringLiteral("Ошибка при экспорте абонентов. %1").arg(error));
        file.close();
        return error;
    }
    file.close();
    // Permissions are set only after the whole payload has been written and flushed.
    Global::setFilePermissions(path);
    return QString();
}
