// The four settings stores' files and the favourites value of ui.ini. The first byte picks
// the reader (its value modulo 5) and how the rest is taken (bit 7 set: the compressed file
// through the bounded uncompress; clear: the raw payload). What a reader accepts must write
// bytes that read back into the same bytes.

#include "abonents/cabonentsfilter.h"
#include "core/global.h"
#include "fuzz/fuzzsupport.h"
#include "settings/cautodeletionmessages.h"
#include "settings/cnotificationssettings.h"
#include "formats/conffile.h"
#include "settings/csecrecymodel.h"
#include "settings/ctitlesmodel.h"

#include <type_traits>

namespace {

// The selector's low seven bits modulo ReaderCount pick a reader, so ReaderCount must stay last;
// inserting a value before it would remap every input already in the corpus.
enum Reader { Secrecy, Titles, AutoDeletion, Notifications, Favorites, ReaderCount };

// Bytes are compared only after one write, so the fuzz input need not be canonical; what the store
// writes must read back and write again to the same bytes.
template <typename Store>
void checkStore(const QByteArray &payload)
{
    Store store;
    // A refused payload ends the check, and nothing is asked of the half-filled store.
    if (!Store::fromPayload(payload, &store).isEmpty())
        return;
    const QByteArray written = store.payload();
    Store again;
    if (!Store::fromPayload(written, &again).isEmpty())
        fuzzFailure("a store's own bytes do not read back");
    if (again.payload() != written)
        fuzzFailure("a store's own bytes read back different");
}

// A list model must leave the output list empty when it refuses a file. An accepted list must
// survive being loaded into a model, written and read again unchanged.
template <typename Model>
void checkList(const QByteArray &payload)
{
    QStringList list;
    if (!Model::fromPayload(payload, &list).isEmpty()) {
        if (!list.isEmpty())
            fuzzFailure("a broken list file left entries behind");
        return;
    }
    Model model;
    // if constexpr leaves the other branch uninstantiated, so each model needs only its own
    // loader: fromList for CSecrecyModel and setTitles for the others.
    if constexpr (std::is_same<Model, CSecrecyModel>::value)
        model.fromList(list);
    else
        model.setTitles(list);
    const QByteArray written = model.payload();
    QStringList again;
    if (!Model::fromPayload(written, &again).isEmpty() || again != list)
        fuzzFailure("a list's own bytes do not read back");
}

// Favourites are compared as sets, so the written value may order its keys differently from the
// input.
void checkFavorites(const QByteArray &value)
{
    QSet<QString> abonents, groups;
    if (!CAbonentsFilter::readFavoritesValue(value, &abonents, &groups)) {
        if (!abonents.isEmpty() || !groups.isEmpty())
            fuzzFailure("broken favourites left keys behind");
        return;
    }
    QSet<QString> abonentsAgain, groupsAgain;
    if (!CAbonentsFilter::readFavoritesValue(CAbonentsFilter::favoritesValue(abonents, groups), &abonentsAgain,
                                             &groupsAgain)
        || abonentsAgain != abonents || groupsAgain != groups)
        fuzzFailure("favourites do not read back");
}

} // namespace

QList<QByteArray> fuzzSeeds()
{
    // Seeds are written in a process that exits before fuzzOne ever runs, so the app directory
    // must be set here as well.
    Global::setAppDirForTesting(QStringLiteral("/nirta-fuzz/bin"));
    CSecrecyModel secrecy;
    secrecy.fromList(CSecrecyModel::defaultNames());
    CTitlesModel titles;
    titles.setTitles({QStringLiteral("Донесение"), QString(), QStringLiteral("Сводка")});
    CAutoDeletionMessages rules;
    rules.incoming.enabled = true;
    rules.outgoing.statuses[CAutoDeletionMessages::Deleted] = true;
    CNotificationsSettings notifications;
    const QByteArray favorites =
        CAbonentsFilter::favoritesValue({QStringLiteral("узел1"), QStringLiteral("узел2")}, {QStringLiteral("север")});
    const QByteArray payloads[] = {secrecy.payload(), titles.payload(), rules.payload(), notifications.payload()};
    QList<QByteArray> seeds;
    // Readers 0 to 3 each get a raw seed and a second seed with bit 7 set over a qCompress block.
    // Favourites get only a raw seed because that branch ignores bit 7.
    for (int reader = 0; reader < 4; ++reader) {
        seeds.append(QByteArray(1, char(reader)) + payloads[reader]);
        seeds.append(QByteArray(1, char(0x80 | reader)) + qCompress(payloads[reader]));
    }
    seeds.append(QByteArray(1, char(Favorites)) + favorites);
    return seeds;
}

void fuzzOne(const QByteArray &input)
{
    // Through the static's one-time initialisation, the comma expression runs setAppDirForTesting
    // once, on the first input.
    static const bool ready = (Global::setAppDirForTesting(QStringLiteral("/nirta-fuzz/bin")), true);
    Q_UNUSED(ready);
    if (input.isEmpty())
        return;
    const quint8 selector = quint8(input.at(0));
    const QByteArray rest = QByteArray::fromRawData(input.constData() + 1, input.size() - 1);
    // For example, selector 0x83 gives 3, which is Notifications on the compressed path, and 0x07
    // gives 7 % 5 = 2, which is AutoDeletion on the raw path.
    const int reader = (selector & 0x7f) % ReaderCount;
    // Favourites are checked before any uncompressing, so bit 7 makes no difference to them.
    if (reader == Favorites) {
        checkFavorites(rest);
        return;
    }
    const QByteArray payload = (selector & 0x80) ? ConfFile::uncompress(rest) : rest;
    switch (reader) {
    case Secrecy:
        checkList<CSecrecyModel>(payload);
        break;
    case Titles:
        checkList<CTitlesModel>(payload);
        break;
    case AutoDeletion:
        checkStore<CAutoDeletionMessages>(payload);
        break;
    case Notifications:
        checkStore<CNotificationsSettings>(payload);
        break;
    }
}
