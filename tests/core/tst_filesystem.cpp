/*
 * Checks Global's file-system helpers against a test installation that initTestCase switches the
 * process to. It covers the path table, which secrecy levels are writable, the modes and groups
 * given to new directories and files, and safeSaving's write of a ".new" file and its ".old"
 * handling, including each failure. It also checks that links under the base are removed or
 * refused, never followed. Each test builds its own files below the installation or in a
 * QTemporaryDir, then reads them back through readFile or inspects them with lstat through statOf.
 * Tests that change settings.ini call CRangedSetting::resetAllForTesting so the new value is read,
 * and restore the default at their end.
 */
#include "core/global.h"
#include "core/log.h"
#include "core/rangedsetting.h"
#include "platform/safefs.h"
#include "tests/support/filesizelimit.h"
#include "tests/support/testinstallation.h"

#include <QBuffer>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Uses lstat, so a link is described itself rather than what it points to; that is how the mode
// checks see a link as a link.
struct stat statOf(const QString &path)
{
    // Zero-initialised, so a path lstat cannot reach reads as mode 0 and group 0, and the
    // comparisons fail instead of reading garbage.
    struct stat st{};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

} // namespace

// Each private slot is one test case that QtTest runs in declaration order. m_inst is the
// installation they all share, so a test that changes the tree or settings leaves that change for
// the tests after it.
class TestFileSystem : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pathTable();
    void accessAndSecrecyLevel();
    void makeDirCreatesOwnerAndGroupOnly();
    void makeDirOutsideBase();
    void filePermissions();
    void filesInADirectoryLaidOutForAGroup_data();
    void filesInADirectoryLaidOutForAGroup();
    void linksBelowBaseAreNeverFollowed();
    void safeSavingSuccess();
    void safeSavingRemovesLeftoverOld();
    void safeSavingOldCannotBeRemoved();
    void safeSavingCannotOpenTemporary();
    void safeSavingWriteFails();
    void writeAllOnClosedDevice();
    void freeSpaceOfMissingDirectory();

private:
    QString readFile(const QString &path);
    TestInstallation m_inst;
};

void TestFileSystem::initTestCase()
{
    QVERIFY(m_inst.isValid());
    // From here on Global resolves its paths under m_inst.root(), which pathTable checks first.
    m_inst.useInProcess();
}

// Returns a marker instead of an empty string for a file that cannot be opened. A missing file
// then never passes a comparison with empty content, as in safeSavingSuccess.
QString TestFileSystem::readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing>");
    return QString::fromUtf8(f.readAll());
}

void TestFileSystem::pathTable()
{
    // Compared as an absolute path, because the Global paths below are built on the absolute base.
    const QString base = QDir(m_inst.root()).absolutePath();
    QCOMPARE(Global::baseDir().absolutePath(), base);
    QCOMPARE(Global::settingsFile(), base + QStringLiteral("/settings/settings.ini"));
    QCOMPARE(Global::uiSettingsFile(), base + QStringLiteral("/settings/ui.ini"));
    QCOMPARE(Global::emergencyPatchDir().absolutePath(), base + QStringLiteral("/emergecyPatch"));
    QCOMPARE(Global::windowPluginsDir().absolutePath(), base + QStringLiteral("/bin/windowPlugins"));
    // The level number appears twice here: once in the directory and once in the file name.
    QCOMPARE(Global::journalsFile(2), base + QStringLiteral("/data/2/journals_2.2.db"));
    // Takes no level and always resolves under level 0.
    QCOMPARE(Global::abonentsStatesFile(), base + QStringLiteral("/data/0/abonents.states"));
    QCOMPARE(Global::transitDir(3).absolutePath(), base + QStringLiteral("/data/3/messages/transit"));
    QCOMPARE(Global::toTransportDir(1).absolutePath(), base + QStringLiteral("/data/1/tasks/toTransport"));
    QCOMPARE(Global::logDir(0).absolutePath(), base + QStringLiteral("/data/0/log"));
}

// Removing level 0 and turning level 1 into a regular file leaves level 2 as the only writable one
// of the three. currentSecrecyLevel then reports 2; with all three present again it reports 0.
void TestFileSystem::accessAndSecrecyLevel()
{
    // A missing level, or a regular file where a level's data directory should be, makes
    // that level unwritable, which works for root too. Neither the check nor what makes the
    // directories inside a level makes the level itself: the installation lays levels out.
    const QString level0 = m_inst.path(QStringLiteral("data/0"));
    const QString level1 = m_inst.path(QStringLiteral("data/1"));
    QVERIFY(QDir(level0).removeRecursively());
    QVERIFY(QDir(level1).removeRecursively());
    QFile blocker(level1);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QVERIFY(!Global::canWriteLevel(0));
    QVERIFY(!Global::canWriteLevel(1));
    QVERIFY(Global::canWriteLevel(2));
    QCOMPARE(Global::currentSecrecyLevel(), 2);
    // makeDir refuses to create anything inside a missing level rather than creating the level on
    // the way, as the next check confirms.
    QVERIFY(!Global::makeDir(Global::inputDir(0)));
    QVERIFY(!QFileInfo::exists(level0));
    // The check leaves nothing behind.
    QCOMPARE(Global::dataDir(2).entryList(QDir::Files | QDir::Hidden).size(), 0);
    // Restores both levels so that later tests find the installation laid out again.
    QVERIFY(QFile::remove(level1));
    QVERIFY(QDir().mkpath(level0));
    QVERIFY(QDir().mkpath(level1));
    QCOMPARE(Global::currentSecrecyLevel(), 0);
}

// The configured 0x7757 grants others full access in QFile::Permissions terms. Yet every directory
// created on the way still comes out as setgid 0750, in the group set on the level just above.
void TestFileSystem::makeDirCreatesOwnerAndGroupOnly()
{
    // Even a configured value that opens a directory to everybody gives owner and group
    // access only, to what is created; the group comes from the parent.
    m_inst.writeIni(QStringLiteral("settings.ini"), {{QStringLiteral("Permissions/dirPermissions"), 0x7757}});
    // Settings are cached, so the rewritten value is only seen after this reset.
    CRangedSetting::resetAllForTesting();
    const QString level = m_inst.path(QStringLiteral("data/3"));
    QVERIFY(::chmod(QFile::encodeName(level).constData(), 0711) == 0);
    // A distinctive group on the parent shows that new directories take the parent's group rather
    // than the process's own.
    QVERIFY(::chown(QFile::encodeName(level).constData(), uid_t(-1), gid_t(4321)) == 0);
    const QDir deep(m_inst.path(QStringLiteral("data/3/messages/output/00000001")));
    QVERIFY(Global::makeDir(deep));
    for (const char *p : {"data/3/messages/output/00000001", "data/3/messages/output", "data/3/messages"}) {
        const struct stat st = statOf(m_inst.path(QLatin1String(p)));
        QCOMPARE(st.st_mode & 07777, mode_t(S_ISGID | 0750));
        QCOMPARE(st.st_gid, gid_t(4321));
    }
    // An existing directory is never widened, on the way or at the end.
    QCOMPARE(statOf(level).st_mode & 07777, mode_t(0711));
    // Narrowed by hand so the next makeDir can show it does not widen an existing directory back
    // to the configured mode.
    QVERIFY(::chmod(QFile::encodeName(deep.absolutePath()).constData(), 0700) == 0);
    QVERIFY(Global::makeDir(QDir(deep.absoluteFilePath(QStringLiteral("files")))));
    QCOMPARE(statOf(deep.absolutePath()).st_mode & 07777, mode_t(0700));
    // Writes back the value the other tests expect, 0x7770, and resets again so it is read.
    m_inst.writeIni(QStringLiteral("settings.ini"), {{QStringLiteral("Permissions/dirPermissions"), 0x7770}});
    CRangedSetting::resetAllForTesting();
}

void TestFileSystem::makeDirOutsideBase()
{
    QTemporaryDir outside;
    const QDir dir(outside.filePath(QStringLiteral("a/b")));
    // Outside the base the configured mode is applied as it is: 0x7770 is read, write and execute
    // for owner and group, nothing for others.
    QVERIFY(Global::makeDir(dir));
    QCOMPARE(int(QFile(dir.absolutePath()).permissions()), 0x7770);

    // A path that cannot be created is reported.
    QFile blocker(outside.filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The regular file on the way makes the path impossible to create, and makeDir reports false
    // instead of succeeding partly.
    QVERIFY(!Global::makeDir(QDir(outside.filePath(QStringLiteral("file/sub")))));
}

void TestFileSystem::filePermissions()
{
    const QString path = m_inst.path(QStringLiteral("perm.txt"));
    // Fails both for a path that does not exist and, on the next line, for a directory.
    QVERIFY(!Global::setFilePermissions(path)); // missing
    QVERIFY(!Global::setFilePermissions(m_inst.root())); // not a regular file
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    QVERIFY(Global::setFilePermissions(path));
    // 0x6660 is read and write for owner and group only.
    QCOMPARE(int(QFile(path).permissions()), 0x6660);
    // A link is never followed to change what it points to.
    QTemporaryDir outside;
    const QString victim = outside.filePath(QStringLiteral("victim"));
    QFile v(victim);
    QVERIFY(v.open(QIODevice::WriteOnly));
    v.close();
    // The target gets a distinctive mode, 0x6600, so any change made through the link would show
    // in the last comparison.
    QVERIFY(QFile::setPermissions(victim, QFileDevice::Permissions(0x6600)));
    QVERIFY(QFile::link(victim, m_inst.path(QStringLiteral("perm.link"))));
    QVERIFY(!Global::setFilePermissions(m_inst.path(QStringLiteral("perm.link"))));
    QCOMPARE(int(QFile(victim).permissions()), 0x6600);
}

// Each row pairs a directory mode with the mode safeSaving is expected to give a new file in it. A
// setgid directory without group write gets 0640; one with group write gets 0660. A directory
// without setgid gets 0660 as well.
void TestFileSystem::filesInADirectoryLaidOutForAGroup_data()
{
    QTest::addColumn<int>("dirMode");
    QTest::addColumn<int>("fileMode");
    // settings/ of an installation: root writes, the operators' group reads.
    QTest::newRow("setgid, group reads") << 02750 << 0640;
    QTest::newRow("setgid, group writes") << 02770 << 0660;
    QTest::newRow("not laid out for a group") << 0750 << 0660;
}

void TestFileSystem::filesInADirectoryLaidOutForAGroup()
{
    QFETCH(int, dirMode);
    QFETCH(int, fileMode);
    const QString dir = m_inst.path(QStringLiteral("settings/laidOut"));
    QVERIFY(QDir().mkpath(dir));
    // Set with chmod after mkpath, because mkpath's own mode depends on the process's creation
    // mask.
    QVERIFY(::chmod(QFile::encodeName(dir).constData(), mode_t(dirMode)) == 0);
    const QString file = dir + QStringLiteral("/written.conf");
    QCOMPARE(Global::safeSaving(file, "content"), QString());
    // Compared as octal text, so a failure prints readable modes.
    QCOMPARE(QString::number(statOf(file).st_mode & 07777, 8), QString::number(fileMode, 8));
    // Removed so every data row starts from a fresh directory.
    QVERIFY(QDir(dir).removeRecursively());
}

void TestFileSystem::linksBelowBaseAreNeverFollowed()
{
    QTemporaryDir outside;
    const QString victim = outside.filePath(QStringLiteral("victim"));
    QFile v(victim);
    QVERIFY(v.open(QIODevice::WriteOnly));
    v.write("untouched");
    v.close();

    // A planted ".new" is replaced, not written through.
    const QString target = m_inst.path(QStringLiteral("data/0/linked.conf"));
    QVERIFY(Global::makeDir(QDir(m_inst.path(QStringLiteral("data/0")))));
    // A link planted under the ".new" name must be replaced by the new file, leaving the linked
    // file as it was.
    QVERIFY(QFile::link(victim, target + QStringLiteral(".new")));
    QCOMPARE(Global::safeSaving(target, "mine"), QString());
    QCOMPARE(readFile(target), QStringLiteral("mine"));
    QCOMPARE(readFile(victim), QStringLiteral("untouched"));

    // A directory on the way that is a link: writes, removals and new directories fail.
    const QString linked = m_inst.path(QStringLiteral("data/0/swapped"));
    // The directory on the way is a link out of the base. The calls below each have to return an
    // error or false, whatever the operation.
    QVERIFY(QFile::link(outside.path(), linked));
    const QString error = Global::safeSaving(linked + QStringLiteral("/victim"), "attack");
    // The error text itself is printed when the check fails.
    QVERIFY2(error.contains(QStringLiteral("проходит через символьную ссылку")), qPrintable(error));
    QVERIFY(!Global::makeDir(QDir(linked + QStringLiteral("/sub"))));
    QVERIFY(!Global::removeFile(linked + QStringLiteral("/victim")).isEmpty());
    QVERIFY(!Global::removeTree(linked).isEmpty());
    QFile created;
    QVERIFY(!Global::openNewFile(linked + QStringLiteral("/new"), true, &created).isEmpty());
    QVERIFY(!Global::renamePath(linked + QStringLiteral("/victim"), m_inst.path(QStringLiteral("data/0/taken"))).isEmpty());
    QVERIFY(!Global::renamePath(target, linked + QStringLiteral("/moved")).isEmpty());
    // A rename never replaces what is there.
    QCOMPARE(Global::safeSaving(m_inst.path(QStringLiteral("data/0/other.conf")), "other"), QString());
    QVERIFY(!Global::renamePath(target, m_inst.path(QStringLiteral("data/0/other.conf"))).isEmpty());
    QCOMPARE(Global::renamePath(target, m_inst.path(QStringLiteral("data/0/renamed.conf"))), QString());
    QCOMPARE(readFile(m_inst.path(QStringLiteral("data/0/renamed.conf"))), QStringLiteral("mine"));
    QCOMPARE(readFile(victim), QStringLiteral("untouched"));
    // Nothing may have been created or moved into the linked directory by any of the refused
    // calls.
    QCOMPARE(QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("victim")});

    // A tree holding a link is removed with the link itself, never what it points to.
    const QString tree = m_inst.path(QStringLiteral("data/0/tree"));
    // Builds a tree holding one link to a directory and one link to a file, both pointing outside
    // the base.
    QVERIFY(QDir().mkpath(tree + QStringLiteral("/a/b")));
    QVERIFY(QFile::link(outside.path(), tree + QStringLiteral("/a/b/out")));
    QVERIFY(QFile::link(victim, tree + QStringLiteral("/a/file")));
    QCOMPARE(Global::removeTree(tree), QString());
    QVERIFY(!QFileInfo::exists(tree));
    QCOMPARE(readFile(victim), QStringLiteral("untouched"));
    // Removing a tree that no longer exists counts as success, not as an error.
    QCOMPARE(Global::removeTree(tree), QString()); // gone already
    // The link is deleted itself, while the file it points to stays, as the next line checks.
    QCOMPARE(Global::removeFile(linked), QString()); // a link is removed itself
    QVERIFY(QFileInfo::exists(victim));
}

void TestFileSystem::safeSavingSuccess()
{
    const QString target = m_inst.path(QStringLiteral("fresh/dir/file.conf"));
    // Parent directories fresh/dir do not exist yet, and safeSaving creates them.
    QCOMPARE(Global::safeSaving(target, "first"), QString());
    QCOMPARE(readFile(target), QStringLiteral("first"));
    QCOMPARE(int(QFile(target).permissions()), 0x6660);
    QCOMPARE(Global::safeSaving(target, "second"), QString());
    QCOMPARE(readFile(target), QStringLiteral("second"));
    // A successful save leaves neither the ".new" nor the ".old" file behind.
    QVERIFY(!QFile::exists(target + QStringLiteral(".new")));
    QVERIFY(!QFile::exists(target + QStringLiteral(".old")));
    // Empty content is saved as an empty file rather than being refused.
    QCOMPARE(Global::safeSaving(target, QByteArray()), QString());
    QCOMPARE(readFile(target), QString());
}

void TestFileSystem::safeSavingRemovesLeftoverOld()
{
    const QString target = m_inst.path(QStringLiteral("left.conf"));
    QCOMPARE(Global::safeSaving(target, "current"), QString());
    QFile old(target + QStringLiteral(".old"));
    // A ".old" left over from an earlier save must not stop the next one; safeSaving removes it.
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("stale");
    old.close();
    QCOMPARE(Global::safeSaving(target, "next"), QString());
    QCOMPARE(readFile(target), QStringLiteral("next"));
    QVERIFY(!QFile::exists(target + QStringLiteral(".old")));
}

void TestFileSystem::safeSavingOldCannotBeRemoved()
{
    const QString target = m_inst.path(QStringLiteral("stuck.conf"));
    QCOMPARE(Global::safeSaving(target, "current"), QString());
    // A non-empty directory under the ".old" name cannot be removed as a file.
    QVERIFY(QDir().mkpath(target + QStringLiteral(".old/inner")));
    // The failure comes after the new content has been written. The target keeps its old content,
    // and the ".new" file with the new content stays in place.
    const QString error = Global::safeSaving(target, "next");
    QCOMPARE(error, QStringLiteral("Не удалось удалить файл %1").arg(target + QStringLiteral(".old")));
    QCOMPARE(readFile(target), QStringLiteral("current"));
    QCOMPARE(readFile(target + QStringLiteral(".new")), QStringLiteral("next"));
}

void TestFileSystem::safeSavingCannotOpenTemporary()
{
    const QString target = m_inst.path(QStringLiteral("noopen.conf"));
    QCOMPARE(Global::safeSaving(target, "current"), QString());
    // A directory under the ".new" name makes the temporary file impossible to open, so the save
    // stops before the target is touched.
    QVERIFY(QDir().mkpath(target + QStringLiteral(".new")));
    const QString error = Global::safeSaving(target, "next");
    QVERIFY2(error.startsWith(QStringLiteral("Не удалось открыть файл для записи. ")), qPrintable(error));
    QCOMPARE(readFile(target), QStringLiteral("current"));
}

void TestFileSystem::safeSavingWriteFails()
{
    const QString target = m_inst.path(QStringLiteral("full.conf"));
    QCOMPARE(Global::safeSaving(target, "current"), QString());
    QString error;
    {
        // The file-size limit lasts only for this block, so it is lifted before the checks below
        // and the tests after.
        FileSizeLimit full(1000);
        QVERIFY(full.isActive());
        // 100000 bytes exceed the 1000-byte limit, so the write cannot finish.
        error = Global::safeSaving(target, QByteArray(100000, 'x'));
    }
    QVERIFY2(error.startsWith(QStringLiteral("Не удалось записать все данные в файл за отведенное время.")),
             qPrintable(error));
    QCOMPARE(readFile(target), QStringLiteral("current"));
    // After a failed write the partial ".new" file is removed.
    QVERIFY(!QFileInfo::exists(target + QStringLiteral(".new")));
}

void TestFileSystem::writeAllOnClosedDevice()
{
    QBuffer buffer;
    // An empty write succeeds even on a device that was never opened, while a non-empty one fails
    // until the device is open.
    QVERIFY(Global::writeAll(&buffer, QByteArray(), 10)); // nothing to write
    QVERIFY(!Global::writeAll(&buffer, "data", 10));      // not open
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    QVERIFY(Global::writeAll(&buffer, "data", 10));
    QCOMPARE(buffer.data(), QByteArray("data"));
}

void TestFileSystem::freeSpaceOfMissingDirectory()
{
    // The directory does not exist, yet a positive amount of space is still expected.
    const qint64 space = Global::freeSpace(QDir(m_inst.path(QStringLiteral("no/such/dir"))));
    QVERIFY(space > 0);
}

QTEST_GUILESS_MAIN(TestFileSystem)
#include "tst_filesystem.moc"
