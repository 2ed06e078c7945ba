#include "messages/cmessagesloader.h"

#include "core/global.h"
#include "core/log.h"
#include "messages/cmessagedirreader.h"
#include "messages/cmessagedirsmodel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QDirIterator>
#include <QSet>
#include <QWaitCondition>
#include <algorithm>
#include <malloc.h>
#include <memory>
#include <thread>
#include <vector>

namespace {
const QString category = QStringLiteral("CMessagesModel");

struct Entry
{
    MessageDirType type;
    QString path;
    bool treeChecked;
};

// One directory's result, filled by whichever worker read it.
struct Slot
{
    CMessageNodes::MessageNode *node = nullptr;
    QList<CMessageNodes::Report> reports;
    std::atomic<bool> done{false};
};
// The directories of a tree in name order. QDir's own sorting makes a file information
// object for every entry first, which costs more than reading a tree of small directories.
QStringList sortedNames(const QDir &tree)
{
    QStringList names;
    QDirIterator it(tree.absolutePath(), QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    while (it.hasNext()) {
        it.next();
        names << it.fileName();
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Eight digits: the names the transport and the compose dialog give message directories.
bool isMessageDirName(const QString &name)
{
    if (name.size() != 8)
        return false;
    for (const QChar c : name) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}
} // namespace

const QList<MessageDirType> &_CMessagesLoader::loadOrder()
{
    static const QList<MessageDirType> order = {Incomplete, Input, Output, Draft, Transit};
    return order;
}

_CMessagesLoader::_CMessagesLoader(int levels, int generation, QObject *parent)
    : QThread(parent), m_levels(levels), m_generation(generation)
{
    qRegisterMetaType<QList<CMessageNodes::MessageNode *>>();
    qRegisterMetaType<QList<CMessageNodes::Report>>();
}

void _CMessagesLoader::run()
{
    // Listing is quick next to reading: list every tree first, then read in parallel.
    std::vector<Entry> entries;
    for (int level = 0; level < m_levels && !m_stop; ++level) {
        for (MessageDirType type : loadOrder()) {
            const QDir tree = CMessageDirsModel::dir(type, level);
            // A tree that leads out of the data directory leaves every entry to the full check.
            const bool treeChecked = Global::isInside(tree.absolutePath(), Global::dataDir());
            for (const QString &name : sortedNames(tree)) {
                if (!isMessageDirName(name)) {
                    Global::log(category,
                                QStringLiteral("Каталог %1 пропускается из-за имени").arg(tree.absoluteFilePath(name)));
                    continue;
                }
                entries.push_back({type, tree.absoluteFilePath(name), treeChecked});
            }
        }
    }
    const size_t count = entries.size();
    std::unique_ptr<Slot[]> results(new Slot[count]);
    std::atomic<size_t> next{0};
    // The coordinator sleeps until the directory it waits for is read; only the worker that
    // finishes that one wakes it. Woken for every directory, it would take a core from the
    // workers thousands of times a second.
    QMutex mutex;
    QWaitCondition readOne;
    std::atomic<size_t> waitingFor{size_t(-1)};
    QThread *guiThread = QCoreApplication::instance() ? QCoreApplication::instance()->thread() : nullptr;

    auto work = [&] {
        // Each worker keeps its own pool of abonent names: a few copies at most, no lock.
        QSet<QString> sharedNames;
        for (size_t i = next++; i < count && !m_stop; i = next++) {
            Slot &slot = results[i];
            QString leftover;
            slot.node = CMessageDirReader::read(entries[i].type, QDir(entries[i].path), CMessageNodes::LoadMode::Load,
                                                &slot.reports, &sharedNames, entries[i].treeChecked, &leftover);
            // What an interrupted write left behind goes, as a load always did with it.
            if (!leftover.isEmpty())
                CMessageDirReader::removeLeftover(entries[i].path, leftover);
            // Models of histories live on the GUI thread like their views. Reading makes
            // none, but whatever a history holds of them must not stay behind here.
            if (slot.node && guiThread)
                slot.node->statuses.moveToThread(guiThread);
            slot.done = true;
            if (waitingFor == i) {
                QMutexLocker lock(&mutex);
                readOne.wakeAll();
            }
        }
        QMutexLocker lock(&mutex);
        readOne.wakeAll();
    };
    const int workerCount = int(qBound<size_t>(1, size_t(QThread::idealThreadCount()), qMax<size_t>(count, 1)));
    std::vector<std::thread> workers;
    for (int i = 0; i < workerCount; ++i)
        workers.emplace_back(work);

    QList<CMessageNodes::MessageNode *> nodes;
    QList<CMessageNodes::Report> reports;
    QElapsedTimer sinceBatch;
    sinceBatch.start();
    auto flush = [&] {
        if (nodes.isEmpty() && reports.isEmpty())
            return;
        emit batch(m_generation, nodes, reports);
        nodes.clear();
        reports.clear();
        sinceBatch.restart();
    };
    size_t taken = 0;
    for (; taken < count && !m_stop; ++taken) {
        Slot &slot = results[taken];
        if (!slot.done) {
            // Wait for a run of directories at once, then for the first of them if the
            // workers finished them out of order.
            QMutexLocker lock(&mutex);
            waitingFor = qMin(taken + 64, count - 1);
            while (!results[waitingFor].done && !m_stop)
                readOne.wait(&mutex, 50);
            waitingFor = taken;
            while (!slot.done && !m_stop)
                readOne.wait(&mutex, 50);
            waitingFor = size_t(-1);
        }
        if (m_stop)
            break;
        reports << slot.reports;
        slot.reports.clear();
        if (slot.node)
            nodes << slot.node;
        slot.node = nullptr;
        // Small batches at first so the newest trees show at once, larger ones later.
        if (nodes.size() >= 2000 || sinceBatch.elapsed() >= 100)
            flush();
    }
    for (std::thread &worker : workers)
        worker.join();
    // Each worker's heap kept the pages of what it read and dropped (file contents, streams);
    // only the nodes stay for the run. Hand the rest back.
    malloc_trim(0);
    if (m_stop) {
        qDeleteAll(nodes);
        for (size_t i = taken; i < count; ++i)
            delete results[i].node;
        return;
    }
    flush();
}
