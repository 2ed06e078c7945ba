/*
 * Drives the journals' print preview dialog on a small model and on a very large one. The dialog
 * renders pages in the background from construction on, then saves a PDF or prints through a
 * printer dialog. Global hooks replace the message box, the save file chooser and the printer
 * dialog, so no window waits for input; message boxes are only recorded, and tests end by checking
 * none appeared. PDF output is read back as text through the external pdftotext tool, while the
 * static line splitter of the print layout is checked on its own against measured font widths.
 */
#include "gui/messagebox.h"
#include "journalsprint/cprintingpreviewdialog.h"
#include "journalsprint/cprintlayout.h"
#include "journalsprint/printdialoghook.h"
#include "tests/support/testinstallation.h"

#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QStandardItemModel>
#include <QtTest>

class TestPrintingPreview : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void manualTextSplit_data();
    void manualTextSplit();
    void pdfHoldsTheRowsAsPlainText();
    void printingGoesThroughThePrinterDialog();
    void closingStopsTheRendering();

private:
    static QString pdfText(const QString &file);
    void fillFixture(QStandardItemModel *model) const;
    PrintingSource source(QStandardItemModel *model) const;

    TestInstallation m_inst;
    // Texts of every message box shown; the hook answers each with Ok.
    QStringList m_boxes;
};

void TestPrintingPreview::initTestCase()
{
    QVERIFY(m_inst.isValid());
    m_inst.useInProcess();
    Global::setMessageBoxHook([this](QMessageBox::Icon, const QString &, const QString &text, QMessageBox::StandardButtons) {
        m_boxes << text;
        return QMessageBox::Ok;
    });
}

// Each row splits text to the pixel width of widthOf in the same font, so a column as wide as
// "переподго-" fits that prefix with its hyphen and no more.
void TestPrintingPreview::manualTextSplit_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("widthOf"); // the column is as wide as this text
    QTest::addColumn<QString>("expected");
    QTest::newRow("fits") << QStringLiteral("Узел связи") << QStringLiteral("Узел связи и ещё") << QStringLiteral("Узел связи");
    QTest::newRow("at spaces") << QStringLiteral("один два три") << QStringLiteral("один два")
                               << QStringLiteral("один два\nтри");
    // A word is cut after a vowel that comes before a consonant, and a hyphen is added.
    QTest::newRow("after a vowel before a consonant")
        << QStringLiteral("переподготовка") << QStringLiteral("переподго-") << QStringLiteral("переподго-\nтовка");
    // The width fits one more letter, but no cut point falls there, so the nearest earlier point
    // is used.
    QTest::newRow("the nearest point below the width")
        << QStringLiteral("переподготовка") << QStringLiteral("переподгот-") << QStringLiteral("переподго-\nтовка");
    // The short word stays on the line and the long one is hyphenated after it, instead of the
    // whole word moving down.
    QTest::newRow("a syllable stays on the line")
        << QStringLiteral("в переподготовка") << QStringLiteral("в переподго-") << QStringLiteral("в переподго-\nтовка");
    QTest::newRow("soft sign ends a syllable")
        << QStringLiteral("большой") << QStringLiteral("боль-") << QStringLiteral("боль-\nшой");
    QTest::newRow("latin") << QStringLiteral("information") << QStringLiteral("informa-") << QStringLiteral("informa-\ntion");
    // Digits give no syllable, so the text is cut where the width ends.
    QTest::newRow("no syllable: cut") << QStringLiteral("1234567890") << QStringLiteral("12345-")
                                     << QStringLiteral("12345-\n67890");
    // Existing line feeds pass through even when everything fits.
    QTest::newRow("line feeds kept") << QStringLiteral("а\nб") << QStringLiteral("абвгд") << QStringLiteral("а\nб");
}

void TestPrintingPreview::manualTextSplit()
{
    QFETCH(QString, text);
    QFETCH(QString, widthOf);
    QFETCH(QString, expected);
    QFont font(QStringLiteral("DejaVu Sans"));
    // A pixel size keeps the measured widths the same whatever the screen resolution.
    font.setPixelSize(40);
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(widthOf);
    const QString split = CPrintLayout::manualTextSplit(text, width, metrics);
    QCOMPARE(split, expected);
    // Apart from the exact text, every produced line must fit the width.
    for (const QString &line : split.split(QLatin1Char('\n')))
        QVERIFY2(metrics.horizontalAdvance(line) <= width, qPrintable(line));
}

// Returns the PDF's text with its layout kept, or an empty string if the tool fails or does not
// finish within 30 seconds; callers treat empty as a failure.
QString TestPrintingPreview::pdfText(const QString &file)
{
    QProcess process;
    process.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), file, QStringLiteral("-")});
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Cells hold markup and an ampersand to show they are printed literally, and the fourth column
// holds "невидимый" values that must never reach the output.
void TestPrintingPreview::fillFixture(QStandardItemModel *model) const
{
    model->setHorizontalHeaderLabels({QStringLiteral("Дата/Время создания"), QStringLiteral("Заголовок"),
                                      QStringLiteral("Отправитель"), QStringLiteral("id сообщения")});
    const QList<QStringList> rows{
        {QStringLiteral("01.11.2026 09:30:00"), QStringLiteral("<b>Срочно</b> & <i>важно</i>"), QStringLiteral("Центр"),
         QStringLiteral("невидимый-1")},
        {QStringLiteral("02.11.2026 10:00:00"), QStringLiteral("Отчёт о переподготовке"), QStringLiteral("Узел-1"),
         QStringLiteral("невидимый-2")},
        {QStringLiteral("03.11.2026 11:15:00"), QStringLiteral("Сводка"), QStringLiteral("<a href='x'>Узел</a>"),
         QStringLiteral("невидимый-3")},
    };
    for (const QStringList &row : rows) {
        QList<QStandardItem *> items;
        for (const QString &text : row)
            items << new QStandardItem(text);
        model->appendRow(items);
    }
}

// One width and one hidden flag per column; only the last column is hidden.
PrintingSource TestPrintingPreview::source(QStandardItemModel *model) const
{
    PrintingSource s;
    s.model = model;
    s.kind = JournalKind::Input;
    s.secrecyText = QStringLiteral("Не секретно, Секретно");
    s.periodText = QStringLiteral("01.11.2026 - 30.11.2026");
    s.columnWidths = {150, 400, 150, 100};
    s.hiddenColumns = {false, false, false, true};
    return s;
}

void TestPrintingPreview::pdfHoldsTheRowsAsPlainText()
{
    QStandardItemModel model;
    fillFixture(&model);
    CPrintingPreviewDialog dialog(source(&model));
    // Rendering starts in the constructor, so the spy must exist before the event loop runs.
    QSignalSpy finished(&dialog, &CPrintingPreviewDialog::renderingFinished);
    QVERIFY(finished.wait(60000));
    // The second argument of renderingFinished is the error text; empty means the rendering
    // succeeded.
    QCOMPARE(finished.first().at(1).toString(), QString());
    QCOMPARE(dialog.pageCount(), 1);
    QCOMPARE(dialog.pagesText(), QStringLiteral("Общее количество страниц: 1"));
    QVERIFY(QFile::exists(dialog.renderDir().filePath(QStringLiteral("1.png"))));

    const QString pdf = m_inst.path(QStringLiteral("journal.pdf"));
    QString offered;
    // The hook records the offered start path and returns the test's own file instead of asking.
    Global::setChooseSaveFileHook([&](const QString &, const QString &start, const QString &) {
        offered = start;
        return pdf;
    });
    dialog.findChild<QPushButton *>(QStringLiteral("pbnPdf"))->click();
    // Reset right after the click so later saves do not write to this path.
    Global::setChooseSaveFileHook(nullptr);
    // The offered name holds the journal kind and today's date.
    QVERIFY(offered.endsWith(QStringLiteral("Журнал входящих сообщений от %1.pdf")
                                 .arg(QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")))));
    const QString text = pdfText(pdf);
    QVERIFY2(!text.isEmpty(), "pdftotext read nothing");
    for (const QString &expected :
         {QStringLiteral("Журнал входящих сообщений"), QStringLiteral("Секретности: Не секретно, Секретно"),
          QStringLiteral("Период отображения: 01.11.2026 - 30.11.2026"), QStringLiteral("Фильтр: Отсутствует"),
          QStringLiteral("Количество страниц: 1"), QStringLiteral("<b>Срочно</b> & <i>важно</i>"),
          QStringLiteral("Отчёт о переподготовке"), QStringLiteral("<a href='x'>Узел</a>"),
          QStringLiteral("01.11.2026 09:30:00"), QStringLiteral("Узел-1"), QStringLiteral("Заголовок")})
        QVERIFY2(text.contains(expected), qPrintable(expected + QStringLiteral(" not in:\n") + text));
    // A hidden column is not printed.
    QVERIFY(!text.contains(QStringLiteral("невидимый")));
    QVERIFY(m_boxes.isEmpty());
}

void TestPrintingPreview::printingGoesThroughThePrinterDialog()
{
    QStandardItemModel model;
    fillFixture(&model);
    CPrintingPreviewDialog dialog(source(&model));
    const QString out = m_inst.path(QStringLiteral("printed.pdf"));
    int asked = 0;
    // First the operator cancels: nothing is printed, so the output file must not exist.
    Global::setPrintDialogHook([&](QPrinter *) {
        ++asked;
        return false; // the operator cancels
    });
    dialog.findChild<QPushButton *>(QStringLiteral("pbPrint"))->click();
    QCOMPARE(asked, 1);
    QVERIFY(!QFile::exists(out));
    // Then the hook accepts and points the printer at a PDF file, so the printout can be read back
    // as text.
    Global::setPrintDialogHook([&](QPrinter *printer) {
        ++asked;
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(out);
        return true;
    });
    dialog.findChild<QPushButton *>(QStringLiteral("pbPrint"))->click();
    Global::setPrintDialogHook(nullptr);
    QCOMPARE(asked, 2);
    const QString text = pdfText(out);
    QVERIFY2(text.contains(QStringLiteral("<b>Срочно</b> & <i>важно</i>")), qPrintable(text));
    QVERIFY(m_boxes.isEmpty());
}

void TestPrintingPreview::closingStopsTheRendering()
{
    // 40000 rows keep the rendering busy, so it is still running right after show.
    QStandardItemModel model(0, 4);
    model.setHorizontalHeaderLabels({QStringLiteral("Дата"), QStringLiteral("Заголовок"), QStringLiteral("Отправитель"),
                                     QStringLiteral("Статус")});
    for (int i = 0; i < 40000; ++i) {
        model.appendRow({new QStandardItem(QStringLiteral("01.11.2026 09:30:00")),
                         new QStandardItem(QStringLiteral("Сообщение номер %1 о переподготовке личного состава").arg(i)),
                         new QStandardItem(QStringLiteral("Узел %1").arg(i % 50)), new QStandardItem(QStringLiteral("Доставлено"))});
    }
    PrintingSource s;
    s.model = &model;
    s.kind = JournalKind::Output;
    auto *dialog = new CPrintingPreviewDialog(s);
    dialog->show();
    QVERIFY(dialog->isRendering());
    // While it runs, the page text shows an estimate.
    QVERIFY(dialog->pagesText().startsWith(QStringLiteral("Ведется подсчет количества страниц: примерно")));
    // Rejecting stops the rendering before it returns; it ends normally rather than by
    // termination, and no page is counted.
    dialog->reject();
    QVERIFY(!dialog->isRendering());
    QVERIFY(!dialog->renderingWasTerminated());
    QCOMPARE(dialog->pageCount(), 0);
    delete dialog;
    QVERIFY(m_boxes.isEmpty());
}

QTEST_MAIN(TestPrintingPreview)
#include "tst_printingpreview.moc"
