/*
 * Carries out, for the user a connection named, the file, settings, journal, log export and
 * service requests the security daemon accepts. A path request goes through prepare: permit runs
 * checkPath, matches the path against the rules table and checks the user's own right to the level
 * or to station-wide settings; openParent then walks to the parent directory through SafeFs, and
 * the work is done relative to that descriptor. Settings values are held per file by setSetting
 * until sync merges them. Refusals are logged with the user's name and returned as text; an empty
 * result means success.
 */
#include "daemons/security/csecurityoperations.h"

#include "core/global.h"
#include "core/log.h"
#include "formats/datastream.h"
#include "core/logsexport.h"
#include "daemons/common/journalfileguard.h"
#include "journals/journalstatements.h"
#include "platform/safefs.h"
#include "core/servicecontrol.h"

#include <QAtomicInt>
#include <QDataStream>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QTemporaryDir>

#include <algorithm>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const QString category = QStringLiteral("CSecurityOperations");

// Settings files are small; anything larger is not one of ours.
constexpr qint64 maxSettingsFileSize = 16 * 1024 * 1024;

// Shared by every instance: each constructor takes the next value as m_id, so objects alive at the
// same time build different journal connection names in withJournal.
QAtomicInt nextId;

// The appended '/' keeps "/opt/app2" from counting as inside "/opt/app"; root itself counts.
bool isInside(const QString &path, const QString &root)
{
    return path == root || path.startsWith(root + QLatin1Char('/'));
}

QString notInstallation(const QString &path)
{
    return QStringLiteral("Путь '%1' находится вне каталога установки").arg(path);
}

// true gives ui.ini, matching slot 1 of m_pending and m_pendingBytes.
QString settingsFileName(bool uiFile)
{
    return uiFile ? QStringLiteral("ui.ini") : QStringLiteral("generalSettings.ini");
}

// What lookUpUser found: with found false the other fields stay zero; groups holds the user's
// groups, at least the primary one.
struct UserIds
{
    bool found = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

UserIds lookUpUser(const QString &user)
{
    UserIds ids;
    const QByteArray name = user.toLocal8Bit();
    // sysconf gives -1 when there is no fixed limit; 16384 bytes is used then.
    const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd pw{};
    passwd *result = nullptr;
    // An empty name is refused without a lookup; a missing user or a failed lookup also leaves
    // found false.
    if (name.isEmpty() || getpwnam_r(name.constData(), &pw, buffer.data(), buffer.size(), &result) != 0 || !result)
        return ids;
    ids.found = true;
    ids.uid = pw.pw_uid;
    ids.gid = pw.pw_gid;
    // A user in more than 32 groups makes the first getgrouplist fail and set count to the size
    // needed; the second call uses that size, and when it fails too no groups are kept.
    int count = 32;
    ids.groups.resize(size_t(count));
    if (getgrouplist(pw.pw_name, pw.pw_gid, ids.groups.data(), &count) < 0) {
        ids.groups.resize(size_t(count));
        if (getgrouplist(pw.pw_name, pw.pw_gid, ids.groups.data(), &count) < 0)
            count = 0;
    }
    ids.groups.resize(size_t(count));
    // Keeps the primary group in the list even when both calls failed.
    if (ids.groups.empty())
        ids.groups.push_back(pw.pw_gid);
    return ids;
}

// The user's access to a directory by its owner, group and other bits: the bits of
// `wanted` (for the owner) shifted to the class the user falls in.
QString userHasAccess(const QString &user, int dirFd, mode_t wanted, UserIds *idsOut = nullptr)
{
    struct stat st{};
    // A failed fstat or anything but a directory refuses.
    if (::fstat(dirFd, &st) != 0 || !S_ISDIR(st.st_mode))
        return QStringLiteral("не каталог");
    const UserIds ids = lookUpUser(user);
    if (idsOut)
        *idsOut = ids;
    if (!ids.found)
        return QStringLiteral("Пользователь '%1' не найден").arg(user);
    // uid 0 is granted everything, as on the system.
    if (ids.uid == 0)
        return QString();
    // Exactly one class applies, the first that fits: owner, then group, then others, even when a
    // later class would grant more. For wanted = S_IRUSR | S_IXUSR (0500) the bits needed are 0500
    // for the owner, 0050 for a group member and 0005 for anyone else.
    mode_t needed = wanted >> 6;
    if (st.st_uid == ids.uid)
        needed = wanted;
    else if (std::find(ids.groups.begin(), ids.groups.end(), st.st_gid) != ids.groups.end())
        needed = wanted >> 3;
    // Every needed bit must be set; one missing bit refuses.
    return (st.st_mode & needed) == needed ? QString() : QStringLiteral("нет прав");
}

} // namespace

// The whole of what the daemon does for a client. Anything not matched here is refused.
const QList<CSecurityOperations::Rule> &CSecurityOperations::rules()
{
    // Capture 1 is the level digit; the same files may be both written and removed.
    static const QString messageFiles =
        QStringLiteral("data/(\\d)/messages/(incomplete|input|output|draft|transit)/[^/]+/"
                       "(message\\.info|transmit\\.info|message\\.states)");
    // Each rule holds an operation, a pattern relative to the installation and whether missing
    // directories may be created on the way (createDirs in prepare). A pattern starting with
    // data/(\d) leads to the level check, any other to the station-wide check. The DaemonControl
    // pattern is compared with the service name as plain text.
    static const QList<Rule> table = {
        // The settings stores of an operator who works above level 0, and settings import.
        {WriteFile,
         QStringLiteral("settings/(secrecy|titles|autoDeletion|notifications|channels|channelIp|channelCom|"
                        "channelDedicated|abonents|groups)\\.conf"),
         true},
        {WriteFile, QStringLiteral("settings/(generalSettings|ui)\\.ini"), true},
        // The notification sounds, the built-in one copied when missing.
        {WriteFile, QStringLiteral("settings/sounds/[^/]+"), true},
        // Status histories and transmission records of messages of another level; the
        // message directory itself must already be there.
        {WriteFile, messageFiles, false},
        {WriteFile, QStringLiteral("data/(\\d)/tasks/toTransport/[^/]+\\.task"), true},
        {RemoveFile, QStringLiteral("data/(\\d)/tasks/(toInterface|toTransport)/[^/]+\\.task"), false},
        {RemoveFile, messageFiles, false},
        // Old logs of a level, when the operator's automatic deletion of logs is on.
        {RemoveFile, QStringLiteral("data/(\\d)/log/[^/]+\\.log"), false},
        {RemoveDir, QStringLiteral("data/(\\d)/messages/(incomplete|input|output|draft|transit)/[^/]+"), false},
        {WriteSettings, QStringLiteral("settings/(generalSettings|ui)\\.ini"), true},
        {Journal, QStringLiteral("data/(\\d)/journals_2\\.2\\.db"), false},
        {DaemonControl, QStringLiteral("nirtaTransport"), false},
    };
    return table;
}

CSecurityOperations::CSecurityOperations(const QDir &baseDir, const QString &userName)
    : m_user(userName), m_id(nextId.fetchAndAddRelaxed(1))
{
    // m_base is absolute and cleaned; m_canonicalBase has links resolved and is empty when the
    // base does not exist. checkPath accepts paths under either form.
    m_base = QDir::cleanPath(baseDir.absolutePath());
    m_canonicalBase = QFileInfo(m_base).canonicalFilePath();
}

CSecurityOperations::CSecurityOperations(const QString &userName)
    : CSecurityOperations(Global::baseDir(), userName)
{
}

CSecurityOperations::~CSecurityOperations() = default;

QString CSecurityOperations::refuse(const QString &text) const
{
    // Logging and returning the same text lets callers write return refuse(...).
    Global::log(category, QStringLiteral("Отказ в запросе пользователя %1: %2").arg(m_user, text));
    return text;
}

QString CSecurityOperations::checkPath(const QString &path, QStringList *names) const
{
    if (path.isEmpty())
        return QStringLiteral("Не указан путь");
    // A NUL is shown as '?' so the logged text is not cut at it.
    if (path.contains(QChar(0)))
        return QStringLiteral("Недопустимый путь '%1'").arg(QString(path).replace(QChar(0), QLatin1Char('?')));
    if (QDir::isRelativePath(path))
        return QStringLiteral("Относительный путь '%1' не принимается").arg(path);
    // Any ".." component is refused outright rather than folded away by cleanPath, so the names
    // checked are the names walked.
    if (path.split(QLatin1Char('/')).contains(QStringLiteral("..")))
        return QStringLiteral("Путь '%1' содержит переход в родительский каталог").arg(path);
    const QString clean = QDir::cleanPath(path);
    QString relative;
    // With m_base "/opt/app", "/opt/app/settings/ui.ini" gives relative "settings/ui.ini"; the
    // base itself gives an empty relative, refused next.
    if (isInside(clean, m_base))
        relative = clean.mid(m_base.size() + 1);
    else if (!m_canonicalBase.isEmpty() && isInside(clean, m_canonicalBase))
        relative = clean.mid(m_canonicalBase.size() + 1);
    else
        return notInstallation(path);
    // splitRelative fills names with the components; a failed split or no components refuses.
    if (relative.isEmpty() || !SafeFs::splitRelative(relative, names) || names->isEmpty())
        return notInstallation(path);
    // Nothing under bin is changed through a path request, whatever the rules say.
    if (names->first() == QLatin1String("bin"))
        return QStringLiteral("Изменение файлов каталога программы запрещено: '%1'").arg(path);
    return QString();
}

QString CSecurityOperations::permit(Operation operation, const QString &path, QStringList *names,
                                    const Rule **matched) const
{
    QString error = checkPath(path, names);
    if (!error.isEmpty())
        return error;
    // Rejoining names gives the form splitRelative produced, which is what the patterns see.
    const QString relative = names->join(QLatin1Char('/'));
    for (const Rule &rule : rules()) {
        if (rule.operation != operation)
            continue;
        // Anchored, so a rule must match the whole relative path: settings/ui.ini.bak does not
        // match the ui.ini rule.
        const QRegularExpression pattern(QRegularExpression::anchoredPattern(rule.pattern));
        const QRegularExpressionMatch match = pattern.match(relative);
        if (!match.hasMatch())
            continue;
        *matched = &rule;
        // The first matching rule of the operation decides. A RemoveFile of data/2/log/old.log
        // matches the log rule and captures "2", so checkLevel(2) gives the answer.
        if (rule.pattern.startsWith(QLatin1String("data/(\\d)")))
            return checkLevel(match.captured(1).toInt());
        return checkStationWide();
    }
    // Reached when no rule of the operation matched; the text names what the operation is limited
    // to.
    switch (operation) {
    case WriteFile:
        return QStringLiteral("Запись файла '%1' не разрешена: сервис безопасности записывает только файлы "
                              "настроек, файлы сообщений и задачи транспорта")
            .arg(path);
    case RemoveFile:
        return QStringLiteral("Удаление файла '%1' не разрешено: сервис безопасности удаляет только задачи, "
                              "файлы сообщений и логи")
            .arg(path);
    case RemoveDir:
        return QStringLiteral("Удаление каталога '%1' не разрешено: сервис безопасности удаляет только каталоги "
                              "сообщений")
            .arg(path);
    default:
        return QStringLiteral("Операция с путем '%1' не разрешена").arg(path);
    }
}

QString CSecurityOperations::openParent(const QStringList &names, bool create, SafeFs::Fd *dir, bool *missing) const
{
    // Every name but the last is the parent: for settings/ui.ini only settings is opened under
    // m_base. create makes missing directories with dirMode; missing reports a parent that is not
    // there.
    return SafeFs::openDir(m_base, names.mid(0, names.size() - 1).join(QLatin1Char('/')), create, Global::dirMode(), dir,
                           missing);
}

QString CSecurityOperations::checkLevel(int level) const
{
    // A level out of range is refused before any directory is opened.
    if (level < 0 || level >= Global::secrecyLevelsCount)
        return QStringLiteral("Неверный уровень секретности %1").arg(level);
    // The client may have the daemon act on a level only when it can itself enter that
    // level's data directory: a user of a lower level cannot reach a higher one through us.
    SafeFs::Fd dir;
    // Both directories are opened without creating them; failing to open either counts as no
    // access.
    const QString error = SafeFs::openDir(m_base, QStringLiteral("data/%1").arg(level), false, Global::dirMode(), &dir);
    // data/<level> needs read and search, data itself only search.
    if (error.isEmpty() && userHasAccess(m_user, dir.get(), S_IRUSR | S_IXUSR).isEmpty()) {
        SafeFs::Fd data;
        if (SafeFs::openDir(m_base, QStringLiteral("data"), false, Global::dirMode(), &data).isEmpty()
            && userHasAccess(m_user, data.get(), S_IXUSR).isEmpty())
            return QString();
    }
    return QStringLiteral("У пользователя '%1' нет доступа к уровню секретности %2").arg(m_user).arg(level);
}

QString CSecurityOperations::checkStationWide() const
{
    // Root passes; anyone else must belong, by primary or supplementary group, to the group owning
    // the settings directory. A missing settings directory refuses everyone but root.
    const UserIds ids = lookUpUser(m_user);
    if (!ids.found)
        return QStringLiteral("Пользователь '%1' не найден").arg(m_user);
    if (ids.uid == 0)
        return QString();
    SafeFs::Fd settings;
    if (SafeFs::openDir(m_base, QStringLiteral("settings"), false, Global::dirMode(), &settings).isEmpty()) {
        struct stat st{};
        if (::fstat(settings.get(), &st) == 0 && std::find(ids.groups.begin(), ids.groups.end(), st.st_gid) != ids.groups.end())
            return QString();
    }
    return QStringLiteral("Пользователь '%1' не входит в группу операторов станции: изменять общие настройки станции и "
                          "управлять транспортом ему не разрешено")
        .arg(m_user);
}

QString CSecurityOperations::prepare(Operation operation, const QString &path, QStringList *names, SafeFs::Fd *dir,
                                     bool *gone) const
{
    // permit sets rule only when it succeeds, so rule is read only past the error check.
    const Rule *rule = nullptr;
    QString error = permit(operation, path, names, &rule);
    if (!error.isEmpty())
        return refuse(error);
    bool missing = false;
    error = openParent(*names, rule->createDirs, dir, &missing);
    // Only removals pass gone. For them a missing parent is success with gone true and dir
    // unopened, and the caller returns at once; for writes any error openParent reports is
    // refused.
    if (gone)
        *gone = missing;
    if (missing && gone)
        return QString(); // already gone is what a removal wanted
    return error.isEmpty() ? QString() : refuse(error);
}

QString CSecurityOperations::writeFile(const QString &path, const QByteArray &data)
{
    NIRTA_TRACE;
    QStringList names;
    SafeFs::Fd dir;
    QString error = prepare(WriteFile, path, &names, &dir);
    if (!error.isEmpty())
        return error;
    // A directory at the name is refused before saving, so a file write never replaces a
    // directory.
    if (SafeFs::kindAt(dir.get(), names.last()) == SafeFs::Kind::Directory)
        return refuse(QStringLiteral("'%1' является каталогом").arg(path));
    // The save goes through the parent's descriptor, with the full path handed over too; a failure
    // is logged here and returned without refuse.
    error = Global::safeSavingAt(dir.get(), path, names.last(), data);
    if (!error.isEmpty())
        Global::log(category, QStringLiteral("Не удалось записать файл %1. %2").arg(path, error));
    return error;
}

QString CSecurityOperations::removeFile(const QString &path)
{
    NIRTA_TRACE;
    QStringList names;
    SafeFs::Fd dir;
    bool gone = false;
    QString error = prepare(RemoveFile, path, &names, &dir, &gone);
    if (!error.isEmpty() || gone)
        return error;
    // Removal is tried first; only on failure is the name looked at, to tell a directory from
    // other failures.
    error = SafeFs::removeFileAt(dir.get(), names.last());
    if (error.isEmpty())
        return QString();
    if (SafeFs::kindAt(dir.get(), names.last()) == SafeFs::Kind::Directory)
        return refuse(QStringLiteral("'%1' является каталогом").arg(path));
    return QStringLiteral("Не удалось удалить файл '%1'. %2").arg(path, error);
}

QString CSecurityOperations::removeDir(const QString &path)
{
    NIRTA_TRACE;
    QStringList names;
    SafeFs::Fd dir;
    bool gone = false;
    QString error = prepare(RemoveDir, path, &names, &dir, &gone);
    if (!error.isEmpty() || gone)
        return error;
    const SafeFs::Kind kind = SafeFs::kindAt(dir.get(), names.last());
    // A missing target counts as removed, like a missing parent in prepare.
    if (kind == SafeFs::Kind::Missing)
        return QString();
    // A file or other non-directory at the name is refused, not removed.
    if (kind != SafeFs::Kind::Directory)
        return refuse(QStringLiteral("'%1' не является каталогом").arg(path));
    error = SafeFs::removeTreeAt(dir.get(), names.last());
    if (!error.isEmpty())
        return QStringLiteral("Не удалось удалить каталог '%1'. %2").arg(path, error);
    return QString();
}

QString CSecurityOperations::setSetting(bool uiFile, const QString &key, const QVariant &value)
{
    NIRTA_TRACE;
    // An empty key or one with a NUL is refused before anything is buffered.
    if (key.isEmpty() || key.contains(QChar(0)))
        return refuse(QStringLiteral("Недопустимый ключ настройки '%1'").arg(key));
    // The station-wide check runs for each value here and again at sync through the WriteSettings
    // rule.
    const QString denied = checkStationWide();
    if (!denied.isEmpty())
        return refuse(denied);
    // Held until the next sync: a client that never syncs may not fill the daemon's memory.
    QByteArray encoded;
    {
        // The encoding is only measured: key and value serialised together give the size counted
        // toward maxPendingBytes, while the value is kept as given.
        QDataStream out(&encoded, QIODevice::WriteOnly);
        Global::pinStream(out);
        out << key << value;
    }
    // Both limits cover the two files together. The count test uses >=, so at most
    // maxPendingValues values are held; the byte test uses >, so the total may reach
    // maxPendingBytes exactly.
    if (m_pending[0].size() + m_pending[1].size() >= maxPendingValues
        || m_pendingBytes[0] + m_pendingBytes[1] + encoded.size() > maxPendingBytes)
        return refuse(QStringLiteral("Слишком много несохраненных значений настроек: значение '%1' отброшено").arg(key));
    m_pendingBytes[uiFile ? 1 : 0] += encoded.size();
    m_pending[uiFile ? 1 : 0].append({key, value});
    return QString();
}

QString CSecurityOperations::sync(bool uiFile)
{
    NIRTA_TRACE;
    const QString name = settingsFileName(uiFile);
    // Built from m_base, the path still passes prepare like a client path, so the WriteSettings
    // rule and the station-wide check apply.
    const QString path = m_base + QStringLiteral("/settings/") + name;
    QStringList names;
    SafeFs::Fd dir;
    QString error = prepare(WriteSettings, path, &names, &dir);
    if (!error.isEmpty())
        return error;
    QByteArray current;
    // A missing file starts from empty content; an existing one is read through the descriptor, up
    // to maxSettingsFileSize.
    if (SafeFs::kindAt(dir.get(), name) != SafeFs::Kind::Missing) {
        error = SafeFs::readFileAt(dir.get(), name, &current, maxSettingsFileSize);
        if (!error.isEmpty())
            return refuse(QStringLiteral("Не удалось прочитать файл настроек '%1'. %2").arg(path, error));
    }
    // The values are merged into a copy in a directory of the daemon's own; the result
    // replaces the file through the directory's descriptor like any other write.
    QTemporaryDir work;
    if (!work.isValid())
        return QStringLiteral("Не удалось создать временный каталог. %1").arg(work.errorString());
    const QString copy = work.filePath(name);
    {
        QFile f(copy);
        // The copy starts as the current file, so keys without pending values keep theirs.
        if (!f.open(QIODevice::WriteOnly) || f.write(current) != current.size())
            return QStringLiteral("Не удалось записать файл настроек '%1'").arg(path);
    }
    {
        QSettings settings(copy, QSettings::IniFormat);
        // Values are set in arrival order, so the last value given for a key wins.
        for (const auto &entry : qAsConst(m_pending[uiFile ? 1 : 0]))
            settings.setValue(entry.first, entry.second);
        settings.sync();
        // status is read after sync, where write errors show.
        if (settings.status() != QSettings::NoError)
            return QStringLiteral("Не удалось записать файл настроек '%1'").arg(path);
    }
    QFile merged(copy);
    if (!merged.open(QIODevice::ReadOnly))
        return QStringLiteral("Не удалось записать файл настроек '%1'").arg(path);
    error = Global::safeSavingAt(dir.get(), path, name, merged.readAll());
    if (!error.isEmpty())
        return QStringLiteral("Не удалось записать файл настроек '%1'. %2").arg(path, error);
    // Pending values are dropped only after a successful save; any earlier failure keeps them for
    // the next sync.
    m_pending[uiFile ? 1 : 0].clear();
    m_pendingBytes[uiFile ? 1 : 0] = 0;
    return QString();
}

QString CSecurityOperations::daemonControl(const QString &name, bool start)
{
    NIRTA_TRACE;
    // Logged before any check, so refused attempts appear in the log as well.
    Global::log(category, QStringLiteral("Управление демоном '%1' - %2 по запросу пользователя %3")
                              .arg(name, start ? QStringLiteral("запуск") : QStringLiteral("остановка"), m_user));
    // The name must equal a DaemonControl pattern exactly; no regular expression is applied.
    const bool known = std::any_of(rules().begin(), rules().end(), [&](const Rule &rule) {
        return rule.operation == DaemonControl && rule.pattern == name;
    });
    if (!known)
        return refuse(QStringLiteral("Управление демоном '%1' не разрешено").arg(name));
    const QString denied = checkStationWide();
    if (!denied.isEmpty())
        return refuse(denied);
    return start ? Platform::startService(name) : Platform::stopService(name);
}

QString CSecurityOperations::withJournal(int level, const std::function<QString(QSqlDatabase &)> &work)
{
    // Refused before a path is built from the level.
    if (level < 0 || level >= Global::secrecyLevelsCount)
        return refuse(QStringLiteral("Неверный уровень секретности %1").arg(level));
    const QString path = QStringLiteral("%1/data/%2/journals_2.2.db").arg(m_base).arg(level);
    QStringList names;
    SafeFs::Fd dir;
    QString error = prepare(Journal, path, &names, &dir);
    if (!error.isEmpty())
        return error;
    // Unique per object through m_id and per level: object 3 at level 1 uses
    // securityOperations_3_journals_1.
    const QString connection = QStringLiteral("securityOperations_%1_journals_%2").arg(m_id).arg(level);
    // run opens the file by name relative to dir, creates it when missing and hands work the open
    // database.
    error = JournalFileGuard::run(dir.get(), names.last(), level, connection, path, work);
    if (!error.isEmpty())
        Global::log(category, error);
    return error;
}

QString CSecurityOperations::journalMessageStatus(const QString &table, int level, const QString &messageId,
                                                  const QString &status, const QString &details)
{
    NIRTA_TRACE;
    // Checked before the database is touched: an unknown table must not create a journal.
    if (table != QLatin1String("inputMessages") && table != QLatin1String("outputMessages"))
        return refuse(QStringLiteral("Неизвестная таблица журнала '%1'").arg(table));
    // The time is taken once, before the journal is opened, and passed with the user's name; the
    // lambda's references stay valid because run calls work before returning.
    const QDateTime now = QDateTime::currentDateTime();
    return withJournal(level, [&](QSqlDatabase &db) {
        return Journals::journalMessageStatus(db, table, messageId, status, details, m_user, now);
    });
}

QString CSecurityOperations::journalOutputMessageStatus(int level, const QString &messageId, const QString &receiver,
                                                        const QString &status, const QString &details)
{
    NIRTA_TRACE;
    const QDateTime now = QDateTime::currentDateTime();
    return withJournal(level, [&](QSqlDatabase &db) {
        return Journals::journalOutputMessageStatus(db, messageId, receiver, status, details, m_user, now);
    });
}

QString CSecurityOperations::exportLogs(const QString &targetPath)
{
    NIRTA_TRACE;
    // These are checkPath's first four tests in the same order; when one fails, checkPath is
    // called only to get its message for that case.
    if (targetPath.isEmpty() || targetPath.contains(QChar(0)) || QDir::isRelativePath(targetPath)
        || targetPath.split(QLatin1Char('/')).contains(QStringLiteral(".."))) {
        QStringList unused;
        return refuse(checkPath(targetPath, &unused));
    }
    const QString clean = QDir::cleanPath(targetPath);
    const QFileInfo target(clean);
    const QString dirPath = target.absolutePath();
    SafeFs::Fd dir;
    QString error;
    // A target inside the installation, under either form of the base, goes through checkPath and
    // openParent, so the bin and ".." rules hold and no directory is created.
    if (isInside(clean, m_base) || (!m_canonicalBase.isEmpty() && isInside(clean, m_canonicalBase))) {
        // Inside the installation the way to the file is walked like every other request.
        QStringList names;
        error = checkPath(clean, &names);
        if (error.isEmpty())
            error = openParent(names, false, &dir);
    } else {
        // Outside it the directory is the client's own choice, resolved as the system does.
        error = SafeFs::openDir(dirPath, QString(), false, Global::dirMode(), &dir);
    }
    if (!error.isEmpty())
        return refuse(error);
    // The directory actually opened is read back through /proc, so a target reached through links
    // into the real installation's bin is refused too.
    const QString resolved = QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(dir.get())).symLinkTarget();
    if (!m_canonicalBase.isEmpty() && isInside(resolved, m_canonicalBase + QStringLiteral("/bin")))
        return refuse(QStringLiteral("Изменение файлов каталога программы запрещено: '%1'").arg(targetPath));
    // The daemon only makes a new file where the client itself could have made it, and the
    // file is the client's alone.
    UserIds ids;
    // The user needs write and search on the directory; ids is filled for the ownership change
    // below.
    const QString denied = userHasAccess(m_user, dir.get(), S_IWUSR | S_IXUSR, &ids);
    if (!denied.isEmpty())
        return refuse(ids.found ? QStringLiteral("У пользователя '%1' нет права записи в каталог '%2'").arg(m_user, dirPath)
                                : denied);
    SafeFs::Fd file;
    // Created readable and writable by its owner only; when creation fails and something is
    // already at the name, the refusal says the file exists.
    error = SafeFs::createFileAt(dir.get(), target.fileName(), S_IRUSR | S_IWUSR, &file);
    if (!error.isEmpty()) {
        if (SafeFs::kindAt(dir.get(), target.fileName()) != SafeFs::Kind::Missing)
            return refuse(QStringLiteral("Файл '%1' уже существует").arg(targetPath));
        return refuse(QStringLiteral("Не удалось открыть файл '%1' для записи. %2").arg(targetPath, error));
    }
    // Only a root daemon hands the file to the user's uid and primary group; a failure is logged
    // and the export goes on. fchmod then keeps the mode at 0600 whatever the creation mask.
    if (geteuid() == 0 && ::fchown(file.get(), ids.uid, ids.gid) != 0)
        Global::log(category, QStringLiteral("Не удалось передать файл %1 пользователю %2").arg(targetPath, m_user));
    ::fchmod(file.get(), S_IRUSR | S_IWUSR);
    // The archive holds what the client could read itself: the levels it may enter, and the
    // station's settings and daemon logs only for the installation's group.
    CLogsExport::Scope scope;
    // Each part follows the same checks as the requests: station-wide content only when
    // checkStationWide passes, and each level whose checkLevel passes.
    scope.stationWide = checkStationWide().isEmpty();
    for (int level = 0; level < Global::secrecyLevelsCount; ++level) {
        if (checkLevel(level).isEmpty())
            scope.levels << level;
    }
    // release() takes the descriptor out of file before it goes to exportLogs with the cleaned
    // path; the export's result is returned as it is.
    return CLogsExport::exportLogs(file.release(), clean, scope);
}
