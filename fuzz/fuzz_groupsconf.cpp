// groups.conf over a small book, taken as in fuzz_abonentsconf: the first byte chooses the
// raw payload (odd) or the compressed file (even). Groups read cleanly must write bytes that
// read back into the same bytes, with one group per key and one member per key in a group;
// a broken file must leave no groups.

#include "abonents/cabonentsmodel.h"
#include "core/global.h"
#include "fuzz/fuzzsupport.h"
#include "formats/conffile.h"

#include <QSet>

namespace {

void fillBook(CAbonentsModel *model)
{
    model->addAbonent(QStringLiteral("Узел-1"), DirectConnection, QString(), {}, QStringLiteral("IP"));
    model->addAbonent(QStringLiteral("Узел 2"), DirectConnection, QString(), {}, QStringLiteral("IP"));
}

QByteArray payloadOf(const QByteArray &input)
{
    if (input.isEmpty())
        return QByteArray();
    const QByteArray rest = QByteArray::fromRawData(input.constData() + 1, input.size() - 1);
    return (input.at(0) & 1) ? rest : ConfFile::uncompress(rest);
}

void checkKeys(const CAbonentsModel &model)
{
    QSet<QString> groupKeys;
    for (const CAbonentsModel::Node *group : model.groups()) {
        if (groupKeys.contains(group->key))
            fuzzFailure("two groups share a key");
        groupKeys.insert(group->key);
        QSet<QString> memberKeys;
        for (const CAbonentsModel::Node *member : group->children) {
            if (memberKeys.contains(member->key))
                fuzzFailure("a member is twice in its group");
            memberKeys.insert(member->key);
            if (member->missing != !model.abonent(member->key))
                fuzzFailure("a member's missing flag is wrong");
        }
    }
}

} // namespace

QList<QByteArray> fuzzSeeds()
{
    Global::setAppDirForTesting(QStringLiteral("/nirta-fuzz/bin"));
    CAbonentsModel model;
    fillBook(&model);
    const QModelIndex north = model.addGroup();
    model.setData(north, QStringLiteral("Север"));
    model.addAbonentsToGroup(north, {QStringLiteral("Узел-1"), QStringLiteral("Пропавший")});
    model.addGroup();
    const QByteArray payload = model.groupsPayload();
    return {QByteArray(1, '\1') + payload, QByteArray(1, '\0') + qCompress(payload)};
}

void fuzzOne(const QByteArray &input)
{
    static const bool ready = (Global::setAppDirForTesting(QStringLiteral("/nirta-fuzz/bin")), true);
    Q_UNUSED(ready);
    const QByteArray payload = payloadOf(input);
    if (payload.isEmpty())
        return;
    CAbonentsModel model;
    fillBook(&model);
    if (!model.readGroupsPayload(payload).isEmpty()) {
        if (!model.groups().isEmpty() || model.abonents().size() != 2)
            fuzzFailure("a broken file left groups behind or took abonents away");
        return;
    }
    checkKeys(model);
    const QByteArray written = model.groupsPayload();
    CAbonentsModel again;
    fillBook(&again);
    if (!again.readGroupsPayload(written).isEmpty())
        fuzzFailure("groups' own bytes do not read back");
    if (again.groupsPayload() != written)
        fuzzFailure("groups' own bytes read back different");
}
