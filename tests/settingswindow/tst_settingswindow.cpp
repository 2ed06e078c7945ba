/*
 * Exercises the settings window and its model. Before each test, init builds a fresh
 * CWindowSettingsWidget with two TextPage pages over first.conf and second.conf, reset to known
 * contents, and cleanup destroys the window. initTestCase replaces the message box, the file
 * dialogs and the section dialog with hooks. The hooks record what was shown in m_boxes and
 * m_sections and answer from m_answers and m_fileName, so a test queues its answers before the
 * action that asks. Bits passed to the window's effects callback land in m_effects, and journal
 * rows are read back through userActions.
 */
#include "app/cgod.h"
#include "core/applicationclosing.h"
#include "core/global.h"
#include "core/settingsfile.h"
#include "core/settingskeys.h"
#include "formats/settingsbundle.h"
#include "gui/cwidgetwindow.h"
#include "gui/messagebox.h"
#include "journals/cjournalsmanager.h"
#include "settingsui/cselectionsettingsdialog.h"
#include "settingsui/csettingsmodel.h"
#include "settingsui/csettingswidget.h"
#include "tests/support/testinstallation.h"
#include "ui/cwindowcontext.h"
#include "ui/cwindowsettingswidget.h"
#include "ui/mainwindow.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// A page over one file of the settings directory holding one line of text.
class TextPage : public CSettingsWidget
{
public:
    // textEdited fires only for user edits and not for setText, so loading the file in loadData
    // does not mark the page changed.
    TextPage(const QString &file, int bit) : m_file(file), m_bit(bit)
    {
        auto *layout = new QVBoxLayout(this);
        m_edit = new QLineEdit(this);
        m_edit->setObjectName(QStringLiteral("leText"));
        layout->addWidget(m_edit);
        connect(m_edit, &QLineEdit::textEdited, this, [this] { setChanged(); });
    }
    // Counts every load so tests can tell when a page was (re)loaded. A missing file yields empty
    // text. The page returns failLoad, which is empty unless a test sets it to make the load fail.
    QString loadData() override
    {
        ++loads;
        QFile f(Global::settingsDir().absoluteFilePath(m_file));
        m_edit->setText(f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString());
        return failLoad;
    }
    // A set failSave is returned before anything is written, so the file keeps its old bytes. The
    // change is described for the journal only after a successful write.
    QString saveData() override
    {
        if (!failSave.isEmpty())
            return failSave;
        const QString error = Global::safeSaving(Global::settingsDir().absoluteFilePath(m_file), m_edit->text().toUtf8());
        if (error.isEmpty())
            describeChange(QStringLiteral("Текст изменен на '%1'").arg(m_edit->text()));
        return error;
    }
    bool shownInSimpleView() const override { return !extendedOnly; }
    QString helpAddress() const override { return QStringLiteral("qthelp://nirta/help/test.html"); }
    // The single file this page owns; bundle entries naming any other file for this section are
    // refused on import.
    QList<QString> settings() const override { return {m_file}; }
    // Bits handed to the effects callback when this page is saved or reloaded.
    int changeKindBit() const override { return m_bit; }

    // Selects all so the typed text replaces the old one, then sends one key event per character
    // so textEdited fires as it does for an operator.
    void type(const QString &text)
    {
        m_edit->setFocus();
        m_edit->selectAll();
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::Click, m_edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
    QString text() const { return m_edit->text(); }

    // Number of loadData calls since construction.
    int loads = 0;
    QString failLoad;
    QString failSave;
    bool extendedOnly = false;

private:
    QString m_file;
    int m_bit;
    QLineEdit *m_edit;
};

// An unreadable file yields "<missing>" instead of empty bytes, so it cannot accidentally match
// expected contents.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Aborts the whole run on a failed or short write, since every later comparison would be
// meaningless.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

} // namespace

class TestSettingsWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void modelAndFilter();
    void pageLoadsWhenSelectedAndSavesOnApply();
    void leavingUnsavedEdits_data();
    void leavingUnsavedEdits();
    void failedSaveKeepsThePageUnsaved();
    void extendedViewWithUnsavedEdits();
    void exportThenImportRoundTrips();
    void bundleOfUiIniAloneImportsOnlyIt();
    void failedReloadAfterImportNamesThePage();
    void hostileBundlesWriteNothing_data();
    void hostileBundlesWriteNothing();
    void enterSavesAndClosesEscAsks();
    void tabReachesThePageFields();
    void mainWindowOpensSettingsAndAsksBeforeClosing();

private:
    // Returns "action|details" for journal rows whose action matches the SQL LIKE pattern, oldest
    // first.
    QStringList userActions(const QString &like);
    QString path(const QString &name) const { return Global::settingsDir().absoluteFilePath(name); }

    TestInstallation m_inst;
    CWindowContext m_context;
    std::unique_ptr<CWindowSettingsWidget> m_window;
    TextPage *m_first = nullptr;
    TextPage *m_second = nullptr;
    QStringList m_boxes;
    // Answers handed out in order to the next message boxes; once it is empty, boxes get Ok.
    QList<QMessageBox::StandardButton> m_answers;
    QList<int> m_effects;
    // Path returned by both file dialog hooks; each export or import test sets it first.
    QString m_fileName;
    // Section names the selection dialog last offered; the hook accepts all of them.
    QStringList m_sections;
};

void TestSettingsWindow::initTestCase()
{
    QVERIFY(m_inst.isValid());
    m_inst.useInProcess();
    m_inst.writeFreePorts();
    Global::setMessageBoxHook([this](QMessageBox::Icon, const QString &, const QString &text, QMessageBox::StandardButtons) {
        m_boxes << text;
        return m_answers.isEmpty() ? QMessageBox::Ok : m_answers.takeFirst();
    });
    Global::setChooseSaveFileHook([this](const QString &, const QString &, const QString &) { return m_fileName; });
    Global::setChooseOpenFileHook([this](const QString &, const QString &, const QString &) { return m_fileName; });
    // Records what was offered and accepts every section, so exports and imports cover the whole
    // bundle.
    CSelectionSettingsDialog::setHook([this](const QStringList &offered) {
        m_sections = offered;
        return offered;
    });
    // Set before open(), which is done once for all tests.
    CJournalsManager::instance()->setSecrecyNames({QStringLiteral("Н"), QStringLiteral("К"), QStringLiteral("С"),
                                                   QStringLiteral("СС")});
    QVERIFY(CJournalsManager::instance()->open());
}

void TestSettingsWindow::init()
{
    m_boxes.clear();
    m_answers.clear();
    m_effects.clear();
    writeBytes(path(QStringLiteral("first.conf")), "один");
    writeBytes(path(QStringLiteral("second.conf")), "два");
    m_context.journal = CJournalsManager::instance();
    m_window = std::make_unique<CWindowSettingsWidget>(&m_context);
    // Records each kind value the window reports after a save or reload, so tests can check which
    // pages' bits were combined.
    m_window->setEffects([this](int kind) { m_effects << kind; });
    m_first = new TextPage(QStringLiteral("first.conf"), CSettingsWidget::Titles);
    m_second = new TextPage(QStringLiteral("second.conf"), CSettingsWidget::Abonents | CSettingsWidget::Transport);
    m_window->addPage(QPixmap(), QStringLiteral("Первая"), m_first);
    m_window->addPage(QPixmap(), QStringLiteral("Вторая"), m_second);
    m_window->show();
    // Cleared before start because a test leaves "Вторая" stored here; with it cleared, the first
    // page is the one shown.
    Keys::settingsWindowCurrent.set(QString());
    m_window->start();
}

void TestSettingsWindow::cleanup()
{
    m_window.reset();
}

void TestSettingsWindow::cleanupTestCase()
{
    CJournalsManager::deleteInstance();
}

QStringList TestSettingsWindow::userActions(const QString &like)
{
    QStringList rows;
    QSqlQuery q(QSqlDatabase::database(CJournalsManager::connectionName(0)));
    q.prepare(QStringLiteral("SELECT action, details FROM userActions WHERE action LIKE ? ORDER BY id"));
    q.addBindValue(like);
    q.exec();
    while (q.next())
        rows << q.value(0).toString() + QLatin1Char('|') + q.value(1).toString();
    return rows;
}

// Runs both models through QAbstractItemModelTester. The filter shows only the simple page until
// it is switched to the extended view; model.clear() must also empty the filter.
void TestSettingsWindow::modelAndFilter()
{
    CSettingsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    CSettingsFilter filter;
    filter.setSourceModel(&model);
    QAbstractItemModelTester filterTester(&filter, QAbstractItemModelTester::FailureReportingMode::QtTest);
    TextPage simple(QStringLiteral("a"), CSettingsWidget::Titles);
    TextPage extended(QStringLiteral("b"), CSettingsWidget::Titles);
    extended.extendedOnly = true;
    model.add(QPixmap(), QStringLiteral("Простая"), &simple);
    model.add(QPixmap(), QStringLiteral("Расширенная"), &extended);
    QCOMPARE(model.name(&extended), QStringLiteral("Расширенная"));
    QCOMPARE(model.index(&extended).row(), 1);
    QCOMPARE(filter.rowCount(), 1);
    filter.setDisplayExtended(true);
    model.setDisplayExtended(true);
    QCOMPARE(filter.rowCount(), 2);
    QVERIFY(extended.isExtended());
    model.clear();
    QCOMPARE(filter.rowCount(), 0);
}

void TestSettingsWindow::pageLoadsWhenSelectedAndSavesOnApply()
{
    auto *apply = m_window->findChild<QPushButton *>(QStringLiteral("pbnApply"));
    QCOMPARE(m_window->currentPage(), m_first);
    QCOMPARE(m_first->loads, 1);
    // Only the page that is current at start has been loaded once; the second is loaded when first
    // selected.
    QCOMPARE(m_second->loads, 0); // only a page that is shown is loaded
    QCOMPARE(m_first->text(), QStringLiteral("один"));
    QVERIFY(!apply->isEnabled());

    m_first->type(QStringLiteral("первый"));
    QVERIFY(apply->isEnabled());
    // After Apply the button is disabled again, the file holds the new bytes, one journal row
    // names the page, and the effects get the Titles bit.
    QTest::mouseClick(apply, Qt::LeftButton);
    QVERIFY(!apply->isEnabled());
    QCOMPARE(fileBytes(path(QStringLiteral("first.conf"))), QStringLiteral("первый").toUtf8());
    QCOMPARE(userActions(QStringLiteral("Изменены настройки%")),
             QStringList{QStringLiteral("Изменены настройки: Первая|Текст изменен на 'первый'\n")});
    QCOMPARE(m_effects, QList<int>{CSettingsWidget::Titles});
    QVERIFY(!m_first->hasUnsavedData());

    // The second page's bits reach the effects together.
    m_window->findChild<QListView *>(QStringLiteral("lvSettings"))->setCurrentIndex(
        m_window->findChild<QListView *>(QStringLiteral("lvSettings"))->model()->index(1, 0));
    QCOMPARE(m_second->loads, 1);
    m_second->type(QStringLiteral("две"));
    QVERIFY(m_window->on_pbnApply_clicked());
    // The second page's two bits arrive ORed in one value, not as two calls.
    QCOMPARE(m_effects.last(), int(CSettingsWidget::Abonents | CSettingsWidget::Transport));
    QCOMPARE(Keys::settingsWindowCurrent.value(), QStringLiteral("Вторая"));
}

// Each row is the answer to the question about unsaved edits: Save writes the edit and moves,
// Discard moves without writing, and Cancel stays on the first page.
void TestSettingsWindow::leavingUnsavedEdits_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("moved");
    QTest::addColumn<QByteArray>("stored");
    QTest::newRow("Сохранить") << int(QMessageBox::Save) << true << QStringLiteral("правка").toUtf8();
    QTest::newRow("Не сохранять") << int(QMessageBox::Discard) << true << QStringLiteral("один").toUtf8();
    QTest::newRow("Вернуться") << int(QMessageBox::Cancel) << false << QStringLiteral("один").toUtf8();
}

void TestSettingsWindow::leavingUnsavedEdits()
{
    QFETCH(int, answer);
    QFETCH(bool, moved);
    QFETCH(QByteArray, stored);
    auto *list = m_window->findChild<QListView *>(QStringLiteral("lvSettings"));
    m_first->type(QStringLiteral("правка"));
    // Queued before the move, because the move asks synchronously through the hook.
    m_answers << QMessageBox::StandardButton(answer);
    list->setCurrentIndex(list->model()->index(1, 0));
    QCOMPARE(m_boxes, QStringList{QStringLiteral("Имеются несохраненные изменения настроек\n\nЧто с ними сделать?")});
    QCOMPARE(m_window->currentPage(), moved ? static_cast<CSettingsWidget *>(m_second) : m_first);
    QCOMPARE(list->currentIndex().row(), moved ? 1 : 0);
    QCOMPARE(fileBytes(path(QStringLiteral("first.conf"))), stored);
    if (!moved) {
        // Back on the page, the edits are still there and still unsaved.
        QCOMPARE(m_first->text(), QStringLiteral("правка"));
        QVERIFY(m_first->hasUnsavedData());
        QVERIFY(m_window->findChild<QPushButton *>(QStringLiteral("pbnApply"))->isEnabled());
        m_answers << QMessageBox::Discard;
    } else {
        // A page shown again is loaded again: discarded edits are gone.
        list->setCurrentIndex(list->model()->index(0, 0));
        QCOMPARE(m_first->text(), QString::fromUtf8(stored));
    }
}

// A failing save keeps the edits and the unsaved state, shows the page's error, and reports no
// effects.
void TestSettingsWindow::failedSaveKeepsThePageUnsaved()
{
    m_first->type(QStringLiteral("не сохранится"));
    m_first->failSave = QStringLiteral("диск полон");
    QVERIFY(!m_window->on_pbnApply_clicked());
    QCOMPARE(m_boxes, QStringList{QStringLiteral("Ошибка сохранения настроек\n\nдиск полон")});
    QVERIFY(m_first->hasUnsavedData());
    QCOMPARE(m_first->text(), QStringLiteral("не сохранится"));
    QVERIFY(m_effects.isEmpty());
    // Saving from the question fails the same way and keeps the operator on the page.
    m_answers << QMessageBox::Save;
    auto *list = m_window->findChild<QListView *>(QStringLiteral("lvSettings"));
    list->setCurrentIndex(list->model()->index(1, 0));
    QCOMPARE(m_window->currentPage(), m_first);
    m_first->failSave.clear();
    m_answers << QMessageBox::Discard;
}

// With unsaved edits, the extended checkbox refuses to toggle and only warns. After Apply it
// toggles, and the new state is stored in the key and reaches the page.
void TestSettingsWindow::extendedViewWithUnsavedEdits()
{
    auto *extended = m_window->findChild<QCheckBox *>(QStringLiteral("chbxExtended"));
    const bool before = extended->isChecked();
    m_first->type(QStringLiteral("x"));
    extended->click();
    QCOMPARE(m_boxes, QStringList{QStringLiteral("Есть несохраненные изменения")});
    QCOMPARE(extended->isChecked(), before);
    QVERIFY(m_window->on_pbnApply_clicked());
    extended->click();
    QCOMPARE(extended->isChecked(), !before);
    QCOMPARE(Keys::settingsWindowExtended.value(), !before);
    QCOMPARE(m_first->isExtended(), !before);
}

void TestSettingsWindow::exportThenImportRoundTrips()
{
    Global::uiSettings().setValue(QStringLiteral("Test/marker"), QStringLiteral("экспорт"));
    m_fileName = QDir(m_inst.root()).absoluteFilePath(QStringLiteral("all.settings"));
    // One statusMessage is expected per successful export or import.
    QSignalSpy told(m_window.get(), &CWindowSettingsWidget::statusMessage);
    m_window->exportSettings();
    QCOMPARE(told.size(), 1);
    QCOMPARE(told.first().first().toString(), QStringLiteral("Настройки сохранены в файл '%1'").arg(m_fileName));
    QVERIFY2(m_boxes.isEmpty(), qPrintable(m_boxes.join(QLatin1Char('\n'))));
    // Offered in this order: the two pages, then the two built-in sections; the bundle holds four
    // entries, with ui.ini last.
    QCOMPARE(m_sections, (QStringList{QStringLiteral("Первая"), QStringLiteral("Вторая"),
                                      QStringLiteral("Внутренние настройки"), QStringLiteral("Настройки оболочки")}));
    QList<SettingsBundle::Entry> entries;
    QCOMPARE(SettingsBundle::read(fileBytes(m_fileName), m_fileName, &entries), QString());
    QCOMPARE(entries.size(), 4);
    QCOMPARE(entries.at(0).fileName, QStringLiteral("first.conf"));
    const QByteArray ui = fileBytes(path(QStringLiteral("ui.ini")));
    QCOMPARE(entries.at(3).contents, ui);
    QCOMPARE(userActions(QStringLiteral("Экспорт настроек")).size(), 1);
    QVERIFY(userActions(QStringLiteral("Экспорт настроек")).first().endsWith(QStringLiteral("в файл '%1'").arg(m_fileName)));

    // Other contents on disk; the import brings back every byte and reloads the pages.
    writeBytes(path(QStringLiteral("first.conf")), "иное");
    writeBytes(path(QStringLiteral("second.conf")), "другое");
    const int loads = m_first->loads;
    m_window->importSettings();
    QVERIFY2(m_boxes.isEmpty(), qPrintable(m_boxes.join(QLatin1Char('\n'))));
    QCOMPARE(told.size(), 2);
    QCOMPARE(told.last().first().toString(), QStringLiteral("Настройки загружены из файла '%1'").arg(m_fileName));
    QCOMPARE(fileBytes(path(QStringLiteral("first.conf"))), QByteArray("один"));
    QCOMPARE(fileBytes(path(QStringLiteral("second.conf"))), QByteArray("два"));
    QCOMPARE(fileBytes(path(QStringLiteral("ui.ini"))), ui);
    // Import reloads the shown page once and reports all pages' bits in a single effects call.
    QCOMPARE(m_first->loads, loads + 1);
    QCOMPARE(m_first->text(), QStringLiteral("один"));
    QCOMPARE(m_effects, QList<int>{CSettingsWidget::Titles | CSettingsWidget::Abonents | CSettingsWidget::Transport});
    QCOMPARE(userActions(QStringLiteral("Импорт настроек")).size(), 1);
}

// A bundle holding only ui.ini offers just that section and writes just that file. settings.ini,
// the page files and the effects stay untouched, and the new value is readable through uiSettings
// at once.
void TestSettingsWindow::bundleOfUiIniAloneImportsOnlyIt()
{
    const QByteArray ui = "[Hand]\nbuilt=1\n";
    m_fileName = QDir(m_inst.root()).absoluteFilePath(QStringLiteral("ui.settings"));
    writeBytes(m_fileName, SettingsBundle::write({{QStringLiteral("Настройки оболочки"), QStringLiteral("ui.ini"), ui}}));
    const QByteArray technical = fileBytes(path(QStringLiteral("settings.ini")));
    m_window->importSettings();
    QCOMPARE(m_sections, QStringList{QStringLiteral("Настройки оболочки")});
    QCOMPARE(fileBytes(path(QStringLiteral("ui.ini"))), ui);
    QCOMPARE(Global::uiSettings().value(QStringLiteral("Hand/built")).toInt(), 1);
    QCOMPARE(fileBytes(path(QStringLiteral("first.conf"))), QByteArray("один"));
    QCOMPARE(fileBytes(path(QStringLiteral("settings.ini"))), technical);
    QVERIFY(m_effects.isEmpty());
}

void TestSettingsWindow::failedReloadAfterImportNamesThePage()
{
    m_fileName = QDir(m_inst.root()).absoluteFilePath(QStringLiteral("pages.settings"));
    // Both entries are valid, but the second page is made to fail its reload.
    writeBytes(m_fileName, SettingsBundle::write({{QStringLiteral("Первая"), QStringLiteral("first.conf"), "новое"},
                                                  {QStringLiteral("Вторая"), QStringLiteral("second.conf"), "другое"}}));
    m_second->failLoad = QStringLiteral("файл поврежден");
    m_window->importSettings();
    // Both files are written; the page that cannot read its own is named, the other one works.
    QCOMPARE(fileBytes(path(QStringLiteral("first.conf"))), QByteArray("новое"));
    QCOMPARE(fileBytes(path(QStringLiteral("second.conf"))), QByteArray("другое"));
    // The reload failure names the page. Only the first page's bit reaches the effects, although
    // both files were written.
    QCOMPARE(m_boxes, QStringList{QStringLiteral("Ошибка обновления настроек 'Вторая' - файл поврежден\n")});
    QCOMPARE(m_effects, QList<int>{CSettingsWidget::Titles});
    m_second->failLoad.clear();
}

// Each row is a bundle import must refuse as a whole: an absolute path, a parent path, another
// section's file, an unknown section, and a bundle cut short by three bytes. A row's box text may
// contain %1 for the bundle's path.
void TestSettingsWindow::hostileBundlesWriteNothing_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("box");
    using SettingsBundle::Entry;
    const QString refused = QStringLiteral("Ошибка импорта\n\nСледующие файлы не относятся к разделам настроек и не будут "
                                           "импортированы:\n");
    QTest::newRow("absolute") << SettingsBundle::write({Entry{QStringLiteral("Первая"), path(QStringLiteral("first.conf")), "x"}})
                              << refused + QStringLiteral("'%1' (Первая)").arg(path(QStringLiteral("first.conf")));
    QTest::newRow("parent") << SettingsBundle::write({Entry{QStringLiteral("Первая"), QStringLiteral("../first.conf"), "x"}})
                            << refused + QStringLiteral("'../first.conf' (Первая)");
    QTest::newRow("another section's file")
        << SettingsBundle::write({Entry{QStringLiteral("Первая"), QStringLiteral("second.conf"), "x"}})
        << refused + QStringLiteral("'second.conf' (Первая)");
    QTest::newRow("unknown section")
        << SettingsBundle::write({Entry{QStringLiteral("Чужая"), QStringLiteral("first.conf"), "x"}})
        << refused + QStringLiteral("'first.conf' (Чужая)");
    const QByteArray good = SettingsBundle::write({Entry{QStringLiteral("Первая"), QStringLiteral("first.conf"), "x"},
                                                   Entry{QStringLiteral("Вторая"), QStringLiteral("second.conf"), "y"}});
    QTest::newRow("truncated") << good.left(good.size() - 3)
                               << QStringLiteral("Ошибка импорта\n\nОшибка чтения данных из файла '%1'");
}

void TestSettingsWindow::hostileBundlesWriteNothing()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, box);
    m_fileName = QDir(m_inst.root()).absoluteFilePath(QStringLiteral("hostile.settings"));
    writeBytes(m_fileName, bytes);
    const QByteArray first = fileBytes(path(QStringLiteral("first.conf")));
    const QByteArray second = fileBytes(path(QStringLiteral("second.conf")));
    // The file in the installation root is checked too, so a "../first.conf" entry cannot land
    // there.
    const QByteArray outside = fileBytes(QDir(m_inst.root()).absoluteFilePath(QStringLiteral("first.conf")));
    const int imports = userActions(QStringLiteral("Импорт настроек")).size();
    m_window->importSettings();
    QCOMPARE(m_boxes, QStringList{box.contains(QLatin1String("%1")) ? box.arg(m_fileName) : box});
    QCOMPARE(fileBytes(path(QStringLiteral("first.conf"))), first);
    QCOMPARE(fileBytes(path(QStringLiteral("second.conf"))), second);
    QCOMPARE(fileBytes(QDir(m_inst.root()).absoluteFilePath(QStringLiteral("first.conf"))), outside);
    QVERIFY(m_effects.isEmpty());
    // A refused import writes no journal row.
    QCOMPARE(userActions(QStringLiteral("Импорт настроек")).size(), imports);
}

void TestSettingsWindow::enterSavesAndClosesEscAsks()
{
    // Esc closes the window only when this key is set; the test sets it.
    Keys::closeChildWindows.set(true); // Esc closes the window when the operator has chosen so
    // In the window that holds it, as the main window opens it.
    QPointer<CWidgetWindow> holder(new CWidgetWindow);
    // Ownership moves to the holder, so m_window is empty afterwards and cleanup's reset does
    // nothing.
    holder->setWidget(m_window.release(), QPoint(0, 0));
    auto *field = m_first->findChild<QLineEdit *>(QStringLiteral("leText"));
    m_first->type(QStringLiteral("ввод"));
    // Esc with edits asks; going back keeps the window and the edits.
    m_answers << QMessageBox::Cancel;
    QTest::keyClick(field, Qt::Key_Escape);
    QCOMPARE(m_boxes.size(), 1);
    QVERIFY(holder && holder->isVisible());
    QCOMPARE(m_first->text(), QStringLiteral("ввод"));
    // Enter in a field is OK: saved and closed.
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(fileBytes(path(QStringLiteral("first.conf"))), QStringLiteral("ввод").toUtf8());
    // The holder's deletion is awaited, and the QPointer turns null once it is gone. No second box
    // appears because Enter saves instead of asking.
    QTRY_VERIFY(!holder);
    QCOMPARE(m_boxes.size(), 1);
}

void TestSettingsWindow::tabReachesThePageFields()
{
    QApplication::setActiveWindow(m_window.get());
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    auto *list = m_window->findChild<QListView *>(QStringLiteral("lvSettings"));
    list->setFocus();
    QStringList order;
    // Six Tabs from the list go once around the window and back to the page field. Apply is
    // skipped while disabled.
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget()->objectName();
    }
    // The shown page's field comes right after the list; Apply waits for an edit.
    QCOMPARE(order, (QStringList{QStringLiteral("leText"), QStringLiteral("chbxExtended"), QStringLiteral("pbnOk"),
                                 QStringLiteral("pbnCancel"), QStringLiteral("lvSettings"), QStringLiteral("leText")}));
    QCOMPARE(QApplication::focusWidget()->parentWidget(), m_first);
}

void TestSettingsWindow::mainWindowOpensSettingsAndAsksBeforeClosing()
{
    // Destroyed first so only the main window's settings window exists.
    m_window.reset();
    // Reset because a previous close may have left the flag set.
    Global::setApplicationClosing(false);
    {
        MainWindow window;
        window.show();
        window.findChild<QAction *>(QStringLiteral("actionSettings"))->trigger();
        CWindowSettingsWidget *settings = window.settingsWidget();
        QVERIFY(settings);
        QCOMPARE(settings->window()->windowTitle(), QStringLiteral("Настройки"));
        QCOMPARE(window.findChild<QAction *>(QStringLiteral("actionSettings"))->shortcut(), QKeySequence(QStringLiteral("Ctrl+P")));
        // A page with edits: going back to it keeps the program open.
        auto *page = new TextPage(QStringLiteral("first.conf"), CSettingsWidget::Titles);
        settings->addPage(QPixmap(), QStringLiteral("Тестовая"), page);
        auto *list = settings->findChild<QListView *>(QStringLiteral("lvSettings"));
        list->setCurrentIndex(list->model()->index(list->model()->rowCount() - 1, 0));
        QCOMPARE(settings->currentPage(), page);
        page->type(QStringLiteral("правка"));
        m_answers << QMessageBox::Cancel;
        // Cancel in the question keeps both the main window and its settings window open and
        // leaves the closing flag down; Discard then lets the close proceed.
        QVERIFY(!window.close());
        QVERIFY(window.settingsWidget());
        QVERIFY(!Global::applicationClosing());
        m_answers << QMessageBox::Discard;
        QVERIFY(window.close());
    }
    // Once the main window is gone, CGod no longer exists.
    QVERIFY(!CGod::exists());
}

QTEST_MAIN(TestSettingsWindow)
#include "tst_settingswindow.moc"
