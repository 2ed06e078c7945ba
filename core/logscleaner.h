#pragma once

#include <QDateTime>
#include <QDir>
#include <QStringList>
#include <functional>

// Deletes log files that have not been written for a number of days ("autoDeleteLogs").
// Each deletion and each failure is logged.
class CLogsCleaner
{
public:
    // Removes a file the program may not remove itself (through the security daemon); an
    // error text, empty on success.
    using Remover = std::function<QString(const QString &path)>;

    struct Result
    {
        QStringList removed;
        QStringList errors;
    };

    // The moment before which a log counts as old; invalid when deletion is off (0 days).
    static QDateTime cutoff(int days, const QDateTime &now);
    // The regular "*.log" files of the directory last written before the cutoff. A file the
    // directory does not let this user remove goes to the remover when there is one; a link
    // is never followed.
    static Result clean(const QDir &dir, const QDateTime &cutoff, const Remover &remover = Remover());
    // The log directories of every secrecy level this user may enter; how many files went.
    static int cleanLevels(const QDateTime &cutoff, const Remover &remover);
};
