// Saving a message into a folder: the folder's name and uniqueness, the text file's bytes,
// restoring the stored attachments with their problems, and cancelling from the dialog.
#include "core/global.h"
#include "core/log.h"
#include "gui/messagebox.h"
#include "messages/cattachstore.h"
#include "messages/cmessage.h"
#include "tests/support/testinstallation.h"
#include "gui/csavemessagebackgroundworker.h"
#include "gui/csavemessagedialog.h"
#include "gui/messagesaving.h"

#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextCodec>
#include <QtTest>

namespace {

// Returns the whole file, or the marker "<missing>" when it cannot be opened. A missing file
// therefore never equals an expected empty attachment such as empty.bin.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Truncates any earlier content. It succeeds only when the open worked and the byte count written
// equals the size. An empty array writes zero bytes and still counts as success.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// Content that spans several blocks of the stored format.
QByteArray content(int size, int seed)
{
    // The same seed always yields the same bytes, so tests rebuild the expected content instead of
    // keeping a copy. For example, content(3000, 1) is made once for storing and again for the
    // comparison. Decimal numbers are joined by a space, or by a line feed about one time in
    // three, and the result is then cut to exactly size bytes.
    QByteArray data;
    QRandomGenerator random{quint32(seed)};
    while (data.size() < size)
        data += QByteArray::number(random.generate()) + (random.bounded(3) == 0 ? "\n" : " ");
    data.resize(size);
    return data;
}

// An attachment to create: name is both its file name in the source directory and the name stored
// in the message's attachment record.
struct Source
{
    QString name;
    QByteArray data;
};

} // namespace

class TestSaveMessage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void folderName_data();
    void folderName();
    void secondSaveGetsUnderscore();
    void folderAndTextFileErrors();
    void textFileBytes_data();
    void textFileBytes();

    void restoresAttachmentsByteForByte();
    void attachmentProblems_data();
    void attachmentProblems();
    void unwritableFolderIsFatal();
    void cancelFromDialog_data();
    void cancelFromDialog();

private:
    // A message directory in the output tree with the given attachments stored in blocks
    // of 1 KiB.
    QString makeMessage(const QList<Source> &sources, CNirtaMessage *message);
    // Runs a worker to its end; the warnings it finished with, or "error: <text>".
    QString runWorker(const CNirtaMessage &message, const QString &folder, QList<int> *progress = nullptr);

    TestInstallation m_inst;
    QTemporaryDir m_sources;
    QTemporaryDir m_target;
    // Counter behind makeMessage's directory names, so each message gets a directory no earlier
    // test used.
    int m_messages = 0;
};

void TestSaveMessage::initTestCase()
{
    QVERIFY(m_inst.isValid());
    // The 20 written here is the per-block delay that cancelFromDialog's "60 blocks at 20 ms"
    // counts on.
    m_inst.writeIni(QStringLiteral("settings.ini"), {{QStringLiteral("Details/copySleep"), 20}});
    m_inst.useInProcess();
    QVERIFY(m_sources.isValid() && m_target.isValid());
}

void TestSaveMessage::cleanup()
{
    // Runs after every test and every data row. It removes the answering hook set by
    // cancelFromDialog and restores the default locale codec after textFileBytes switched it to
    // Windows-1251, so neither reaches later tests.
    Global::setMessageBoxHook(nullptr);
    QTextCodec::setCodecForLocale(nullptr);
}

QString TestSaveMessage::makeMessage(const QList<Source> &sources, CNirtaMessage *message)
{
    // The counter is incremented before use, so the first message directory is "00000001" and the
    // third "00000003", always eight zero-padded decimal digits.
    const QDir dir(Global::outputDir(0).absoluteFilePath(QStringLiteral("%1").arg(++m_messages, 8, 10, QLatin1Char('0'))));
    // mkpath also creates the message directory itself, which "files" lives in.
    dir.mkpath(QStringLiteral("files"));
    CAttachStore::Options options;
    // With 1 KiB blocks a 3000-byte attachment takes three blocks and the 60 * 1024 bytes of
    // cancelFromDialog take exactly sixty.
    options.blockSize = 1024;
    for (const Source &source : sources) {
        const QString sourcePath = QDir(m_sources.path()).absoluteFilePath(source.name);
        // Any failure returns an empty path, which every caller rejects with
        // QVERIFY(!...isEmpty()).
        if (!writeFile(sourcePath, source.data))
            return QString();
        MessageAttach attach;
        attach.fileName = source.name;
        // store reports problems as text; an empty string means the attachment was stored.
        if (!CAttachStore::store(sourcePath, attach.storedPath(dir), &attach, options).isEmpty())
            return QString();
        // Records keep the order of sources; attachmentProblems relies on index 1 being b.txt.
        message->attaches << attach;
    }
    // This title is the folder name secondSaveGetsUnderscore expects for the first save.
    message->title = QStringLiteral("Сводка");
    message->sender = MessageAbonent(QStringLiteral("Пост-1"));
    message->receivers << MessageAbonent(QStringLiteral("Пост-2"));
    if (!message->save(dir).isEmpty())
        return QString();
    return dir.absolutePath();
}

QString TestSaveMessage::runWorker(const CNirtaMessage &message, const QString &folder, QList<int> *progress)
{
    // The worker reads stored attachments from the directory holding the message file and restores
    // them under folder.
    CSaveMessageBackgroundWorker worker(QFileInfo(message.filePath).absolutePath(), message.attaches, folder);
    // The spies are connected before start so no early emission is missed.
    QSignalSpy finished(&worker, &CSaveMessageBackgroundWorker::saveFinished);
    QSignalSpy error(&worker, &CSaveMessageBackgroundWorker::error);
    QSignalSpy percent(&worker, &CSaveMessageBackgroundWorker::totalProgress);
    worker.start();
    // A worker still running after 30 s yields "hung", so the test fails on a readable value
    // instead of waiting for ever.
    if (!worker.wait(30000))
        return QStringLiteral("hung");
    if (progress) {
        // Percentages in emission order, for restoresAttachmentsByteForByte to check growth and
        // the final 100.
        for (const QList<QVariant> &args : qAsConst(percent))
            progress->append(args.at(0).toInt());
    }
    // An error outranks a finish; only the first error's text is returned.
    if (!error.isEmpty())
        return QStringLiteral("error: ") + error.first().at(0).toString();
    // Exactly one saveFinished is required. Its first argument is the warnings text, which is
    // empty when every attachment came back intact.
    if (finished.size() != 1)
        return QStringLiteral("finished %1 times").arg(finished.size());
    return finished.first().at(0).toString();
}

void TestSaveMessage::folderName_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("name");
    // The fallback name when a title leaves nothing usable. It is built from the time passed at
    // the call: the date, then hour and minute joined by a hyphen, without the seconds.
    const QString saved = QStringLiteral("Сохранённое сообщение 05.03.2026 09-07");
    // 97 characters plus "end" makes exactly 100, the length a shortened name keeps before its
    // dots.
    const QString hundred = QString(97, QChar(0x0436)) + QStringLiteral("end");
    QTest::newRow("plain") << QStringLiteral("Сводка за сутки") << QStringLiteral("Сводка за сутки");
    QTest::newRow("empty") << QString() << saved;
    QTest::newRow("unsafe characters") << QStringLiteral("a:b/c\\d*e?f|g\"h<i>j..k") << QStringLiteral("abcdefghijk");
    // Each character here is removed by the cleaning, so the empty result falls back to the dated
    // name.
    QTest::newRow("nothing usable") << QStringLiteral("?*/..") << saved;
    QTest::newRow("only dots and blanks") << QStringLiteral(". . .") << saved;
    QTest::newRow("control characters") << QStringLiteral("a\tb") << QStringLiteral("ab");
    // At 103 characters the title equals the length of 100 characters plus "...", and the expected
    // name is the title unchanged.
    QTest::newRow("103 kept whole") << hundred + QStringLiteral("xyz") << hundred + QStringLiteral("xyz");
    // Shortened to 100 characters and "..."; the cleaning leaves one dot of the three.
    QTest::newRow("long") << hundred + QStringLiteral("wxyz") << hundred + QStringLiteral(".");
    // A character outside the basic plane is not cut in half.
    const QString pair = QStringLiteral("\U0001F600");
    // The pair occupies positions 99 and 100, so a cut at 100 characters would split it. The
    // expected 99 'a' plus one dot shows the whole pair dropped.
    QTest::newRow("surrogate at the cut") << QString(99, QLatin1Char('a')) + pair + QStringLiteral("tail")
                                          << QString(99, QLatin1Char('a')) + QStringLiteral(".");
    // Three bytes per character would pass the file system's limit of 255 bytes.
    QTest::newRow("wide characters") << QString(100, QChar(0x4E2D)) << QString(66, QChar(0x4E2D));
}

void TestSaveMessage::folderName()
{
    QFETCH(QString, title);
    QFETCH(QString, name);
    // The time is 09:07:59, yet the expected names read 09-07, so seconds are dropped rather than
    // rounded up to the next minute.
    QCOMPARE(MessageSaving::folderName(title, QDateTime(QDate(2026, 3, 5), QTime(9, 7, 59))), name);
}

// Each pass follows the full save order: pick a free folder, create it, write the text file, then
// restore attachments with the worker.
void TestSaveMessage::secondSaveGetsUnderscore()
{
    CNirtaMessage message;
    QVERIFY(!makeMessage({{QStringLiteral("a.txt"), content(3000, 1)}}, &message).isEmpty());
    QStringList folders;
    for (int i = 0; i < 3; ++i) {
        // Each pass sees the folders made by earlier passes, so the first save gets the bare
        // title, the second one underscore and the third two.
        const QString folder = MessageSaving::uniqueFolderPath(m_target.path(), MessageSaving::folderName(message.title));
        QCOMPARE(MessageSaving::createFolder(message.filePath, folder), QString());
        QCOMPARE(MessageSaving::writeMessageText(message, folder), QString());
        QCOMPARE(runWorker(message, folder), QString());
        folders << QFileInfo(folder).fileName();
    }
    QCOMPARE(folders, (QStringList{QStringLiteral("Сводка"), QStringLiteral("Сводка_"), QStringLiteral("Сводка__")}));
    for (const QString &folder : qAsConst(folders)) {
        const QDir dir(QDir(m_target.path()).absoluteFilePath(folder));
        // All three copies must hold the complete 3000 bytes, so a later save did not disturb an
        // earlier one.
        QCOMPARE(readFile(dir.absoluteFilePath(QStringLiteral("files/a.txt"))), content(3000, 1));
        QVERIFY(QFile::exists(dir.absoluteFilePath(QStringLiteral("Сообщение.txt"))));
    }
    // A dangling link takes a name too: creating the folder would follow it.
    const QString link = QDir(m_target.path()).absoluteFilePath(QStringLiteral("Ссылка"));
    // The link points at a name that does not exist, so an existence check that follows links
    // reports nothing there.
    QVERIFY(QFile::link(QDir(m_target.path()).absoluteFilePath(QStringLiteral("nowhere")), link));
    QCOMPARE(MessageSaving::uniqueFolderPath(m_target.path(), QStringLiteral("Ссылка")), link + QLatin1Char('_'));
}

void TestSaveMessage::folderAndTextFileErrors()
{
    // A file where a directory of the path should be fails even for root.
    const QString blocker = QDir(m_target.path()).absoluteFilePath(QStringLiteral("blocker"));
    QVERIFY(writeFile(blocker, "x"));
    const QString folder = blocker + QStringLiteral("/Сводка");
    // The message path appears only in the error text, so no message needs to exist at it.
    QCOMPARE(MessageSaving::createFolder(QStringLiteral("/m/00000001"), folder),
             QStringLiteral("Ошибка сохранения сообщения /m/00000001. Не удалось создать каталог %1").arg(folder));
    CNirtaMessage message;
    // The folder was never created, so even an empty message fails at opening the text file, and
    // the error names the full file path.
    QCOMPARE(MessageSaving::writeMessageText(message, folder),
             QStringLiteral("Не удалось открыть файл для записи %1/Сообщение.txt").arg(folder));
}

void TestSaveMessage::textFileBytes_data()
{
    QTest::addColumn<QStringList>("receivers");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // Labels are padded to one width before " : ". Created is 09:07:30 but the file shows 09:07,
    // without seconds.
    const QString head = QStringLiteral("Создано     : 05.03.2026 09:07\r\nОтправитель : Пост-1\r\n");
    QTest::newRow("one receiver")
        << QStringList{QStringLiteral("Пост-2")} << QStringLiteral("Первая строка\nвторая")
        << head + QStringLiteral("Получатель  : Пост-2\r\nЗаголовок   : Сводка\r\n\r\nПервая строка\r\nвторая");
    QTest::newRow("two receivers, CR LF text")
        << QStringList{QStringLiteral("Пост-2"), QStringLiteral("Все посты")} << QStringLiteral("a\r\nb\n")
        << head + QStringLiteral("Получатели  : Пост-2, Все посты\r\nЗаголовок   : Сводка\r\n\r\na\r\nb\r\n");
    QTest::newRow("empty text") << QStringList{QStringLiteral("Пост-2")} << QString()
                                << head + QStringLiteral("Получатель  : Пост-2\r\nЗаголовок   : Сводка\r\n\r\n");
}

void TestSaveMessage::textFileBytes()
{
    QFETCH(QStringList, receivers);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // The workstation's 8-bit code page, not UTF-8.
    QTextCodec *cp1251 = QTextCodec::codecForName("Windows-1251");
    QVERIFY(cp1251);
    // The expected bytes are encoded with the same codec, so a file written in UTF-8 would not
    // compare equal. cleanup resets the codec afterwards.
    QTextCodec::setCodecForLocale(cp1251);

    CNirtaMessage message;
    message.created = QDateTime(QDate(2026, 3, 5), QTime(9, 7, 30));
    message.sender = MessageAbonent(QStringLiteral("Пост-1"));
    for (const QString &receiver : receivers)
        message.receivers << MessageAbonent(receiver);
    message.title = QStringLiteral("Сводка");
    message.text = text;
    QTemporaryDir folder;
    QCOMPARE(MessageSaving::writeMessageText(message, folder.path()), QString());
    const QByteArray bytes = readFile(folder.filePath(QStringLiteral("Сообщение.txt")));
    QCOMPARE(bytes, cp1251->fromUnicode(expected));
    QCOMPARE(bytes.left(2), QByteArray("\xD1\xEE")); // "Со" in that code page
}

void TestSaveMessage::restoresAttachmentsByteForByte()
{
    // The sizes take 5 blocks, 0 blocks and 3 blocks, and the first name is Cyrillic, so names
    // outside ASCII are restored too.
    const QList<Source> sources{{QStringLiteral("отчёт.txt"), content(5000, 2)},
                                {QStringLiteral("empty.bin"), QByteArray()},
                                {QStringLiteral("data.bin"), content(2500, 3)}};
    CNirtaMessage message;
    QVERIFY(!makeMessage(sources, &message).isEmpty());
    const QString folder = QDir(m_target.path()).absoluteFilePath(QStringLiteral("whole"));
    QList<int> progress;
    QCOMPARE(runWorker(message, folder, &progress), QString());
    for (const Source &source : sources)
        QCOMPARE(readFile(folder + QStringLiteral("/files/") + source.name), source.data);
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last(), 100);
    // Strictly greater, so even a repeated percentage fails the test.
    for (int i = 1; i < progress.size(); ++i)
        QVERIFY2(progress.at(i) > progress.at(i - 1), "progress is emitted only when it grows");
}

void TestSaveMessage::attachmentProblems_data()
{
    QTest::addColumn<QString>("problem");
    QTest::addColumn<QString>("warnings");
    // Every warning line ends with "\n", including the last.
    QTest::newRow("altered") << QStringLiteral("altered")
                             << QStringLiteral("Контрольная сумма файла 'b.txt' не совпадает с оригинальной\n");
    QTest::newRow("truncated") << QStringLiteral("truncated")
                               << QStringLiteral("Ошибка чтения файла 'b.txt': QDataStream status 1\n"
                                                 "Контрольная сумма файла 'b.txt' не совпадает с оригинальной\n");
    QTest::newRow("not compressed") << QStringLiteral("garbage")
                                    << QStringLiteral("Ошибка расшифрования файла 'b.txt'\n"
                                                      "Контрольная сумма файла 'b.txt' не совпадает с оригинальной\n");
    QTest::newRow("missing") << QStringLiteral("missing") << QStringLiteral("Вложение 'b.txt' отсутвует\n");
    QTest::newRow("name leaving the folder") << QStringLiteral("escape")
                                             << QStringLiteral("Вложение '../b.txt' отсутвует\n");
}

void TestSaveMessage::attachmentProblems()
{
    QFETCH(QString, problem);
    QFETCH(QString, warnings);
    CNirtaMessage message;
    // b.txt sits between two intact attachments to show that a problem with one does not stop the
    // others.
    const QString dir = makeMessage({{QStringLiteral("a.txt"), content(3000, 4)},
                                     {QStringLiteral("b.txt"), content(4000, 5)},
                                     {QStringLiteral("c.txt"), content(2000, 6)}},
                                    &message);
    QVERIFY(!dir.isEmpty());
    const QString stored = dir + QStringLiteral("/files/b.txt");
    if (problem == QLatin1String("altered")) {
        // Sound records of other content: only the checksum can tell.
        MessageAttach other;
        QVERIFY(writeFile(m_sources.filePath(QStringLiteral("other")), content(4000, 99)));
        // The record filled into other is thrown away, so the message still carries b.txt's
        // original checksum while the file holds other content.
        QCOMPARE(CAttachStore::store(m_sources.filePath(QStringLiteral("other")), stored, &other), QString());
    } else if (problem == QLatin1String("truncated")) {
        const QByteArray bytes = readFile(stored);
        // Drops the last 10 bytes of the stored file.
        QVERIFY(writeFile(stored, bytes.left(bytes.size() - 10)));
    } else if (problem == QLatin1String("garbage")) {
        // The explicit length of 12 keeps the leading zero bytes, at which a constructor taking a
        // C string would stop.
        QVERIFY(writeFile(stored, QByteArray("\x00\x00\x00\x08" "abcdefgh", 12)));
    } else if (problem == QLatin1String("missing")) {
        QVERIFY(QFile::remove(stored));
    } else if (problem == QLatin1String("escape")) {
        // A record from another station naming a file outside "files/".
        QVERIFY(QFile::rename(stored, dir + QStringLiteral("/b.txt")));
        message.attaches[1].fileName = QStringLiteral("../b.txt");
    }
    const QString folder = QDir(m_target.path()).absoluteFilePath(QStringLiteral("problem-") + problem);
    QCOMPARE(runWorker(message, folder), warnings);
    QCOMPARE(readFile(folder + QStringLiteral("/files/a.txt")), content(3000, 4));
    QCOMPARE(readFile(folder + QStringLiteral("/files/c.txt")), content(2000, 6));
    // A failed attachment leaves no file in the target, neither inside "files/" nor, for the
    // escaping name, beside it.
    QVERIFY(!QFile::exists(folder + QStringLiteral("/files/b.txt")));
    QVERIFY(!QFile::exists(folder + QStringLiteral("/b.txt")));
    // Only a.txt and c.txt remain in "files/".
    QCOMPARE(QDir(folder + QStringLiteral("/files")).entryList(QDir::Files).size(), 2);
}

void TestSaveMessage::unwritableFolderIsFatal()
{
    CNirtaMessage message;
    QVERIFY(!makeMessage({{QStringLiteral("a.txt"), content(100, 7)}}, &message).isEmpty());
    const QString folder = QDir(m_target.path()).absoluteFilePath(QStringLiteral("blocked"));
    QVERIFY(QDir().mkpath(folder));
    // A plain file named "files" blocks creating the attachment directory.
    QVERIFY(writeFile(folder + QStringLiteral("/files"), "not a directory"));
    const QString result = runWorker(message, folder);
    // The failure arrives through the error signal, not as a warning. Only the start and end of
    // the text are fixed; the message path sits between them.
    QVERIFY2(result.startsWith(QStringLiteral("error: Ошибка сохранения сообщения ")), qPrintable(result));
    QVERIFY2(result.endsWith(QStringLiteral("Не удалось создать каталог %1/files").arg(folder)), qPrintable(result));
}

void TestSaveMessage::cancelFromDialog_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::newRow("yes cancels") << true;
    QTest::newRow("no goes on") << false;
}

void TestSaveMessage::cancelFromDialog()
{
    QFETCH(bool, cancel);
    // 60 blocks at 20 ms: long enough to be caught running.
    CNirtaMessage message;
    // 60 * 1024 bytes make 60 blocks of 1 KiB.
    QVERIFY(!makeMessage({{QStringLiteral("big.bin"), content(60 * 1024, 8)}}, &message).isEmpty());
    // The bool is passed to arg as an integer, giving each row its own folder, so the yes row's
    // removal check cannot be met by the other row's folder.
    const QString folder = QDir(m_target.path()).absoluteFilePath(QStringLiteral("cancel-%1").arg(cancel));
    QCOMPARE(MessageSaving::createFolder(message.filePath, folder), QString());
    QCOMPARE(MessageSaving::writeMessageText(message, folder), QString());

    QStringList asked;
    // The lambda captures locals by reference, so cleanup must remove the hook before they go out
    // of scope.
    Global::setMessageBoxHook([&](QMessageBox::Icon, const QString &title, const QString &text, QMessageBox::StandardButtons) {
        asked << title + QLatin1Char('|') + text;
        return cancel ? QMessageBox::Yes : QMessageBox::No;
    });
    CSaveMessageBackgroundWorker worker(QFileInfo(message.filePath).absolutePath(), message.attaches, folder);
    CSaveMessageDialog dialog(message.id, &worker);
    QSignalSpy cancelled(&dialog, &CSaveMessageDialog::cancelled);
    QSignalSpy finished(&worker, &CSaveMessageBackgroundWorker::saveFinished);
    // Connects the finish so that, in the no row, the end of the save closes the dialog.
    connect(&worker, &CSaveMessageBackgroundWorker::saveFinished, &dialog, &CSaveMessageDialog::finish);
    dialog.show();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Сохранение сообщения"));
    auto *bar = dialog.findChild<QProgressBar *>(QStringLiteral("pbrCopying"));
    QVERIFY(bar);
    worker.start();
    // Waits until at least one block is reported, so the click lands while the worker is still
    // copying.
    QTRY_VERIFY_WITH_TIMEOUT(bar->value() > 0, 10000);

    auto *button = dialog.findChild<QPushButton *>(QStringLiteral("pbnCancel"));
    QCOMPARE(button->text(), QStringLiteral("Отмена"));
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(asked, QStringList{QStringLiteral("Запрос подтверждения|Отменить сохранение сообщения?")});
    if (cancel) {
        // The worker has already ended when the click returns, with no waiting in between.
        QVERIFY(worker.isFinished());
        QVERIFY(worker.wasCancelled());
        QCOMPARE(cancelled.size(), 1);
        QVERIFY(!dialog.isVisible());
        // The folder created and filled before the worker started is removed entirely, text file
        // included.
        QVERIFY(!QFileInfo::exists(folder));
        QFile log(Global::logFilePath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(log.readAll()).contains(
            QStringLiteral("Сохранение сообщения с id '%1' отменено").arg(message.id)));
    } else {
        QVERIFY(dialog.isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), 20000); // closed by the end of the save
        QVERIFY(worker.wait(5000));
        QCOMPARE(cancelled.size(), 0);
        QVERIFY(!worker.wasCancelled());
        // Continuing after the question still lets the save run to its end at 100 percent, with
        // the attachment whole.
        QCOMPARE(bar->value(), 100);
        QCOMPARE(readFile(folder + QStringLiteral("/files/big.bin")), content(60 * 1024, 8));
        QCOMPARE(asked.size(), 1); // closing at the end asks nothing
    }
}

QTEST_MAIN(TestSaveMessage)
#include "tst_savemessage.moc"
