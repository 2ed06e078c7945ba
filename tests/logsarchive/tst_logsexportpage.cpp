/*
 * Drives the export-logs button of CGeneralSettingsWidget with the save-file chooser and the
 * message box replaced by hooks, so no dialog waits for a user. The file hook records the title
 * and starting directory and returns m_answer. The box hook records the title and text and answers
 * Ok. Each test sets m_answer before clicking, then checks what was asked, which boxes appeared,
 * the file on disk and the logsExported signal. init clears only the records, so m_answer carries
 * over between tests.
 */
#include "core/global.h"
#include "core/settingskeys.h"
#include "gui/messagebox.h"
#include "settingsui/cgeneralsettingswidget.h"
#include "tests/support/testinstallation.h"

#include <QProgressDialog>
#include <QPushButton>
#include <QtTest>

class TestLogsExportPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void buttonExportsBehindProgress();
    void cancelledChoiceExportsNothing();
    void errorsAreShown();

private:
    TestInstallation m_inst;
    QTemporaryDir m_scratch;
    QString m_answer;
    QStringList m_asked;
    QStringList m_boxes;
};

void TestLogsExportPage::initTestCase()
{
    QVERIFY(m_inst.isValid());
    QVERIFY(m_scratch.isValid());
    m_inst.useInProcess();
    // Only the directory of the start path is recorded, so a suggested file name does not affect
    // the comparison.
    Global::setChooseSaveFileHook([this](const QString &title, const QString &start, const QString &) {
        m_asked << title + QLatin1Char('|') + QFileInfo(start).absolutePath();
        return m_answer;
    });
    Global::setMessageBoxHook([this](QMessageBox::Icon, const QString &title, const QString &text,
                                     QMessageBox::StandardButtons) {
        m_boxes << title + QStringLiteral(": ") + text;
        return QMessageBox::Ok;
    });
}

void TestLogsExportPage::init()
{
    m_asked.clear();
    m_boxes.clear();
}

void TestLogsExportPage::buttonExportsBehindProgress()
{
    CGeneralSettingsWidget page;
    page.show();
    QSignalSpy exported(&page, &CGeneralSettingsWidget::logsExported);
    m_answer = m_scratch.filePath(QStringLiteral("logs.bin"));
    // The dialog is there while the export runs: its range is set by the export's steps.
    int range = -1;
    // A zero-interval timer can fire only while the event loop runs during the click; each firing
    // keeps the largest dialog maximum seen so far.
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (auto *dialog = page.findChild<QProgressDialog *>(QStringLiteral("pdExportLogs")))
            range = qMax(range, dialog->maximum());
    });
    watch.start(0);
    QTest::mouseClick(page.findChild<QPushButton *>(QStringLiteral("pbnExportLogs")), Qt::LeftButton);
    watch.stop();
    QCOMPARE(m_asked, QStringList(QStringLiteral("Экспорт логов|") + QDir::homePath()));
    QVERIFY2(m_boxes.isEmpty(), qPrintable(m_boxes.join(QLatin1Char('\n'))));
    QFile archive(m_answer);
    QVERIFY(archive.open(QIODevice::ReadOnly));
    QCOMPARE(archive.read(4), QByteArray::fromHex("00000001"));
    QVERIFY(range > 0);
    // The progress dialog must be gone by the time the click returns.
    QVERIFY(page.findChild<QProgressDialog *>() == nullptr);
    // The next export starts where this one went; the window journals the export.
    QCOMPARE(Keys::logsExportDir.value(), m_scratch.path());
    QCOMPARE(exported.size(), 1);
    QCOMPARE(exported.first().first().toString(), m_answer);
}

void TestLogsExportPage::cancelledChoiceExportsNothing()
{
    CGeneralSettingsWidget page;
    // An empty answer stands for a cancelled choice: the chooser is asked once, and no box of any
    // kind appears.
    m_answer.clear();
    QTest::mouseClick(page.findChild<QPushButton *>(QStringLiteral("pbnExportLogs")), Qt::LeftButton);
    QCOMPARE(m_asked.size(), 1);
    QCOMPARE(m_boxes, QStringList());
}

void TestLogsExportPage::errorsAreShown()
{
    CGeneralSettingsWidget page;
    QSignalSpy exported(&page, &CGeneralSettingsWidget::logsExported);
    // The parent directories do not exist, so opening the archive fails: exactly one warning box
    // appears, and logsExported is not emitted.
    m_answer = m_scratch.filePath(QStringLiteral("no/such/dir/logs.bin"));
    QTest::mouseClick(page.findChild<QPushButton *>(QStringLiteral("pbnExportLogs")), Qt::LeftButton);
    QVERIFY(exported.isEmpty());
    QCOMPARE(m_boxes.size(), 1);
    QVERIFY2(m_boxes.first().startsWith(QStringLiteral("Внимание: Ошибка экспорта логов\n\nНе удалось открыть файл")),
             qPrintable(m_boxes.first()));
}

QTEST_MAIN(TestLogsExportPage)
#include "tst_logsexportpage.moc"
