/*
 * Writes the program's log file. Each entry is turned into time-stamped lines with a category
 * column and indented by the calling thread's depth, then appended to a file named for the
 * application, user and day. That file sits in the log directory of the current secrecy level, or
 * in the daemons' directory once useDaemonLog has switched it. The path is worked out under
 * logMutex on the first entry and is cleared on a switch, so the next entry works it out again.
 * Every entry opens the file anew with no lock held, then writes under the lock, putting a system
 * header before the first entry of a new file.
 */
#include "core/log.h"

#include "core/global.h"
#include "core/settingskeys.h"
#include "platform/platform.h"
#include "platform/safefs.h"

#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStorageInfo>
#include <QSysInfo>
#include <QThread>
#include <QTime>
#include <QTimeZone>
#include <QtDebug>
#include <atomic>
#include <sys/stat.h>

namespace {

// One sink shared by all threads; initLogSink uses compare-exchange so that callers racing on
// first use all end up with the same sink.
std::atomic<CLogSink *> g_sink{nullptr};
// The cached "Debug/all" switch: -1 until readDebugAll first reads the setting, then 0 or 1. Until
// a function trace has run, log() goes by the per-kind switches alone.
std::atomic<int> g_debugAll{-1};

// A function-local static, so the mutex exists at first use whatever the order of static
// initialization.
QMutex &logMutex()
{
    static QMutex mutex;
    return mutex;
}

// Guarded by logMutex().
QString g_logPath;
QString g_logDir;
// When set, entries go to the daemons' log directory and a new file gets owner read/write plus
// group read only.
bool g_daemonLog = false;

// Signatures of the latest functions entered while tracing is off, under their own mutex so
// recording them never waits on file writes.
struct RecentFunctions
{
    QMutex mutex;
    QStringList names;
};

RecentFunctions &recent()
{
    static RecentFunctions r;
    return r;
}

const char *const crlf = "\r\n";

// Concurrent first callers may each read the setting, but they store the same value.
int readDebugAll()
{
    int state = g_debugAll.load();
    if (state < 0) {
        state = Keys::debugAll.value() ? 1 : 0;
        g_debugAll.store(state);
    }
    return state;
}

// Fits the category into a 25-character column. For example, 30 characters become the first 22
// plus "..." (25 in all), and 10 characters get 15 leading spaces.
QString formatCategory(const QString &category)
{
    if (category.size() >= 26)
        return category.left(22) + QStringLiteral("...");
    return category.rightJustified(25, QLatin1Char(' '));
}

// Leading zero units are left out but inner ones are kept: 61 gives "1 м. 1 с.", 3600 gives "1 ч.
// 0 м. 0 с." and 90061 gives "1 д. 1 ч. 1 м. 1 с.".
QString uptimeText(qint64 seconds)
{
    QString text;
    const qint64 days = seconds / 86400;
    const qint64 hours = (seconds % 86400) / 3600;
    const qint64 minutes = (seconds % 3600) / 60;
    if (days)
        text += QStringLiteral("%1 д. ").arg(days);
    if (days || hours)
        text += QStringLiteral("%1 ч. ").arg(hours);
    if (days || hours || minutes)
        text += QStringLiteral("%1 м. ").arg(minutes);
    text += QStringLiteral("%1 с.").arg(seconds % 60);
    return text;
}

// Only variables that are set appear, each as "NAME - value, ", so the text ends with a separator.
QString environmentText()
{
    static const char *const names[] = {"HOME", "USER", "LOGNAME", "LANG", "LC_ALL", "PATH", "DISPLAY",
                                        "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "TMPDIR", "XDG_SESSION_TYPE"};
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QString text;
    for (const char *name : names) {
        const QString n = QString::fromLatin1(name);
        if (env.contains(n))
            text += QStringLiteral("%1 - %2, ").arg(n, env.value(n));
    }
    return text;
}

// The header lines are joined with CRLF and end in a blank line. Host name and administrator
// rights appear only when Platform::isElevated gives an answer.
QByteArray headerText()
{
    const QString version = QStringLiteral("Версия %1 %2        Builded at %3 %4 with Qt %5")
                                .arg(Global::versionText(), Global::editionLabel(), QStringLiteral(__DATE__),
                                     QStringLiteral(__TIME__), QStringLiteral(QT_VERSION_STR));
    const std::optional<bool> elevated = Platform::isElevated();
    QString user = QStringLiteral("Пользователь:         %1").arg(Global::userName());
    if (elevated)
        user = QStringLiteral("Пользователь:         %1@%2\r\nПрава администратора: %3")
                   .arg(Global::userName(), QSysInfo::machineHostName(),
                        *elevated ? QStringLiteral("Да") : QStringLiteral("Нет"));
    const QStorageInfo disk(QCoreApplication::applicationDirPath());
    const QTimeZone zone = QTimeZone::systemTimeZone();
    const QDateTime now = QDateTime::currentDateTime();
    const QStringList lines = {
        version,
        QStringLiteral("Каталог:              %1").arg(Global::appDir().absolutePath()),
        QStringLiteral("Версия ОС:            %1").arg(Platform::osDescription()),
        QStringLiteral("Окружение:            %1").arg(environmentText()),
        user,
        QStringLiteral("Порядок байт:         %1")
            .arg(QSysInfo::ByteOrder == QSysInfo::LittleEndian ? QStringLiteral("LittleEndian")
                                                                : QStringLiteral("BigEndian")),
        QStringLiteral("Процессор:            %1, %2").arg(Platform::cpuName(), QSysInfo::currentCpuArchitecture()),
        QStringLiteral("ОЗУ:                  свободно %1 из %2")
            .arg(Global::sizeText(Platform::freeMemory()), Global::sizeText(Platform::totalMemory())),
        QStringLiteral("Жесткий диск:         доступно %1 из %2")
            .arg(Global::sizeText(disk.bytesAvailable()), Global::sizeText(disk.bytesTotal())),
        QStringLiteral("Аптайм:               %1").arg(uptimeText(Platform::uptimeSeconds())),
        QStringLiteral("Часовой пояс:         %1 %2")
            .arg(zone.displayName(now), zone.isDaylightTime(now) ? QStringLiteral("(летнее время)")
                                                                   : QStringLiteral("(стандартное время)")),
    };
    return (lines.join(QLatin1String(crlf)) + QLatin1String(crlf) + QLatin1String(crlf)).toUtf8();
}

// A short or failed write is retried up to ten times, carrying on after the bytes already written;
// a first write returning -1 counts as none written. True only when every byte went out.
bool writeFully(QFile &file, const QByteArray &bytes)
{
    qint64 done = file.write(bytes);
    for (int attempt = 0; attempt < 10 && done < bytes.size(); ++attempt) {
        qWarning().noquote() << QStringLiteral("Не удалось записать данные в лог файл. Ошибка записи. ") + file.errorString();
        const qint64 n = file.write(bytes.constData() + qMax<qint64>(done, 0), bytes.size() - qMax<qint64>(done, 0));
        if (n > 0)
            done = qMax<qint64>(done, 0) + n;
    }
    return done == bytes.size();
}

} // namespace

// Returns the depth recorded for this thread, registering it at depth 0 when first seen, so the
// list grows by one record for each distinct thread.
int CLogSink::depth(QThread *thread)
{
    QMutexLocker lock(&mutex);
    for (const ThreadRecord &r : qAsConst(threads)) {
        if (r.thread == thread)
            return r.depth;
    }
    threads.append({thread, 0});
    return 0;
}

namespace Global {

// A given sink replaces the current one outright. Without one, the thread losing the race deletes
// its own fresh sink and returns the winner's, which the failed compare-exchange loaded into
// current.
CLogSink *initLogSink(CLogSink *sink)
{
    if (sink) {
        g_sink.store(sink);
        return sink;
    }
    CLogSink *current = g_sink.load();
    if (current)
        return current;
    CLogSink *fresh = new CLogSink;
    if (g_sink.compare_exchange_strong(current, fresh))
        return fresh;
    delete fresh;
    return current;
}

CLogSink *logSink()
{
    return g_sink.load();
}

bool debugKindOn(int kind)
{
    if (kind == dkAlways || g_debugAll.load() == 1)
        return true;
    // The switch is cached with its file: a line whose kind is off costs a clock read and
    // an atomic load, no QSettings.
    const CSetting<bool> *onOff = Keys::debugKind(kind);
    // A kind that has no switch is written.
    return !onOff || onOff->value();
}

int debugAllState()
{
    return g_debugAll.load();
}

// Only the first line carries the time and category; continuation lines get 12 and 25 spaces so
// their text lines up. Every line is indented 4 spaces per depth level (depth 2 gives 8), and
// empty lines become a bare CRLF.
QByteArray formatLogEntry(const QString &category, const QString &message, int depth, const QString &time)
{
    const QString head = formatCategory(category);
    const QString indent(4 * depth, QLatin1Char(' '));
    static const QString timePad(12, QLatin1Char(' '));
    static const QString categoryPad(25, QLatin1Char(' '));
    QString out;
    const QStringList lines = message.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        if (line.isEmpty()) {
            out += QLatin1String(crlf);
            continue;
        }
        out += QStringLiteral("%1 %2%3%4\r\n").arg(i == 0 ? time : timePad, i == 0 ? head : categoryPad, indent, line);
    }
    return out.toUtf8();
}

void log(const QString &category, const QString &message, int kind, int flags)
{
    // Makes sure a sink exists, since the entry needs the thread's depth.
    CLogSink *sink = initLogSink();
    if (!debugKindOn(kind))
        return;
    if (!(flags & lfNoDebugOutput))
        qDebug().noquote() << category << message;

    // The time is taken before the file is opened, so it tells when the entry was made, not when
    // it was written.
    const QByteArray entry = formatLogEntry(category, message, sink->depth(QThread::currentThread()),
                                            QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz")));

    QString path;
    mode_t mode = 0;
    {
        QMutexLocker lock(&logMutex());
        // The date goes into the name with the first entry and stays for the whole process until
        // the path is cleared.
        if (g_logPath.isEmpty()) {
            const QDir dir = g_daemonLog ? daemonLogDir() : logDir(currentSecrecyLevel());
            g_logDir = dir.absolutePath();
            g_logPath = dir.absoluteFilePath(QStringLiteral("%1_%2_%3.log")
                                                 .arg(QCoreApplication::applicationName(), safeFileName(userName()),
                                                      QDate::currentDate().toString(QStringLiteral("yyyy.MM.dd"))));
        }
        path = g_logPath;
        // Mode 0 leaves openForAppend to use the configured file mode.
        if (g_daemonLog)
            mode = S_IRUSR | S_IWUSR | S_IRGRP;
    }
    // Log files lie in directories other users may write to: the file is opened in its
    // directory's descriptor, never through a link, never waiting on something that is not
    // a file, and with no lock held, so that a file that cannot be opened holds up no
    // other thread.
    QFile file;
    bool isNew = false;
    QString error = openForAppend(path, &file, &isNew, mode);
    // A single retry before the entry is given up with a warning.
    if (!error.isEmpty())
        error = openForAppend(path, &file, &isNew, mode);
    if (!error.isEmpty()) {
        qWarning() << "Ошибка открытия файла для записи:" << path << error;
        return;
    }
    // Locked again so that headers and entries from concurrent threads never interleave in the
    // file.
    QMutexLocker lock(&logMutex());
    // Two threads may both have found the file new: the header goes first, once.
    if (isNew && file.size() == 0)
        writeFully(file, headerText());
    writeFully(file, entry);
    file.close();
}

// The directory is prepared before taking the lock. Clearing the path makes the next entry build a
// new one in the daemons' directory.
void useDaemonLog()
{
    const QString error = prepareDaemonLogDir();
    QMutexLocker lock(&logMutex());
    if (!error.isEmpty()) {
        qWarning() << "Не удалось подготовить каталог логов демонов:" << daemonLogDir().absolutePath() << error;
        return;
    }
    g_daemonLog = true;
    g_logPath.clear();
}

QString logFilePath()
{
    QMutexLocker lock(&logMutex());
    return g_logPath;
}

QStringList recentFunctions()
{
    QMutexLocker lock(&recent().mutex);
    return recent().names;
}

// Returns logging to its state before first use: no path, level directories, and "Debug/all"
// unread.
void resetLogForTesting()
{
    {
        QMutexLocker lock(&logMutex());
        g_logPath.clear();
        g_logDir.clear();
        g_daemonLog = false;
    }
    g_debugAll.store(-1);
    QMutexLocker lock(&recent().mutex);
    recent().names.clear();
}

} // namespace Global

// With tracing on, entry and exit are logged as "signature {" and "signature }". Otherwise only
// the signature is recorded, the oldest being dropped beyond 64.
_CFunctionDebug::_CFunctionDebug(const char *signature) : m_signature(signature)
{
    m_traced = readDebugAll() == 1;
    if (m_traced) {
        Global::log(QStringLiteral("_CFunctionDebug"), QStringLiteral("%1 {").arg(QLatin1String(signature)));
        return;
    }
    RecentFunctions &r = recent();
    QMutexLocker lock(&r.mutex);
    r.names.append(QLatin1String(signature));
    while (r.names.size() > 64)
        r.names.removeFirst();
}

_CFunctionDebug::~_CFunctionDebug()
{
    if (m_traced)
        Global::log(QStringLiteral("_CFunctionDebug"), QStringLiteral("%1 }").arg(QLatin1String(m_signature)));
}

_CFunctionMeasure::_CFunctionMeasure(const QString &name, bool always) : m_name(name), m_always(always)
{
    m_timer.start();
}

// A run under one millisecond is not logged unless always was given.
_CFunctionMeasure::~_CFunctionMeasure()
{
    const qint64 ms = m_timer.elapsed();
    if (m_always || ms > 0)
        Global::log(QStringLiteral("_CFunctionMeasure"), QStringLiteral("%1 ms - %2").arg(ms).arg(m_name));
}
