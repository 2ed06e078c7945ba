/*
 * Builds a readable change list between two abonent books and computes the warning text shown for
 * each abonent. diff compares this book (old) with other (new) by key: first the own name, then
 * created, removed and changed abonents, then group creation, membership and removal. It appends
 * one line per change. checkConsistency gives every abonent a basic warning about missing channel
 * settings or a bad transit node. When the setting is on, it then compares pairs of sound direct
 * abonents for identical channel settings. Every result goes through setWarning, which only emits
 * dataChanged when the text really changes.
 */
#include "abonents/cabonentsmodel.h"

#include "core/global.h"
#include "core/log.h"
#include "core/settingskeys.h"

#include <QSet>

// The change list of a saved book and the consistency check of the abonents page.

// --- Change list --------------------------------------------------------------------------

QString CAbonentsModel::diff(const CAbonentsModel &other) const
{
    NIRTA_TRACE;
    // Each reported line ends with a newline, so two books with no differences give an empty
    // string.
    QString lines;
    const auto add = [&lines](const QString &line) { lines += line + QLatin1Char('\n'); };

    // An empty old name is reported as an addition; any other difference, including a name cleared
    // in other, is reported as a rename from old to new.
    if (m_ownName != other.m_ownName) {
        if (m_ownName.isEmpty())
            add(QStringLiteral("Добавлено имя собственного абонента '%1'").arg(other.m_ownName));
        else
            add(QStringLiteral("Изменено имя собственного абонента с '%1' на '%2'").arg(m_ownName, other.m_ownName));
    }

    // Abonents are matched only by key, so a node whose key exists on just one side counts as
    // created or removed.
    for (const TopLevelAbonentNode *n : other.abonents()) {
        if (!abonent(n->key))
            add(QStringLiteral("Создан абонент '%1'").arg(n->name));
    }
    for (const TopLevelAbonentNode *n : abonents()) {
        if (!other.abonent(n->key))
            add(QStringLiteral("Удален абонент '%1'").arg(n->name));
    }
    // For abonents present on both sides only the first difference is reported, in this order:
    // connection type, transit key (transit abonents only), channel count, channel contents. For
    // example, a direct abonent going from 2 to 3 channels yields only the count line, not a
    // settings line.
    for (const TopLevelAbonentNode *n : other.abonents()) {
        const TopLevelAbonentNode *old = abonent(n->key);
        if (!old)
            continue;
        if (old->connectionType != n->connectionType) {
            add(QStringLiteral("Изменен тип соединения с абонентом '%1'").arg(n->name));
        } else if (n->connectionType == TransitConnection) {
            if (old->transitKey != n->transitKey)
                add(QStringLiteral("Изменен транзитный абонент в настройках абонента '%1' с '%2' на '%3'")
                        .arg(n->name, old->transitName, n->transitName));
        } else if (old->channels.size() != n->channels.size()) {
            add(QStringLiteral("Изменено количество каналов в настройках абонента '%1' с '%2' на '%3'")
                    .arg(n->name, QString::number(old->channels.size()), QString::number(n->channels.size())));
        } else if (old->channels != n->channels) {
            add(QStringLiteral("Изменены настройки канала в настройках абонента '%1'").arg(n->name));
        }
    }

    // Groups are also matched by key. A newly created group has an empty old member set, so each
    // of its members is listed as added right after its creation line.
    for (const Node *g : other.groups()) {
        const Node *old = group(g->key);
        if (!old)
            add(QStringLiteral("Создана группа '%1'").arg(g->name));
        QSet<QString> oldMembers;
        if (old) {
            for (const Node *member : old->children)
                oldMembers.insert(member->key);
        }
        for (const Node *member : g->children) {
            if (!oldMembers.contains(member->key))
                add(QStringLiteral("В группу '%1' добавлен абонент '%2'").arg(g->name, member->name));
        }
        // Removed members can only be reported for groups that already existed in this book.
        if (!old)
            continue;
        QSet<QString> newMembers;
        for (const Node *member : g->children)
            newMembers.insert(member->key);
        for (const Node *member : old->children) {
            if (!newMembers.contains(member->key))
                add(QStringLiteral("Из группы '%1' удален абонент '%2'").arg(g->name, member->name));
        }
    }
    for (const Node *g : groups()) {
        if (!other.group(g->key))
            add(QStringLiteral("Удалена группа '%1'").arg(g->name));
    }
    return lines;
}

// --- Consistency check --------------------------------------------------------------------

namespace {

using TopLevelAbonentNode = CAbonentsModel::TopLevelAbonentNode;

// True when some enabled channel of a with non-empty settings, and with a plugin known to the
// comparer, matches an enabled non-empty channel of b that has the same id. Channels are only
// paired by equal id, so testing hasPlugin on a's channel also covers b's. One matching channel is
// enough.
bool sameSettings(const TopLevelAbonentNode *a, const TopLevelAbonentNode *b, const CAbonentsModel::SettingsComparer &comparer)
{
    for (const CAbonentsModel::Channel &first : a->channels) {
        if (!first.enabled || first.settings.isEmpty() || !comparer.hasPlugin(first.id))
            continue;
        for (const CAbonentsModel::Channel &second : b->channels) {
            if (second.enabled && second.id == first.id && !second.settings.isEmpty()
                && comparer.same(first.id, first.settings, second.settings))
                return true;
        }
    }
    return false;
}

} // namespace

void CAbonentsModel::checkConsistency(const SettingsComparer &comparer)
{
    NIRTA_TRACE;
    const QList<const TopLevelAbonentNode *> all = abonents();
    // Every abonent gets an entry, an empty string meaning sound, so the final loop also clears
    // warnings that no longer apply.
    QHash<const TopLevelAbonentNode *, QString> warnings;
    for (const TopLevelAbonentNode *n : all) {
        QString warning;
        // Missing settings are checked first. Only transit abonents that do have settings go on to
        // check their transit node, which must exist, must not itself be transit, and must have
        // settings.
        if (n->settingsSummary.isEmpty()) {
            warning = QStringLiteral("У абонента не заданы настройки каналов");
        } else if (n->connectionType == TransitConnection) {
            const TopLevelAbonentNode *transit = abonent(n->transitKey);
            if (!transit)
                warning = QStringLiteral("У абонента указан несуществующий транзитный узел");
            else if (transit->connectionType == TransitConnection)
                warning = QStringLiteral("У абонента в качестве транзитного узла указан другой транзитный узел");
            else if (transit->settingsSummary.isEmpty())
                warning = QStringLiteral("У абонента указан транзитный узел у которого не заданы настройки каналов");
        }
        warnings.insert(n, warning);
    }

    const bool detailed = Keys::abonentsDetailedSettingsCheck.value();
    // The pairwise pass runs only when the setting is on and both comparer callables are set.
    if (detailed && comparer.hasPlugin && comparer.same) {
        // The pairs are taken among the abonents that were sound before this pass, so that
        // a third abonent with the same settings is flagged too, not only the first pair.
        QList<const TopLevelAbonentNode *> candidates;
        // Only direct abonents with no warning after the first pass are compared; transit abonents
        // never take part.
        for (const TopLevelAbonentNode *n : all) {
            if (n->connectionType == DirectConnection && warnings.value(n).isEmpty())
                candidates.append(n);
        }
        const QString text = QStringLiteral("Обнаружены одинаковые настройки с абонентом '%1'");
        // Each unordered pair is checked once, and each abonent keeps the first duplicate it was
        // paired with. With A, B and C alike: pair (A,B) gives A→B and B→A, pair (A,C) gives C→A,
        // and pair (B,C) changes nothing.
        for (int i = 0; i < candidates.size(); ++i) {
            for (int j = i + 1; j < candidates.size(); ++j) {
                const TopLevelAbonentNode *a = candidates.at(i);
                const TopLevelAbonentNode *b = candidates.at(j);
                if (!sameSettings(a, b, comparer))
                    continue;
                if (warnings.value(a).isEmpty())
                    warnings.insert(a, text.arg(b->name));
                if (warnings.value(b).isEmpty())
                    warnings.insert(b, text.arg(a->name));
            }
        }
    }
    // abonents() hands out const pointers, hence the const_cast to store the text.
    for (auto it = warnings.constBegin(); it != warnings.constEnd(); ++it)
        setWarning(const_cast<TopLevelAbonentNode *>(it.key()), it.value());
}

void CAbonentsModel::setWarning(TopLevelAbonentNode *node, const QString &warning)
{
    // Returning early on equal text avoids a repaint of every abonent on each check.
    if (node->warning == warning)
        return;
    node->warning = warning;
    // These are the roles whose values data() derives from the warning text.
    emit dataChanged(indexOf(node, 0), indexOf(node, ColumnCount - 1),
                     {Qt::DecorationRole, Qt::ToolTipRole, WarningRole});
}
