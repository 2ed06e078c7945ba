// What comes from another station or program: a .abonents export file imported into a
// book, and a drag-and-drop payload dropped on a group. The first byte chooses: bit 1 set,
// the rest is an "abonentsMime" payload; otherwise the rest is an export file, its raw
// payload when bit 0 is set, the compressed file when not. Import must keep one abonent per
// key and account for every chosen abonent; a drop must keep one member per key.

#include "abonents/cabonentsmodel.h"
#include "core/global.h"
#include "fuzz/fuzzsupport.h"
#include "formats/conffile.h"

#include <QMimeData>
#include <QSet>

namespace {

// A small book shared by the seeds and by every import and drop: an own abonent, two abonents and
// one group named "Север".
void fillBook(CAbonentsModel *model)
{
    model->setOwnAbonentName(QStringLiteral("Центр"));
    model->addAbonent(QStringLiteral("Узел-1"), DirectConnection, QString(), {}, QStringLiteral("IP"));
    model->addAbonent(QStringLiteral("Узел 2"), TransitConnection, QStringLiteral("Узел-1"), {}, QStringLiteral("t"));
    const QModelIndex group = model->addGroup();
    model->setData(group, QStringLiteral("Север"));
    // "Пропавший" is never added with addAbonent in this book, so the group is given a key with no
    // abonent behind it.
    model->addAbonentsToGroup(group, {QStringLiteral("Узел-1"), QStringLiteral("Пропавший")});
}

// Checks two rules after any change: each abonent is the one found under its own key, and each
// group holds a key at most once. A member's missing flag must be set exactly when no abonent has
// its key.
void checkBook(const CAbonentsModel &model)
{
    for (const CAbonentsModel::TopLevelAbonentNode *node : model.abonents()) {
        if (model.abonent(node->key) != node)
            fuzzFailure("two abonents share a key");
    }
    for (const CAbonentsModel::Node *group : model.groups()) {
        QSet<QString> keys;
        for (const CAbonentsModel::Node *member : group->children) {
            if (keys.contains(member->key))
                fuzzFailure("a member is twice in its group");
            keys.insert(member->key);
            if (member->missing != !model.abonent(member->key))
                fuzzFailure("a member's missing flag is wrong");
        }
    }
}

void importFile(const QByteArray &payload)
{
    CAbonentsModel source;
    // A rejected export must leave the source model with no rows.
    if (!source.readAbonentsPayload(payload).isEmpty()) {
        if (source.rowCount() != 0)
            fuzzFailure("a broken export left abonents behind");
        return;
    }
    // Every top-level row of the source is chosen, so the count check below covers all of its
    // abonents.
    QModelIndexList all;
    for (int row = 0; row < source.rowCount(); ++row)
        all.append(source.index(row, 0));
    CAbonentsModel book;
    fillBook(&book);
    const int before = book.abonents().size();
    const QStringList existing = book.importAbonents(source, all);
    // Each source abonent is either added or returned as already present. For example, a book of 2
    // with a source of 3, one of them already in the book, ends with 4 and reports 1: 4 + 1 = 2 +
    // 3.
    if (book.abonents().size() + existing.size() != before + source.abonents().size())
        fuzzFailure("an imported abonent was neither added nor reported");
    if (book.ownAbonentName() != QStringLiteral("Центр"))
        fuzzFailure("an import changed the own abonent");
    checkBook(book);
}

void dropPayload(const QByteArray &payload)
{
    CAbonentsModel book;
    fillBook(&book);
    QMimeData data;
    data.setData(CAbonentsModel::mimeType(), payload);
    QList<CAbonentsModel::MimeItem> items;
    // decodeMimeData may refuse a payload, but a refusal must not also give items.
    if (!CAbonentsModel::decodeMimeData(&data, &items) && !items.isEmpty())
        fuzzFailure("a refused payload gave items");
    // The lookup uses the lower-case form of the group named "Север" in fillBook.
    const QModelIndex group = book.groupIndex(QStringLiteral("север"));
    // Row and column -1 drop the payload onto the group itself.
    book.dropMimeData(&data, Qt::CopyAction, -1, -1, group);
    checkBook(book);
    // The same mime data is then used to remove members, and the book is checked again.
    book.removeAbonentsFromGroup(&data);
    checkBook(book);
}

} // namespace

QList<QByteArray> fuzzSeeds()
{
    Global::setAppDirForTesting(QStringLiteral("/nirta-fuzz/bin"));
    CAbonentsModel model;
    fillBook(&model);
    model.addAbonent(QStringLiteral("Новый"), DirectConnection, QString(), {}, QStringLiteral("IP"));
    const QByteArray payload = model.abonentsPayload();
    const QModelIndex group = model.groupIndex(QStringLiteral("север"));
    // A mixed selection, made of the group, its first member, the first top-level row and row 3,
    // so that the dragged payload carries more than one kind of item.
    QMimeData *mime = model.mimeData({group, model.index(0, 0, group), model.index(0, 0), model.index(3, 0)});
    const QByteArray dragged = mime->data(CAbonentsModel::mimeType());
    delete mime;
    // One seed for each mode: byte 1 for a raw export, 0 for a compressed one, 2 for a drag
    // payload.
    return {QByteArray(1, '\1') + payload, QByteArray(1, '\0') + qCompress(payload), QByteArray(1, '\2') + dragged};
}

void fuzzOne(const QByteArray &input)
{
    // The comma expression runs the setup once per process, on the first call.
    static const bool ready = (Global::setAppDirForTesting(QStringLiteral("/nirta-fuzz/bin")), true);
    Q_UNUSED(ready);
    if (input.isEmpty())
        return;
    const char mode = input.at(0);
    const QByteArray rest = QByteArray::fromRawData(input.constData() + 1, input.size() - 1);
    // Bit 1 comes before bit 0: a mode byte of 3 is a drop, not a raw export.
    if (mode & 2) {
        dropPayload(rest);
        return;
    }
    // An empty result, from an empty rest or from a failed uncompress, is not imported.
    const QByteArray payload = (mode & 1) ? rest : ConfFile::uncompress(rest);
    if (!payload.isEmpty())
        importFile(payload);
}
