/*
 * Deletes "*.log" files last modified before a cutoff, in one directory or in the log directory of
 * each secrecy level. cutoff turns a day count into that moment. clean removes the files of one
 * directory and reports what went and what failed. cleanLevels runs clean over the levels and
 * keeps only the count. An invalid cutoff stops both before any file is looked at.
 */
#include "core/logscleaner.h"

#include "core/global.h"
#include "core/log.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {
const QString category = QStringLiteral("CLogsCleaner");
}

QDateTime CLogsCleaner::cutoff(int days, const QDateTime &now)
{
    // Zero or negative days give an invalid moment, which clean and cleanLevels take as deletion
    // being off; 30 days gives now minus 30 days.
    return days > 0 ? now.addDays(-days) : QDateTime();
}

CLogsCleaner::Result CLogsCleaner::clean(const QDir &dir, const QDateTime &cutoff, const Remover &remover)
{
    Result result;
    if (!cutoff.isValid())
        return result;
    const QFileInfoList files =
        dir.entryInfoList({QStringLiteral("*.log")}, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo &file : files) {
        // A link is no log of ours, whatever it points at.
        if (file.isSymLink() || !file.isFile() || file.lastModified() >= cutoff)
            continue;
        const QString path = file.absoluteFilePath();
        QString error;
        if (::unlink(QFile::encodeName(path).constData()) != 0) {
            // errno is saved at once, before any further call can change it.
            const int code = errno;
            // A directory this user may not write: the remover may.
            if ((code == EACCES || code == EPERM) && remover)
                error = remover(path);
            else
                error = QString::fromLocal8Bit(std::strerror(code));
        }
        // An empty error covers both a successful unlink and a remover that reported success with
        // an empty text.
        if (error.isEmpty()) {
            result.removed << path;
            Global::log(category, QStringLiteral("Удален старый лог-файл '%1' (последняя запись %2)")
                                      .arg(path, file.lastModified().toString(QStringLiteral("dd.MM.yyyy hh:mm"))));
        } else {
            result.errors << QStringLiteral("Не удалось удалить старый лог-файл '%1'. %2").arg(path, error);
            Global::log(category, result.errors.last());
        }
    }
    return result;
}

int CLogsCleaner::cleanLevels(const QDateTime &cutoff, const Remover &remover)
{
    if (!cutoff.isValid())
        return 0;
    int removed = 0;
    for (int level = 0; level < Global::secrecyLevelsCount; ++level) {
        const QDir dir = Global::logDir(level);
        const QFileInfo info(dir.absolutePath());
        // A level this user cannot enter is none of its business.
        if (!info.isDir() || !info.isReadable() || !info.isExecutable())
            continue;
        // Only the count is summed here; each failure has already been logged inside clean.
        removed += clean(dir, cutoff, remover).removed.size();
    }
    return removed;
}
