/*
 * Drives the working-protocol updater by hand against a log file in a temporary directory, then
 * checks what its model and the text page show. Each test gets a fresh directory from init() and
 * writes bytes with write(). It builds the updater through updater(), or directly when the file
 * path must change, always with its timer stopped. It then calls update() as single ticks and
 * compares the model's lines through texts(), while a model tester watches every model change.
 * Data-driven tests cover line parsing and damaged input; the page tests check block colours,
 * clearing, and that selection and scroll survive lines being pushed out.
 */
#include "core/cworkingprotocolmodel.h"
#include "core/cworkingprotocolupdater.h"
#include "gui/cworkingprotocolview.h"
#include "tests/support/testinstallation.h"

#include <QAbstractItemModelTester>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>
#include <QtTest>

using Line = CWorkingProtocolModel::Line;
// Lets Line be stored in a QVariant, as the Qt meta-type system needs.
Q_DECLARE_METATYPE(Line)

class TestWorkingProtocol : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void parseLine_data();
    void parseLine();
    void followsTheFile();
    void followsTheFileOfTheCurrentDay();
    void shrunkFileIsReadFromItsStart();
    void vanishedFileIsWaitedFor();
    void partialLineWaitsForItsEnd();
    void hostileInput_data();
    void hostileInput();
    void limitDropsTheOldest();
    void pageColoursAndClear();
    void pageKeepsSelectionAndScroll();

private:
    CWorkingProtocolUpdater *updater(int limit = 100);
    void write(const QByteArray &bytes, QIODevice::OpenMode mode = QIODevice::Append);
    QStringList texts() const;

    TestInstallation m_inst;
    QScopedPointer<QTemporaryDir> m_dir;
    QString m_file;
    QScopedPointer<CWorkingProtocolUpdater> m_updater;
    QScopedPointer<QAbstractItemModelTester> m_tester;
};

void TestWorkingProtocol::initTestCase()
{
    QVERIFY(m_inst.isValid());
    m_inst.useInProcess();
}

void TestWorkingProtocol::init()
{
    // The tester is dropped before the updater so it never outlives the model it watches; the new
    // directory gives each test a log file that does not exist yet.
    m_tester.reset();
    m_updater.reset();
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    m_file = m_dir->filePath(QStringLiteral("workingProtocol_2026.01.01.log"));
}

CWorkingProtocolUpdater *TestWorkingProtocol::updater(int limit)
{
    m_updater.reset(new CWorkingProtocolUpdater(m_file, nullptr, limit));
    // Ticks come from the test alone.
    m_updater->timer()->stop();
    // QtTest reporting mode turns any inconsistent model signal during the test into a failure of
    // the current test.
    m_tester.reset(new QAbstractItemModelTester(m_updater->model(), QAbstractItemModelTester::FailureReportingMode::QtTest));
    return m_updater.data();
}

void TestWorkingProtocol::write(const QByteArray &bytes, QIODevice::OpenMode mode)
{
    QFile f(m_file);
    // Append, the default, adds to what the test already wrote; Truncate starts the file over,
    // which the updater sees as a shrunk file when the new content is shorter than its read
    // position.
    QVERIFY(f.open(QIODevice::WriteOnly | mode));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

QStringList TestWorkingProtocol::texts() const
{
    QStringList out;
    for (const Line &line : m_updater->model()->lines())
        out << line.text;
    return out;
}

void TestWorkingProtocol::parseLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    // A valid line has exactly three non-empty tab-separated fields: time, kind (spaces trimmed)
    // and message; the shown text is the time, five spaces and the message, e.g. "10:00:01" and
    // "Транспорт запущен" give "10:00:01     Транспорт запущен".
    QTest::newRow("information") << QStringLiteral("10:00:01\t  информация  \tТранспорт запущен") << true
                                 << int(CWorkingProtocolModel::Plain) << QStringLiteral("10:00:01     Транспорт запущен");
    QTest::newRow("warning") << QStringLiteral("10:00:02\tпредупреждение\tнет связи") << true
                             << int(CWorkingProtocolModel::Warning) << QStringLiteral("10:00:02     нет связи");
    QTest::newRow("error") << QStringLiteral("10:00:03\t    ошибка    \tсбой") << true << int(CWorkingProtocolModel::Error)
                           << QStringLiteral("10:00:03     сбой");
    // A kind word that is neither the warning nor the error word still counts as plain.
    QTest::newRow("short kind") << QStringLiteral("10:00:04\tinfo\tкоротко") << true << int(CWorkingProtocolModel::Plain)
                                << QStringLiteral("10:00:04     коротко");
    // Empty fields from doubled or trailing tabs are skipped before counting, so this line still
    // has three fields.
    QTest::newRow("empty parts skipped") << QStringLiteral("10:00:05\t\tпредупреждение\t\tтекст\t") << true
                                         << int(CWorkingProtocolModel::Warning) << QStringLiteral("10:00:05     текст");
    // Two or four non-empty fields are rejected, as is a line with no tab at all.
    QTest::newRow("two fields") << QStringLiteral("10:00:06\tпредупреждение") << false << 0 << QString();
    QTest::newRow("four fields") << QStringLiteral("10:00:07\tпредупреждение\tа\tб") << false << 0 << QString();
    QTest::newRow("no tab") << QStringLiteral("просто текст") << false << 0 << QString();
}

void TestWorkingProtocol::parseLine()
{
    QFETCH(QString, line);
    QFETCH(bool, taken);
    Line parsed;
    // For a rejected line only the return value is checked; the fields of parsed are not looked
    // at.
    QCOMPARE(CWorkingProtocolUpdater::parseLine(line, &parsed), taken);
    if (!taken)
        return;
    QTEST(parsed.kind, "kind");
    QTEST(parsed.text, "text");
}

// After midnight the transport writes a new file: the page reads the end of the old one,
// then the new one, and keeps what it showed.
void TestWorkingProtocol::followsTheFileOfTheCurrentDay()
{
    const QString first = m_file;
    const QString second = m_dir->filePath(QStringLiteral("workingProtocol_2026.01.02.log"));
    QString today = first;
    // The path comes from a function called at each update, here returning the local today, so
    // switching today moves the updater to the next day's file.
    m_updater.reset(new CWorkingProtocolUpdater([&today] { return today; }, nullptr, 100));
    m_updater->timer()->stop();
    m_tester.reset(new QAbstractItemModelTester(m_updater->model(), QAbstractItemModelTester::FailureReportingMode::QtTest));
    write("23:59:58\t  информация  \tпервый\r\n");
    m_updater->update();
    // Written to the old file after its last read, so this line appears only if the updater
    // finishes the old file before switching.
    write("23:59:59\t  информация  \tпоследний за день\r\n");
    today = second;
    // write() follows m_file, so from here lines go to the new file.
    m_file = second;
    write("00:00:01\t  информация  \tновый день\r\n");
    m_updater->update();
    QCOMPARE(m_updater->filePath(), second);
    QCOMPARE(texts(), (QStringList{QStringLiteral("23:59:58     первый"), QStringLiteral("23:59:59     последний за день"),
                                   QStringLiteral("00:00:01     новый день")}));
    write("00:00:02\t  информация  \tдальше\r\n");
    m_updater->update();
    QCOMPARE(texts().size(), 4);
    QCOMPARE(texts().last(), QStringLiteral("00:00:02     дальше"));
}

void TestWorkingProtocol::followsTheFile()
{
    write("10:00:01\t  информация  \tодин\r\n10:00:02\tпредупреждение\tдва\r\n", QIODevice::Truncate);
    CWorkingProtocolUpdater *u = updater();
    u->update();
    QCOMPARE(texts(), QStringList({QStringLiteral("10:00:01     один"), QStringLiteral("10:00:02     два")}));
    QCOMPARE(u->model()->lines().at(1).kind, int(CWorkingProtocolModel::Warning));
    // Nothing new: nothing added; new lines: only they.
    u->update();
    QCOMPARE(u->model()->rowCount(), 2);
    write("10:00:03\t    ошибка    \tтри\r\n");
    u->update();
    QCOMPARE(texts().last(), QStringLiteral("10:00:03     три"));
    QCOMPARE(u->model()->rowCount(), 3);
    // The read position counts bytes consumed, CRLF endings included, so after reading everything
    // it equals the file size.
    QCOMPARE(u->readPosition(), QFileInfo(m_file).size());
}

void TestWorkingProtocol::shrunkFileIsReadFromItsStart()
{
    // The old content is longer than the rewrite, so after the Truncate the file is smaller than
    // the read position; the updater restarts at offset 0 and keeps the two rows it already had,
    // making three.
    write("10:00:01\t  информация  \tстарая строка номер один\r\n10:00:02\t  информация  \tстарая строка два\r\n",
          QIODevice::Truncate);
    CWorkingProtocolUpdater *u = updater();
    u->update();
    write("11:00:00\t  информация  \tновый\r\n", QIODevice::Truncate);
    u->update();
    QCOMPARE(texts().last(), QStringLiteral("11:00:00     новый"));
    QCOMPARE(u->model()->rowCount(), 3);
}

void TestWorkingProtocol::vanishedFileIsWaitedFor()
{
    CWorkingProtocolUpdater *u = updater();
    u->update(); // no file yet
    QCOMPARE(u->model()->rowCount(), 0);
    write("10:00:01\t  информация  \tесть\r\n", QIODevice::Truncate);
    u->update();
    QVERIFY(QFile::remove(m_file));
    u->update();
    // With the file gone the read position drops to 0 while the shown rows stay, so the recreated
    // file is read from its start.
    QCOMPARE(u->readPosition(), qint64(0));
    write("10:00:02\t  информация  \tснова\r\n", QIODevice::Truncate);
    u->update();
    QCOMPARE(texts(), QStringList({QStringLiteral("10:00:01     есть"), QStringLiteral("10:00:02     снова")}));
}

void TestWorkingProtocol::partialLineWaitsForItsEnd()
{
    write("10:00:01\t  информация  \tначало", QIODevice::Truncate);
    CWorkingProtocolUpdater *u = updater();
    u->update();
    // Without an end of line nothing is taken; the bytes wait until the rest arrives and the
    // joined line is parsed once.
    QCOMPARE(u->model()->rowCount(), 0);
    write(" и конец\r\n");
    u->update();
    QCOMPARE(texts(), QStringList(QStringLiteral("10:00:01     начало и конец")));
}

void TestWorkingProtocol::hostileInput_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("expected");
    const QByteArray good = "10:00:09\t  информация  \tпосле\r\n";
    const QString after = QStringLiteral("10:00:09     после");
    // Each of the three bad sequences becomes one U+FFFD replacement character, and the valid
    // bytes around them remain.
    QTest::newRow("invalid utf-8") << QByteArray("10:00:01\t  информация  \t\xff\xfe\xc3(\r\n") + good
                                   << QStringList({QStringLiteral("10:00:01     \uFFFD\uFFFD\uFFFD("), after});
    // A line longer than any tick reads: cut to its bounded start, the next line unharmed.
    QByteArray huge = "10:00:02\t  информация  \t";
    // Longer than one tick may read, so this line spans several update() calls.
    huge += QByteArray(int(CWorkingProtocolUpdater::maxReadPerTick) + 100, 'x');
    // maxLineLength bounds the raw line in bytes: the part before the x's is 34 bytes in UTF-8
    // (eight for the time, two tabs, four spaces, twenty for the ten Cyrillic letters), leaving
    // maxLineLength - 34 x's after the shown time and five spaces.
    QTest::newRow("enormous line") << huge + "\r\n" + good
                                   << QStringList({QStringLiteral("10:00:02     ")
                                                       + QString(CWorkingProtocolUpdater::maxLineLength - 34, QLatin1Char('x')),
                                                   after});
    // A line of NUL bytes has no tab and is dropped; the next line is unaffected.
    QTest::newRow("nul bytes") << QByteArray("\0\0\0\n", 4) + good << QStringList(after);
}

void TestWorkingProtocol::hostileInput()
{
    QFETCH(QByteArray, bytes);
    write(bytes, QIODevice::Truncate);
    CWorkingProtocolUpdater *u = updater();
    // Each tick reads a bounded part; a few ticks take the whole file.
    for (int i = 0; i < 4 && u->readPosition() < bytes.size(); ++i)
        u->update();
    // The whole input, including the cut-off tail of the enormous line, must count as consumed.
    QCOMPARE(u->readPosition(), qint64(bytes.size()));
    QTEST(texts(), "expected");
}

void TestWorkingProtocol::limitDropsTheOldest()
{
    QByteArray bytes;
    for (int i = 0; i < 150; ++i)
        bytes += QStringLiteral("10:00:00\t  информация  \tстрока %1\r\n").arg(i).toUtf8();
    write(bytes.left(bytes.indexOf("строка 120")), QIODevice::Truncate);
    CWorkingProtocolUpdater *u = updater(100);
    u->update();
    write(bytes.mid(bytes.indexOf("10:00:00\t  информация  \tстрока 120")), QIODevice::Truncate);
    u->update(); // the file "shrank": read from its start
    QCOMPARE(u->model()->rowCount(), 100);
    QCOMPARE(texts().first(), QStringLiteral("10:00:00     строка 50"));
    QCOMPARE(texts().last(), QStringLiteral("10:00:00     строка 149"));
}

void TestWorkingProtocol::pageColoursAndClear()
{
    write("10:00:01\t  информация  \tодин\r\n10:00:02\tпредупреждение\tдва\r\n10:00:03\t    ошибка    \tтри\r\n",
          QIODevice::Truncate);
    CWorkingProtocolUpdater *u = updater(100);
    QTextEdit edit;
    const QColor warning(QStringLiteral("#aaffeeaa"));
    const QColor error(QStringLiteral("#aaffaaaa"));
    // The view mirrors the model into the edit: one block per line, plain lines with no
    // background, warnings and errors with the given colours.
    CWorkingProtocolView view(u->model(), &edit, warning, error);
    u->update();
    QTextDocument *doc = edit.document();
    QCOMPARE(edit.toPlainText(),
             QStringLiteral("10:00:01     один\n10:00:02     два\n10:00:03     три"));
    QCOMPARE(doc->findBlockByNumber(0).blockFormat().background().style(), Qt::NoBrush);
    QCOMPARE(doc->findBlockByNumber(1).blockFormat().background().color(), warning);
    QCOMPARE(doc->findBlockByNumber(2).blockFormat().background().color(), error);
    // The colour texts are alpha first.
    QCOMPARE(CWorkingProtocolView::warningColor(), QColor(0xff, 0xee, 0xaa, 0xaa));
    QCOMPARE(CWorkingProtocolView::errorColor(), QColor(0xff, 0xaa, 0xaa, 0xaa));

    // Clearing the model empties the page; the next error line then is block 0 and takes the error
    // colour.
    u->model()->clear();
    QCOMPARE(edit.toPlainText(), QString());
    write("10:00:04\t    ошибка    \tчетыре\r\n");
    u->update();
    QCOMPARE(edit.toPlainText(), QStringLiteral("10:00:04     четыре"));
    QCOMPARE(doc->findBlockByNumber(0).blockFormat().background().color(), error);
}

void TestWorkingProtocol::pageKeepsSelectionAndScroll()
{
    QByteArray bytes;
    for (int i = 0; i < 100; ++i)
        bytes += QStringLiteral("10:00:00\t  информация  \tстрока %1\r\n").arg(i, 3, 10, QLatin1Char('0')).toUtf8();
    // The file holds exactly the 100-line limit, so each later line pushes one out.
    write(bytes, QIODevice::Truncate);
    CWorkingProtocolUpdater *u = updater(100);
    QTextEdit edit;
    edit.resize(300, 120);
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    CWorkingProtocolView view(u->model(), &edit, Qt::yellow, Qt::red);
    u->update();
    QScrollBar *bar = edit.verticalScrollBar();
    // The window is small enough to scroll, and after the first read the page sits at the bottom.
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());

    // Scrolled back with a line selected: new lines push the oldest out, the selection stays
    // on its line and the view does not jump to the end.
    const QTextBlock chosen = edit.document()->findBlockByNumber(60);
    // Selects the whole of block 60 by anchoring at its start and moving to its end.
    QTextCursor cursor(chosen);
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    edit.setTextCursor(cursor);
    bar->setValue(bar->maximum() / 2);
    const int value = bar->value();
    write("10:00:01\t  информация  \tновая 1\r\n10:00:01\t  информация  \tновая 2\r\n");
    // Two new lines push out the two oldest, so the chosen line becomes block 58 yet keeps its
    // selection, and the scroll value may move by at most two line spacings.
    u->update();
    QCOMPARE(edit.textCursor().selectedText(), QStringLiteral("10:00:00     строка 060"));
    QVERIFY(bar->value() < bar->maximum());
    QVERIFY(qAbs(bar->value() - value) <= 2 * edit.fontMetrics().lineSpacing());

    // Back at the end, it follows again.
    bar->setValue(bar->maximum());
    write("10:00:02\t  информация  \tновая 3\r\n");
    u->update();
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(edit.document()->lastBlock().text(), QStringLiteral("10:00:02     новая 3"));
}

QTEST_MAIN(TestWorkingProtocol)
#include "tst_workingprotocol.moc"
