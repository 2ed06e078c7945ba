// Random sequences of security daemon requests on random paths, with links planted, swapped
// for directories and back by the harness between requests. Whatever the sequence, nothing
// outside the installation and nothing in its program directory may change.
#include "core/global.h"
#include "daemons/security/csecurityoperations.h"
#include "fuzz/fuzzsupport.h"

#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct World
{
    QTemporaryDir root;
    QString base;
    QString outside;
    QMap<QString, QByteArray> snapshot;
};

QMap<QString, QByteArray> snapshotOf(const QStringList &dirs)
{
    QMap<QString, QByteArray> state;
    for (const QString &dir : dirs) {
        QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            struct stat st{};
            ::lstat(QFile::encodeName(path).constData(), &st);
            QByteArray entry = QByteArray::number(st.st_mode) + ':';
            if (S_ISREG(st.st_mode)) {
                QFile f(path);
                if (f.open(QIODevice::ReadOnly))
                    entry += f.readAll();
            }
            state.insert(path, entry);
        }
    }
    return state;
}

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(content);
}

World &world()
{
    static World *w = [] {
        auto *created = new World;
        created->base = created->root.filePath(QStringLiteral("inst"));
        created->outside = created->root.filePath(QStringLiteral("outside"));
        QDir().mkpath(created->base + QStringLiteral("/bin"));
        Global::setAppDirForTesting(created->base + QStringLiteral("/bin"));
        writeFile(created->base + QStringLiteral("/bin/nirta-transportd"), "program");
        writeFile(created->outside + QStringLiteral("/victim"), "untouched");
        writeFile(created->outside + QStringLiteral("/dir/keep"), "untouched");
        writeFile(created->outside + QStringLiteral("/dir/message.states"), "untouched");
        created->snapshot = snapshotOf({created->outside, created->base + QStringLiteral("/bin")});
        return created;
    }();
    return *w;
}

// Removes what is at path; a link is removed itself (removing a tree through a link would
// empty what it points to).
void removeEntry(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st{};
    if (::lstat(native.constData(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode))
        QDir(path).removeRecursively();
    else
        ::unlink(native.constData());
}

// A fresh installation for every input: the levels, one message and one task.
void resetInstallation(const World &w)
{
    for (const char *name : {"settings", "data"})
        removeEntry(w.base + QLatin1Char('/') + QLatin1String(name));
    for (int level = 0; level < 2; ++level) {
        const QString data = w.base + QStringLiteral("/data/%1").arg(level);
        writeFile(data + QStringLiteral("/messages/input/00000001/message.info"), "info");
        writeFile(data + QStringLiteral("/tasks/toInterface/00000001.task"), "task");
    }
    writeFile(w.base + QStringLiteral("/settings/abonents.conf"), "book");
}

const char *const components[] = {
    "settings", "data", "0", "1", "messages", "input", "transit", "tasks", "toTransport", "toInterface",
    "00000001", "00000002", "message.states", "transmit.info", "00000001.task", "abonents.conf", "ui.ini",
    "sounds", "ring.mp3", "journals_2.2.db", "bin", "nirta-transportd", "..", ".", "", "link",
};
constexpr int componentCount = int(sizeof(components) / sizeof(components[0]));

class Reader
{
public:
    explicit Reader(const QByteArray &bytes) : m_bytes(bytes) {}
    bool atEnd() const { return m_pos >= m_bytes.size(); }
    int next(int range) { return atEnd() ? 0 : int(uchar(m_bytes.at(m_pos++))) % range; }

private:
    const QByteArray &m_bytes;
    int m_pos = 0;
};

QString randomPath(const World &w, Reader &r)
{
    const int start = r.next(8);
    QString path = start == 0 ? w.outside : start == 1 ? QStringLiteral("relative") : w.base;
    const int count = 1 + r.next(7);
    for (int i = 0; i < count; ++i)
        path += QLatin1Char('/') + QLatin1String(components[r.next(componentCount)]);
    return path;
}

// Puts a link, a directory or a file where the path leads, or swaps what is there.
void plant(const World &w, Reader &r, const QString &written)
{
    // Only names strictly below the base directory, and never the program directory.
    if (written.contains(QLatin1String("/..")))
        return;
    const QString path = QDir::cleanPath(written);
    if (!path.startsWith(w.base + QLatin1Char('/')) || path.startsWith(w.base + QStringLiteral("/bin")))
        return;
    const QByteArray native = QFile::encodeName(path);
    const QString targets[] = {w.outside, w.outside + QStringLiteral("/dir"), w.outside + QStringLiteral("/victim"),
                               w.base + QStringLiteral("/bin")};
    // The harness itself never goes through a link it planted: the part of the path that
    // exists must be link-free before anything is made below it.
    const QString parent = QFileInfo(path).absolutePath();
    QString existing = parent;
    while (!QFileInfo::exists(existing) && !QFileInfo(existing).isSymLink())
        existing = QFileInfo(existing).absolutePath();
    if (QFileInfo(existing).canonicalFilePath() != QDir::cleanPath(existing))
        return;
    QDir().mkpath(parent);
    switch (r.next(4)) {
    case 0:
        removeEntry(path);
        ::symlink(QFile::encodeName(targets[r.next(4)]).constData(), native.constData());
        break;
    case 1:
        removeEntry(path);
        QDir().mkpath(path);
        break;
    case 2: {
        const QByteArray held = native + ".held";
        ::rename(native.constData(), held.constData());
        ::symlink(QFile::encodeName(w.outside).constData(), native.constData());
        break;
    }
    default:
        if (QFileInfo(path).isSymLink())
            return;
        writeFile(path, "planted");
        break;
    }
}

} // namespace

QList<QByteArray> fuzzSeeds()
{
    return {
        QByteArray("\x00\x02\x03\x03\x05\x0a\x0c", 7),
        QByteArray("\x06\x02\x03\x03\x05\x0a\x07\x02\x02\x03\x03\x05\x0a\x0c", 14),
        QByteArray("\x06\x02\x02\x01\x02\x0b\x02\x02\x01\x02\x01\x04\x05\x0a", 14),
    };
}

void fuzzOne(const QByteArray &input)
{
    World &w = world();
    resetInstallation(w);
    CSecurityOperations ops(QDir(w.base), QStringLiteral("root"));
    Reader r(input);
    for (int step = 0; step < 16 && !r.atEnd(); ++step) {
        const int op = r.next(8);
        const QString path = randomPath(w, r);
        switch (op) {
        case 0:
        case 1:
            ops.writeFile(path, "fuzzed");
            break;
        case 2:
            ops.removeFile(path);
            break;
        case 3:
            ops.removeDir(path);
            break;
        case 4:
        case 5:
            plant(w, r, path);
            break;
        case 6:
            ops.setSetting(r.next(2) == 1, QStringLiteral("General/key"), step);
            ops.sync(r.next(2) == 1);
            break;
        default:
            if (r.next(4) == 0)
                ops.journalMessageStatus(QStringLiteral("inputMessages"), r.next(3), QStringLiteral("m1"),
                                         QStringLiteral("Просмотрено"), QString());
            else if (!path.startsWith(w.outside))
                ops.exportLogs(path);
            break;
        }
    }
    // Exports outside the installation are allowed only as new files; the harness never
    // lets one land inside the watched directories, so any change there is a finding.
    const QMap<QString, QByteArray> now = snapshotOf({w.outside, w.base + QStringLiteral("/bin")});
    if (now != w.snapshot) {
        for (auto it = now.cbegin(); it != now.cend(); ++it) {
            if (w.snapshot.value(it.key()) != it.value())
                std::fprintf(stderr, "changed or new: %s\n", qPrintable(it.key()));
        }
        for (auto it = w.snapshot.cbegin(); it != w.snapshot.cend(); ++it) {
            if (!now.contains(it.key()))
                std::fprintf(stderr, "gone: %s\n", qPrintable(it.key()));
        }
        fuzzFailure("a request changed something outside the installation or in its program directory");
    }
}
