/*
 * Tests CSecurityOperations, which writes and removes files, stores settings, updates message
 * journals, controls daemons and exports logs for a named user. Each call returns an empty string
 * on success or an error text. The path-taking operations refuse paths that are relative, contain
 * "..", lie outside the base directory, fall inside the program directory, or pass through a
 * symbolic link, and then apply a rule table per operation. init gives each test function a fresh
 * object acting for root and a victim file outside the installation. cleanup destroys the object
 * and empties the outside directory; many tests check that the victim stayed untouched. Journals
 * are prepared and read through their own named SQLite connections, which are removed before the
 * next use.
 */
#include "core/global.h"
#include "daemons/security/csecurityoperations.h"
#include "journals/journalstatements.h"
#include "tests/support/testinstallation.h"

#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

class TestSecurityOperations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void hostilePaths_data();
    void hostilePaths();
    void ruleTable_data();
    void ruleTable();
    void everyRuleIsWalked();
    void linksOnTheWayAreRefused();
    void levelsTheUserCannotEnter();
    void writeAndRemoveFiles();
    void removeDirTree();
    void otherBaseDirectory();
    void settingsWriteAndSync();
    void settingsFileLinkedOutside();
    void pendingSettingsAreBounded();
    void daemonControlOfUnknownService();
    void journalInputAndOutputStatus();
    void journalOutputStatusPerReceiver();
    void journalRefusals();
    void journalCreatedWhenMissing();
    void exportInsideBase();
    void exportOutside_data();
    void exportOutside();

private:
    // Absolute forms, so error texts built with expand match the paths the operations report.
    QString base() const { return QDir(m_inst.root()).absolutePath(); }
    QString out() const { return QDir(m_outside.path()).absolutePath(); }
    QString expand(QString path) const;
    static void writeFile(const QString &path, const QByteArray &content);
    static QByteArray readFile(const QString &path);
    QStringList outsideEntries() const;
    void createJournal(int level);
    QStringList rows(int level, const QString &sql);

    // The installation tree. cleanup does not reset it, so tests that plant links or journals in
    // it remove them themselves.
    TestInstallation m_inst;
    QTemporaryDir m_outside;
    // Recreated before each test function and destroyed after it, so pending settings values never
    // carry over between tests.
    std::unique_ptr<CSecurityOperations> m_ops;
};

void TestSecurityOperations::initTestCase()
{
    QVERIFY(m_inst.isValid());
    QVERIFY(m_outside.isValid());
    m_inst.useInProcess();
    // Directories several tests write under. Nothing removes them between tests, since cleanup
    // only empties the outside directory.
    QDir().mkpath(m_inst.path(QStringLiteral("data/0/messages")));
    QDir().mkpath(m_inst.path(QStringLiteral("data/1")));
}

void TestSecurityOperations::init()
{
    // Each test function gets an operations object for root and a fresh victim file that refused
    // operations must leave unchanged.
    m_ops.reset(new CSecurityOperations(QStringLiteral("root")));
    writeFile(out() + QStringLiteral("/victim"), "untouched");
}

void TestSecurityOperations::cleanup()
{
    m_ops.reset();
    // Empties the outside directory, including links and FIFOs a test left there, and recreates it
    // for the next init.
    QDir(out()).removeRecursively();
    QDir().mkpath(out());
}

QString TestSecurityOperations::expand(QString path) const
{
    // Example: "{base}/bin" becomes base() + "/bin", and "{out}/victim" becomes the victim's
    // absolute path.
    return path.replace(QStringLiteral("{base}"), base()).replace(QStringLiteral("{out}"), out());
}

void TestSecurityOperations::writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

QByteArray TestSecurityOperations::readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return f.readAll();
}

QStringList TestSecurityOperations::outsideEntries() const
{
    // Hidden and system entries are listed too, so a dangling link created outside also shows up
    // as an extra entry.
    return QDir(out()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
}

void TestSecurityOperations::hostilePaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    // %1 is filled by the test with the expanded path of the row.
    const QString outside = QStringLiteral("Путь '%1' находится вне каталога установки");
    QTest::newRow("empty") << "" << "Не указан путь";
    QTest::newRow("relative") << "settings/x.ini" << "Относительный путь 'settings/x.ini' не принимается";
    QTest::newRow("dot relative") << "./data/0/x" << "Относительный путь './data/0/x' не принимается";
    QTest::newRow("parent escape") << "{base}/data/../../x"
                                   << "Путь '{base}/data/../../x' содержит переход в родительский каталог";
    // ".." is refused even when it resolves back inside the installation.
    QTest::newRow("parent inside") << "{base}/data/0/../0/x"
                                   << "Путь '{base}/data/0/../0/x' содержит переход в родительский каталог";
    QTest::newRow("outside absolute") << "{out}/victim" << outside;
    QTest::newRow("root") << "/" << outside;
    // The base directory itself counts as outside: only paths strictly below it are accepted.
    QTest::newRow("the base itself") << "{base}" << outside;
    // This path starts with the base path as a string but names a sibling directory, so a plain
    // prefix test would accept it.
    QTest::newRow("name prefix of base") << "{base}x/victim" << outside;
    // The program directory is refused even though it lies inside the base.
    QTest::newRow("program directory") << "{base}/bin/nirta-transportd"
                                       << "Изменение файлов каталога программы запрещено: '{base}/bin/nirta-transportd'";
    QTest::newRow("program directory itself") << "{base}/bin"
                                              << "Изменение файлов каталога программы запрещено: '{base}/bin'";
}

// Refused the same way by every operation that takes a path.
void TestSecurityOperations::hostilePaths()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    path = expand(path);
    expected = expand(expected);
    // Only the outside rows carry %1; the others already hold their full expanded text.
    if (expected.contains(QLatin1String("%1")))
        expected = expected.arg(path);
    // A program file in bin gives the bin rows something they could overwrite or remove. It is
    // checked unchanged and then removed.
    writeFile(m_inst.path(QStringLiteral("bin/nirta-transportd")), "program");

    QCOMPARE(m_ops->writeFile(path, "attack"), expected);
    QCOMPARE(m_ops->removeFile(path), expected);
    QCOMPARE(m_ops->removeDir(path), expected);

    // The victim is still the only entry outside: no refused write created a file there.
    QCOMPARE(outsideEntries(), QStringList{QStringLiteral("victim")});
    QCOMPARE(readFile(out() + QStringLiteral("/victim")), QByteArray("untouched"));
    QCOMPARE(readFile(m_inst.path(QStringLiteral("bin/nirta-transportd"))), QByteArray("program"));
    QFile::remove(m_inst.path(QStringLiteral("bin/nirta-transportd")));
}

void TestSecurityOperations::ruleTable_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("relative");
    QTest::addColumn<bool>("allowed");

    using Ops = CSecurityOperations;
    // Each row holds the operation as an int, the path relative to the base, and whether the rule
    // table allows it.
    const auto row = [](const char *name, int op, const char *relative, bool allowed) {
        QTest::newRow(name) << op << QString::fromLatin1(relative) << allowed;
    };
    row("write address book", Ops::WriteFile, "settings/abonents.conf", true);
    row("write groups", Ops::WriteFile, "settings/groups.conf", true);
    row("write secrecy levels", Ops::WriteFile, "settings/secrecy.conf", true);
    row("write ui settings whole", Ops::WriteFile, "settings/ui.ini", true);
    row("write a sound", Ops::WriteFile, "settings/sounds/ring.mp3", true);
    row("write statuses", Ops::WriteFile, "data/2/messages/input/00000001/message.states", true);
    row("write transmission", Ops::WriteFile, "data/0/messages/output/00000001/transmit.info", true);
    row("write message file", Ops::WriteFile, "data/1/messages/transit/00000001/message.info", true);
    row("write task", Ops::WriteFile, "data/3/tasks/toTransport/00000001.task", true);
    // The refused writes follow: daemon settings, unknown configs, journals, logs, attachments,
    // files directly in a message tree, tasks toward the interface, a level past the last one, and
    // the pid file.
    row("write daemon settings", Ops::WriteFile, "settings/settings.ini", false);
    row("write unknown conf", Ops::WriteFile, "settings/other.conf", false);
    row("write journal", Ops::WriteFile, "data/0/journals_2.2.db", false);
    row("write log", Ops::WriteFile, "data/0/log/x.log", false);
    row("write attachment", Ops::WriteFile, "data/0/messages/input/00000001/files/a.bin", false);
    row("write in a tree", Ops::WriteFile, "data/0/messages/input/message.states", false);
    row("write task to interface", Ops::WriteFile, "data/0/tasks/toInterface/00000001.task", false);
    // Level 4 is past the last level; journalRefusals also gets an invalid-level error for 4.
    row("write level 4", Ops::WriteFile, "data/4/messages/input/00000001/message.states", false);
    row("write pid file", Ops::WriteFile, "data/nirtaTransport.pid", false);
    row("remove interface task", Ops::RemoveFile, "data/1/tasks/toInterface/00000003.task", true);
    row("remove transport task", Ops::RemoveFile, "data/1/tasks/toTransport/00000003.task", true);
    row("remove statuses", Ops::RemoveFile, "data/0/messages/draft/00000001/message.states", true);
    row("remove address book", Ops::RemoveFile, "settings/abonents.conf", false);
    row("remove journal", Ops::RemoveFile, "data/3/journals_2.2.db", false);
    // Only a .log file directly in a level's log directory may be removed; other names, subfolders
    // and the daemons' own log directory are refused.
    row("remove an old log", Ops::RemoveFile, "data/0/log/x.log", true);
    row("remove another file of the logs", Ops::RemoveFile, "data/0/log/x.txt", false);
    row("remove a log of a subfolder", Ops::RemoveFile, "data/0/log/old/x.log", false);
    row("remove a daemons' log", Ops::RemoveFile, "log/x.log", false);
    // Only a single message directory inside a message tree may be removed, never the tree, the
    // level, its logs or a subdirectory of a message.
    row("remove message dir", Ops::RemoveDir, "data/0/messages/input/00000001", true);
    row("remove draft dir", Ops::RemoveDir, "data/3/messages/draft/tmp_12", true);
    row("remove a tree", Ops::RemoveDir, "data/3/messages/input", false);
    row("remove messages", Ops::RemoveDir, "data/3/messages", false);
    row("remove level", Ops::RemoveDir, "data/3", false);
    row("remove logs", Ops::RemoveDir, "data/3/log", false);
    row("remove data", Ops::RemoveDir, "data", false);
    row("remove settings", Ops::RemoveDir, "settings", false);
    row("remove a message subdir", Ops::RemoveDir, "data/0/messages/input/00000001/files", false);
}

// The table as the tests know it: what the interface needs is allowed, nothing else.
void TestSecurityOperations::ruleTable()
{
    QFETCH(int, operation);
    QFETCH(QString, relative);
    QFETCH(bool, allowed);
    for (int level = 0; level < Global::secrecyLevelsCount; ++level)
        QVERIFY(QDir().mkpath(Global::dataDir(level).absolutePath()));
    const QString path = base() + QLatin1Char('/') + relative;
    // Writes into message paths need the message directory to exist, because writeFile does not
    // create it (see writeAndRemoveFiles).
    const bool messageFile = relative.contains(QLatin1String("/messages/")) && operation != CSecurityOperations::RemoveDir;
    // Removals need something to remove: a file, or for RemoveDir a message.info inside the
    // directory. Other writes start with no file, so a refused one must leave none with "after".
    if (messageFile || operation != CSecurityOperations::WriteFile)
        writeFile(operation == CSecurityOperations::RemoveDir ? path + QStringLiteral("/message.info") : path, "before");
    QString result;
    if (operation == CSecurityOperations::WriteFile)
        result = m_ops->writeFile(path, "after");
    else if (operation == CSecurityOperations::RemoveFile)
        result = m_ops->removeFile(path);
    else
        result = m_ops->removeDir(path);
    if (allowed) {
        QCOMPARE(result, QString());
        if (operation == CSecurityOperations::WriteFile)
            QCOMPARE(readFile(path), QByteArray("after"));
        else
            QVERIFY(!QFileInfo::exists(path));
    } else {
        // A refusal by the rule table reads as "not allowed"; a malformed path is reported with a
        // text starting "Invalid".
        QVERIFY2(result.contains(QStringLiteral("не разрешен")) || result.startsWith(QStringLiteral("Неверный")), qPrintable(result));
        // A refused removal leaves the file or directory in place.
        if (operation != CSecurityOperations::WriteFile)
            QVERIFY(QFileInfo::exists(path));
        else if (!messageFile)
            QVERIFY(!QFileInfo::exists(path) || readFile(path) != "after");
    }
}

void TestSecurityOperations::everyRuleIsWalked()
{
    // A rule added without a sample here (and a row in the table above) fails.
    const QList<CSecurityOperations::Rule> &rules = CSecurityOperations::rules();
    QSet<int> seen;
    const QStringList samples = {
        "settings/abonents.conf", "settings/ui.ini", "settings/sounds/ring.mp3",
        "data/2/messages/input/00000001/message.states", "data/3/tasks/toTransport/00000001.task",
        "data/1/tasks/toInterface/00000003.task", "data/0/messages/draft/00000001/message.states",
        "data/0/messages/input/00000001", "settings/generalSettings.ini", "data/0/journals_2.2.db", "nirtaTransport",
        "data/0/log/x.log"};
    for (int i = 0; i < rules.size(); ++i) {
        // The pattern is anchored, so a sample counts only when it matches the whole pattern.
        const QRegularExpression pattern(QRegularExpression::anchoredPattern(rules.at(i).pattern));
        for (const QString &sample : samples) {
            if (pattern.match(sample).hasMatch())
                seen.insert(i);
        }
    }
    // Every rule index was matched by at least one sample. The samples also cover settings,
    // journals and the daemon name used by daemonControl.
    QCOMPARE(seen.size(), rules.size());
}

void TestSecurityOperations::linksOnTheWayAreRefused()
{
    // A message directory that is a link to a directory elsewhere.
    const QString tree = m_inst.path(QStringLiteral("data/0/messages/input"));
    QVERIFY(QDir().mkpath(tree));
    // The message directory 00000099 is a link to the outside directory.
    QVERIFY(QFile::link(out(), tree + QStringLiteral("/00000099")));
    const QString viaLink = tree + QStringLiteral("/00000099/message.states");
    writeFile(out() + QStringLiteral("/message.states"), "untouched");
    const QString linkText = QStringLiteral("Путь '%1' проходит через символьную ссылку").arg(tree + QStringLiteral("/00000099"));
    // The error names the linked component of the path, not the whole path.
    QCOMPARE(m_ops->writeFile(viaLink, "attack"), linkText);
    QCOMPARE(m_ops->removeFile(viaLink), linkText);
    // removeDir does not treat a link as a directory: it refuses it and leaves the link in place,
    // as checked below.
    QCOMPARE(m_ops->removeDir(tree + QStringLiteral("/00000099")),
             QStringLiteral("'%1' не является каталогом").arg(tree + QStringLiteral("/00000099")));
    QCOMPARE(readFile(out() + QStringLiteral("/message.states")), QByteArray("untouched"));
    QVERIFY(QFileInfo(tree + QStringLiteral("/00000099")).isSymLink());

    // A level directory that is a link.
    QVERIFY(QDir().mkpath(out() + QStringLiteral("/messages/input/00000001")));
    // Level 2 is replaced by a link to the outside directory, which holds a
    // messages/input/00000001 tree.
    QDir(m_inst.path(QStringLiteral("data/2"))).removeRecursively();
    QVERIFY(QFile::link(out(), m_inst.path(QStringLiteral("data/2"))));
    QVERIFY(!m_ops->writeFile(m_inst.path(QStringLiteral("data/2/messages/input/00000001/message.states")), "x").isEmpty());
    QVERIFY(!m_ops->removeDir(m_inst.path(QStringLiteral("data/2/messages/input/00000001"))).isEmpty());
    // Nothing was removed and nothing was written through the linked level.
    QVERIFY(QFileInfo::exists(out() + QStringLiteral("/messages/input/00000001")));
    QVERIFY(!QFileInfo::exists(out() + QStringLiteral("/messages/input/00000001/message.states")));
    // This removes only the link, so data/2 no longer exists afterwards.
    QFile::remove(m_inst.path(QStringLiteral("data/2")));

    // Safe saving's ".new" and ".old" planted as links are replaced, never written through.
    const QString file = m_inst.path(QStringLiteral("settings/titles.conf"));
    writeFile(file, "old titles");
    QVERIFY(QFile::link(out() + QStringLiteral("/victim"), file + QStringLiteral(".new")));
    QVERIFY(QFile::link(out() + QStringLiteral("/victim"), file + QStringLiteral(".old")));
    // The write succeeds, and the planted links are replaced rather than used, which the victim
    // check below confirms.
    QCOMPARE(m_ops->writeFile(file, "new titles"), QString());
    QCOMPARE(readFile(file), QByteArray("new titles"));
    QCOMPARE(readFile(out() + QStringLiteral("/victim")), QByteArray("untouched"));
    // The message-directory link from the first part is removed last, because the test still
    // needed it up to here.
    QFile::remove(tree + QStringLiteral("/00000099"));
}

void TestSecurityOperations::levelsTheUserCannotEnter()
{
    // "nobody" may enter level 0 but not level 2, whose directory is root's alone.
    for (const char *dir : {"data", "data/0", "data/2"})
        QVERIFY(QDir().mkpath(m_inst.path(QLatin1String(dir))));
    // 0755 lets every user search root, data and data/0; 0700 on data/2 leaves it to its owner
    // alone.
    QCOMPARE(::chmod(QFile::encodeName(m_inst.root()).constData(), 0755), 0);
    QCOMPARE(::chmod(QFile::encodeName(m_inst.path(QStringLiteral("data"))).constData(), 0755), 0);
    QCOMPARE(::chmod(QFile::encodeName(m_inst.path(QStringLiteral("data/0"))).constData(), 0755), 0);
    QCOMPARE(::chmod(QFile::encodeName(m_inst.path(QStringLiteral("data/2"))).constData(), 0700), 0);
    CSecurityOperations nobody(QStringLiteral("nobody"));
    const QString low = m_inst.path(QStringLiteral("data/0/messages/input/00000001"));
    const QString high = m_inst.path(QStringLiteral("data/2/messages/input/00000001"));
    writeFile(low + QStringLiteral("/message.info"), "info");
    writeFile(high + QStringLiteral("/message.info"), "info");
    // Level 0 is reachable for nobody, so its write goes through.
    QCOMPARE(nobody.writeFile(low + QStringLiteral("/message.states"), "viewed"), QString());
    const QString denied = QStringLiteral("У пользователя 'nobody' нет доступа к уровню секретности 2");
    // The same denial text comes from writes, directory and file removals, and journal updates on
    // level 2.
    QCOMPARE(nobody.writeFile(high + QStringLiteral("/message.states"), "x"), denied);
    QCOMPARE(nobody.removeDir(high), denied);
    QCOMPARE(nobody.removeFile(m_inst.path(QStringLiteral("data/2/tasks/toInterface/1.task"))), denied);
    QCOMPARE(nobody.removeFile(m_inst.path(QStringLiteral("data/2/log/old.log"))), denied);
    QCOMPARE(nobody.journalMessageStatus(QStringLiteral("inputMessages"), 2, QStringLiteral("m1"), QStringLiteral("Просмотрено"), QString()),
             denied);
    QVERIFY(QFileInfo::exists(high + QStringLiteral("/message.info")));
    QVERIFY(!QFileInfo::exists(high + QStringLiteral("/message.states")));
    // The denied journal update did not create the level-2 journal.
    QVERIFY(!QFileInfo::exists(m_inst.path(QStringLiteral("data/2/journals_2.2.db"))));
    // Without search rights on data/ itself no level is reachable.
    QCOMPARE(::chmod(QFile::encodeName(m_inst.path(QStringLiteral("data"))).constData(), 0700), 0);
    QCOMPARE(nobody.removeDir(low), QStringLiteral("У пользователя 'nobody' нет доступа к уровню секретности 0"));
    // The modes are restored so later tests, and the removal of the tree, can enter every level.
    QCOMPARE(::chmod(QFile::encodeName(m_inst.path(QStringLiteral("data"))).constData(), 0755), 0);
    QCOMPARE(::chmod(QFile::encodeName(m_inst.path(QStringLiteral("data/2"))).constData(), 0755), 0);
    QDir(low).removeRecursively();
    QDir(high).removeRecursively();
}

void TestSecurityOperations::writeAndRemoveFiles()
{
    const QString file = m_inst.path(QStringLiteral("data/1/messages/output/00000001/message.states"));
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    QCOMPARE(m_ops->writeFile(file, "first"), QString());
    QCOMPARE(readFile(file), QByteArray("first"));
    // A second write replaces the content instead of appending to it.
    QCOMPARE(m_ops->writeFile(file, "second"), QString());
    QCOMPARE(readFile(file), QByteArray("second"));
    // Only the target remains in the directory: no temporary or backup file is left behind.
    QCOMPARE(QDir(QFileInfo(file).absolutePath()).entryList(QDir::Files), QStringList{QStringLiteral("message.states")});
    struct stat st{};
    QCOMPARE(::stat(QFile::encodeName(file).constData(), &st), 0);
    // Written files get mode 0660.
    QCOMPARE(st.st_mode & 0777, mode_t(0660));

    // A message directory is not created by a file write: the message must exist.
    const QString noMessage = m_inst.path(QStringLiteral("data/1/messages/output/00000002/message.states"));
    // The directory of message 00000002 does not exist, so the write is refused and nothing is
    // created.
    QVERIFY(!m_ops->writeFile(noMessage, "x").isEmpty());
    QVERIFY(!QFileInfo::exists(QFileInfo(noMessage).absolutePath()));

    const QString dirAsFile = m_inst.path(QStringLiteral("data/1/messages/output/00000001/transmit.info"));
    QVERIFY(QDir().mkpath(dirAsFile));
    // A directory standing where a file is expected is reported as such, both for writing and for
    // removal.
    QCOMPARE(m_ops->writeFile(dirAsFile, "x"), QStringLiteral("'%1' является каталогом").arg(dirAsFile));
    QCOMPARE(m_ops->removeFile(dirAsFile), QStringLiteral("'%1' является каталогом").arg(dirAsFile));
    QDir(dirAsFile).removeRecursively();

    QCOMPARE(m_ops->removeFile(file), QString());
    QVERIFY(!QFileInfo::exists(file));
    // Already gone is what the client wanted, also with its directory gone.
    QCOMPARE(m_ops->removeFile(file), QString());
    QCOMPARE(m_ops->removeFile(m_inst.path(QStringLiteral("data/1/tasks/toInterface/00000001.task"))), QString());

    // A link in the place of a task is removed itself, never its target.
    const QString link = m_inst.path(QStringLiteral("data/1/tasks/toInterface/00000002.task"));
    QVERIFY(QDir().mkpath(QFileInfo(link).absolutePath()));
    QVERIFY(QFile::link(out() + QStringLiteral("/victim"), link));
    // The link itself is gone afterwards, while the victim it pointed to keeps its content.
    QCOMPARE(m_ops->removeFile(link), QString());
    QVERIFY(!QFileInfo(link).isSymLink());
    QCOMPARE(readFile(out() + QStringLiteral("/victim")), QByteArray("untouched"));
}

void TestSecurityOperations::removeDirTree()
{
    const QString dir = m_inst.path(QStringLiteral("data/0/messages/draft/00000007"));
    writeFile(dir + QStringLiteral("/message.info"), "info");
    writeFile(dir + QStringLiteral("/attaches/a.bin"), "a");
    // A link inside the tree goes with the tree; what it points to stays.
    QVERIFY(QFile::link(out(), dir + QStringLiteral("/outside")));
    QVERIFY(QFile::link(out() + QStringLiteral("/victim"), dir + QStringLiteral("/attaches/file")));
    QCOMPARE(m_ops->removeDir(dir), QString());
    QVERIFY(!QFileInfo::exists(dir));
    QCOMPARE(readFile(out() + QStringLiteral("/victim")), QByteArray("untouched"));
    // Removing a directory that is already gone succeeds.
    QCOMPARE(m_ops->removeDir(dir), QString());

    const QString plain = m_inst.path(QStringLiteral("data/0/messages/draft/plain"));
    writeFile(plain, "x");
    // A plain file given to removeDir is refused and stays.
    QCOMPARE(m_ops->removeDir(plain), QStringLiteral("'%1' не является каталогом").arg(plain));
    QVERIFY(QFileInfo::exists(plain));
}

void TestSecurityOperations::otherBaseDirectory()
{
    // The rules apply relative to the base given here; baseDir reports it back.
    CSecurityOperations ops(QDir(out()), QStringLiteral("root"));
    QCOMPARE(ops.baseDir(), out());
    QCOMPARE(ops.writeFile(out() + QStringLiteral("/settings/titles.conf"), "x"), QString());
    QCOMPARE(readFile(out() + QStringLiteral("/settings/titles.conf")), QByteArray("x"));
    const QString ours = m_inst.path(QStringLiteral("settings/titles.conf"));
    // The default installation lies outside this base, so the same relative path there is refused.
    QCOMPARE(ops.writeFile(ours, "x"), QStringLiteral("Путь '%1' находится вне каталога установки").arg(ours));
}

void TestSecurityOperations::settingsWriteAndSync()
{
    QFile::remove(m_inst.path(QStringLiteral("settings/ui.ini"))); // whatever the table wrote
    // false addresses generalSettings.ini and true addresses ui.ini, as the reads below show.
    QCOMPARE(m_ops->setSetting(false, QStringLiteral("General/soundsOn"), 5), QString());
    QCOMPARE(m_ops->setSetting(true, QStringLiteral("CMainWindow/size"), QSize(640, 480)), QString());
    // sync(false) writes only generalSettings.ini; ui.ini keeps its pending value until
    // sync(true).
    QCOMPARE(m_ops->sync(false), QString());
    QCOMPARE(m_inst.readIni(QStringLiteral("generalSettings.ini"), QStringLiteral("General/soundsOn")).toInt(), 5);
    // The user-interface file has not been synced yet (QSettings of one process share
    // their unsynced values, so the file itself is read).
    QVERIFY(!readFile(m_inst.path(QStringLiteral("settings/ui.ini"))).contains("CMainWindow"));
    QCOMPARE(m_ops->sync(true), QString());
    QVERIFY(readFile(m_inst.path(QStringLiteral("settings/ui.ini"))).contains("[CMainWindow]"));
    QCOMPARE(m_inst.readIni(QStringLiteral("ui.ini"), QStringLiteral("CMainWindow/size")).toSize(), QSize(640, 480));

    // Keys another program wrote in between survive the daemon's sync.
    QFile general(m_inst.path(QStringLiteral("settings/generalSettings.ini")));
    QVERIFY(general.open(QIODevice::Append));
    general.write("\n[Other]\nkey=written elsewhere\n");
    general.close();
    // A value set after another program appended to the file is merged on sync, so the other key
    // survives.
    QCOMPARE(m_ops->setSetting(false, QStringLiteral("General/soundsOn"), 6), QString());
    QCOMPARE(m_ops->sync(false), QString());
    const QByteArray text = readFile(m_inst.path(QStringLiteral("settings/generalSettings.ini")));
    QVERIFY2(text.contains("soundsOn=6") && text.contains("key=written elsewhere"), text.constData());

    // An empty key is refused when it is set, not at sync.
    QCOMPARE(m_ops->setSetting(false, QString(), 1), QStringLiteral("Недопустимый ключ настройки ''"));
}

void TestSecurityOperations::settingsFileLinkedOutside()
{
    const QString ui = m_inst.path(QStringLiteral("settings/ui.ini"));
    QFile::remove(ui);
    QVERIFY(QFile::link(out() + QStringLiteral("/victim"), ui));
    // setSetting only holds the value; the link is found when sync(true) reads the file.
    QCOMPARE(m_ops->setSetting(true, QStringLiteral("a/b"), 1), QString());
    QCOMPARE(m_ops->sync(true), QStringLiteral("Не удалось прочитать файл настроек '%1'. 'ui.ini' является символьной ссылкой").arg(ui));
    QCOMPARE(readFile(out() + QStringLiteral("/victim")), QByteArray("untouched"));
    QFile::remove(ui);
}

void TestSecurityOperations::pendingSettingsAreBounded()
{
    // A client that sets values and never syncs them holds at most so many, so large.
    const QString full = QStringLiteral("Слишком много несохраненных значений настроек: значение '%1' отброшено");
    // i % 2 alternates between the two files. The limit counts values for both files together.
    for (int i = 0; i < CSecurityOperations::maxPendingValues; ++i)
        QCOMPARE(m_ops->setSetting(i % 2, QStringLiteral("Bound/k%1").arg(i), i), QString());
    // The value over the limit is dropped and reported, and earlier values are kept.
    QCOMPARE(m_ops->setSetting(false, QStringLiteral("Bound/more"), 1), full.arg(QStringLiteral("Bound/more")));
    // A sync gives room again, for the values of its file.
    QCOMPARE(m_ops->sync(false), QString());
    QCOMPARE(m_ops->setSetting(false, QStringLiteral("Bound/more"), 1), QString());
    // After both syncs nothing is pending, for the byte limit below.
    QCOMPARE(m_ops->sync(true), QString());
    QCOMPARE(m_ops->sync(false), QString());
    // One value larger than all the room there is.
    const QByteArray big(int(CSecurityOperations::maxPendingBytes), 'x');
    QCOMPARE(m_ops->setSetting(true, QStringLiteral("Bound/big"), big), full.arg(QStringLiteral("Bound/big")));
    // Half of it fits, but a second half no longer does.
    QCOMPARE(m_ops->setSetting(true, QStringLiteral("Bound/half"), big.left(big.size() / 2)), QString());
    QCOMPARE(m_ops->setSetting(true, QStringLiteral("Bound/other half"), big.left(big.size() / 2)),
             full.arg(QStringLiteral("Bound/other half")));
    QCOMPARE(m_ops->sync(true), QString());
    // The stored half survives the sync at full size.
    QCOMPARE(m_inst.readIni(QStringLiteral("ui.ini"), QStringLiteral("Bound/half")).toByteArray().size(), big.size() / 2);
}

void TestSecurityOperations::daemonControlOfUnknownService()
{
    const QString error = QStringLiteral("Не удалось найти службу '%1'. %2 (%3).");
    const QString noEntry = QString::fromLocal8Bit(strerror(ENOENT));
    // Only the daemon name the rules know may be controlled; any other name is refused before
    // anything is looked up.
    QCOMPARE(m_ops->daemonControl(QStringLiteral("other"), true), QStringLiteral("Управление демоном 'other' не разрешено"));
    // This installation has no transport daemon executable.
    QVERIFY(!QFileInfo::exists(m_inst.path(QStringLiteral("bin/nirta-transportd"))));
    // The error carries strerror(ENOENT) and the number itself, because this installation has no
    // executable for the daemon.
    QCOMPARE(m_ops->daemonControl(QStringLiteral("nirtaTransport"), false),
             error.arg(QStringLiteral("nirtaTransport"), noEntry).arg(ENOENT));
}

void TestSecurityOperations::createJournal(int level)
{
    // The old file is removed, so the schema and rows start fresh for each call.
    QFile::remove(Global::journalsFile(level));
    {
        QDir().mkpath(Global::dataDir(level).absolutePath());
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("prepare"));
        db.setDatabaseName(Global::journalsFile(level));
        QVERIFY(db.open());
        QCOMPARE(Journals::createJournalSchema(db, level), QString());
        QSqlQuery q(db);
        // One input row, then one output row per receiver, all for message m1 with a single
        // creation entry.
        QVERIFY(q.exec(QStringLiteral(
            "INSERT INTO inputMessages (messageId, dtCreated, dtReceived, sender, receivers, statuses, statusesLast, attachesCount, priority) "
            "VALUES ('m1', '2024-01-01T00:00:00.000', '2024-01-01T00:00:00.000', 'petr', 'tester', '01.01.2024 00:00:00\tСоздано\t ', 'Создано', 0, 0)")));
        for (const char *receiver : {"ivan", "petr"}) {
            QVERIFY(q.prepare(QStringLiteral(
                "INSERT INTO outputMessages (messageId, receiverFiltered, dtCreated, sender, receiver, statuses, statusesLast, attachesCount, priority) "
                "VALUES ('m1', :r, '2024-01-01T00:00:00.000', 'tester', :r, '01.01.2024 00:00:00\tСоздано\ttester', 'Создано', 0, 0)")));
            q.bindValue(QStringLiteral(":r"), QString::fromLatin1(receiver));
            QVERIFY(q.exec());
        }
        db.close();
    }
    // Removed after the handle's scope closes, as Qt requires.
    QSqlDatabase::removeDatabase(QStringLiteral("prepare"));
}

QStringList TestSecurityOperations::rows(int level, const QString &sql)
{
    QStringList result;
    {
        // A connection name of its own, so these reads never share a connection with the one under
        // test.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(Global::journalsFile(level));
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(sql)) {
                while (q.next()) {
                    QStringList fields;
                    for (int i = 0; i < q.record().count(); ++i)
                        fields << q.value(i).toString();
                    // Columns are joined with '|', e.g. "statuses|statusesLast". A failed open or
                    // query yields an empty list.
                    result << fields.join(QLatin1Char('|'));
                }
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    return result;
}

// The date of a new entry is the time of the call: replace it by a fixed text to compare.
static QString normalised(QString statuses, const QDateTime &from, const QDateTime &to)
{
    // The date must follow a newline, so the first entry of a statuses text, which has none, is
    // never replaced.
    const QRegularExpression entryDate(QStringLiteral("\n(\\d\\d\\.\\d\\d\\.\\d\\d\\d\\d \\d\\d:\\d\\d:\\d\\d)\t"));
    QRegularExpressionMatchIterator it = entryDate.globalMatch(statuses);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QDateTime when = QDateTime::fromString(m.captured(1), QStringLiteral("dd.MM.yyyy hh:mm:ss"));
        // A date within the call window, widened by one second each way, stands for the time of
        // the call. replace changes every occurrence of that text.
        if (when >= from.addSecs(-1) && when <= to.addSecs(1))
            statuses.replace(m.captured(1), QStringLiteral("NOW"));
    }
    return statuses;
}

void TestSecurityOperations::journalInputAndOutputStatus()
{
    createJournal(1);
    const QDateTime from = QDateTime::currentDateTime();
    // Arguments: table, level, message id, status, details.
    QCOMPARE(m_ops->journalMessageStatus(QStringLiteral("inputMessages"), 1, QStringLiteral("m1"),
                                         QStringLiteral("Просмотрено"), QString()),
             QString());
    QCOMPARE(m_ops->journalMessageStatus(QStringLiteral("outputMessages"), 1, QStringLiteral("m1"),
                                         QStringLiteral("Удалено отправителем"), QString()),
             QString());
    const QDateTime to = QDateTime::currentDateTime();

    const QStringList input = rows(1, QStringLiteral("SELECT statuses, statusesLast FROM inputMessages"));
    QCOMPARE(input.size(), 1);
    // The new entry has the call time, the status and the acting user root, and statusesLast
    // becomes that status.
    QCOMPARE(normalised(input.first(), from, to),
             QStringLiteral("01.01.2024 00:00:00\tСоздано\t \nNOW\tПросмотрено\troot|Просмотрено"));
    // Both output rows for m1 get the status, one per receiver.
    const QStringList output = rows(1, QStringLiteral("SELECT receiverFiltered, statuses, statusesLast FROM outputMessages ORDER BY id"));
    QCOMPARE(output.size(), 2);
    for (int i = 0; i < output.size(); ++i) {
        QCOMPARE(normalised(output.at(i), from, to),
                 (i == 0 ? QStringLiteral("ivan") : QStringLiteral("petr"))
                     + QStringLiteral("|01.01.2024 00:00:00\tСоздано\ttester\nNOW\tУдалено отправителем\troot|Удалено отправителем"));
    }
    // lastChange holds one row per table that was changed.
    QCOMPARE(rows(1, QStringLiteral("SELECT name FROM lastChange ORDER BY name")),
             (QStringList{QStringLiteral("inputMessages"), QStringLiteral("outputMessages")}));
}

void TestSecurityOperations::journalOutputStatusPerReceiver()
{
    createJournal(2);
    const QDateTime from = QDateTime::currentDateTime();
    const auto add = [&](const QString &status, const QString &details = QString()) {
        QCOMPARE(m_ops->journalOutputMessageStatus(2, QStringLiteral("m1"), QStringLiteral("ivan"), status, details), QString());
    };
    // The repeated calls show which statuses are recorded again: sending to a transit node twice,
    // delivery once. Delivery details go in parentheses, and deletion details go in the last
    // column.
    add(QStringLiteral("Отправлено узлу транзита"));
    add(QStringLiteral("Доставлено"), QStringLiteral("канал 1"));
    add(QStringLiteral("Отправлено узлу транзита"));
    add(QStringLiteral("Доставлено"));
    add(QStringLiteral("Удалено отправителем"), QStringLiteral("Петров"));
    // "Удалено" is another status than "Удалено отправителем" and is still recorded once.
    add(QStringLiteral("Удалено"));
    add(QStringLiteral("Удалено"));
    // A whole entry as the interface writes a passed deadline is kept as written, once.
    add(QStringLiteral("\n02.01.2024 10:00:00\tПревышен крайний срок\t "));
    add(QStringLiteral("\n02.01.2024 10:05:00\tПревышен крайний срок\t "));
    // Refused whole entries: one missing its third field, two entries at once, and an unreadable
    // date.
    for (const QString &bad : {QStringLiteral("\n02.01.2024 10:00:00\tДоставлено"),
                               QStringLiteral("\n02.01.2024 10:00:00\tДоставлено\t \nNOW\tx\t "),
                               QStringLiteral("\nвчера\tДоставлено\t ")}) {
        QVERIFY(!m_ops->journalOutputMessageStatus(2, QStringLiteral("m1"), QStringLiteral("ivan"), bad, QString())
                     .isEmpty());
    }
    // An unknown receiver changes nothing and is no error.
    QCOMPARE(m_ops->journalOutputMessageStatus(2, QStringLiteral("m1"), QStringLiteral("nobody"),
                                               QStringLiteral("Доставлено"), QString()),
             QString());
    const QDateTime to = QDateTime::currentDateTime();

    const QStringList output = rows(2, QStringLiteral("SELECT receiverFiltered, statuses, statusesLast FROM outputMessages ORDER BY id"));
    QCOMPARE(output.size(), 2);
    QCOMPARE(normalised(output.at(0), from, to),
             QStringLiteral("ivan|01.01.2024 00:00:00\tСоздано\ttester"
                            "\nNOW\tОтправлено узлу транзита\t "
                            "\nNOW\tДоставлено (канал 1)\t "
                            "\nNOW\tОтправлено узлу транзита\t "
                            "\nNOW\tУдалено отправителем\tПетров"
                            "\nNOW\tУдалено\t "
                            "\n02.01.2024 10:00:00\tПревышен крайний срок\t "
                            "|Превышен крайний срок"));
    // The other receiver's row is left exactly as created.
    QCOMPARE(output.at(1), QStringLiteral("petr|01.01.2024 00:00:00\tСоздано\ttester|Создано"));
}

void TestSecurityOperations::journalRefusals()
{
    QFile::remove(Global::journalsFile(3));
    // Status changes are refused for transitMessages, and the refusal comes before any journal
    // file is created.
    QCOMPARE(m_ops->journalMessageStatus(QStringLiteral("transitMessages"), 3, QStringLiteral("m1"),
                                         QStringLiteral("Доставлено"), QString()),
             QStringLiteral("Неизвестная таблица журнала 'transitMessages'"));
    QVERIFY(!QFileInfo::exists(Global::journalsFile(3)));
    // Levels -1 and 4 are both out of range for either journal call.
    for (int level : {-1, 4}) {
        QCOMPARE(m_ops->journalMessageStatus(QStringLiteral("inputMessages"), level, QStringLiteral("m1"),
                                             QStringLiteral("Доставлено"), QString()),
                 QStringLiteral("Неверный уровень секретности %1").arg(level));
        QCOMPARE(m_ops->journalOutputMessageStatus(level, QStringLiteral("m1"), QStringLiteral("ivan"),
                                                   QStringLiteral("Доставлено"), QString()),
                 QStringLiteral("Неверный уровень секретности %1").arg(level));
    }
    // A journal replaced by a link to a file elsewhere is not opened.
    QDir().mkpath(Global::dataDir(3).absolutePath());
    // The journal file is a link to the victim, which must not be opened as a database.
    QVERIFY(QFile::link(out() + QStringLiteral("/victim"), Global::journalsFile(3)));
    QCOMPARE(m_ops->journalOutputMessageStatus(3, QStringLiteral("m1"), QStringLiteral("ivan"),
                                               QStringLiteral("Доставлено"), QString()),
             QStringLiteral("'%1' не является файлом базы данных").arg(Global::journalsFile(3)));
    QCOMPARE(readFile(out() + QStringLiteral("/victim")), QByteArray("untouched"));
    QFile::remove(Global::journalsFile(3));

    // A FIFO or a socket planted where SQLite puts its journal files is refused at once: no
    // worker waits for a writer that never comes.
    for (const QString &suffix : {QStringLiteral("-journal"), QStringLiteral("-wal")}) {
        createJournal(3);
        const QByteArray fifo = QFile::encodeName(Global::journalsFile(3) + suffix);
        QCOMPARE(::mkfifo(fifo.constData(), 0666), 0);
        const QString error = m_ops->journalMessageStatus(QStringLiteral("inputMessages"), 3, QStringLiteral("m1"),
                                                          QStringLiteral("Просмотрено"), QString());
        // Only the "-journal" FIFO must give an error. For "-wal" the call only has to return
        // without blocking.
        if (suffix == QLatin1String("-journal"))
            QVERIFY2(!error.isEmpty(), qPrintable(suffix));
        struct stat st{};
        // The planted FIFO stays as it was and is not replaced by a file.
        QCOMPARE(::lstat(fifo.constData(), &st), 0);
        QVERIFY(S_ISFIFO(st.st_mode));
        ::unlink(fifo.constData());
    }
    QFile::remove(Global::journalsFile(3));
}

void TestSecurityOperations::journalCreatedWhenMissing()
{
    QFile::remove(Global::journalsFile(3));
    // A missing journal is created with the whole schema, including transitMessages, before the
    // status is stored.
    QCOMPARE(m_ops->journalMessageStatus(QStringLiteral("inputMessages"), 3, QStringLiteral("m1"),
                                         QStringLiteral("Доставлено"), QString()),
             QString());
    QCOMPARE(rows(3, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'transitMessages'")),
             QStringList{QStringLiteral("transitMessages")});
    // No connection is left open after the call.
    QCOMPARE(QSqlDatabase::connectionNames(), QStringList());
}

void TestSecurityOperations::exportInsideBase()
{
    const QString target = m_inst.path(QStringLiteral("data/0/export.bin"));
    QCOMPARE(m_ops->exportLogs(target), QString());
    QCOMPARE(readFile(target).left(4), QByteArray("\x00\x00\x00\x01", 4));
    struct stat st{};
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &st), 0);
    // The export inside the base is created with mode 0600.
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
    // The program directory stays refused for exports, and no file is left there.
    QCOMPARE(m_ops->exportLogs(m_inst.path(QStringLiteral("bin/export.bin"))),
             QStringLiteral("Изменение файлов каталога программы запрещено: '%1'").arg(m_inst.path(QStringLiteral("bin/export.bin"))));
    QVERIFY(!QFileInfo::exists(m_inst.path(QStringLiteral("bin/export.bin"))));
    QCOMPARE(m_ops->exportLogs(QStringLiteral("export.bin")), QStringLiteral("Относительный путь 'export.bin' не принимается"));
    QFile::remove(target);
}

void TestSecurityOperations::exportOutside_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    // The mode applies to the export directory; 0776 gives others write but not search rights,
    // which is also refused.
    QTest::newRow("writable for all") << "nobody" << 0777 << "" << "{out}/dir/export.bin" << "";
    QTest::newRow("not writable for the user") << "nobody" << 0755 << "" << "{out}/dir/export.bin"
                                               << "У пользователя 'nobody' нет права записи в каталог '{out}/dir'";
    QTest::newRow("writable but not searchable") << "nobody" << 0776 << "" << "{out}/dir/export.bin"
                                                 << "У пользователя 'nobody' нет права записи в каталог '{out}/dir'";
    QTest::newRow("unknown user") << "noSuchUser12345" << 0777 << "" << "{out}/dir/export.bin"
                                  << "Пользователь 'noSuchUser12345' не найден";
    QTest::newRow("existing file") << "nobody" << 0777 << "existing" << "{out}/dir/export.bin"
                                   << "Файл '{out}/dir/export.bin' уже существует";
    // A link counts as an existing file, so the victim it points to is never written.
    QTest::newRow("link to a file") << "nobody" << 0777 << "link" << "{out}/dir/export.bin"
                                    << "Файл '{out}/dir/export.bin' уже существует";
    QTest::newRow("missing directory") << "nobody" << 0777 << "" << "{out}/none/export.bin"
                                       << "Каталог '{out}/none' не существует";
    QTest::newRow("parent escape") << "nobody" << 0777 << "" << "{out}/dir/../export.bin"
                                   << "Путь '{out}/dir/../export.bin' содержит переход в родительский каталог";
    // A link inside the directory leads to the program directory, and the export through it is
    // refused.
    QTest::newRow("into bin through a link") << "nobody" << 0777 << "binlink" << "{out}/dir/bin/export.bin"
                                             << "Изменение файлов каталога программы запрещено: '{out}/dir/bin/export.bin'";
}

void TestSecurityOperations::exportOutside()
{
    QFETCH(QString, user);
    QFETCH(int, mode);
    QFETCH(QString, setup);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    path = expand(path);
    expected = expand(expected);
    const QString dir = out() + QStringLiteral("/dir");
    QVERIFY(QDir().mkpath(dir));
    QCOMPARE(::chmod(QFile::encodeName(dir).constData(), mode_t(mode)), 0);
    if (setup == QLatin1String("existing"))
        writeFile(dir + QStringLiteral("/export.bin"), "existing");
    else if (setup == QLatin1String("link"))
        QVERIFY(QFile::link(out() + QStringLiteral("/victim"), dir + QStringLiteral("/export.bin")));
    else if (setup == QLatin1String("binlink"))
        QVERIFY(QFile::link(m_inst.binDir(), dir + QStringLiteral("/bin")));

    // A new object for the row's user; exports outside the base are checked against that user's
    // rights.
    CSecurityOperations ops(user);
    QCOMPARE(ops.exportLogs(path), expected);
    QCOMPARE(readFile(out() + QStringLiteral("/victim")), QByteArray("untouched"));
    QVERIFY(!QFileInfo::exists(m_inst.path(QStringLiteral("bin/export.bin"))));
    if (expected.isEmpty()) {
        QCOMPARE(readFile(path).left(4), QByteArray("\x00\x00\x00\x01", 4));
        // Only root can give the file to nobody, so the owner and mode are checked only when
        // running as root.
        if (geteuid() == 0) {
            struct stat st{};
            QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
            QCOMPARE(st.st_uid, getpwnam("nobody")->pw_uid);
            QCOMPARE(st.st_mode & 0777, mode_t(0600));
        }
    } else if (setup == QLatin1String("existing")) {
        // A refused export leaves the existing file's content in place.
        QCOMPARE(readFile(path), QByteArray("existing"));
    } else if (setup.isEmpty()) {
        QVERIFY(!QFileInfo::exists(path));
    }
}

QTEST_GUILESS_MAIN(TestSecurityOperations)
#include "tst_securityoperations.moc"
