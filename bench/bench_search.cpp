// The message search index over 100,000 generated messages with Russian texts: building it
// beside loading the same messages into the model, reopening it, its size beside the texts,
// and queries through the index's API beside the bare FTS5 query on the same file.
#include "core/access.h"
#include "core/global.h"
#include "messages/cmessage.h"
#include "messages/cmessagedirsmodel.h"
#include "messages/cmessagesearchindex.h"
#include "messages/cmessagesmodel.h"
#include "messages/cmessagestatuses.h"
#include "messages/ctransmitinfo.h"
#include "messages/messagesearchtext.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

// Stems and endings that make the inflected words of service reports.
const char *const stems[] = {
    "сводк", "доклад", "донесени", "распоряжени", "приказ", "заявк", "отчёт", "провер", "связ", "узл", "канал", "смен",
    "дежурств", "пост", "штаб", "склад", "топлив", "горюч", "продовольстви", "техник", "машин", "ремонт", "колонн",
    "маршрут", "перевозк", "груз", "имуществ", "личн", "состав", "учени", "занят", "подготовк", "готовност", "обстановк",
    "погод", "дорог", "мост", "переправ", "район", "рубеж", "участк", "объект", "охран", "караул", "патрул", "выезд",
    "прибыти", "убыти", "отправк", "получени", "доставк", "оборудовани", "аппаратур", "станци", "антенн", "питани",
    "генератор", "аккумулятор", "кабел", "линии", "частот", "сеанс", "радиосет", "документ", "журнал", "учёт", "списан",
    "выдач", "приём", "передач", "исполнени", "контрол", "срок", "график", "план", "расчёт", "потребност", "запас",
    "остатк", "норм", "расход", "поставк", "контракт", "счёт", "оплат", "финансировани", "командир", "начальник",
    "заместител", "инженер", "техник", "оператор", "водител", "механик", "связист", "дежурн", "помощник", "старш",
    "совещани", "указани", "замечани", "недостатк", "устранени", "нарушени", "происшестви", "авари", "неисправност",
    "замен", "установк", "настройк", "испытани", "пуск", "остановк", "работ", "режим", "порядк", "состояни", "уровн",
    "безопасност", "пожар", "тревог", "сбор", "оповещени", "сигнал", "команд", "задач", "цел", "результат", "итог",
};
// Generates Russian-like messages from fixed word lists with a fixed-seed generator and writes
// them as level-0 message directories. It then measures CMessageSearchIndex against floors: its
// build against CMessagesModel's load, and a second index reopening the same file. It also
// compares the file and in-memory row sizes against the indexed text bytes, and each search
// through the API against a bare FTS5 MATCH on the level's file. One model feeds every index, and
// each index is deleted before the next is made. After the file-backed runs, Access is switched
// and one more index is built and sized in memory.
const char *const endings[] = {"а", "и", "у", "ой", "е", "ам", "ами", "ах", "ов", "ы", "ом", "ей", ""};
// word() takes one word in four from this list, so short common words recur often.
const char *const plain[] = {"и", "в", "на", "по", "с", "к", "для", "о", "от", "до", "при", "за", "не", "что", "все",
                             "срочно", "прошу", "сообщаю", "направляю", "необходимо", "выполнено", "согласно",
                             "ёмкость", "зелёный", "ещё", "объём", "звёзды", "вчера", "сегодня", "завтра"};
const char *const places[] = {"Берёзовка", "Сосновый Бор", "Речной", "Каменка", "Ольховка", "Заречье", "Луговой",
                              "Северный", "Озёрный", "Ясная Поляна", "Глубокое", "Дубрава"};

struct Generator
{
    // A fixed seed gives the same sequence on every run, so a given count always yields the same
    // messages.
    QRandomGenerator random{20261214};

    // Common words often, rare ones seldom, as in any text.
    int zipf(int n) { return int(std::pow(random.generateDouble(), 1.7) * n); }
    QString word()
    {
        // The other three words in four join a skewed stem with a uniformly chosen ending; the
        // empty ending leaves the bare stem.
        if (random.bounded(4) == 0)
            return QString::fromUtf8(plain[zipf(int(std::size(plain)))]);
        return QString::fromUtf8(stems[zipf(int(std::size(stems)))]) + QString::fromUtf8(endings[random.bounded(int(std::size(endings)))]);
    }
    QString sentence()
    {
        QStringList words;
        // Each sentence has 5..16 words. A place is added in one sentence of three and an hour in
        // one of four.
        const int count = 5 + random.bounded(12);
        for (int i = 0; i < count; ++i)
            words << word();
        if (random.bounded(3) == 0)
            words << QStringLiteral("в районе %1").arg(QString::fromUtf8(places[random.bounded(int(std::size(places)))]));
        if (random.bounded(4) == 0)
            words << QStringLiteral("к %1:00").arg(random.bounded(24));
        QString text = words.join(QLatin1Char(' '));
        // There are at least five words, so text is never empty when its first letter is
        // capitalised.
        text[0] = text.at(0).toUpper();
        return text + QLatin1Char('.');
    }
    QString text()
    {
        QStringList sentences;
        // Each text has 3..14 sentences.
        const int count = 3 + random.bounded(12);
        for (int i = 0; i < count; ++i)
            sentences << sentence();
        return sentences.join(QLatin1Char(' '));
    }
    QString title()
    {
        QString t = word() + QLatin1Char(' ') + word() + QLatin1Char(' ') + word();
        t[0] = t.at(0).toUpper();
        // One title in three gets a number from 1..499.
        return random.bounded(3) == 0 ? t + QStringLiteral(" № %1").arg(random.bounded(1, 500)) : t;
    }
    // Stations run from Пост-1 to Пост-60, with low numbers more frequent.
    QString station() { return QStringLiteral("Пост-%1").arg(1 + zipf(60)); }
};

void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(data);
}

// Input and output messages of level 0, a tenth of them with an attachment; returns the
// bytes of what the index covers (the texts, names, file names and ids, as UTF-8).
qint64 makeMessages(int count)
{
    Generator g;
    const QDateTime now = QDateTime::currentDateTime();
    qint64 textBytes = 0;
    for (int i = 0; i < count; ++i) {
        const bool input = i % 2 == 0;
        const QDir dir(CMessageDirsModel::dir(input ? Input : Output, 0)
                           .absoluteFilePath(QStringLiteral("%1").arg(i / 2 + 1, 8, 10, QLatin1Char('0'))));
        QDir().mkpath(dir.absolutePath());
        CNirtaMessage m;
        // Each id is made from a time i seconds back.
        m.id = CMessage::newId(now.addSecs(-i));
        m.created = now.addSecs(-i);
        m.createdUtc = m.created.toUTC();
        m.sender = MessageAbonent(input ? g.station() : QStringLiteral("Пост-1"));
        if (input) {
            m.receivers << MessageAbonent(QStringLiteral("Пост-1"));
        } else {
            QStringList names;
            // Stations are drawn until there are 1..3 distinct receivers, none of them Пост-1.
            for (int r = 1 + g.random.bounded(3); names.size() < r;) {
                const QString name = g.station();
                if (!names.contains(name) && name != QLatin1String("Пост-1"))
                    names << name;
            }
            for (const QString &name : names)
                m.receivers << MessageAbonent(name);
        }
        // Every tenth message gets one attachment named after a generated word and the index, for
        // example word_40.docx.
        if (i % 10 == 0) {
            MessageAttach attach;
            attach.fileName = QStringLiteral("%1_%2.docx").arg(g.word()).arg(i);
            m.attaches << attach;
        }
        m.title = g.title();
        m.text = g.text();
        // Counts the UTF-8 bytes of the text the index covers for each message, the base for the
        // size ratios in main.
        textBytes += MessageSearch::documentText(m).toUtf8().size();
        writeFile(dir.absoluteFilePath(QStringLiteral("message.info")), m.toFileData());
        CMessageStatuses statuses;
        statuses.messageId = m.id;
        if (input) {
            statuses.addStatus(QString(), m.created, CMessageStatusModel::Received);
        } else {
            // Output messages get only a Created status for each receiver.
            for (const MessageAbonent &r : m.receivers)
                statuses.addStatus(r.nameKey, m.created, CMessageStatusModel::Created);
            writeFile(dir.absoluteFilePath(QStringLiteral("transmit.info")), CTransmitInfo(m, QDateTime()).toFileData());
        }
        writeFile(dir.absoluteFilePath(QStringLiteral("message.states")), statuses.toFileData());
    }
    return textBytes;
}

double msOf(const std::function<void()> &body)
{
    QElapsedTimer timer;
    timer.start();
    body();
    return double(timer.nsecsElapsed()) / 1e6;
}

// Works on a copy and takes the upper middle value: 15 runs give index 7. An empty list gives 0.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

bool waitReady(CMessageSearchIndex *index)
{
    QEventLoop loop;
    QTimer timeout;
    // The connections are made before isReady is checked, and the loop only runs if the index is
    // not ready yet.
    QObject::connect(index, &CMessageSearchIndex::readyChanged, &loop, &QEventLoop::quit);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    timeout.start(600000);
    if (!index->isReady())
        loop.exec();
    // The result is false if the 600,000 ms timeout ended the wait first.
    return index->isReady();
}

// The index built from the loaded model; its time in ms.
double build(CMessageSearchIndex *index)
{
    // The time covers both start() and the wait until the index is ready.
    return msOf([index] {
        index->start();
        waitReady(index);
    });
}

// The same MATCH straight on the level's file: the rowids of the matching rows.
int bareQuery(QSqlDatabase &db, const QString &expression)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT rowid FROM words WHERE words MATCH ?"));
    query.bindValue(0, expression);
    query.exec();
    int rows = 0;
    while (query.next()) {
        // The rowid is read for each row, so every match is really fetched.
        query.value(0);
        ++rows;
    }
    return rows;
}

void queries(CMessageSearchIndex *index, int runs)
{
    // A separate connection named bare opens the level-0 index file directly.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bare"));
    db.setDatabaseName(CMessageSearchIndex::filePath(0));
    db.open();
    std::printf("\n%-34s %8s %12s %12s %7s\n", "query", "hits", "API, ms", "bare, ms", "ratio");
    // The queries cover whole words, a prefix, a station name, two-word queries, ё and е
    // spellings, quote and asterisk syntax, a single letter and common short words.
    const QStringList texts = {QStringLiteral("сводка"),        QStringLiteral("генератор"),     QStringLiteral("свод"),
                               QStringLiteral("Пост-17"),        QStringLiteral("ремонт колонны"), QStringLiteral("Берёзовка"),
                               QStringLiteral("березовка срок"), QStringLiteral("отчет docx"),     QStringLiteral("\"NEAR(сбор*\""),
                               QStringLiteral("п"),              QStringLiteral("с и в")};
    for (const QString &text : texts) {
        // The bare query gets the expression that queryExpression makes from the text, while the
        // API gets the raw text.
        const QString expression = MessageSearch::queryExpression(text);
        QList<double> api, bare;
        int hits = 0;
        int bareHits = 0;
        for (int run = 0; run < runs; ++run) {
            // Both are timed in each run, and their medians are compared below.
            api << msOf([&] { hits = index->search(text).count; });
            bare << msOf([&] { bareHits = bareQuery(db, expression); });
        }
        const double a = median(api);
        const double b = median(bare);
        const QString shown = (QLatin1Char('"') + text + QLatin1Char('"')).leftJustified(34);
        std::printf("%s %8d %12.2f %12.2f %7.2f%s\n", shown.toUtf8().constData(), hits, a, b,
                    b > 0 ? a / b : 0.0, bareHits >= hits ? "" : "  (bare counts dead rows too)");
    }
    db.close();
    // The handle is released before removeDatabase, so the connection is no longer in use when it
    // is removed.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("bare"));
    std::printf("goals: at most 50 ms a query, the API at most 1.5 times the bare query\n");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    int count = quick ? 3000 : 100000;
    const int countAt = app.arguments().indexOf(QStringLiteral("--count"));
    // As in the other benches, --count N overrides the message count, with at least 1.
    if (countAt > 0 && countAt + 1 < app.arguments().size())
        count = qMax(1, app.arguments().at(countAt + 1).toInt());
    std::printf("bench_search (%s): %d messages\n", quick ? "quick" : "full", count);

    QTemporaryDir base;
    for (const char *dir : {"bin", "settings", "data/0", "data/1", "data/2", "data/3"})
        QDir(base.path()).mkpath(QString::fromLatin1(dir));
    Global::setAppDirForTesting(QDir(base.path()).absoluteFilePath(QStringLiteral("bin")));
    // Access is set before the messages are made and the file-backed indexes are built.
    Access::set(0, true);
    const qint64 textBytes = makeMessages(count);

    auto *model = new CMessagesModel;
    // The model is loaded once, and that load is the floor the index build is compared with.
    const double load = msOf([model] {
        model->load();
        model->waitForLoaded();
    });
    auto *index = new CMessageSearchIndex(model);
    const double built = build(index);
    std::printf("%-44s %10.0f ms\n", "model load (the floor)", load);
    std::printf("%-44s %10.0f ms  (%.2f times the load)\n", "index build, new file", built, built / load);
    // The sizes are read before the index is deleted.
    const qint64 fileBytes = index->storedBytes(0);
    const qint64 rowsBytes = index->rowsBytes(0);
    delete index;
    // A second index over the same model and file measures checking and catching up an existing
    // file.
    index = new CMessageSearchIndex(model);
    const double reopened = build(index);
    std::printf("%-44s %10.0f ms\n", "reopen: check and catch up a sound file", reopened);

    std::printf("%-44s %10.1f MiB\n", "texts indexed (UTF-8)", double(textBytes) / 1048576.0);
    std::printf("%-44s %10.1f MiB  (%.2f of the texts)\n", "index file", double(fileBytes) / 1048576.0,
                double(fileBytes) / double(textBytes));
    std::printf("%-44s %10.1f MiB  (%.2f of the texts)\n", "its rows kept in memory", double(rowsBytes) / 1048576.0,
                double(rowsBytes) / double(textBytes));
    queries(index, quick ? 3 : 15);

    // The same level kept in memory, as for a level the security daemon writes.
    delete index;
    // Access is switched before the third index is built; its sizes are still read for level 0.
    Access::set(1, false);
    index = new CMessageSearchIndex(model);
    const double inMemory = build(index);
    std::printf("\n%-44s %10.0f ms\n", "index build in memory", inMemory);
    const qint64 memoryBytes = index->storedBytes(0) + index->rowsBytes(0);
    std::printf("%-44s %10.1f MiB  (%.2f of the texts)\n", "index in memory, with its rows", double(memoryBytes) / 1048576.0,
                double(memoryBytes) / double(textBytes));
    // The index goes before the model it was built from.
    delete index;
    delete model;
    return 0;
}
