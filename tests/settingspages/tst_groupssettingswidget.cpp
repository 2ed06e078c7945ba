// The groups page over a throw-away installation: groups renamed in place, members dragged
// in from the abonent list and out again, groups deleted, saved into groups.conf; and the
// page following the abonents page's saves.
#include "abonents/cabonentsmodel.h"
#include "core/access.h"
#include "core/global.h"
#include "gui/icons.h"
#include "settingsui/cabonentssettingswidget.h"
#include "settingsui/cgroupssettingswidget.h"
#include "tests/settingspages/settingspagestestsupport.h"
#include "tests/support/testinstallation.h"

#include <QAbstractItemModelTester>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTreeView>
#include <QtTest>
#include <memory>

using namespace PagesTest;

// QtTest runs the private slots in the order they are declared, with init and cleanup around each
// slot.
class TestGroupsSettingsWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void loadShowsGroupsAndMissingMembers();
    void editAndSave();
    void deleteGroupsAsks_data();
    void deleteGroupsAsks();
    void dropsTheListRefuses();
    void unreadableFiles_data();
    void unreadableFiles();
    void failedSaveKeepsTheEdits();
    void followsTheAbonentsPage();

private:
    // Three abonents and two groups are written: Штаб holds Север and Юг, and Резерв holds Восток
    // and Пропавший, which is not an abonent. Each group gets its name through setData on the
    // index addGroup returns. Extra groups are named "Группа 1" and so on and have no members.
    void writeBook(int extraGroups = 0);
    // A tester is attached to the model of both views. The page is not shown here, because several
    // tests check it before it is shown.
    std::unique_ptr<CGroupsSettingsWidget> newPage();
    QTreeView *groups(QWidget *page) { return child<QTreeView>(page, "tvGroups"); }
    QTreeView *abonents(QWidget *page) { return child<QTreeView>(page, "tvAbonents"); }
    // The index of the view showing the group, or the member of the group.
    QModelIndex find(QTreeView *view, const QString &group, const QString &member = QString());
    QModelIndex findAbonent(QTreeView *view, const QString &name);
    // What the view shows: "group: member, member" per group.
    QStringList shown(QTreeView *view);
    // Selects whole rows without setting a current index, so the page's buttons act on the
    // selection alone.
    void select(QTreeView *view, const QModelIndexList &indexes);
    // The drag is entered and then moved over the target, and only an accepted move leads to a
    // drop. An invalid target means the middle of the viewport.
    bool dropOn(QTreeView *view, const QModelIndex &target, QMimeData *data);

    TestInstallation m_inst;
    // One tester per view of each page made in the test, all dropped in cleanup.
    std::vector<std::unique_ptr<QAbstractItemModelTester>> m_testers;
    Boxes m_boxes;
};

void TestGroupsSettingsWidget::initTestCase()
{
    QVERIFY(m_inst.isValid());
    m_inst.useInProcess();
    Access::set(0, true);
    Icons::install();
    m_boxes.install();
}

// Both files are written again before each test, so edits saved by one test do not reach the next.
void TestGroupsSettingsWidget::init()
{
    m_boxes.clear();
    writeBook();
}

void TestGroupsSettingsWidget::cleanup()
{
    cancelModalHandlers();
    m_testers.clear();
}

void TestGroupsSettingsWidget::writeBook(int extraGroups)
{
    CAbonentsModel book;
    book.setOwnAbonentName(QStringLiteral("Пост-1"));
    for (const QString &name : {QStringLiteral("Север"), QStringLiteral("Юг"), QStringLiteral("Восток")})
        book.addAbonent(name, DirectConnection, QString(), {channel(ipType, name, 1)}, QStringLiteral("IP"));
    QModelIndex group = book.addGroup();
    QVERIFY(book.setData(group, QStringLiteral("Штаб")));
    book.addAbonentsToGroup(group, {QStringLiteral("Север"), QStringLiteral("Юг")});
    group = book.addGroup();
    QVERIFY(book.setData(group, QStringLiteral("Резерв")));
    book.addAbonentsToGroup(group, {QStringLiteral("Восток"), QStringLiteral("Пропавший")});
    for (int i = 1; i <= extraGroups; ++i) {
        group = book.addGroup();
        QVERIFY(book.setData(group, QStringLiteral("Группа %1").arg(i)));
    }
    QCOMPARE(book.saveAbonents(), QString());
    // Groups go into groups.conf, apart from the abonents in abonents.conf, and both saves must
    // succeed.
    QCOMPARE(book.saveGroups(), QString());
}

std::unique_ptr<CGroupsSettingsWidget> TestGroupsSettingsWidget::newPage()
{
    auto page = std::make_unique<CGroupsSettingsWidget>();
    for (QTreeView *view : {groups(page.get()), abonents(page.get())})
        m_testers.push_back(std::make_unique<QAbstractItemModelTester>(
            view->model(), QAbstractItemModelTester::FailureReportingMode::QtTest));
    return page;
}

QModelIndex TestGroupsSettingsWidget::find(QTreeView *view, const QString &group, const QString &member)
{
    const QAbstractItemModel *model = view->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex g = model->index(row, 0);
        if (g.data().toString() != group)
            continue;
        if (member.isEmpty())
            return g;
        for (int m = 0; m < model->rowCount(g); ++m) {
            if (model->index(m, 0, g).data().toString() == member)
                return model->index(m, 0, g);
        }
    }
    return QModelIndex();
}

QModelIndex TestGroupsSettingsWidget::findAbonent(QTreeView *view, const QString &name)
{
    for (int row = 0; row < view->model()->rowCount(); ++row) {
        if (view->model()->index(row, 0).data().toString() == name)
            return view->model()->index(row, 0);
    }
    return QModelIndex();
}

// A group without members still appears, with nothing after the colon, for example "Штаб: ".
QStringList TestGroupsSettingsWidget::shown(QTreeView *view)
{
    QStringList result;
    const QAbstractItemModel *model = view->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex g = model->index(row, 0);
        QStringList members;
        for (int m = 0; m < model->rowCount(g); ++m)
            members << model->index(m, 0, g).data().toString();
        result << g.data().toString() + QStringLiteral(": ") + members.join(QStringLiteral(", "));
    }
    return result;
}

void TestGroupsSettingsWidget::select(QTreeView *view, const QModelIndexList &indexes)
{
    view->clearSelection();
    for (const QModelIndex &index : indexes)
        view->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

bool TestGroupsSettingsWidget::dropOn(QTreeView *view, const QModelIndex &target, QMimeData *data)
{
    // The point is the centre of the target row, so the drop lands on that group rather than
    // between rows.
    const QPoint at = target.isValid() ? view->visualRect(target).center() : view->viewport()->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
    if (!move.isAccepted())
        return false;
    QDropEvent drop(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &drop);
    return drop.isAccepted();
}

void TestGroupsSettingsWidget::loadShowsGroupsAndMissingMembers()
{
    auto page = newPage();
    QCOMPARE(page->settings(), QList<QString>{QStringLiteral("groups.conf")});
    QCOMPARE(page->changeKindBit(), 0x008);
    QCOMPARE(page->helpAddress(), QStringLiteral("qthelp://nirta/help/uiSettings.html#groups"));
    QCOMPARE(page->loadData(), QString());
    page->show();
    QVERIFY(!page->hasUnsavedData());
    // Groups are listed sorted by name, so Резерв comes before Штаб, while groups.conf keeps the
    // order they were created in, as 905 shows.
    QCOMPARE(shown(groups(page.get())),
             (QStringList{QStringLiteral("Резерв: Восток, Пропавший"), QStringLiteral("Штаб: Север, Юг")}));
    const QModelIndex missing = find(groups(page.get()), QStringLiteral("Резерв"), QStringLiteral("Пропавший"));
    // Only a member that is missing from the abonent list gets a tooltip, and Пропавший is not
    // among the three abonents listed.
    QCOMPARE(missing.data(Qt::ToolTipRole).toString(), QStringLiteral("Данный абонент не найден в списке абонентов"));
    QCOMPARE(find(groups(page.get()), QStringLiteral("Резерв"), QStringLiteral("Восток")).data(Qt::ToolTipRole), QVariant());
    QVERIFY(groups(page.get())->isExpanded(find(groups(page.get()), QStringLiteral("Штаб"))));
    QCOMPARE(abonents(page.get())->model()->rowCount(), 3);
    // Showing the page again reads the same abonents: no change.
    page->hide();
    page->show();
    QVERIFY(!page->hasUnsavedData());
}

void TestGroupsSettingsWidget::editAndSave()
{
    auto page = newPage();
    QCOMPARE(page->loadData(), QString());
    page->show();
    QApplication::setActiveWindow(page.get());
    QTreeView *tvGroups = groups(page.get());
    QTreeView *tvAbonents = abonents(page.get());

    // A new group, named in place.
    child<QPushButton>(page.get(), "pbnAddGroup")->click();
    QVERIFY(page->hasUnsavedData());
    QCOMPARE(page->changeKind(), 0x008 | 0x001);
    // Adding a group opens an editor on its name straight away, so the line edit has focus.
    auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    QVERIFY(editor);
    // The default name starts with a space.
    QCOMPARE(editor->text(), QStringLiteral(" <Новая группа>"));
    editor->selectAll();
    typeText(editor, QStringLiteral("Связь"));
    QTest::keyClick(editor, Qt::Key_Return);
    // The view commits the editor's text by a queued call.
    QCoreApplication::processEvents();
    QVERIFY(find(tvGroups, QStringLiteral("Связь")).isValid());

    // Abonents dragged from the list onto it.
    select(tvAbonents, {findAbonent(tvAbonents, QStringLiteral("Север")), findAbonent(tvAbonents, QStringLiteral("Восток"))});
    std::unique_ptr<QMimeData> dragged(tvAbonents->model()->mimeData(tvAbonents->selectionModel()->selectedRows()));
    // The two abonents are dragged from the list's own mime data onto Связь.
    QVERIFY(dropOn(tvGroups, find(tvGroups, QStringLiteral("Связь")), dragged.get()));

    // Юг leaves Штаб by the button, Пропавший leaves Резерв by the Delete key.
    select(tvGroups, {find(tvGroups, QStringLiteral("Штаб"), QStringLiteral("Юг"))});
    child<QPushButton>(page.get(), "pbnRemoveMembers")->click();
    select(tvGroups, {find(tvGroups, QStringLiteral("Резерв"), QStringLiteral("Пропавший"))});
    QTest::keyClick(tvGroups, Qt::Key_Delete);
    // Removing members, by button or by the Delete key, asks nothing.
    QCOMPARE(m_boxes.shown, QStringList());
    // Север is dragged out of Штаб back onto the abonent list.
    std::unique_ptr<QMimeData> member(
        tvGroups->model()->mimeData({find(tvGroups, QStringLiteral("Штаб"), QStringLiteral("Север"))}));
    // Dropping a member on the abonent list removes it from its group, and the list itself still
    // has three rows.
    QVERIFY(dropOn(tvAbonents, QModelIndex(), member.get()));
    QCOMPARE(tvAbonents->model()->rowCount(), 3);

    QCOMPARE(shown(tvGroups), (QStringList{QStringLiteral("Резерв: Восток"), QStringLiteral("Связь: Восток, Север"),
                                           QStringLiteral("Штаб: ")}));
    QCOMPARE(page->saveData(), QString());

    CAbonentsModel saved;
    QCOMPARE(saved.loadAbonents(), QString());
    QCOMPARE(saved.loadGroups(), QString());
    // Saved groups keep the order they were created in, so Связь comes last.
    QCOMPARE(saved.groupNames(), (QStringList{QStringLiteral("Штаб"), QStringLiteral("Резерв"), QStringLiteral("Связь")}));
    QStringList members;
    for (const CAbonentsModel::Node *member : saved.group(Global::nameKey(QStringLiteral("Связь")))->children)
        members << member->name;
    members.sort();
    QCOMPARE(members, (QStringList{QStringLiteral("Восток"), QStringLiteral("Север")}));
    QVERIFY(saved.group(Global::nameKey(QStringLiteral("Штаб")))->children.isEmpty());

    // Both lists are sorted so that the comparison ignores the order of the entries.
    QStringList description = lines(page->changeDescription());
    description.sort();
    QStringList expected{QStringLiteral("Из группы 'Штаб' удален абонент 'Север'"),
                         QStringLiteral("Из группы 'Штаб' удален абонент 'Юг'"),
                         QStringLiteral("Из группы 'Резерв' удален абонент 'Пропавший'"),
                         QStringLiteral("Создана группа 'Связь'"),
                         QStringLiteral("В группу 'Связь' добавлен абонент 'Север'"),
                         QStringLiteral("В группу 'Связь' добавлен абонент 'Восток'")};
    expected.sort();
    QCOMPARE(description, expected);
}

void TestGroupsSettingsWidget::deleteGroupsAsks_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("question");
    // The question follows Russian counting: 1 takes "группу", 4 takes "группы" and 5 takes
    // "групп".
    QTest::newRow("one") << 1 << true << QStringLiteral("1 группу");
    QTest::newRow("few") << 4 << true << QStringLiteral("4 группы");
    QTest::newRow("many") << 5 << true << QStringLiteral("5 групп");
    QTest::newRow("no") << 2 << false << QStringLiteral("2 группы");
}

void TestGroupsSettingsWidget::deleteGroupsAsks()
{
    QFETCH(int, count);
    QFETCH(bool, yes);
    QFETCH(QString, question);
    writeBook(count);
    auto page = newPage();
    QCOMPARE(page->loadData(), QString());
    QModelIndexList chosen;
    for (int i = 1; i <= count; ++i)
        chosen << find(groups(page.get()), QStringLiteral("Группа %1").arg(i));
    select(groups(page.get()), chosen);
    m_boxes.answers << (yes ? QMessageBox::Yes : QMessageBox::No);
    child<QPushButton>(page.get(), "pbnDeleteGroups")->click();
    QCOMPARE(m_boxes.shown, QStringList{QStringLiteral("Запрос подтверждения: Вы действительно хотите удалить ") + question});
    // Only the extra groups are selected, so the two standard groups always remain.
    QCOMPARE(page->workingCopy()->groups().size(), yes ? 2 : 2 + count);
    QCOMPARE(page->hasUnsavedData(), yes);
}

void TestGroupsSettingsWidget::dropsTheListRefuses()
{
    auto page = newPage();
    QCOMPARE(page->loadData(), QString());
    page->show();
    QTreeView *tvGroups = groups(page.get());
    QTreeView *tvAbonents = abonents(page.get());
    // Abonents and whole groups are not members: dropping them on the list removes nothing.
    std::unique_ptr<QMimeData> abonent(tvAbonents->model()->mimeData({findAbonent(tvAbonents, QStringLiteral("Юг"))}));
    QVERIFY(!dropOn(tvAbonents, QModelIndex(), abonent.get()));
    std::unique_ptr<QMimeData> group(tvGroups->model()->mimeData({find(tvGroups, QStringLiteral("Штаб"))}));
    QVERIFY(!dropOn(tvAbonents, QModelIndex(), group.get()));
    QMimeData text;
    text.setText(QStringLiteral("Север"));
    QVERIFY(!dropOn(tvAbonents, QModelIndex(), &text));
    QVERIFY(!dropOn(tvGroups, find(tvGroups, QStringLiteral("Штаб")), &text));
    // A group dropped on another brings its members.
    QVERIFY(dropOn(tvGroups, find(tvGroups, QStringLiteral("Резерв")), group.get()));
    QCOMPARE(shown(tvGroups), (QStringList{QStringLiteral("Резерв: Восток, Пропавший, Север, Юг"),
                                           QStringLiteral("Штаб: Север, Юг")}));
}

void TestGroupsSettingsWidget::unreadableFiles_data()
{
    QTest::addColumn<bool>("abonentsFile");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");
    // This payload reads as version 1. Groups files are read at version 2 and abonents files at
    // version 5, so the expected versions differ.
    const QByteArray version1 = qCompress(QByteArray("\x00\x00\x00\x01", 4));
    QTest::newRow("groups of another version")
        << false << version1 << QStringLiteral("Версия файла 1 отличается от ожидаемой 2");
    QTest::newRow("groups not compressed") << false << QByteArray("groups") << QStringLiteral("Не удалось расшифровать файл");
    QTest::newRow("abonents of another version")
        << true << version1 << QStringLiteral("Версия файла 1 отличается от ожидаемой 5");
}

void TestGroupsSettingsWidget::unreadableFiles()
{
    QFETCH(bool, abonentsFile);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    auto page = newPage();
    QCOMPARE(page->loadData(), QString());
    QFile file(abonentsFile ? Global::abonentsFile() : Global::groupsFile());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    // Either file failing gives the same first line about groups, with the detail after a newline.
    QCOMPARE(page->loadData(), QStringLiteral("Не удалось загрузить группы абонентов\n") + error);
    // The page keeps what it showed rather than an empty list that a save would write.
    QCOMPARE(page->workingCopy()->groups().size(), 2);
}

void TestGroupsSettingsWidget::failedSaveKeepsTheEdits()
{
    auto page = newPage();
    QCOMPARE(page->loadData(), QString());
    child<QPushButton>(page.get(), "pbnAddGroup")->click();
    // A directory at the temporary file's path blocks the save of groups.conf.
    const QString blocker = Global::groupsFile() + QStringLiteral(".new");
    QVERIFY(QDir().mkpath(blocker));
    const QString error = page->saveData();
    QVERIFY(QDir(blocker).removeRecursively());
    QVERIFY2(error.startsWith(QStringLiteral("Не удалось сохранить группы абонентов\n")) && error.size() > 40,
             qPrintable(error));
    QCOMPARE(page->changeDescription(), QString());
    QVERIFY(page->hasUnsavedData());
    QCOMPARE(page->saveData(), QString());
    // The retried save describes the group against the file, because the failed attempt recorded
    // nothing.
    QCOMPARE(lines(page->changeDescription()), QStringList{QStringLiteral("Создана группа ' <Новая группа>'")});
}

void TestGroupsSettingsWidget::followsTheAbonentsPage()
{
    auto groupsPage = newPage();
    QCOMPARE(groupsPage->loadData(), QString());
    groupsPage->show();
    child<QPushButton>(groupsPage.get(), "pbnAddGroup")->click();
    QVERIFY(groupsPage->hasUnsavedData());

    // Meanwhile the abonents page removes Восток and saves.
    TestChannel::Plugin ip(ipType, QStringLiteral("IP"));
    // A second page, over one IP plugin, edits abonents.conf while the groups page has an unsaved
    // group.
    CAbonentsSettingsWidget abonentsPage({&ip});
    QCOMPARE(abonentsPage.loadData(), QString());
    QTreeView *table = child<QTreeView>(&abonentsPage, "tvAbonents");
    select(table, {findAbonent(table, QStringLiteral("Восток"))});
    m_boxes.answers << QMessageBox::Yes;
    child<QPushButton>(&abonentsPage, "pbnDelete")->click();
    QCOMPARE(abonentsPage.saveData(), QString());

    // Showing the groups page again reads the abonent list the other page saved.
    groupsPage->hide();
    groupsPage->show();
    QTreeView *tvGroups = groups(groupsPage.get());
    QVERIFY(!findAbonent(abonents(groupsPage.get()), QStringLiteral("Восток")).isValid());
    // Восток leaves the abonent list but stays a member of Резерв, now marked as missing.
    QCOMPARE(find(tvGroups, QStringLiteral("Резерв"), QStringLiteral("Восток")).data(CAbonentsModel::MissingRole),
             QVariant(true));
    // The group made before is still there, unsaved.
    QVERIFY(find(tvGroups, QStringLiteral(" <Новая группа>")).isValid());
    QVERIFY(groupsPage->hasUnsavedData());
    QCOMPARE(groupsPage->saveData(), QString());
    // The removal of Восток is not a group change, so only the new group is described.
    QCOMPARE(lines(groupsPage->changeDescription()), QStringList{QStringLiteral("Создана группа ' <Новая группа>'")});
}

QTEST_MAIN(TestGroupsSettingsWidget)
#include "tst_groupssettingswidget.moc"
