#include "app/global.h"
#include "app/log.h"
#include "app/rangedsetting.h"
#include "tests/support/testinstallation.h"

#include <QBuffer>
#include <QtTest>

#include <unistd.h>

class TestFileSystem : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pathTable();
    void accessAndSecrecyLevel();
    void makeDirSetsPermissionsUpToBase();
    void makeDirOutsideBase();
    void filePermissions();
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
    m_inst.useInProcess();
}

QString TestFileSystem::readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing>");
    return QString::fromUtf8(f.readAll());
}

void TestFileSystem::pathTable()
{
    const QString base = QDir(m_inst.root()).absolutePath();
    QCOMPARE(Global::baseDir().absolutePath(), base);
    QCOMPARE(Global::settingsFile(), base + QStringLiteral("/settings/settings.ini"));
    QCOMPARE(Global::uiSettingsFile(), base + QStringLiteral("/settings/ui.ini"));
    QCOMPARE(Global::emergencyPatchDir().absolutePath(), base + QStringLiteral("/emergecyPatch"));
    QCOMPARE(Global::windowPluginsDir().absolutePath(), base + QStringLiteral("/bin/windowPlugins"));
    QCOMPARE(Global::journalsFile(2), base + QStringLiteral("/data/2/journals_2.2.db"));
    QCOMPARE(Global::abonentsStatesFile(), base + QStringLiteral("/data/0/abonents.states"));
    QCOMPARE(Global::transitDir(3).absolutePath(), base + QStringLiteral("/data/3/messages/transit"));
    QCOMPARE(Global::toTransportDir(1).absolutePath(), base + QStringLiteral("/data/1/tasks/toTransport"));
    QCOMPARE(Global::logDir(0).absolutePath(), base + QStringLiteral("/data/0/log"));
}

void TestFileSystem::accessAndSecrecyLevel()
{
    // A regular file where a level's data directory should be makes that level unwritable,
    // which works for root too.
    QDir().mkpath(m_inst.path(QStringLiteral("data")));
    for (const char *level : {"0", "1"}) {
        QFile blocker(m_inst.path(QStringLiteral("data/") + QLatin1String(level)));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    QVERIFY(!Global::canWriteLevel(0));
    QVERIFY(!Global::canWriteLevel(1));
    QVERIFY(Global::canWriteLevel(2));
    QCOMPARE(Global::currentSecrecyLevel(), 2);
    // The check leaves nothing behind.
    QCOMPARE(Global::dataDir(2).entryList(QDir::Files | QDir::Hidden).size(), 0);
    QFile::remove(m_inst.path(QStringLiteral("data/0")));
    QFile::remove(m_inst.path(QStringLiteral("data/1")));
    QCOMPARE(Global::currentSecrecyLevel(), 0);
}

void TestFileSystem::makeDirSetsPermissionsUpToBase()
{
    m_inst.writeIni(QStringLiteral("settings.ini"), {{QStringLiteral("Permissions/dirPermissions"), 0x7755}});
    CRangedSetting::resetAllForTesting();
    QFile(m_inst.root()).setPermissions(QFileDevice::Permissions(0x7700));
    const QDir deep(m_inst.path(QStringLiteral("data/3/messages/output/00000001")));
    QVERIFY(Global::makeDir(deep));
    QVERIFY(deep.exists());
    for (const char *p : {"data/3/messages/output/00000001", "data/3/messages/output", "data/3"})
        QCOMPARE(int(QFile(m_inst.path(QLatin1String(p))).permissions()), 0x7755);
    // The base directory itself is left alone.
    QCOMPARE(int(QFile(m_inst.root()).permissions()), 0x7700);
    // An existing directory is not touched.
    QFile(deep.absolutePath()).setPermissions(QFileDevice::Permissions(0x7700));
    QVERIFY(Global::makeDir(deep));
    QCOMPARE(int(QFile(deep.absolutePath()).permissions()), 0x7700);
    m_inst.writeIni(QStringLiteral("settings.ini"), {{QStringLiteral("Permissions/dirPermissions"), 0x7777}});
    CRangedSetting::resetAllForTesting();
}

void TestFileSystem::makeDirOutsideBase()
{
    QTemporaryDir outside;
    const QDir dir(outside.filePath(QStringLiteral("a/b")));
    QVERIFY(Global::makeDir(dir));
    QCOMPARE(int(QFile(dir.absolutePath()).permissions()), 0x7777);

    // A path that cannot be created is reported.
    QFile blocker(outside.filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QVERIFY(!Global::makeDir(QDir(outside.filePath(QStringLiteral("file/sub")))));
}

void TestFileSystem::filePermissions()
{
    const QString path = m_inst.path(QStringLiteral("perm.txt"));
    QVERIFY(!Global::setFilePermissions(path)); // missing
    QVERIFY(!Global::setFilePermissions(m_inst.root())); // not a regular file
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    QVERIFY(Global::setFilePermissions(path));
    QCOMPARE(int(QFile(path).permissions()), 0x6666);
}

void TestFileSystem::safeSavingSuccess()
{
    const QString target = m_inst.path(QStringLiteral("fresh/dir/file.conf"));
    QCOMPARE(Global::safeSaving(target, "first"), QString());
    QCOMPARE(readFile(target), QStringLiteral("first"));
    QCOMPARE(int(QFile(target).permissions()), 0x6666);
    QCOMPARE(Global::safeSaving(target, "second"), QString());
    QCOMPARE(readFile(target), QStringLiteral("second"));
    QVERIFY(!QFile::exists(target + QStringLiteral(".new")));
    QVERIFY(!QFile::exists(target + QStringLiteral(".old")));
    QCOMPARE(Global::safeSaving(target, QByteArray()), QString());
    QCOMPARE(readFile(target), QString());
}

void TestFileSystem::safeSavingRemovesLeftoverOld()
{
    const QString target = m_inst.path(QStringLiteral("left.conf"));
    QCOMPARE(Global::safeSaving(target, "current"), QString());
    QFile old(target + QStringLiteral(".old"));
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
    const QString error = Global::safeSaving(target, "next");
    QCOMPARE(error, QStringLiteral("Не удалось удалить файл %1").arg(target + QStringLiteral(".old")));
    QCOMPARE(readFile(target), QStringLiteral("current"));
    QCOMPARE(readFile(target + QStringLiteral(".new")), QStringLiteral("next"));
}

void TestFileSystem::safeSavingCannotOpenTemporary()
{
    const QString target = m_inst.path(QStringLiteral("noopen.conf"));
    QCOMPARE(Global::safeSaving(target, "current"), QString());
    QVERIFY(QDir().mkpath(target + QStringLiteral(".new")));
    const QString error = Global::safeSaving(target, "next");
    QVERIFY2(error.startsWith(QStringLiteral("Не удалось открыть файл для записи. ")), qPrintable(error));
    QCOMPARE(readFile(target), QStringLiteral("current"));
}

void TestFileSystem::safeSavingWriteFails()
{
    if (!QFile::exists(QStringLiteral("/dev/full")))
        QSKIP("no /dev/full on this machine");
    const QString target = m_inst.path(QStringLiteral("full.conf"));
    QCOMPARE(Global::safeSaving(target, "current"), QString());
    // The temporary name leads to a device that refuses every byte.
    QVERIFY(QFile::link(QStringLiteral("/dev/full"), target + QStringLiteral(".new")));
    const QString error = Global::safeSaving(target, QByteArray(100000, 'x'));
    QVERIFY2(error.startsWith(QStringLiteral("Не удалось записать все данные в файл за отведенное время.")),
             qPrintable(error));
    QCOMPARE(readFile(target), QStringLiteral("current"));
    QVERIFY(!QFileInfo::exists(target + QStringLiteral(".new")));
}

void TestFileSystem::writeAllOnClosedDevice()
{
    QBuffer buffer;
    QVERIFY(Global::writeAll(&buffer, QByteArray(), 10)); // nothing to write
    QVERIFY(!Global::writeAll(&buffer, "data", 10));      // not open
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    QVERIFY(Global::writeAll(&buffer, "data", 10));
    QCOMPARE(buffer.data(), QByteArray("data"));
}

void TestFileSystem::freeSpaceOfMissingDirectory()
{
    const qint64 space = Global::freeSpace(QDir(m_inst.path(QStringLiteral("no/such/dir"))));
    QVERIFY(space > 0);
}

QTEST_GUILESS_MAIN(TestFileSystem)
#include "tst_filesystem.moc"
