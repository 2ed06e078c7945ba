/*
 * Answers the operating-system queries from the effective user's password entry, /etc/os-release,
 * uname, /proc/cpuinfo and sysinfo. The functions share no state, and each falls back to an empty
 * string or zero when its source cannot be read. restrictFileCreationMask alone changes the
 * process, through its umask.
 */
#include "platform/platform.h"

#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTextStream>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace Platform {

QString userName()
{
    const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no suggested size, and 16384 bytes is used then.
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd pw{};
    passwd *result = nullptr;
    if (getpwuid_r(geteuid(), &pw, buffer.data(), buffer.size(), &result) != 0 || !result || !result->pw_name)
        return QString();
    return QString::fromLocal8Bit(result->pw_name);
}

QString osDescription()
{
    QString pretty;
    QFile f(QStringLiteral("/etc/os-release"));
    if (f.open(QIODevice::ReadOnly)) {
        const QString text = QString::fromUtf8(f.readAll());
        // Takes the first PRETTY_NAME line, with or without surrounding quotes; the capture stops
        // at a quote or at the line end.
        const QRegularExpression re(QStringLiteral("^PRETTY_NAME=\"?([^\"\\n]*)\"?$"),
                                    QRegularExpression::MultilineOption);
        const auto m = re.match(text);
        if (m.hasMatch())
            pretty = m.captured(1);
    }
    utsname u{};
    QString release, version;
    if (uname(&u) == 0) {
        release = QString::fromLocal8Bit(u.release);
        version = QString::fromLocal8Bit(u.version);
    }
    return QStringLiteral("%1 %2 (%3 %4 %5), %6")
        .arg(pretty, release, QSysInfo::productType(), QSysInfo::kernelVersion(), QSysInfo::productVersion(),
             version);
}

std::optional<bool> isElevated()
{
    // Always answers on this platform: an effective user id of 0 means root.
    return geteuid() == 0;
}

QString cpuName()
{
    QFile f(QStringLiteral("/proc/cpuinfo"));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    QTextStream in(&f);
    QString line;
    while (in.readLineInto(&line)) {
        if (line.startsWith(QLatin1String("model name"))) {
            const int colon = line.indexOf(QLatin1Char(':'));
            return line.mid(colon + 1).trimmed();
        }
    }
    return QString();
}

qint64 freeMemory()
{
    struct sysinfo si{};
    if (sysinfo(&si) != 0)
        return 0;
    // The value is widened before multiplying because sysinfo counts in units of mem_unit bytes:
    // for example, 2,000,000 units of 4096 bytes give 8,192,000,000, which is past 32 bits.
    return qint64(si.freeram) * si.mem_unit;
}

qint64 totalMemory()
{
    struct sysinfo si{};
    if (sysinfo(&si) != 0)
        return 0;
    return qint64(si.totalram) * si.mem_unit;
}

qint64 uptimeSeconds()
{
    struct sysinfo si{};
    if (sysinfo(&si) != 0)
        return 0;
    return si.uptime;
}

void restrictFileCreationMask()
{
    // umask can only be read by setting it, so it is set once to learn the old mask and again to
    // keep those bits while removing all rights of others.
    const mode_t previous = ::umask(S_IRWXO);
    ::umask(previous | S_IRWXO);
}

} // namespace Platform
