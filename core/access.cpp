/*
 * Keeps the user's secrecy level, whether every level's data directory is writable, and the route
 * for writes the user may not make itself, all behind one mutex, and chooses between a direct safe
 * save and that route. The level and the flag are probed from the file system on the first request
 * unless set() stored them first. After that they stay fixed until the next set(). The route
 * pointer is read under the lock and then used without it.
 */
#include "core/access.h"

#include "core/global.h"
#include "platform/cprotectedwrites.h"

#include <QMutex>

namespace Access {

namespace {

struct State
{
    QMutex mutex;
    bool known = false;
    int level = 0;
    bool direct = false;
    CProtectedWrites *writes = nullptr;
};

State &state()
{
    static State s;
    return s;
}

// Runs with the mutex already held by its caller and does not lock itself. The probe tries levels
// from 0 up, and one unwritable level makes direct false.
void ensureKnown()
{
    State &s = state();
    if (s.known)
        return;
    s.level = Global::currentSecrecyLevel();
    s.direct = true;
    for (int level = 0; level < Global::secrecyLevelsCount; ++level) {
        if (!Global::canWriteLevel(level)) {
            s.direct = false;
            break;
        }
    }
    s.known = true;
}

} // namespace

int currentSecrecyLevel()
{
    QMutexLocker lock(&state().mutex);
    ensureKnown();
    return state().level;
}

bool directWrite()
{
    QMutexLocker lock(&state().mutex);
    ensureKnown();
    return state().direct;
}

void set(int level, bool direct)
{
    QMutexLocker lock(&state().mutex);
    state().level = level;
    state().direct = direct;
    state().known = true;
}

bool writesLevel(int secrecyLevel)
{
    // Each half takes the lock on its own. For example, a user at level 2 without direct access
    // writes level-2 files itself and hands level-1 files to the route.
    return directWrite() || secrecyLevel == currentSecrecyLevel();
}

void setProtectedWrites(CProtectedWrites *writes)
{
    QMutexLocker lock(&state().mutex);
    state().writes = writes;
}

CProtectedWrites *protectedWrites()
{
    QMutexLocker lock(&state().mutex);
    return state().writes;
}

QString writeThroughRoute(const QString &path, const QByteArray &data)
{
    CProtectedWrites *writes = protectedWrites();
    if (!writes)
        return QStringLiteral("Нет связи со службой безопасности для записи файла %1").arg(path);
    writes->writeFile(path, data);
    return QString();
}

QString removeDirThroughRoute(const QString &path)
{
    CProtectedWrites *writes = protectedWrites();
    if (!writes)
        return QStringLiteral("Нет связи со службой безопасности для удаления каталога %1").arg(path);
    return writes->removeDir(path);
}

QString writeProtectedFile(const QString &path, const QByteArray &data)
{
    // Level 0 alone is not enough: where root alone writes the settings directory, its
    // operators go through the daemon like everyone else.
    if (currentSecrecyLevel() == 0 && Global::canWriteSettings())
        return Global::safeSaving(path, data);
    return writeThroughRoute(path, data);
}

QString writeMessageFile(int messageSecrecyLevel, const QString &path, const QByteArray &data)
{
    if (writesLevel(messageSecrecyLevel))
        return Global::safeSaving(path, data);
    return writeThroughRoute(path, data);
}

} // namespace Access
