// The journals window is a window of its own: what an export wrote is told in the main
// window's status bar.
#include "app/cgod.h"
#include "core/global.h"
#include "gui/messagebox.h"
#include "journalsui/cjournalswidget.h"
#include "tests/support/testinstallation.h"
#include "ui/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QtTest>

// The test drives a whole MainWindow, so the status label it reads belongs to the main window
// rather than to the journals window whose buttons it presses.
class TestJournalsStatus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void exportsAreToldInTheStatusBar();

private:
    TestInstallation m_inst;
    // Every message box raised during the test is recorded here as "title: text" instead of being
    // shown, so the final check can print any warnings an export produced.
    QStringList m_boxes;
};

void TestJournalsStatus::initTestCase()
{
    QVERIFY(m_inst.isValid());
    m_inst.useInProcess();
    m_inst.writeFreePorts();
    // The hook answers Ok at once, so no box can block the test waiting for a click.
    Global::setMessageBoxHook([this](QMessageBox::Icon, const QString &title, const QString &text,
                                     QMessageBox::StandardButtons) {
        m_boxes << title + QStringLiteral(": ") + text;
        return QMessageBox::Ok;
    });
}

void TestJournalsStatus::cleanupTestCase()
{
    // The save-file hook captures a local of exportsAreToldInTheStatusBar by reference, so it is
    // cleared before the test object goes away.
    Global::setChooseSaveFileHook(nullptr);
    Global::setMessageBoxHook(nullptr);
}

void TestJournalsStatus::exportsAreToldInTheStatusBar()
{
    const QString csv = m_inst.path(QStringLiteral("журнал.csv"));
    const QString pdf = m_inst.path(QStringLiteral("журнал.pdf"));
    QString answer;
    // Both exports ask for a file name through this hook. Setting answer before each click picks
    // the file: the .csv for the Excel button, then the .pdf for the preview.
    Global::setChooseSaveFileHook([&answer](const QString &, const QString &, const QString &) { return answer; });
    {
        // The window lives in its own scope so that, once it is destroyed, the test can check that
        // CGod::exists() is false.
        MainWindow window;
        window.showThenInit();
        // QTRY_VERIFY keeps running the event loop until the journals action becomes enabled, up
        // to its default timeout.
        QTRY_VERIFY(window.journalsAction()->isEnabled());
        window.journalsAction()->trigger();
        auto *journals = window.findChild<CJournalsWidget *>();
        QVERIFY(journals);

        answer = csv;
        QTest::mouseClick(journals->findChild<QPushButton *>(QStringLiteral("pbnExcel")), Qt::LeftButton);
        QCOMPARE(window.findChild<QLabel *>(QStringLiteral("lbStatusMessage"))->text(),
                 QStringLiteral("Журнал сохранён в файл '%1'").arg(QDir::toNativeSeparators(csv)));

        // The preview is modal: its PDF button is pressed from the event loop.
        answer = pdf;
        bool pressed = false;
        // The zero-delay timer fires inside the modal preview's own event loop, because the click
        // on pbnPrinting does not return until that dialog closes. The dialog is closed even when
        // no PDF button is found, so the test cannot hang.
        QTimer::singleShot(0, this, [&pressed] {
            QWidget *dialog = QApplication::activeModalWidget();
            if (!dialog)
                return;
            if (auto *button = dialog->findChild<QPushButton *>(QStringLiteral("pbnPdf"))) {
                button->click();
                pressed = true;
            }
            dialog->close();
        });
        QTest::mouseClick(journals->findChild<QPushButton *>(QStringLiteral("pbnPrinting")), Qt::LeftButton);
        // pressed stays false when there was no modal widget or it had no pbnPdf button.
        QVERIFY(pressed);
        // A non-empty file proves the PDF was actually written, not just reported.
        QVERIFY(QFileInfo(pdf).size() > 0);
        QCOMPARE(window.findChild<QLabel *>(QStringLiteral("lbStatusMessage"))->text(),
                 QStringLiteral("Журнал сохранён в файл PDF '%1'").arg(QDir::toNativeSeparators(pdf)));
        QVERIFY2(m_boxes.isEmpty(), qPrintable(m_boxes.join(QLatin1Char('\n'))));
    }
    QVERIFY(!CGod::exists());
}

QTEST_MAIN(TestJournalsStatus)
#include "tst_journalsstatus.moc"
