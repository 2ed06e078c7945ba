// The abonents page over a throw-away installation: loaded from abonents.conf, edited through
// its buttons, keys, menu, dialogs and drops, saved back and read again from the disk.
#include "abonents/cabonentsmodel.h"
#include "core/access.h"
#include "core/global.h"
#include "core/settingskeys.h"
#include "gui/icons.h"
#include "settingsui/cabonentsdialog.h"
#include "settingsui/cabonentsimportdialog.h"
#include "settingsui/cabonentssettingswidget.h"
#include "settingsui/cchannelabonentsettingswidgetcontainer.h"
#include "tests/settingspages/settingspagestestsupport.h"
#include "tests/support/testinstallation.h"

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeView>
#include <QUrl>
#include <QtTest>
#include <memory>

using namespace PagesTest;

namespace {

// The page is built over TestChannel plugins only, so each channel container's editor is one of
// theirs; the cast lets a test reach that editor's host and port fields directly.
TestChannel::Editor *editorOf(CChannelAbonentSettingsWidgetContainer *container)
{
    return static_cast<TestChannel::Editor *>(container->editor());
}

// The names are sorted so that comparisons do not depend on the order the model hands them out.
QStringList names(const CAbonentsModel &book)
{
    QStringList result = book.abonentNames();
    result.sort();
    return result;
}

// A file that cannot be opened yields an empty array rather than failing the test, so
// before-and-after comparisons still run and report the difference.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sends a drag of the payload over the view and drops it in the middle.
bool drop(QWidget *viewport, QMimeData *data)
{
    // Only the enter and drop events are sent, with no move event in between. A drop is tried only
    // after the view has accepted the drag enter, so a refused payload never reaches the drop
    // handler and the function returns false.
    const QPoint at = viewport->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent dropEvent(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &dropEvent);
    return dropEvent.isAccepted();
}

} // namespace

// QtTest runs the private slots in the order they are declared, calling init before each one and
// cleanup after it. A slot ending in _data supplies the rows for the slot of the same name.
class TestAbonentsSettingsWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void loadShowsBookAndWarnings();
    void editsThroughThePageAndSave();
    void deleteAsks_data();
    void deleteAsks();
    void ownAbonentChecks_data();
    void ownAbonentChecks();
    void damagedFileIsNotLoaded();
    void failedSaveKeepsTheEdits();
    void failedExportIsTold();
    void importWithDuplicates();
    void damagedImportChangesNothing_data();
    void damagedImportChangesNothing();
    void dropTakesOneAddressBookFile_data();
    void dropTakesOneAddressBookFile();
    void exportThenImport();
    void contextMenu();
    void headerRemembered();

private:
    // The book every test starts from, with extra direct abonents "Узел-1"...
    void writeBook(int extra = 0);
    // Creates the page over both test plugins and attaches a model tester before the page is
    // shown, so any inconsistent model signal during show or load fails the running test.
    std::unique_ptr<CAbonentsSettingsWidget> newPage();
    // The abonent table is found by its object name, which the page's form must keep.
    QTreeView *table(CAbonentsSettingsWidget *page) { return child<QTreeView>(page, "tvAbonents"); }
    // Rows are matched by the text of column 0. Every match is selected, and the last match
    // becomes the current index, which is what Enter and the double click act on.
    void selectRows(CAbonentsSettingsWidget *page, const QStringList &abonents);
    // Reads the book the page saved back from the installation into a fresh model. A load error is
    // only logged, so the comparisons that follow are what fail.
    std::unique_ptr<CAbonentsModel> onDisk() const;

    // The throw-away installation that Global's file paths and the settings keys point into.
    TestInstallation m_inst;
    // Holds import and export files outside the installation, so they never touch abonents.conf.
    QTemporaryDir m_tmp;
    TestChannel::Plugin m_ip{ipType, QStringLiteral("IP")};
    TestChannel::Plugin m_radio{radioType, QStringLiteral("Радио")};
    // Every page in this file is built over these two plugins.
    QList<CChannelsPlugin *> m_plugins{&m_ip, &m_radio};
    // Replaced by each newPage call and dropped in cleanup, so it always watches the newest page's
    // model.
    std::unique_ptr<QAbstractItemModelTester> m_tester;
    // Records the text of each message box shown and gives out the queued answers in turn.
    Boxes m_boxes;
};

// Done once for the whole run, before any init.
void TestAbonentsSettingsWidget::initTestCase()
{
    QVERIFY(m_inst.isValid());
    QVERIFY(m_tmp.isValid());
    m_inst.useInProcess();
    Access::set(0, true);
    Icons::install();
    m_boxes.install();
}

// Before each test the standard book is written again, groups.conf is removed, and the remembered
// header and export folder are cleared. Without this, the values written by headerRemembered and
// exportThenImport would leak into later tests.
void TestAbonentsSettingsWidget::init()
{
    m_boxes.clear();
    writeBook();
    QFile::remove(Global::groupsFile());
    Keys::abonentsHeader.set(QByteArray());
    Keys::abonentsExportDir.set(QString());
}

// Handlers a test queued but never used are cancelled here, so they cannot catch a dialog opened
// by the next test. The file-chooser hooks are also reset, so a button in a later test does not
// get an old path.
void TestAbonentsSettingsWidget::cleanup()
{
    cancelModalHandlers();
    m_tester.reset();
    Global::setChooseOpenFileHook(nullptr);
    Global::setChooseSaveFileHook(nullptr);
}

void TestAbonentsSettingsWidget::writeBook(int extra)
{
    CAbonentsModel book;
    book.setOwnAbonentName(QStringLiteral("Пост-1"));
    book.addAbonent(QStringLiteral("Север"), DirectConnection, QString(), {channel(ipType, QStringLiteral("node-a"), 18020)},
                    QStringLiteral("IP (node-a:18020)"));
    book.addAbonent(QStringLiteral("Юг"), TransitConnection, QStringLiteral("Север"), {},
                    CAbonentsModel::transitSettingsSummary(QStringLiteral("Север")));
    book.addAbonent(QStringLiteral("Восток"), DirectConnection, QString(),
                    {channel(ipType, QStringLiteral("10.0.0.3"), 18020)}, QStringLiteral("IP (10.0.0.3:18020)"));
    // The same station as Север, written another way.
    book.addAbonent(QStringLiteral("Запад"), DirectConnection, QString(),
                    {channel(radioType, QStringLiteral("r"), 1, false), channel(ipType, QStringLiteral("NODE-A"), 18020)},
                    QStringLiteral("IP (NODE-A:18020)"));
    for (int i = 1; i <= extra; ++i)
        book.addAbonent(QStringLiteral("Узел-%1").arg(i), DirectConnection, QString(),
                        {channel(ipType, QStringLiteral("10.1.0.%1").arg(i), 18020)}, QStringLiteral("IP"));
    // An empty string means the save worked; anything else fails the test before its body runs.
    QCOMPARE(book.saveAbonents(), QString());
}

std::unique_ptr<CAbonentsSettingsWidget> TestAbonentsSettingsWidget::newPage()
{
    auto page = std::make_unique<CAbonentsSettingsWidget>(m_plugins);
    // The tester is attached to the view's own model, which may be a proxy over the book, and
    // reports through QtTest so a fault fails the current test.
    m_tester = std::make_unique<QAbstractItemModelTester>(table(page.get())->model(),
                                                          QAbstractItemModelTester::FailureReportingMode::QtTest);
    page->show();
    return page;
}

void TestAbonentsSettingsWidget::selectRows(CAbonentsSettingsWidget *page, const QStringList &abonents)
{
    QTreeView *view = table(page);
    view->clearSelection();
    for (int row = 0; row < view->model()->rowCount(); ++row) {
        const QModelIndex index = view->model()->index(row, 0);
        if (abonents.contains(index.data().toString())) {
            view->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
            view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        }
    }
}

std::unique_ptr<CAbonentsModel> TestAbonentsSettingsWidget::onDisk() const
{
    auto book = std::make_unique<CAbonentsModel>();
    const QString error = book->loadAbonents();
    if (!error.isEmpty())
        qWarning("%s", qPrintable(error));
    return book;
}

void TestAbonentsSettingsWidget::loadShowsBookAndWarnings()
{
    auto page = newPage();
    QCOMPARE(page->settings(), QList<QString>{QStringLiteral("abonents.conf")});
    // The page reports its own change bit, which changeKind later combines with 0x001 once there
    // are edits.
    QCOMPARE(page->changeKindBit(), 0x008);
    QCOMPARE(page->helpAddress(), QStringLiteral("qthelp://nirta/help/uiSettings.html#abonents"));
    QCOMPARE(page->loadData(), QString());
    QVERIFY(!page->hasUnsavedData());
    QCOMPARE(child<QLineEdit>(page.get(), "leSelfAbonent")->text(), QStringLiteral("Пост-1"));

    // By name, with the warnings of the consistency check.
    QAbstractItemModel *model = table(page.get())->model();
    // Each row's name and tooltip are collected, and the tooltip carries the consistency warning.
    QStringList shown;
    QHash<QString, QString> warnings;
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        shown << index.data().toString();
        warnings.insert(index.data().toString(), index.data(Qt::ToolTipRole).toString());
    }
    // The rows come out sorted by name even though writeBook added them as Север, Юг, Восток,
    // Запад.
    QCOMPARE(shown, (QStringList{QStringLiteral("Восток"), QStringLiteral("Запад"), QStringLiteral("Север"), QStringLiteral("Юг")}));
    // Север and Запад are flagged against each other because node-a and NODE-A on port 18020 count
    // as the same station. Запад's extra radio channel does not prevent the match.
    QCOMPARE(warnings.value(QStringLiteral("Север")), QStringLiteral("Обнаружены одинаковые настройки с абонентом 'Запад'"));
    QCOMPARE(warnings.value(QStringLiteral("Запад")), QStringLiteral("Обнаружены одинаковые настройки с абонентом 'Север'"));
    QCOMPARE(warnings.value(QStringLiteral("Восток")), QString());
    // Column 1 shows the settings summary, and row 0 is Восток after sorting.
    QCOMPARE(model->index(0, 1).data().toString(), QStringLiteral("IP (10.0.0.3:18020)"));
}

void TestAbonentsSettingsWidget::editsThroughThePageAndSave()
{
    auto page = newPage();
    QCOMPARE(page->loadData(), QString());
    // Counts the unsaved-state notifications, which should come once on the first edit and not
    // again.
    QSignalSpy unsaved(page.get(), &CSettingsWidget::unsavedDataChanged);

    // Added through the dialog with the same station as Восток: both are flagged.
    onNextModal([](QDialog *dialog) {
        // The handler runs when the Add button opens its dialog modally. The click at 230 returns
        // only after this handler has pressed Ok.
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Добавление абонента"));
        auto *abonentDialog = qobject_cast<CAbonentsDialog *>(dialog);
        QVERIFY(abonentDialog);
        typeText(child<QLineEdit>(dialog, "leName"), QStringLiteral("Центр"));
        // Only the host is typed into the first channel editor. The saved channel at the end shows
        // port 18020, the same as Восток's, which is what makes the two collide.
        editorOf(abonentDialog->containers().first())->host()->setText(QStringLiteral("10.0.0.3"));
        child<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Ok)->click();
    });
    child<QPushButton>(page.get(), "pbnAdd")->click();
    QCOMPARE(unsaved.count(), 1);
    QVERIFY(page->hasUnsavedData());
    // The first edit adds 0x001 to the page's own bit of 0x008.
    QCOMPARE(page->changeKind(), 0x008 | 0x001);
    // The pointer is kept across the later edits, so every check below reads the same working copy
    // that saveData writes.
    const CAbonentsModel *copy = page->workingCopy();
    QVERIFY(copy->abonent(Global::nameKey(QStringLiteral("Центр"))));
    QCOMPARE(copy->abonent(Global::nameKey(QStringLiteral("Восток")))->warning,
             QStringLiteral("Обнаружены одинаковые настройки с абонентом 'Центр'"));
    // The new abonent is the one selected.
    QCOMPARE(table(page.get())->currentIndex().data().toString(), QStringLiteral("Центр"));

    // Enter edits the abonent under the cursor: Восток moves to another port.
    selectRows(page.get(), {QStringLiteral("Восток")});
    onNextModal([](QDialog *dialog) {
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Редактирование абонента"));
        auto *abonentDialog = qobject_cast<CAbonentsDialog *>(dialog);
        QVERIFY(abonentDialog);
        // Moving the port to 18021 splits Восток from Центр, so the warning checked at 251
        // disappears and the summary is rebuilt.
        editorOf(abonentDialog->containers().first())->port()->setValue(18021);
        dialog->accept();
    });
    // Return on the table opens the edit dialog for the current index that selectRows set.
    QTest::keyClick(table(page.get()), Qt::Key_Return);
    QCOMPARE(copy->abonent(Global::nameKey(QStringLiteral("Восток")))->warning, QString());
    QCOMPARE(copy->abonent(Global::nameKey(QStringLiteral("Восток")))->settingsSummary, QStringLiteral("IP (10.0.0.3:18021)"));

    // Double click edits too; Cancel changes nothing.
    selectRows(page.get(), {QStringLiteral("Север")});
    bool opened = false;
    onNextModal([&opened](QDialog *dialog) {
        opened = true;
        child<QLineEdit>(dialog, "leName")->setText(QStringLiteral("Другое имя"));
        dialog->reject();
    });
    QTreeView *view = table(page.get());
    // The current index's rectangle is used so that the clicks land on Север's row.
    const QPoint northAt = view->visualRect(view->currentIndex()).center();
    // A double click is a click and then the second press.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, northAt);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, northAt);
    QVERIFY(opened);
    // The rename typed into the dialog is thrown away by reject, so Север still exists under its
    // old name.
    QVERIFY(copy->abonent(Global::nameKey(QStringLiteral("Север"))));

    // Delete asks first.
    selectRows(page.get(), {QStringLiteral("Юг")});
    QTest::keyClick(table(page.get()), Qt::Key_Delete);
    // No answer was queued, yet Юг is removed, so with no queued answer the confirmation goes
    // ahead. The question uses the singular form for one abonent.
    QCOMPARE(m_boxes.shown,
             QStringList{QStringLiteral("Запрос подтверждения: Вы действительно хотите удалить 1 абонента")});
    QVERIFY(!copy->abonent(Global::nameKey(QStringLiteral("Юг"))));

    // Saving writes abonents.conf, and onDisk reads it back independently of the page.
    QCOMPARE(page->saveData(), QString());
    const std::unique_ptr<CAbonentsModel> saved = onDisk();
    QCOMPARE(names(*saved), (QStringList{QStringLiteral("Восток"), QStringLiteral("Запад"), QStringLiteral("Север"),
                                        QStringLiteral("Центр")}));
    QCOMPARE(saved->ownAbonentName(), QStringLiteral("Пост-1"));
    const auto *centre = saved->abonent(Global::nameKey(QStringLiteral("Центр")));
    QCOMPARE(centre->channels, QList<Channel>{channel(ipType, QStringLiteral("10.0.0.3"), 18020)});
    QCOMPARE(centre->settingsSummary, QStringLiteral("IP (10.0.0.3:18020)"));
    // The description compares the saved file against what was loaded: one creation, one deletion,
    // and one channel change, with no separate entry for the warnings.
    QCOMPARE(lines(page->changeDescription()),
             (QStringList{QStringLiteral("Создан абонент 'Центр'"), QStringLiteral("Удален абонент 'Юг'"),
                          QStringLiteral("Изменены настройки канала в настройках абонента 'Восток'")}));
}

// The question follows Russian counting: 1, 3 and 21 take "абонента", while 5 and 11 take
// "абонентов". The "no" row checks that a refusal changes nothing.
void TestAbonentsSettingsWidget::deleteAsks_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("question");
    QTest::newRow("one") << 1 << true << QStringLiteral("1 абонента");
    QTest::newRow("few") << 3 << true << QStringLiteral("3 абонента");
    QTest::newRow("many") << 5 << true << QStringLiteral("5 абонентов");
    QTest::newRow("eleven") << 11 << true << QStringLiteral("11 абонентов");
    QTest::newRow("twenty one") << 21 << true << QStringLiteral("21 абонента");
    QTest::newRow("no") << 2 << false << QStringLiteral("2 абонента");
}

// writeBook(count) adds count Узел abonents to the standard four, and exactly those are selected.
// For example, with count = 5 and No, nine abonents remain and the page stays unchanged.
void TestAbonentsSettingsWidget::deleteAsks()
{
    QFETCH(int, count);
    QFETCH(bool, yes);
    QFETCH(QString, question);
    writeBook(count);
    auto page = newPage();
    QCOMPARE(page->loadData(), QString());
    QStringList chosen;
    for (int i = 1; i <= count; ++i)
        chosen << QStringLiteral("Узел-%1").arg(i);
    selectRows(page.get(), chosen);
    // The answer has to be queued before the click, because the box is shown inside the click.
    m_boxes.answers << (yes ? QMessageBox::Yes : QMessageBox::No);
    child<QPushButton>(page.get(), "pbnDelete")->click();
    QCOMPARE(m_boxes.shown, QStringList{QStringLiteral("Запрос подтверждения: Вы действительно хотите удалить ") + question});
    QCOMPARE(page->workingCopy()->abonents().size(), yes ? 4 : 4 + count);
    QCOMPARE(page->hasUnsavedData(), yes);
}

void TestAbonentsSettingsWidget::ownAbonentChecks_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("description");
    // The empty and all-space entries give the same error, so the name is checked after spaces are
    // stripped.
    const QString noName = QStringLiteral("Укажите имя собственного абонента");
    const QString taken = QStringLiteral("Введенное имя собственного абонента совпадает с одним из абонентов");
    QTest::newRow("empty") << QString() << noName << QStringList();
    QTest::newRow("spaces") << QStringLiteral("   ") << noName << QStringList();
    QTest::newRow("an abonent's") << QStringLiteral("Север") << taken << QStringList();
    // "се-вер" counts as taken because the check compares by name key, under which it matches
    // Север.
    QTest::newRow("an abonent's key") << QStringLiteral("се-вер") << taken << QStringList();
    QTest::newRow("new name") << QStringLiteral("Пост-2") << QString()
                              << QStringList{QStringLiteral("Изменено имя собственного абонента с 'Пост-1' на 'Пост-2'")};
}

void TestAbonentsSettingsWidget::ownAbonentChecks()
{
    QFETCH(QString, typed);
    QFETCH(QString, error);
    QFETCH(QStringList, description);
    // The file is captured before the page exists so a rejected save can be shown to leave it
    // untouched.
    const QByteArray before = fileBytes(Global::abonentsFile());
    auto page = newPage();
    QCOMPARE(page->loadData(), QString());
    // The window must be active for the focus checks at 350 and 360 to mean anything.
    QApplication::setActiveWindow(page.get());
    auto *own = child<QLineEdit>(page.get(), "leSelfAbonent");
    // The field is cleared with Backspace and then typed into, so the page sees real key edits
    // rather than a setText.
    own->selectAll();
    QTest::keyClick(own, Qt::Key_Backspace);
    typeText(own, typed);
    // Focus moves away so that 360 can show the failed save gave it back to the field.
    table(page.get())->setFocus();
    QVERIFY(page->hasUnsavedData());

    QCOMPARE(page->saveData(), error);
    if (error.isEmpty()) {
        QCOMPARE(onDisk()->ownAbonentName(), typed);
        QCOMPARE(lines(page->changeDescription()), description);
    } else {
        QCOMPARE(fileBytes(Global::abonentsFile()), before);
        // On a rejected name the whole text is selected and the field takes focus, ready to be
        // retyped.
        QCOMPARE(own->selectedText(), own->text());
        QVERIFY(own->hasFocus());
    }
}

void TestAbonentsSettingsWidget::damagedFileIsNotLoaded()
{
    auto page = newPage();
    QCOMPARE(page->loadData(), QString());
    QFile file(Global::abonentsFile());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The compressed payload starts with file version 4, while this build reads version 5.
    file.write(qCompress(QByteArray("\x00\x00\x00\x04", 4)));
    file.close();
    // The load error joins the general message and the version detail with a newline.
    QCOMPARE(page->loadData(),
             QStringLiteral("Не удалось загрузить список абонентов\nВерсия файла 4 отличается от ожидаемой 5"));
    // What the page showed stays.
    QCOMPARE(page->workingCopy()->abonents().size(), 4);
}

// Юг is deleted before the save is blocked, so there is an unsaved edit that the failed save must
// keep.
void TestAbonentsSettingsWidget::failedSaveKeepsTheEdits()
{
    auto page = newPage();
    QCOMPARE(page->loadData(), QString());
    selectRows(page.get(), {QStringLiteral("Юг")});
    child<QPushButton>(page.get(), "pbnDelete")->click();
    const QByteArray before = fileBytes(Global::abonentsFile());
    // The safe save's temporary file cannot be made, not even by root.
    const QString blocker = Global::abonentsFile() + QStringLiteral(".new");
    QVERIFY(QDir().mkpath(blocker));
    const QString error = page->saveData();
    QVERIFY(QDir(blocker).removeRecursively());
    // The length check makes sure a reason follows the fixed first line.
    QVERIFY2(error.startsWith(QStringLiteral("Не удалось сохранить список абонентов\n")) && error.size() > 40,
             qPrintable(error));
    QCOMPARE(fileBytes(Global::abonentsFile()), before);
    // A failed save describes nothing, and the edit stays pending for the next try.
    QCOMPARE(page->changeDescription(), QString());
    QVERIFY(page->hasUnsavedData());
    // Saved again once the way is clear, with the change still described against the file.
    QCOMPARE(page->saveData(), QString());
    QCOMPARE(lines(page->changeDescription()), QStringList{QStringLiteral("Удален абонент 'Юг'")});
}

void TestAbonentsSettingsWidget::failedExportIsTold()
{
    auto page = newPage();
    QCOMPARE(page->loadData(), QString());
    // The folder does not exist, so opening the export file for writing fails.
    const QString path = m_tmp.filePath(QStringLiteral("missing/dir/out.abonents"));
    Global::setChooseSaveFileHook([path](const QString &, const QString &, const QString &) { return path; });
    child<QPushButton>(page.get(), "pbnExport")->click();
    QCOMPARE(m_boxes.shown.size(), 1);
    QVERIFY2(m_boxes.shown.first().startsWith(
                 QStringLiteral("Внимание: Не удалось открыть файл '%1' для записи. ").arg(path)),
             qPrintable(m_boxes.shown.first()));
    // The export folder is remembered only after a successful export.
    QCOMPARE(Keys::abonentsExportDir.value(), QString());
    // A cancelled file dialog exports nothing and says nothing.
    m_boxes.clear();
    // An empty path from the hook acts like a cancelled file dialog.
    Global::setChooseSaveFileHook([](const QString &, const QString &, const QString &) { return QString(); });
    child<QPushButton>(page.get(), "pbnExport")->click();
    QCOMPARE(m_boxes.shown, QStringList());
}

void TestAbonentsSettingsWidget::importWithDuplicates()
{
    // This book stands in for another station's abonents.conf. Its "север" differs from the local
    // Север only in case, and Новый-2 transits through an abonent that exists in neither book.
    CAbonentsModel other;
    other.setOwnAbonentName(QStringLiteral("Чужой пост"));
    other.addAbonent(QStringLiteral("север"), DirectConnection, QString(), {channel(ipType, QStringLiteral("x"), 1)},
                     QStringLiteral("IP (x:1)"));
    other.addAbonent(QStringLiteral("Новый-1"), DirectConnection, QString(), {channel(ipType, QStringLiteral("n1"), 1)},
                     QStringLiteral("IP (n1:1)"));
    other.addAbonent(QStringLiteral("Новый-2"), TransitConnection, QStringLiteral("Нет такого"), {},
                     CAbonentsModel::transitSettingsSummary(QStringLiteral("Нет такого")));
    other.addAbonent(QStringLiteral("Не нужен"), DirectConnection, QString(), {channel(ipType, QStringLiteral("n3"), 1)},
                     QStringLiteral("IP (n3:1)"));
    // Another station's abonents.conf, own abonent and all.
    const QString path = m_tmp.filePath(QStringLiteral("other/abonents.conf"));
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The file is written the same way as abonents.conf, compressed, so the drop filter and the
    // reader both take it.
    file.write(qCompress(other.abonentsPayload()));
    file.close();

    auto page = newPage();
    QCOMPARE(page->loadData(), QString());
    QStringList listed;
    onNextModal([&listed](QDialog *dialog) {
        auto *importDialog = qobject_cast<CAbonentsImportDialog *>(dialog);
        QVERIFY(importDialog);
        auto *view = child<QTreeView>(dialog, "tvAbonents");
        // The tester lives only while the handler runs, which is while the import dialog is open.
        QAbstractItemModelTester tester(view->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        auto *apply = child<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Apply);
        // Apply stays disabled until at least one row is checked. chbxAll checks every row, and
        // unchecking one row clears chbxAll again, as 457 shows.
        QVERIFY(!apply->isEnabled());
        child<QCheckBox>(dialog, "chbxAll")->click();
        QVERIFY(apply->isEnabled());
        for (int row = 0; row < view->model()->rowCount(); ++row) {
            const QModelIndex index = view->model()->index(row, 0);
            listed << index.data().toString();
            if (index.data().toString() == QStringLiteral("Не нужен"))
                view->model()->setData(index, Qt::Unchecked, Qt::CheckStateRole);
        }
        QVERIFY(!child<QCheckBox>(dialog, "chbxAll")->isChecked());
        apply->click();
    });
    // The mime data is created on the heap and deleted at the end of the test.
    auto *data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(path)});
    QVERIFY(drop(table(page.get())->viewport(), data));
    // The import dialog may open after the drop event has returned, so the test waits until the
    // handler has filled the list.
    QTRY_VERIFY(!listed.isEmpty());
    QCOMPARE(listed, (QStringList{QStringLiteral("Не нужен"), QStringLiteral("Новый-1"), QStringLiteral("Новый-2"),
                                  QStringLiteral("север")}));
    // "север" was checked but refused because an abonent with the same key exists, and the
    // refusals are listed after a blank line.
    QCOMPARE(m_boxes.shown, QStringList{QStringLiteral("Внимание: Не удалось добавить следующих абонентов т.к. они уже "
                                                       "существуют\n\nсевер")});
    const CAbonentsModel *copy = page->workingCopy();
    QCOMPARE(names(*copy), (QStringList{QStringLiteral("Восток"), QStringLiteral("Запад"), QStringLiteral("Новый-1"),
                                        QStringLiteral("Новый-2"), QStringLiteral("Север"), QStringLiteral("Юг")}));
    // The station's own name is not taken; the existing abonent is not replaced; the
    // imported abonents are checked like the others.
    QCOMPARE(copy->ownAbonentName(), QStringLiteral("Пост-1"));
    // The local Север keeps its own node-a channel rather than the imported x:1.
    QCOMPARE(copy->abonent(Global::nameKey(QStringLiteral("Север")))->channels.first().settings,
             TestChannel::blob(QStringLiteral("node-a"), 18020));
    // Imported abonents go through the same consistency check, so Новый-2's missing transit node
    // is flagged.
    QCOMPARE(copy->abonent(Global::nameKey(QStringLiteral("Новый-2")))->warning,
             QStringLiteral("У абонента указан несуществующий транзитный узел"));
    QVERIFY(page->hasUnsavedData());
    delete data;
}

void TestAbonentsSettingsWidget::damagedImportChangesNothing_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");
    const QString path = m_tmp.filePath(QStringLiteral("broken.abonents"));
    // The three rows cover data that is not compressed, a file with the wrong version, and a
    // payload cut three bytes short. Only the last row's error names the file.
    QTest::newRow("not compressed") << QByteArray("not an address book") << QStringLiteral("Не удалось расшифровать файл");
    QTest::newRow("old version") << qCompress(QByteArray("\x00\x00\x00\x04", 4))
                                 << QStringLiteral("Версия файла 4 отличается от ожидаемой 5");
    QByteArray cut;
    {
        CAbonentsModel book;
        book.addAbonent(QStringLiteral("Новый"), DirectConnection, QString(), {channel(ipType, QStringLiteral("n"), 1)},
                        QStringLiteral("IP"));
        cut = book.abonentsPayload();
        cut.chop(3);
    }
    QTest::newRow("cut short") << qCompress(cut) << QStringLiteral("Файл абонентов поврежден %1").arg(path);
}

void TestAbonentsSettingsWidget::damagedImportChangesNothing()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    const QString path = m_tmp.filePath(QStringLiteral("broken.abonents"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    auto page = newPage();
    QCOMPARE(page->loadData(), QString());
    bool opened = false;
    onNextModal([&opened](QDialog *) { opened = true; });
    // importFile returns false on a file it cannot read. The following processEvents would let a
    // queued dialog open, so opened staying false shows that none was scheduled.
    QVERIFY(!page->importFile(path));
    QCoreApplication::processEvents();
    QVERIFY(!opened);
    QCOMPARE(m_boxes.shown, QStringList{QStringLiteral("Внимание: Не удалось загрузить список абонентов\n") + error});
    QCOMPARE(page->workingCopy()->abonents().size(), 4);
    QVERIFY(!page->hasUnsavedData());
}

void TestAbonentsSettingsWidget::dropTakesOneAddressBookFile_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("taken");
    // A file is accepted if it ends in ".abonents" in any case or its name ends in
    // "abonents.conf". A dragged group file, a suffix followed by more text, two files at once, or
    // no file at all are refused.
    QTest::newRow("export file") << QStringList{QStringLiteral("/tmp/a.abonents")} << true;
    QTest::newRow("upper case") << QStringList{QStringLiteral("/tmp/A.ABONENTS")} << true;
    QTest::newRow("another book") << QStringList{QStringLiteral("/tmp/x/abonents.conf")} << true;
    QTest::newRow("prefixed book") << QStringList{QStringLiteral("/tmp/oldabonents.conf")} << true;
    QTest::newRow("groups") << QStringList{QStringLiteral("/tmp/groups.conf")} << false;
    QTest::newRow("suffix inside") << QStringList{QStringLiteral("/tmp/a.abonents.txt")} << false;
    QTest::newRow("two files") << QStringList{QStringLiteral("/tmp/a.abonents"), QStringLiteral("/tmp/b.abonents")}
                               << false;
    QTest::newRow("none") << QStringList() << false;
}

void TestAbonentsSettingsWidget::dropTakesOneAddressBookFile()
{
    QFETCH(QStringList, files);
    QFETCH(bool, taken);
    QList<QUrl> urls;
    for (const QString &f : files)
        urls << QUrl::fromLocalFile(f);
    QMimeData data;
    data.setUrls(urls);
    // importableFile returns the path to import, or an empty string for a refused payload.
    QCOMPARE(!CAbonentsSettingsWidget::importableFile(&data).isEmpty(), taken);

    auto page = newPage();
    QWidget *viewport = table(page.get())->viewport();
    QDragEnterEvent enter(viewport->rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    // The view answers the drag enter by the same rule as importableFile.
    QCOMPARE(enter.isAccepted(), taken);
}

void TestAbonentsSettingsWidget::exportThenImport()
{
    auto page = newPage();
    QCOMPARE(page->loadData(), QString());
    selectRows(page.get(), {QStringLiteral("Север"), QStringLiteral("Юг")});
    QString offered;
    // The hook records the start path the page offered and returns a name without a suffix. The
    // page then adds ".abonents", so the file is written as exported.abonents.
    Global::setChooseSaveFileHook([this, &offered](const QString &, const QString &start, const QString &filters) {
        offered = start;
        Q_UNUSED(filters)
        return m_tmp.filePath(QStringLiteral("exported"));
    });
    child<QPushButton>(page.get(), "pbnExport")->click();
    QCOMPARE(m_boxes.shown, QStringList());
    QVERIFY(offered.endsWith(QStringLiteral(".abonents")));
    const QString path = m_tmp.filePath(QStringLiteral("exported.abonents"));
    QVERIFY(QFileInfo::exists(path));
    // After a successful export the folder of the written file is remembered.
    QCOMPARE(Keys::abonentsExportDir.value(), QFileInfo(path).absolutePath());

    CAbonentsModel exported;
    QCOMPARE(exported.loadAbonents(path), QString());
    // An export carries only the selected abonents and not the station's own name.
    QCOMPARE(exported.ownAbonentName(), QString());
    QCOMPARE(names(exported), (QStringList{QStringLiteral("Север"), QStringLiteral("Юг")}));

    // Into an empty book on another station.
    QVERIFY(QFile::remove(Global::abonentsFile()));
    auto other = newPage();
    QCOMPARE(other->loadData(), QString());
    QCOMPARE(other->workingCopy()->abonents().size(), 0);
    QString start;
    // The open dialog starts in the remembered export folder, which 593 checks.
    Global::setChooseOpenFileHook([&start, path](const QString &, const QString &from, const QString &) {
        start = from;
        return path;
    });
    onNextModal([](QDialog *dialog) {
        child<QCheckBox>(dialog, "chbxAll")->click();
        child<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Apply)->click();
    });
    child<QPushButton>(other.get(), "pbnImport")->click();
    QCOMPARE(start, QFileInfo(path).absolutePath());
    // The import dialog remembers its size and columns.
    QVERIFY(Keys::abonentsImportSize.value().toSize().isValid());
    QVERIFY(!Keys::abonentsImportHeader.value().isEmpty());
    QCOMPARE(m_boxes.shown, QStringList());
    const CAbonentsModel *copy = other->workingCopy();
    QCOMPARE(names(*copy), (QStringList{QStringLiteral("Север"), QStringLiteral("Юг")}));
    // The channels, summary, transit and connection type of each exported abonent come through the
    // import unchanged.
    for (const auto *n : exported.abonents()) {
        const auto *imported = copy->abonent(n->key);
        QVERIFY(imported);
        QCOMPARE(imported->channels, n->channels);
        QCOMPARE(imported->settingsSummary, n->settingsSummary);
        QCOMPARE(imported->transitName, n->transitName);
        QCOMPARE(imported->connectionType, n->connectionType);
    }
    child<QLineEdit>(other.get(), "leSelfAbonent")->setText(QStringLiteral("Пост-7"));
    QCOMPARE(other->saveData(), QString());
    // The own name is reported as added rather than changed because the empty book had none.
    QCOMPARE(lines(other->changeDescription()),
             (QStringList{QStringLiteral("Добавлено имя собственного абонента 'Пост-7'"),
                          QStringLiteral("Создан абонент 'Север'"), QStringLiteral("Создан абонент 'Юг'")}));
}

void TestAbonentsSettingsWidget::contextMenu()
{
    auto page = newPage();
    QCOMPARE(page->loadData(), QString());
    // The caller owns the returned menu, and reset at 638 deletes the first menu before a second
    // one is built.
    std::unique_ptr<QMenu> menu(page->createContextMenu());
    QStringList texts;
    QHash<QString, QAction *> actions;
    for (QAction *action : menu->actions()) {
        if (action->isSeparator())
            continue;
        texts << action->text();
        actions.insert(action->text(), action);
    }
    QCOMPARE(texts, (QStringList{QStringLiteral("Добавить"), QStringLiteral("Изменить"), QStringLiteral("Удалить"),
                                 QStringLiteral("Импорт"), QStringLiteral("Экспорт")}));
    // Without a selection, Edit and Delete are disabled. The icons are compared as 16-pixel images
    // because QIcon has no equality.
    QVERIFY(!actions.value(QStringLiteral("Изменить"))->isEnabled());
    QVERIFY(!actions.value(QStringLiteral("Удалить"))->isEnabled());
    const QIcon importIcon(QStringLiteral(":/images/import.png"));
    QCOMPARE(actions.value(QStringLiteral("Импорт"))->icon().pixmap(16).toImage(), importIcon.pixmap(16).toImage());
    const QIcon exportIcon(QStringLiteral(":/images/export.png"));
    QCOMPARE(actions.value(QStringLiteral("Экспорт"))->icon().pixmap(16).toImage(), exportIcon.pixmap(16).toImage());

    selectRows(page.get(), {QStringLiteral("Юг")});
    menu.reset(page->createContextMenu());
    // Index 2 is Delete only because no separator comes before it in the action list.
    QAction *remove = menu->actions().at(2);
    QVERIFY(remove->isEnabled());
    m_boxes.answers << QMessageBox::Yes;
    remove->trigger();
    QVERIFY(!page->workingCopy()->abonent(Global::nameKey(QStringLiteral("Юг"))));
}

void TestAbonentsSettingsWidget::headerRemembered()
{
    {
        // The page is destroyed at the end of this block, and the header state checked at 653 is
        // written at that point.
        auto page = newPage();
        table(page.get())->sortByColumn(CAbonentsModel::SettingsColumn, Qt::DescendingOrder);
        table(page.get())->header()->resizeSection(CAbonentsModel::NameColumn, 123);
    }
    QVERIFY(!Keys::abonentsHeader.value().isEmpty());
    // The key is stored in ui.ini under the CAbonentsDialog group.
    QCOMPARE(m_inst.readIni(QStringLiteral("ui.ini"), QStringLiteral("CAbonentsDialog/header")).toByteArray(),
             Keys::abonentsHeader.value());
    // The new page restores the sort column, the sort order and the width of the name column.
    auto page = newPage();
    QHeaderView *header = table(page.get())->header();
    QCOMPARE(header->sortIndicatorSection(), int(CAbonentsModel::SettingsColumn));
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
    QCOMPARE(header->sectionSize(CAbonentsModel::NameColumn), 123);
}

QTEST_MAIN(TestAbonentsSettingsWidget)
#include "tst_abonentssettingswidget.moc"
