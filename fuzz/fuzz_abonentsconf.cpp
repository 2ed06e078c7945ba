// abonents.conf as another program or a damaged disk may leave it. The first byte chooses
// how the rest is taken: odd, as the uncompressed payload (so that the fuzzer reaches the
// record reader directly); even, as the whole file through the bounded uncompress. A book
// read cleanly must write bytes that read back into the same bytes, and a broken one must
// leave the book empty.

#include "abonents/cabonentsmodel.h"
#include "core/global.h"
#include "fuzz/fuzzsupport.h"
#include "formats/conffile.h"

namespace {

CAbonentsModel::Channel channel(qint32 id, const QByteArray &settings, bool enabled = true)
{
    CAbonentsModel::Channel c;
    c.id = id;
    c.settings = settings;
    c.enabled = enabled;
    return c;
}

QByteArray payloadOf(const QByteArray &input)
{
    if (input.isEmpty())
        return QByteArray();
    const QByteArray rest = QByteArray::fromRawData(input.constData() + 1, input.size() - 1);
    return (input.at(0) & 1) ? rest : ConfFile::uncompress(rest);
}

} // namespace

QList<QByteArray> fuzzSeeds()
{
    Global::setAppDirForTesting(QStringLiteral("/nirta-fuzz/bin"));
    CAbonentsModel model;
    model.setOwnAbonentName(QStringLiteral("Центр"));
    model.addAbonent(QStringLiteral("Узел-1"), DirectConnection, QString(),
                     {channel(1, QByteArray("\x01\x02\x03", 3)), channel(2, QByteArray(), false)},
                     QStringLiteral("IP (10.0.0.1)"));
    model.addAbonent(QStringLiteral("Узел 2"), TransitConnection, QStringLiteral("Узел-1"), {},
                     CAbonentsModel::transitSettingsSummary(QStringLiteral("Узел-1")));
    model.addAbonent(QStringLiteral("Пустой"), DirectConnection, QString(), {}, QString());
    const QByteArray payload = model.abonentsPayload();
    CAbonentsModel empty;
    return {QByteArray(1, '\1') + payload, QByteArray(1, '\0') + qCompress(payload),
            QByteArray(1, '\1') + empty.abonentsPayload()};
}

void fuzzOne(const QByteArray &input)
{
    static const bool ready = (Global::setAppDirForTesting(QStringLiteral("/nirta-fuzz/bin")), true);
    Q_UNUSED(ready);
    const QByteArray payload = payloadOf(input);
    if (payload.isEmpty())
        return;
    CAbonentsModel model;
    if (!model.readAbonentsPayload(payload).isEmpty()) {
        if (model.rowCount() != 0 || !model.ownAbonentName().isEmpty())
            fuzzFailure("a broken file left abonents behind");
        return;
    }
    const QByteArray written = model.abonentsPayload();
    CAbonentsModel again;
    if (!again.readAbonentsPayload(written).isEmpty())
        fuzzFailure("a book's own bytes do not read back");
    if (again.abonentsPayload() != written)
        fuzzFailure("a book's own bytes read back different");
    for (const CAbonentsModel::TopLevelAbonentNode *node : model.abonents()) {
        if (model.abonent(node->key) != node)
            fuzzFailure("two abonents share a key");
    }
    CAbonentsModel copy;
    copy.copy(model);
    if (!model.diff(copy).isEmpty())
        fuzzFailure("a copy differs from its original");
}
