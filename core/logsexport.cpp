/*
 * Builds the logs archive and unpacks one. An export opens the target file and writes the format
 * version. It then appends one compressed record per entry through addFile, addDir or addData, and
 * stopExport closes the file and turns a stream or file error into error text. Errors pile up in
 * m_errorText through fail and do not stop later entries. exportAll lists every step of a full
 * export first, then runs the steps with progress and cancellation. import reads an archive back
 * with CLogsArchiveReader and writes each entry under a target directory, refusing names and links
 * that lead outside it.
 */
#include "core/logsexport.h"

#include "formats/datastream.h"
#include "core/global.h"
#include "core/log.h"
#include "core/logsarchive.h"
#include "platform/safefs.h"

#include <QDateTime>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QSaveFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <limits>
#include <unistd.h>

namespace {

const QString category = QStringLiteral("CLogsExport");
const QString daemonCategory = QStringLiteral("CSecurityDaemonServerProtocol");
constexpr int packagesTimeLimitMs = 20000;

// The journals of the installation, opened read-only under their export connection names
// for as long as the object lives. Levels without a journal file are left out.
class ExportJournals
{
public:
    // Each connection gets a name tied to its level, so database() can find it again; a level
    // outside 0..secrecyLevelsCount-1 or without a journal file gets no connection at all.
    explicit ExportJournals(const QList<int> &levels)
    {
        for (int level : levels) {
            if (level < 0 || level >= Global::secrecyLevelsCount)
                continue;
            const QString file = Global::journalsFile(level);
            if (!QFileInfo(file).isFile())
                continue;
            const QString name = QStringLiteral("journals_export_%1").arg(level);
            // The name is kept before opening, so the destructor also removes connections whose
            // open failed.
            m_names << name;
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(file);
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
            if (db.open())
                m_levels << level;
            else
                m_errors.insert(level, db.lastError().text());
        }
    }

    ~ExportJournals()
    {
        // Closes and unregisters every connection this object added, opened or not; passing false
        // keeps database() from opening one just to close it.
        for (const QString &name : qAsConst(m_names)) {
            QSqlDatabase::database(name, false).close();
            QSqlDatabase::removeDatabase(name);
        }
    }

    // present covers a journal file that was found, whether it opened or not; opened covers only
    // one that did, so callers can tell a failed open from a missing journal.
    bool present(int level) const { return m_levels.contains(level) || m_errors.contains(level); }
    bool opened(int level) const { return m_levels.contains(level); }
    QString error(int level) const { return m_errors.value(level); }
    QSqlDatabase database(int level) const
    {
        return QSqlDatabase::database(QStringLiteral("journals_export_%1").arg(level), false);
    }

private:
    QStringList m_names;
    QList<int> m_levels;
    QMap<int, QString> m_errors;
};

// Entry names are paths relative to the base directory, so the same file gets the same entry name
// whatever the base directory's absolute path is.
QString baseRelative(const QString &filePath)
{
    return Global::baseDir().relativeFilePath(filePath);
}

} // namespace

CLogsExport::CLogsExport()
{
    Global::pinStream(m_stream);
}

CLogsExport::~CLogsExport()
{
    // An export left open is finished here, so the file is closed and its permissions set even
    // when stopExport was not called.
    if (m_file.isOpen())
        stopExport();
}

void CLogsExport::fail(const QString &text)
{
    // Errors are appended, not replaced: one export's text holds every failure in order, and
    // m_error stays set until the next startExport.
    m_errorText += text;
    m_error = true;
}

void CLogsExport::startExport(const QString &path, bool newFileOnly)
{
    NIRTA_TRACE;
    // State is reset so an object reused for a second export does not carry the first one's
    // errors.
    m_errorText.clear();
    m_error = false;
    m_file.setFileName(path);
    QIODevice::OpenMode mode = QIODevice::WriteOnly;
    if (newFileOnly)
        mode |= QIODevice::NewOnly;
    // On failure the file stays closed, and addData then writes nothing for any later entry.
    if (!m_file.open(mode)) {
        fail(QStringLiteral("Не удалось открыть файл '%1' для записи. %2\n").arg(m_file.fileName(), m_file.errorString()));
        return;
    }
    startStream();
}

void CLogsExport::startExport(int fd, const QString &path)
{
    NIRTA_TRACE;
    m_errorText.clear();
    m_error = false;
    // A file opened from a descriptor has no file name; addDir and stopExport then go by m_path or
    // skip the name-based steps.
    m_path = path;
    if (!m_file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        fail(QStringLiteral("Не удалось открыть файл '%1' для записи. %2\n").arg(path, m_file.errorString()));
        return;
    }
    startStream();
}

void CLogsExport::startStream()
{
    m_stream.setDevice(&m_file);
    Global::pinStream(m_stream);
    // The version goes first, as the four bytes CLogsArchiveReader::readVersion checks before any
    // entry.
    m_stream << formatVersion;
}

bool CLogsExport::looksLikeText(const QByteArray &content)
{
    // Up to textOnlyLimit (1 MiB) everything is kept; a larger file is judged by its first 512
    // bytes, which its size guarantees exist.
    if (content.size() <= textOnlyLimit)
        return true;
    const int head = 512;
    int printable = 0;
    for (int i = 0; i < head; ++i) {
        const uchar c = uchar(content.at(i));
        if (c >= 0x20 && c <= 0x7E)
            ++printable;
    }
    // At least half of the head must be printable ASCII: 256 of 512 is kept, 255 is not. Tabs,
    // line breaks and any byte above 0x7E, such as UTF-8 Cyrillic, count against it.
    return printable * 2 >= head;
}

void CLogsExport::addFile(const QString &entryName, const QString &filePath, bool textOnly)
{
    NIRTA_TRACE;
    // The export may run with rights its requester lacks: a file swapped for a link, or a
    // directory on the way, must not bring in anything from elsewhere.
    const QFileInfo info(filePath);
    SafeFs::Fd dir;
    QByteArray content;
    // The file is read relative to a descriptor of its directory, so its name is resolved inside
    // the directory that was opened; the read is capped at INT_MAX/2 bytes.
    QString error = Global::openDir(info.absolutePath(), false, &dir);
    if (error.isEmpty())
        error = SafeFs::readFileAt(dir.get(), info.fileName(), &content, std::numeric_limits<int>::max() / 2);
    if (!error.isEmpty()) {
        // A failed read is recorded and the export goes on with the next entry.
        fail(QStringLiteral("Не удалось открыть файл '%1' для чтения. %2\n").arg(filePath, error));
        return;
    }
    // A text-only file that does not look like text is left out without an error.
    if (textOnly && !looksLikeText(content))
        return;
    addData(entryName, content);
}

void CLogsExport::addData(const QString &entryName, const QByteArray &content)
{
    if (!m_file.isOpen())
        return;
    QByteArray record;
    {
        // The inner stream is scoped so it has written everything into record before record is
        // compressed; it is pinned like the reader's inner stream so both agree on the layout.
        QDataStream out(&record, QIODevice::WriteOnly);
        Global::pinStream(out);
        out << entryName << content;
    }
    // qCompress puts the unpacked size in front of the packed bytes, and the archive stream
    // prefixes the whole with its length: the two values CLogsArchiveReader::next checks.
    m_stream << qCompress(record);
}

void CLogsExport::addDir(const QDir &dir, bool textOnly)
{
    NIRTA_TRACE;
    // Links are skipped: they could make the export read files far outside the logs.
    QDirIterator it(dir.absolutePath(), QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    QStringList files;
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink() || info.size() == 0)
            continue;
        files << info.absoluteFilePath();
    }
    // Sorted so the entry order follows the paths, not the order in which the directory walk
    // yields them.
    files.sort();
    const QString archive = QFileInfo(m_file.fileName().isEmpty() ? m_path : m_file.fileName()).absoluteFilePath();
    for (const QString &file : qAsConst(files)) {
        // The archive being written may lie below dir; reading it into itself is skipped.
        if (file == archive)
            continue;
        QString name = file;
        // "/var/log/a.log" becomes "var/log/a.log", and "C:/logs/a.log" becomes "C/logs/a.log".
        name.remove(QLatin1Char(':'));
        if (name.startsWith(QLatin1Char('/')))
            name.remove(0, 1);
        addFile(name, file, textOnly);
    }
}

void CLogsExport::stopExport()
{
    NIRTA_TRACE;
    if (!m_file.isOpen())
        return;
    // The status is taken before closing; close flushes the buffered bytes, and a failure there
    // shows in the file's error.
    const bool streamOk = m_stream.status() == QDataStream::Ok;
    m_file.close();
    m_stream.setDevice(nullptr);
    if (!m_file.fileName().isEmpty())
        Global::setFilePermissions(m_file.fileName());
    // The generic write error is added only when no earlier failure was recorded.
    if ((!streamOk || m_file.error() != QFileDevice::NoError) && !m_error)
        fail(QStringLiteral("Ошибка записи данных\n"));
}

namespace {

// Whether unpacking to path would go through a symbolic link that leads out of root: every
// step below root that exists is looked at, the last one too, since a file write follows a
// link. A link whose target is inside root is harmless.
bool leavesThroughLink(const QString &root, const QString &relative)
{
    // Link targets are compared in canonical form, so root is canonicalised the same way.
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    const QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString path = root;
    for (const QString &part : parts) {
        path += QLatin1Char('/') + part;
        const QFileInfo step(path);
        if (!step.isSymLink())
            continue;
        // A dangling link has no canonical path and counts as leaving. The trailing "/" on both
        // sides keeps "/imp2" from passing for something inside "/imp".
        const QString target = step.canonicalFilePath();
        if (target.isEmpty() || !(target + QLatin1Char('/')).startsWith(canonicalRoot + QLatin1Char('/')))
            return true;
    }
    return false;
}

} // namespace

QString CLogsExport::import(const QString &archive, const QDir &target)
{
    NIRTA_TRACE;
    QString errors;
    QFile in(archive);
    if (!in.open(QIODevice::ReadOnly)) {
        errors = QStringLiteral("Не удалось открыть файл '%1' для чтения. %2").arg(in.fileName(), in.errorString());
        fail(errors);
        return errors;
    }
    CLogsArchiveReader reader(&in);
    qint32 version = 0;
    // The result is not needed: a file too short to hold a version leaves 0, which differs from
    // formatVersion and is reported as a mismatch.
    reader.readVersion(&version);
    if (version != formatVersion) {
        errors = QStringLiteral("Версия файла '%1' не совпадает с ожидаемой '%2'\n").arg(version).arg(formatVersion);
        fail(errors);
        return errors;
    }
    if (!QDir().mkpath(target.absolutePath())) {
        errors = QStringLiteral("Не удалось создать каталог для импорта\n");
        fail(errors);
        return errors;
    }
    const QString root = QDir::cleanPath(target.absolutePath());
    for (;;) {
        QString name;
        QByteArray content;
        const CLogsArchiveReader::Result result = reader.next(&name, &content);
        if (result == CLogsArchiveReader::End)
            break;
        if (result != CLogsArchiveReader::Entry) {
            // A damaged entry is skipped and reading goes on; the position tells where the next
            // entry starts.
            errors += QStringLiteral("Данные повреждены, следующая позиция %1\n").arg(reader.position());
            // A cut entry: nothing after it can be framed any more.
            if (result == CLogsArchiveReader::Cut)
                break;
            continue;
        }
        // A name such as "../etc/x" or "/etc/x" fails isSafeName; the prefix test rejects any
        // cleaned path not strictly below root, root itself included.
        const QString relative = QDir::cleanPath(name);
        // The second test holds should the first ever miss a way out.
        if (!CLogsArchiveReader::isSafeName(name)
            || !QDir::cleanPath(root + QLatin1Char('/') + relative).startsWith(root + QLatin1Char('/'))) {
            errors += QStringLiteral("Недопустимое имя записи '%1'\n").arg(name);
            continue;
        }
        // Even an accepted name can be redirected by a link already present under target, so each
        // existing step is checked before writing.
        if (leavesThroughLink(root, relative)) {
            errors += QStringLiteral("Запись '%1' ведет по символической ссылке за пределы каталога импорта\n").arg(name);
            continue;
        }
        const QString path = root + QLatin1Char('/') + relative;
        // A failure to create the parents shows up when the save file is opened.
        QDir().mkpath(QFileInfo(path).absolutePath());
        // Written aside and renamed into place: an entry is there whole or not at all.
        QSaveFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size() || !out.commit()) {
            errors += QStringLiteral("Не удалось открыть файл '%1' для записи. %2\n").arg(path, out.errorString());
            // cancelWriting drops the temporary file, so a failed entry leaves nothing behind.
            out.cancelWriting();
            continue;
        }
    }
    // The errors of this call are also added to the object's error text.
    if (!errors.isEmpty())
        fail(errors);
    return errors;
}

QByteArray CLogsExport::packagesReport()
{
    NIRTA_TRACE;
    QProcess dpkg;
    // Standard input is the null device, so dpkg-query cannot wait for input.
    dpkg.setStandardInputFile(QProcess::nullDevice());
    dpkg.start(QStringLiteral("dpkg-query"),
               {QStringLiteral("-W"), QStringLiteral("-f"),
                QStringLiteral("${binary:Package}\\t- ${binary:Summary} - ${Version}\\n")});
    // A program that does not start, for example on a system without dpkg-query, yields an empty
    // report.
    if (!dpkg.waitForStarted(packagesTimeLimitMs))
        return QByteArray();
    if (!dpkg.waitForFinished(packagesTimeLimitMs)) {
        Global::log(category, QStringLiteral("dpkg-query не завершился за отведенное время"));
        // After the time limit the process is killed, and whatever it had already written is still
        // returned.
        dpkg.kill();
        dpkg.waitForFinished(1000);
    }
    return dpkg.readAllStandardOutput();
}

QByteArray CLogsExport::statisticsReport(const QList<int> &levels)
{
    NIRTA_TRACE;
    const ExportJournals journals(levels);
    for (int level = 0; level < Global::secrecyLevelsCount; ++level) {
        // A failed open is logged once per level, and that level is left out of every table.
        if (journals.present(level) && !journals.opened(level))
            Global::log(daemonCategory,
                        QStringLiteral("Не удалось подсчитать статистику сообщений т.к. не удалось открыть базу данных. %1")
                            .arg(journals.error(level)));
    }
    const QDateTime now = QDateTime::currentDateTime();
    QString report;
    const char *const tables[] = {"inputMessages", "outputMessages", "transitMessages"};
    for (const char *tableName : tables) {
        const QString table = QString::fromLatin1(tableName);
        // Outgoing messages are counted by creation time, incoming and transit ones by receipt
        // time.
        const QString column = table == QLatin1String("outputMessages") ? QStringLiteral("dtCreated")
                                                                        : QStringLiteral("dtReceived");
        qint64 totalCount = 0;
        qint64 totalSize = 0;
        for (int level = 0; level < Global::secrecyLevelsCount; ++level) {
            if (!journals.opened(level))
                continue;
            QSqlQuery query(journals.database(level));
            // Table and column go in as text because SQL placeholders cannot name them; both come
            // from the fixed list above, while the dates are bound.
            bool ok = query.prepare(QStringLiteral("SELECT COUNT(id), SUM(messageSize) FROM %1 WHERE %2 >= :dateFrom AND %2 <= :dateTo")
                                        .arg(table, column));
            if (ok) {
                // The window runs from ten years back up to now.
                query.bindValue(QStringLiteral(":dateFrom"), now.addYears(-10));
                query.bindValue(QStringLiteral(":dateTo"), now);
                ok = query.exec() && query.next();
            }
            if (!ok) {
                Global::log(category, QStringLiteral("Ошибка подсчета статистики в таблице %1, уровня секретности %2. %4")
                                          .arg(table)
                                          .arg(level)
                                          .arg(query.lastError().text()));
                continue;
            }
            const qint64 count = query.value(0).toLongLong();
            // SUM gives NULL when no row matches, and that converts to 0.
            const qint64 size = query.value(1).toLongLong();
            // One line per level, then the table's total; a level whose query fails appears in
            // neither.
            report += QStringLiteral("   %1: %2 %3\n").arg(level).arg(count).arg(Global::sizeText(size));
            totalCount += count;
            totalSize += size;
        }
        report += QStringLiteral("%1: %2 %3\n").arg(table).arg(totalCount).arg(Global::sizeText(totalSize));
    }
    return report.toUtf8();
}

QByteArray CLogsExport::installReport(const QList<int> &levels)
{
    NIRTA_TRACE;
    const ExportJournals journals(levels);
    QString report = QStringLiteral("Секретность   Дата установки        Пользователь\n");
    for (int level = 0; level < Global::secrecyLevelsCount; ++level) {
        if (!journals.present(level))
            continue;
        if (!journals.opened(level)) {
            Global::log(daemonCategory,
                        QStringLiteral("Не удалось найти данные об установке программы в журнале, не удалось открыть базу данных. %1")
                            .arg(journals.error(level)));
            continue;
        }
        QSqlQuery query(journals.database(level));
        if (!query.exec(QStringLiteral("SELECT dt, user FROM userActions WHERE action == 'Установка программы'"))) {
            Global::log(category, QStringLiteral("Не удалось найти данные об установке программы в журнале, уровня секретности %1. %2")
                                      .arg(level)
                                      .arg(query.lastError().text()));
            continue;
        }
        // Every install record of the level gets its own line.
        while (query.next()) {
            report += QStringLiteral("     %1        %2   %3\n")
                          .arg(QString::number(level),
                               query.value(0).toDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")),
                               query.value(1).toString());
        }
    }
    return report.toUtf8();
}

QString CLogsExport::exportLogs(const QString &path, bool newFileOnly)
{
    NIRTA_TRACE;
    CLogsExport exporter;
    exporter.startExport(path, newFileOnly);
    // When startExport failed, exportAll returns that error at once and nothing is written.
    return exporter.exportAll(QFileInfo(path).absoluteFilePath(), Progress(), nullptr);
}

CLogsExport::Scope CLogsExport::Scope::everything()
{
    Scope scope;
    for (int level = 0; level < Global::secrecyLevelsCount; ++level)
        scope.levels << level;
    return scope;
}

QString CLogsExport::exportLogs(int fd, const QString &path, const Scope &scope)
{
    NIRTA_TRACE;
    CLogsExport exporter;
    exporter.startExport(fd, path);
    return exporter.exportAll(QFileInfo(path).absoluteFilePath(), Progress(), nullptr, scope);
}

QString CLogsExport::exportLogs(const QString &path, const Progress &progress, bool *cancelled)
{
    NIRTA_TRACE;
    CLogsExport exporter;
    exporter.startExport(path);
    return exporter.exportAll(QFileInfo(path).absoluteFilePath(), progress, cancelled);
}

QString CLogsExport::exportAll(const QString &archive, const Progress &progress, bool *cancelled, const Scope &scope)
{
    // Reset first, so the caller sees false on every return except a cancellation.
    if (cancelled)
        *cancelled = false;
    if (hasError())
        return errorText();

    // The files are listed first, so that the progress can be told in steps of the whole.
    QList<std::function<void()>> steps;
    // What the user's account cannot read is named in the error text, never left out silently.
    const auto readable = [&](const QDir &dir, const QString &what) {
        // A directory that does not exist is skipped silently; one that exists but cannot be
        // listed or entered is named in the error text.
        const QFileInfo info(dir.absolutePath());
        if (!info.exists())
            return false;
        if (info.isDir() && info.isReadable() && info.isExecutable())
            return true;
        fail(QStringLiteral("%1 не выгружены: нет доступа к каталогу '%2'\n")
                 .arg(what, QDir::toNativeSeparators(dir.absolutePath())));
        return false;
    };
    const auto addFilesOf = [&](const QDir &dir, bool textOnly) {
        // Only the directory's own files, not its subdirectories; each becomes a deferred step so
        // the step count is known before anything is read.
        const QFileInfoList files =
            dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
        for (const QFileInfo &info : files) {
            const QString file = info.absoluteFilePath();
            if (file != archive)
                steps << [this, file, textOnly] { addFile(baseRelative(file), file, textOnly); };
        }
    };
    if (scope.stationWide) {
        // Settings are taken whole; the daemons' logs are text-only.
        if (readable(Global::settingsDir(), QStringLiteral("Файлы настроек")))
            addFilesOf(Global::settingsDir(), false);
        if (readable(Global::daemonLogDir(), QStringLiteral("Логи служб")))
            addFilesOf(Global::daemonLogDir(), true);
    }
    const QFileInfo states(Global::abonentsStatesFile());
    // The file of Global::abonentsStatesFile goes only with level 0, and only as a regular file,
    // not as a link.
    if (scope.levels.contains(0) && states.isFile() && !states.isSymLink()) {
        const QString file = states.absoluteFilePath();
        steps << [this, file] { addFile(baseRelative(file), file, false); };
    }
    for (int level : scope.levels) {
        // A level nobody works at has no directory, and nothing is missing.
        const QFileInfo levelDir(Global::dataDir(level).absolutePath());
        if (!levelDir.exists())
            continue;
        const QString what = QStringLiteral("Логи уровня секретности %1").arg(level);
        // Without search permission on the level's data directory its log directory cannot be
        // reached, so this is reported apart from the log directory itself.
        if (!levelDir.isExecutable()) {
            fail(QStringLiteral("%1 не выгружены: нет доступа к каталогу '%2'\n")
                     .arg(what, QDir::toNativeSeparators(levelDir.absoluteFilePath())));
            continue;
        }
        if (readable(Global::logDir(level), what))
            addFilesOf(Global::logDir(level), true);
    }
    // One report of the installed packages stands for both program lists; the search for
    // foreign log folders has nothing to look for on this platform.
    steps << [this] { addData(QStringLiteral("apps64.txt"), packagesReport()); };
    const QList<int> levels = scope.levels;
    // The levels are copied into each step, so the reports cover exactly the scope's levels.
    steps << [this, levels] { addData(QStringLiteral("statistics.txt"), statisticsReport(levels)); };
    steps << [this, levels] { addData(QStringLiteral("install.txt"), installReport(levels)); };

    // progress hears (i, total) before step i: with 5 files and the three reports it sees 0 to 7
    // out of 8, then 8 of 8 at the end.
    for (int i = 0; i < steps.size(); ++i) {
        if (progress && !progress(i, steps.size())) {
            // A half-written archive is of no use to anyone: it goes.
            stopExport();
            QFile::remove(archive);
            if (cancelled)
                *cancelled = true;
            return QStringLiteral("Экспорт логов отменен");
        }
        steps.at(i)();
    }
    if (progress)
        progress(steps.size(), steps.size());
    stopExport();
    // Every failure recorded along the way; empty when all went well.
    return errorText();
}
