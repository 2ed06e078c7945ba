/*
 * Tests the task files handled by CTask and CTasksManager. It covers the compressed binary format:
 * round trips, byte-exact fixtures, each reading error and every truncated prefix. It also covers
 * the numbering of new task files, saving and loading with permissions, the manager's scan that
 * hands tasks on and deletes processed files, and createTask signalling the transport. Everything
 * runs in-process against one TestInstallation, prepared once in initTestCase with its own ports
 * before any test touches the level directories.
 */
#include "core/access.h"
#include "formats/datastream.h"
#include "core/global.h"
#include "ipc/ctransportipc.h"
#include "messages/ctask.h"
#include "messages/ctasksmanager.h"
#include "tests/support/testinstallation.h"

#include <QtTest>

class TestTasks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void roundTrip();
    void handBuiltFixtures();
    void readErrors_data();
    void readErrors();
    void everyTruncationIsAnError();
    void fileNaming();
    void saveAndLoad();
    void scanHandsOnAndDeletes();
    void createTaskTellsTheTransport();

private:
    static QByteArray payload(const std::function<void(QDataStream &)> &write);
    TestInstallation m_inst;
};

void TestTasks::initTestCase()
{
    // A failed temporary directory stops the whole case, since every later path would point into
    // nothing.
    QVERIFY(m_inst.isValid());
    m_inst.useInProcess();
    m_inst.writeFreePorts();
    Access::set(0, true);
}

QByteArray TestTasks::payload(const std::function<void(QDataStream &)> &write)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // The bytes come back uncompressed; callers wrap them in qCompress, as a task file holds them.
    Global::pinStream(out);
    write(out);
    return bytes;
}

void TestTasks::roundTrip()
{
    CTaskMessageStatus status;
    status.messageId = QStringLiteral("id-1");
    status.secrecy = 2;
    status.abonent = QStringLiteral("Север");
    status.sender = QStringLiteral("Юг");
    status.statusTime = QDateTime(QDate(2026, 12, 13), QTime(12, 30, 15, 250), Qt::UTC);
    status.status = 7;
    status.comment = QStringLiteral("принято");
    status.flag = 1;
    CTaskOutputMessageDeleted deleted;
    deleted.messageId = QStringLiteral("id-2");
    deleted.receivers = QStringList{QStringLiteral("А"), QStringLiteral("Б")};
    CTaskOutputMessageAutoDeleted autoDeleted;
    autoDeleted.messageId = QStringLiteral("id-3");
    autoDeleted.secrecy = 3;
    CTaskWarning warning;
    warning.title = QStringLiteral("Заголовок");
    warning.text = QStringLiteral("Текст");
    CTaskNewInputMessage input;
    input.secrecy = 1;
    input.messageId = QStringLiteral("id-5");
    input.sender = QStringLiteral("Восток");

    // Each task is written, read back and written again. Equal bytes show that every field the
    // writer emits survives the reader, without listing the fields.
    const QList<const CTask *> tasks{&status, &deleted, &autoDeleted, &warning, &input};
    for (const CTask *task : tasks) {
        QString error;
        std::unique_ptr<CTask> back(CTask::fromByteArray(task->toByteArray(), &error));
        QVERIFY2(back, qPrintable(error));
        QCOMPARE(back->type, task->type);
        QCOMPARE(back->flag, task->flag);
        // processed is not read from the file, so a task read back starts unprocessed.
        QCOMPARE(back->processed, false);
        QCOMPARE(back->toByteArray(), task->toByteArray());
    }
    QString error;
    // Byte equality cannot catch a field that both the writer and the reader skip, so the status
    // fields are also compared directly.
    std::unique_ptr<CTask> back(CTask::fromByteArray(status.toByteArray(), &error));
    auto *s = static_cast<CTaskMessageStatus *>(back.get());
    // The time carries milliseconds and UTC, so a format that kept only seconds or local time
    // would fail here.
    QCOMPARE(s->statusTime, status.statusTime);
    QCOMPARE(s->comment, status.comment);
    QCOMPARE(s->abonent, status.abonent);
}

void TestTasks::handBuiltFixtures()
{
    // Format 3, type 4, flag 0, data version 1, title, text: written field by field from
    // the layout, in UTF-16 big-endian as QDataStream lays out strings.
    QByteArray raw = QByteArray::fromHex("00000003" "00000004" "00" "00000001");
    // A string is a 32-bit byte count followed by its UTF-16 units: 4 bytes for two characters, 2
    // bytes for one.
    raw += QByteArray::fromHex("00000004") + QByteArray::fromHex("04110422"); // "БТ"
    raw += QByteArray::fromHex("00000002") + QByteArray("\x00x", 2);          // "x"
    QString error;
    // A task file holds the qCompress form, so the raw layout is compressed before reading and
    // uncompressed before comparing.
    std::unique_ptr<CTask> task(CTask::fromByteArray(qCompress(raw), &error));
    QVERIFY2(task, qPrintable(error));
    auto *warning = static_cast<CTaskWarning *>(task.get());
    QCOMPARE(warning->title, QStringLiteral("БТ"));
    QCOMPARE(warning->text, QStringLiteral("x"));
    // The writer produces exactly these bytes.
    QCOMPARE(qUncompress(warning->toByteArray()), raw);

    // Format 2 has no flag byte.
    const QByteArray v2 = payload([](QDataStream &out) {
        // In order: format 2, type 5, data version 2, secrecy 3, message id, sender. The reader
        // must skip the flag for this format to find secrecy at 3.
        out << qint32(2) << qint32(5) << qint32(2) << qint32(3) << QStringLiteral("id") << QStringLiteral("Юг");
    });
    task.reset(CTask::fromByteArray(qCompress(v2), &error));
    QVERIFY2(task, qPrintable(error));
    auto *input = static_cast<CTaskNewInputMessage *>(task.get());
    QCOMPARE(input->secrecy, 3);
    QCOMPARE(input->sender, QStringLiteral("Юг"));
}

void TestTasks::readErrors_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("error");
    auto compress = [](const std::function<void(QDataStream &)> &w) { return qCompress(payload(w)); };
    // These three rows fail before any field is read: bytes that are not qCompress output, no
    // bytes at all, and a header announcing a huge size. All three give the same decoding text.
    QTest::newRow("not compressed") << QByteArray("plain bytes, not a task") << QStringLiteral("Не удалось расшифровать задачу");
    QTest::newRow("empty") << QByteArray() << QStringLiteral("Не удалось расшифровать задачу");
    QTest::newRow("huge announced size") << QByteArray::fromHex("7fffffff789c0300000000001") << QStringLiteral("Не удалось расшифровать задачу");
    // A format other than 3 is refused before its type is used.
    QTest::newRow("format 4") << compress([](QDataStream &o) { o << qint32(4) << qint32(4); })
                              << QStringLiteral("Версия задачи 4 отличается от ожидаемой 3");
    QTest::newRow("type 9") << compress([](QDataStream &o) { o << qint32(3) << qint32(9) << qint8(0); })
                            << QStringLiteral("Неизвестный тип задачи 9");
    // Type 0 has no flag byte behind it yet still names the type, so the type is checked before
    // the flag is read.
    QTest::newRow("type 0") << compress([](QDataStream &o) { o << qint32(3) << qint32(0); })
                            << QStringLiteral("Неизвестный тип задачи 0");
    // The expected data version of each of types 1 to 5, with the words naming that task. The
    // error puts the version found, then the expected one, then these words.
    const struct
    {
        int type;
        int expected;
        const char *text;
    } versions[] = {
        {1, 4, "для задачи изменения статуса сообщения"},
        {2, 2, "для задачи удаления исходящего сообщения"},
        {3, 2, "для задачи уведомления об автоматическом удалении исходящего сообщения"},
        {4, 1, "для задачи уведомления об ошибке"},
        {5, 2, "для задачи уведомления о новом входящем сообщении"},
    };
    // 99 matches no expected version, so every type reports its own mismatch.
    for (const auto &v : versions) {
        QTest::newRow(qPrintable(QStringLiteral("data version of type %1").arg(v.type)))
            << compress([&](QDataStream &o) { o << qint32(3) << qint32(v.type) << qint8(0) << qint32(99); })
            << QStringLiteral("Версия данных 99 не совпадает с ожидаемой %1 ").arg(v.expected) + QString::fromUtf8(v.text);
    }
    // A receiver count of two billion with no items behind it must end in the damaged-data text.
    QTest::newRow("two billion receivers") << compress([](QDataStream &o) {
        o << qint32(3) << qint32(2) << qint8(0) << qint32(2) << QStringLiteral("id") << quint32(2000000000);
    }) << QStringLiteral("Данные задачи повреждены");
    // A status whose time is laid out as a QDateTime with spec 3 (a named time zone) followed by a
    // zone id is refused as damaged. The fields before it are the Julian day and the milliseconds.
    QTest::newRow("time zone date") << compress([](QDataStream &o) {
        o << qint32(3) << qint32(1) << qint8(0) << qint32(4) << QStringLiteral("id") << qint32(0) << QString() << QString()
          << qint64(2460000) << quint32(0) << qint8(3) << QByteArray("Europe/Moscow");
    }) << QStringLiteral("Данные задачи повреждены");
}

void TestTasks::readErrors()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, error);
    QString got;
    // Each row must give no task and exactly its own error text.
    std::unique_ptr<CTask> task(CTask::fromByteArray(file, &got));
    QVERIFY(!task);
    QCOMPARE(got, error);
}

void TestTasks::everyTruncationIsAnError()
{
    CTaskMessageStatus status;
    status.messageId = QStringLiteral("id-1");
    status.comment = QStringLiteral("комментарий");
    status.statusTime = QDateTime::currentDateTimeUtc();
    // Uncompressed, so every prefix of the real layout can be cut, compressed again and fed to the
    // reader.
    const QByteArray full = qUncompress(status.toByteArray());
    // n runs from 0 to one byte short of the full size. Every prefix must fail with a non-empty
    // text, so no field is left at a default.
    for (int n = 0; n < full.size(); ++n) {
        QString error;
        std::unique_ptr<CTask> task(CTask::fromByteArray(qCompress(full.left(n)), &error));
        QVERIFY2(!task && !error.isEmpty(), qPrintable(QStringLiteral("prefix %1").arg(n)));
    }
}

void TestTasks::fileNaming()
{
    // The naming cache outlives calls, so it is cleared to make the first name depend only on the
    // empty directory.
    CTask::resetNamingCacheForTesting();
    QTemporaryDir dir;
    auto name = [&] { return QFileInfo(CTask::newTaskFileName(dir.path())).fileName(); };
    // An empty directory starts at 1, padded to eight digits.
    QCOMPARE(name(), QStringLiteral("00000001.task"));
    QCOMPARE(name(), QStringLiteral("00000002.task")); // from the cache, no file needed

    QTemporaryDir seven;
    QFile(seven.filePath(QStringLiteral("00000007.task"))).open(QIODevice::WriteOnly);
    // The next number follows the highest file present: 7 gives 8.
    QCOMPARE(QFileInfo(CTask::newTaskFileName(seven.path())).fileName(), QStringLiteral("00000008.task"));

    QTemporaryDir odd;
    QFile(odd.filePath(QStringLiteral("_123.task"))).open(QIODevice::WriteOnly);
    // A name that is not all digits yields no number, so numbering starts at 1.
    QCOMPARE(QFileInfo(CTask::newTaskFileName(odd.path())).fileName(), QStringLiteral("00000001.task"));

    QTemporaryDir full;
    for (int n = 1; n <= 99; ++n)
        QFile(full.filePath(QStringLiteral("%1.task").arg(n, 8, 10, QLatin1Char('0')))).open(QIODevice::WriteOnly);
    QFile(full.filePath(QStringLiteral("_0.task"))).open(QIODevice::WriteOnly); // sorts last: start at 1
    // The last name in sort order is _0, which gives no number, and 00000001 is taken. The new
    // name therefore comes out in the underscore form, and only its first character is checked.
    QVERIFY(QFileInfo(CTask::newTaskFileName(full.path())).fileName().startsWith(QLatin1Char('_')));

    QTemporaryDir big;
    QFile(big.filePath(QStringLiteral("123456789.task"))).open(QIODevice::WriteOnly);
    // Numbers beyond eight digits keep growing without padding: 123456789 gives 123456790.
    QCOMPARE(QFileInfo(CTask::newTaskFileName(big.path())).fileName(), QStringLiteral("123456790.task"));
}

void TestTasks::saveAndLoad()
{
    const QString path = m_inst.path(QStringLiteral("data/0/tasks/toTransport/00000042.task"));
    CTaskWarning warning;
    warning.title = QStringLiteral("t");
    QCOMPARE(warning.save(path, false), QString());
    // 0x6660 in QFileDevice flags is read and write for owner, user and group, and nothing for
    // others.
    QCOMPARE(int(QFile(path).permissions()), 0x6660);
    // Without overwrite, a second save to the same path is refused with the path in the text; with
    // overwrite it succeeds.
    QCOMPARE(warning.save(path, false), QStringLiteral("Файл задачи '%1' с таким именем уже существует").arg(path));
    QCOMPARE(warning.save(path, true), QString());
    QString error;
    std::unique_ptr<CTask> task(CTask::load(path, &error));
    QVERIFY(task);
    QCOMPARE(task->type, int(CTask::Warning));
    // A missing file loads nothing and leaves the error empty, so a caller can tell a vanished
    // file from a broken one.
    task.reset(CTask::load(path + QStringLiteral(".missing"), &error));
    QVERIFY(!task);
    QCOMPARE(error, QString());
}

void TestTasks::scanHandsOnAndDeletes()
{
    CTasksManager manager;
    QStringList seen;
    // The slot marks a task processed unless its text is keep; the file of a processed task is
    // deleted.
    connect(&manager, &CTasksManager::newTaskFromTransport, this, [&](CTask *task) {
        auto *warning = static_cast<CTaskWarning *>(task);
        seen << warning->title;
        task->processed = warning->text != QLatin1String("keep");
    });
    // Writes a warning straight into a level's interface directory, overwriting any file there,
    // and aborts the test program if that fails.
    auto put = [&](int level, const char *name, const char *title, const char *text) {
        CTaskWarning w;
        w.title = QLatin1String(title);
        w.text = QLatin1String(text);
        const QString path = Global::toInterfaceDir(level).absoluteFilePath(QLatin1String(name));
        if (!w.save(path, true).isEmpty())
            qFatal("cannot write a task");
        return path;
    };
    // b is 00000001 and a is 00000002. The order seen, b, a, c, shows that files are taken by name
    // within a level and level 0 before level 1.
    const QString a = put(0, "00000002.task", "a", "");
    const QString b = put(0, "00000001.task", "b", "");
    const QString kept = put(1, "00000001.task", "c", "keep");
    const QString broken = Global::toInterfaceDir(1).absoluteFilePath(QStringLiteral("00000002.task"));
    QFile f(broken);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("broken");
    f.close();

    manager.checkNewTasks();
    QCOMPARE(seen, (QStringList{QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("c")}));
    QVERIFY(!QFile::exists(a) && !QFile::exists(b));
    QVERIFY(QFile::exists(kept) && QFile::exists(broken)); // not processed, or not loadable
    // Files the scan has seen are not handled again until they change.
    manager.checkNewTasks();
    QCOMPARE(seen.size(), 3);
    // A file the transport names is handled at once.
    QTest::qWait(20);
    const QString announced = put(2, "00000001.task", "d", "");
    manager.newTask(announced);
    QCOMPARE(seen.last(), QStringLiteral("d"));
    QVERIFY(!QFile::exists(announced));
    manager.newTask(announced); // gone: nothing
    QCOMPARE(seen.size(), 4);

    // The broken file is told once, however often it is named, and again once it changes.
    const auto logged = [&] {
        // Counts the load-error lines naming the broken file in the program's log; -1 when the log
        // cannot be opened, which fails every comparison below.
        QFile log(Global::logFilePath());
        return log.open(QIODevice::ReadOnly)
                   ? QString::fromUtf8(log.readAll()).count(QStringLiteral("Ошибка загрузки задачи '") + broken)
                   : -1;
    };
    // One report so far, from the first scan; the second scan skipped the unchanged file.
    QCOMPARE(logged(), 1);
    manager.newTask(broken);
    manager.newTask(broken);
    manager.checkNewTasks();
    QCOMPARE(logged(), 1);
    // A pause before the file changes, so its new state is not taken for the one already reported.
    QTest::qWait(20);
    QVERIFY(f.open(QIODevice::Append));
    f.write("more");
    f.close();
    manager.newTask(broken);
    manager.checkNewTasks();
    // The changed file is named once and scanned once, yet only one more report is written.
    QCOMPARE(logged(), 2);
}

void TestTasks::createTaskTellsTheTransport()
{
    CTask::resetNamingCacheForTesting();
    CTasksManager manager;
    // The spy watches the transport proxy's signal, whose first argument is the new file's path.
    QSignalSpy told(_CTransportIpcProxy::instance(), &_CTransportIpcProxy::newTask);
    CTaskOutputMessageDeleted task;
    task.messageId = QStringLiteral("gone");
    QVERIFY(manager.createTask(task, QStringLiteral("ошибка")));
    QCOMPARE(told.count(), 1);
    const QString path = told.first().first().toString();
    // The file lands in level 0's directory for the transport.
    QCOMPARE(QFileInfo(path).absolutePath(), Global::toTransportDir(0).absolutePath());
    QVERIFY(QFile::exists(path));

    // A directory that cannot take the file: the operator is told, the transport is not.
    QSignalSpy boxes(&manager, &CTasksManager::taskNotCreated);
    // The directory is replaced by a plain file of the same name, so nothing can be created inside
    // it.
    QVERIFY(QDir(Global::toTransportDir(0).absolutePath()).removeRecursively());
    QFile blocker(Global::toTransportDir(0).absolutePath());
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Cleared again so the new name is not taken from the cache of the first call.
    CTask::resetNamingCacheForTesting();
    QVERIFY(!manager.createTask(task, QStringLiteral("Не удалось уведомить транспорт об удалении исходящего сообщения")));
    // Still one: the failed create sends nothing to the transport, and the operator sees the text
    // passed to createTask.
    QCOMPARE(told.count(), 1);
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.first().first().toString(), QStringLiteral("Не удалось уведомить транспорт об удалении исходящего сообщения"));
    // Removes the blocking file so the path is free again.
    QFile::remove(Global::toTransportDir(0).absolutePath());
}

QTEST_MAIN(TestTasks)
#include "tst_tasks.moc"
