#include "daemons/security/csecurityoperations.h"

#include "app/global.h"
#include "app/log.h"
#include "app/logsexport.h"
#include "journals/journalstatements.h"
#include "platform/servicecontrol.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <vector>

namespace {

const QString category = QStringLiteral("CSecurityOperations");

QAtomicInt nextId;

bool isInside(const QString &path, const QString &root)
{
    return path == root || path.startsWith(root + QLatin1Char('/'));
}

QString notInstallation(const QString &path)
{
    return QStringLiteral("Путь '%1' находится вне каталога установки").arg(path);
}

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
    const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd pw{};
    passwd *result = nullptr;
    if (name.isEmpty() || getpwnam_r(name.constData(), &pw, buffer.data(), buffer.size(), &result) != 0 || !result)
        return ids;
    ids.found = true;
    ids.uid = pw.pw_uid;
    ids.gid = pw.pw_gid;
    int count = 32;
    ids.groups.resize(size_t(count));
    if (getgrouplist(pw.pw_name, pw.pw_gid, ids.groups.data(), &count) < 0) {
        ids.groups.resize(size_t(count));
        if (getgrouplist(pw.pw_name, pw.pw_gid, ids.groups.data(), &count) < 0)
            count = 0;
    }
    ids.groups.resize(size_t(count));
    if (ids.groups.empty())
        ids.groups.push_back(pw.pw_gid);
    return ids;
}

} // namespace

CSecurityOperations::CSecurityOperations(const QDir &baseDir, const QString &userName)
    : m_user(userName), m_id(nextId.fetchAndAddRelaxed(1))
{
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
    Global::log(category, QStringLiteral("Отказ в запросе пользователя %1: %2").arg(m_user, text));
    return text;
}

QString CSecurityOperations::inBase(const QString &globalPath) const
{
    return QDir(m_base).absoluteFilePath(Global::baseDir().relativeFilePath(globalPath));
}

QString CSecurityOperations::confine(const QString &path, QString *resolved) const
{
    if (path.isEmpty())
        return QStringLiteral("Не указан путь");
    if (path.contains(QChar(0)))
        return QStringLiteral("Недопустимый путь '%1'").arg(QString(path).replace(QChar(0), QLatin1Char('?')));
    if (QDir::isRelativePath(path))
        return QStringLiteral("Относительный путь '%1' не принимается").arg(path);
    if (path.split(QLatin1Char('/')).contains(QStringLiteral("..")))
        return QStringLiteral("Путь '%1' содержит переход в родительский каталог").arg(path);
    const QString clean = QDir::cleanPath(path);
    if (!isInside(clean, m_base) || m_canonicalBase.isEmpty())
        return notInstallation(path);
    // The part that exists decides where the path really leads: a link inside the base may
    // point anywhere. A dangling link has no canonical path and is refused with the rest.
    QString existing = clean;
    for (;;) {
        const QFileInfo info(existing);
        if (info.exists() || info.isSymLink())
            break;
        const QString parent = info.absolutePath();
        if (parent == existing)
            return notInstallation(path);
        existing = parent;
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    if (canonical.isEmpty() || !isInside(canonical, m_canonicalBase))
        return notInstallation(path);
    if (existing != clean || clean == m_base) {
        *resolved = canonical + clean.mid(existing.size());
        return QString();
    }
    // The path itself exists: resolve its directory but keep its own name, so that a link
    // is removed or replaced itself rather than what it points to.
    const QFileInfo info(clean);
    const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (parent.isEmpty() || !isInside(parent, m_canonicalBase))
        return notInstallation(path);
    *resolved = parent + QLatin1Char('/') + info.fileName();
    return QString();
}

QString CSecurityOperations::confineWritable(const QString &path, QString *resolved) const
{
    const QString error = confine(path, resolved);
    if (!error.isEmpty())
        return error;
    // Checked for the link itself and for what it points to.
    const QString bin = m_canonicalBase + QStringLiteral("/bin");
    const QString target = QFileInfo(*resolved).canonicalFilePath();
    if (isInside(*resolved, bin) || (!target.isEmpty() && isInside(target, bin)))
        return QStringLiteral("Изменение файлов каталога программы запрещено: '%1'").arg(path);
    return QString();
}

bool CSecurityOperations::isProtectedDir(const QString &resolved) const
{
    if (resolved == m_canonicalBase)
        return true;
    if (!isInside(resolved, m_canonicalBase))
        return false;
    static const QRegularExpression protectedNames(QStringLiteral("^(bin|settings|data|data/\\d+)$"));
    const QString relative = resolved.mid(m_canonicalBase.size() + 1);
    return protectedNames.match(relative).hasMatch();
}

QString CSecurityOperations::writeFile(const QString &path, const QByteArray &data)
{
    NIRTA_TRACE;
    QString resolved;
    QString error = confineWritable(path, &resolved);
    // Safe saving passes through path.new and path.old: links there would redirect it too.
    QString sibling;
    if (error.isEmpty())
        error = confineWritable(path + QStringLiteral(".new"), &sibling);
    if (error.isEmpty())
        error = confineWritable(path + QStringLiteral(".old"), &sibling);
    if (!error.isEmpty())
        return refuse(error);
    if (QFileInfo(resolved).isDir())
        return refuse(QStringLiteral("'%1' является каталогом").arg(path));
    error = Global::safeSaving(resolved, data);
    if (!error.isEmpty())
        Global::log(category, QStringLiteral("Не удалось записать файл %1. %2").arg(resolved, error));
    return error;
}

QString CSecurityOperations::removeFile(const QString &path)
{
    NIRTA_TRACE;
    QString resolved;
    const QString error = confineWritable(path, &resolved);
    if (!error.isEmpty())
        return refuse(error);
    const QFileInfo info(resolved);
    if (!info.exists())
        return QString();
    if (info.isDir())
        return refuse(QStringLiteral("'%1' является каталогом").arg(path));
    QFile f(resolved);
    if (!f.remove())
        return QStringLiteral("Не удалось удалить файл '%1'. %2").arg(path, f.errorString());
    return QString();
}

QString CSecurityOperations::removeDir(const QString &path)
{
    NIRTA_TRACE;
    QString resolved;
    const QString error = confineWritable(path, &resolved);
    if (!error.isEmpty())
        return refuse(error);
    const QFileInfo info(resolved);
    if (isProtectedDir(resolved) || isProtectedDir(info.canonicalFilePath()))
        return refuse(QStringLiteral("Удаление каталога '%1' запрещено").arg(path));
    if (info.isSymLink())
        return refuse(QStringLiteral("'%1' не является каталогом").arg(path));
    if (!info.exists())
        return QString();
    if (!info.isDir())
        return refuse(QStringLiteral("'%1' не является каталогом").arg(path));
    // removeRecursively removes links found inside without following them.
    if (!QDir(resolved).removeRecursively())
        return QStringLiteral("Не удалось удалить каталог '%1'").arg(path);
    return QString();
}

QSettings &CSecurityOperations::settingsFor(bool uiFile)
{
    std::unique_ptr<QSettings> &slot = uiFile ? m_uiSettings : m_generalSettings;
    if (!slot) {
        const QString file = inBase(uiFile ? Global::uiSettingsFile() : Global::generalSettingsFile());
        slot.reset(new QSettings(file, QSettings::IniFormat));
    }
    return *slot;
}

QString CSecurityOperations::setSetting(bool uiFile, const QString &key, const QVariant &value)
{
    NIRTA_TRACE;
    if (key.isEmpty() || key.contains(QChar(0)))
        return refuse(QStringLiteral("Недопустимый ключ настройки '%1'").arg(key));
    QSettings &settings = settingsFor(uiFile);
    QString resolved;
    const QString error = confineWritable(settings.fileName(), &resolved);
    if (!error.isEmpty())
        return refuse(error);
    settings.setValue(key, value);
    return QString();
}

QString CSecurityOperations::sync(bool uiFile)
{
    NIRTA_TRACE;
    QSettings &settings = settingsFor(uiFile);
    QString resolved;
    const QString error = confineWritable(settings.fileName(), &resolved);
    if (!error.isEmpty())
        return refuse(error);
    Global::makeDir(QFileInfo(resolved).absoluteDir());
    settings.sync();
    if (settings.status() != QSettings::NoError)
        return QStringLiteral("Не удалось записать файл настроек '%1'").arg(settings.fileName());
    Global::setFilePermissions(settings.fileName());
    return QString();
}

QString CSecurityOperations::daemonControl(const QString &name, bool start)
{
    NIRTA_TRACE;
    Global::log(category, QStringLiteral("Управление демоном '%1' - %2 по запросу пользователя %3")
                              .arg(name, start ? QStringLiteral("запуск") : QStringLiteral("остановка"), m_user));
    return start ? Platform::startService(name) : Platform::stopService(name);
}

QString CSecurityOperations::withJournal(int level, const std::function<QString(QSqlDatabase &)> &work)
{
    if (level < 0 || level >= Global::secrecyLevelsCount)
        return refuse(QStringLiteral("Неверный уровень секретности %1").arg(level));
    QString path;
    QString error = confineWritable(inBase(Global::journalsFile(level)), &path);
    if (!error.isEmpty())
        return refuse(error);
    const bool existed = QFileInfo::exists(path);
    Global::makeDir(QFileInfo(path).absoluteDir());
    const QString connection = QStringLiteral("securityOperations_%1_journals_%2").arg(m_id).arg(level);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        if (!db.open()) {
            error = QStringLiteral("Не удалось открыть базу данных журналов уровня %1. %2").arg(level).arg(db.lastError().text());
        } else {
            if (!existed)
                Global::setFilePermissions(path);
            error = Journals::createJournalSchema(db, level);
            if (error.isEmpty())
                error = work(db);
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(connection);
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

QString CSecurityOperations::userCanCreateIn(const QString &user, const QString &dir)
{
    struct stat st{};
    if (::stat(QFile::encodeName(dir).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return QStringLiteral("Каталог '%1' не существует").arg(dir);
    const UserIds ids = lookUpUser(user);
    if (!ids.found)
        return QStringLiteral("Пользователь '%1' не найден").arg(user);
    if (ids.uid == 0)
        return QString();
    mode_t needed = S_IWOTH | S_IXOTH;
    if (st.st_uid == ids.uid)
        needed = S_IWUSR | S_IXUSR;
    else if (std::find(ids.groups.begin(), ids.groups.end(), st.st_gid) != ids.groups.end())
        needed = S_IWGRP | S_IXGRP;
    if ((st.st_mode & needed) != needed)
        return QStringLiteral("У пользователя '%1' нет права записи в каталог '%2'").arg(user, dir);
    return QString();
}

QString CSecurityOperations::exportLogs(const QString &targetPath)
{
    NIRTA_TRACE;
    if (targetPath.isEmpty() || targetPath.contains(QChar(0)) || QDir::isRelativePath(targetPath)
        || targetPath.split(QLatin1Char('/')).contains(QStringLiteral(".."))) {
        QString unused;
        return refuse(confine(targetPath, &unused));
    }
    const QString clean = QDir::cleanPath(targetPath);
    if (isInside(clean, m_base)) {
        QString resolved;
        const QString error = confineWritable(clean, &resolved);
        if (!error.isEmpty())
            return refuse(error);
        return CLogsExport::exportLogs(resolved);
    }

    // Outside the installation the daemon only creates a new file where the client itself
    // could have created it.
    const QFileInfo target(clean);
    if (target.exists() || target.isSymLink())
        return refuse(QStringLiteral("Файл '%1' уже существует").arg(targetPath));
    const QString dir = QFileInfo(target.absolutePath()).canonicalFilePath();
    if (dir.isEmpty() || !QFileInfo(dir).isDir())
        return refuse(QStringLiteral("Каталог '%1' не существует").arg(target.absolutePath()));
    const QString resolved = dir + QLatin1Char('/') + target.fileName();
    if (isInside(resolved, m_canonicalBase)) {
        QString inside;
        const QString error = confineWritable(resolved, &inside);
        if (!error.isEmpty())
            return refuse(error);
    }
    const QString denied = userCanCreateIn(m_user, dir);
    if (!denied.isEmpty())
        return refuse(denied);
    const QString error = CLogsExport::exportLogs(resolved, true);
    // The archive is the client's: hand it over, but only a file this daemon has created.
    const UserIds ids = lookUpUser(m_user);
    const QByteArray native = QFile::encodeName(resolved);
    struct stat st{};
    if (geteuid() == 0 && ids.found && ::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode)
        && st.st_uid == geteuid() && ::lchown(native.constData(), ids.uid, ids.gid) != 0)
        Global::log(category, QStringLiteral("Не удалось передать файл %1 пользователю %2").arg(resolved, m_user));
    return error;
}
