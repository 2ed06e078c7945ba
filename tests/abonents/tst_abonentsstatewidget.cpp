/*
 * Drives the abonents state widget offscreen against a fixed address book and checks its filter
 * line, tree, online states, double click, context menu, ping and settings reload. Before each
 * test, init builds a fresh model of three abonents and one group and writes a states file in
 * which only Север has answered. It then builds and shows a new widget whose plug-in finder hands
 * out the single test plug-in for type 1. cleanup destroys that widget, so every test starts from
 * the same book. Message boxes never open: a hook installed once records them as "title|text" in
 * m_boxes, which init clears.
 */
#include "abonents/cabonentsstates.h"
#include "abonents/cabonentsstatesfilter.h"
#include "core/access.h"
#include "core/global.h"
#include "core/settingsfile.h"
#include "core/settingskeys.h"
#include "gui/icons.h"
#include "gui/messagebox.h"
#include "tests/abonents/abonentstestsupport.h"
#include "tests/settingspages/testchannelplugin.h"
#include "tests/settingspages2/typing.h"
#include "tests/support/testinstallation.h"
#include "ui/cabonentsstatewidget.h"

#include <QAbstractItemModelTester>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTreeView>
#include <QtTest>
#include <memory>

using namespace AbonentsTest;


// The abonents side page of the messages panel, offscreen: what the operator sees and does.
class TestAbonentsStateWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void showsTheBookWithStates();
    void typingFilters();
    void doubleClickWritesToTheAbonent_data();
    void doubleClickWritesToTheAbonent();
    void contextMenu();
    void newMessageFromTheMenu();
    void pingAsksThePlugins_data();
    void pingAsksThePlugins();
    void pingErrorIsShown();
    void reportsOfTheTransport();
    void reloadSettings();

private:
    QModelIndex find(const QString &name, const QModelIndex &parent = QModelIndex()) const;
    QMenu *openMenu(const QModelIndex &index);

    // Installation tree shared by all tests of this file; initTestCase checks it and makes the
    // process use it.
    TestInstallation m_inst;
    CAbonentsModel m_model;
    // Channel plug-in of type 1; it records the settings of each channel it is asked to ping in
    // pinged and reports pingError when that is set.
    TestChannel::Plugin m_plugin{1, QStringLiteral("IP")};
    std::unique_ptr<CAbonentsStateWidget> m_widget;
    // Each message box the widget raised, as "title|text", in the order raised.
    QStringList m_boxes;
};

void TestAbonentsStateWidget::initTestCase()
{
    Q_INIT_RESOURCE(resources);
    qRegisterMetaType<MessageAbonent>();
    QVERIFY(m_inst.isValid());
    m_inst.useInProcess();
    Access::set(0, true);
    // Settings writes go straight to the files, so keys set in a test are on disk before the
    // widget reads them.
    Global::generalSettings().setDirectWriteForTesting(true);
    Global::uiSettings().setDirectWriteForTesting(true);
    // The directory of the states file must exist before init writes that file.
    QVERIFY(QDir().mkpath(QFileInfo(Global::abonentsStatesFile()).absolutePath()));
    Icons::install();
    // Answers every box with Ok at once, so nothing waits on a dialog, and keeps its text for the
    // tests to compare.
    Global::setMessageBoxHook([this](QMessageBox::Icon, const QString &title, const QString &text,
                                     QMessageBox::StandardButtons) {
        m_boxes << title + QLatin1Char('|') + text;
        return QMessageBox::Ok;
    });
}

// Север: direct over two channels of type 1 (one disabled) and one of an unknown type, answered
// a minute ago. Юг: direct with an empty settings blob. Запад: transit. Group "Первая" holds
// Север and Запад.
void TestAbonentsStateWidget::init()
{
    m_boxes.clear();
    m_plugin.pinged.clear();
    m_plugin.pingError.clear();
    // Filter keys are reset each time because reloadSettings changes two of them.
    QVERIFY(Keys::onlineAbonentsType.set(2));
    QVERIFY(Keys::onlyOnlineAbonents.set(false));
    QVERIFY(Keys::onlyActualAbonents.set(false));
    QVERIFY(Keys::onlyDirectAbonents.set(false));
    m_model.clear();
    // Of Север's four channels, only north-a and north-d are enabled, have settings and are of a
    // type the finder knows. north-b is disabled and north-c is of type 9, for which the finder
    // returns null.
    addDirect(m_model, QStringLiteral("Север"),
              {channel(1, "north-a"), channel(1, "north-b", false), channel(9, "north-c"), channel(1, "north-d")});
    addDirect(m_model, QStringLiteral("Юг"), {channel(1, QByteArray())});
    addTransit(m_model, QStringLiteral("Запад"), QStringLiteral("Север"));
    const QModelIndex group = m_model.addGroup();
    m_model.setData(group, QStringLiteral("Первая"));
    m_model.addAbonentsToGroup(group, {QStringLiteral("Север"), QStringLiteral("Запад")});

    // Only Север gets a record; with no record, Юг shows as undetermined until the transport
    // reports on it.
    CAbonentsStates::Record north;
    north.nameKey = QStringLiteral("север");
    north.lastAnswer = QDateTime::currentDateTimeUtc().addSecs(-60);
    QVERIFY(writeFile(Global::abonentsStatesFile(), qCompress(CAbonentsStates::payload({{north.nameKey, north}}))));

    // The widget reads the states file while it is built, so the file has to be written first.
    m_widget = std::make_unique<CAbonentsStateWidget>(&m_model);
    m_widget->setPluginFinder([this](int id) -> CChannelsPlugin * { return id == 1 ? &m_plugin : nullptr; });
    // Parented to the widget, the model tester is destroyed with it in cleanup and checks the
    // filter model through every test.
    new QAbstractItemModelTester(m_widget->filter(), QAbstractItemModelTester::FailureReportingMode::QtTest,
                                 m_widget.get());
    m_widget->resize(300, 400);
    m_widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_widget.get()));
}

void TestAbonentsStateWidget::cleanup()
{
    m_widget.reset();
}

// Looks only at column 0 of the direct children of parent, in the view's filtered model, and
// returns an invalid index when no row shows that text.
QModelIndex TestAbonentsStateWidget::find(const QString &name, const QModelIndex &parent) const
{
    const QAbstractItemModel *model = m_widget->view()->model();
    for (int row = 0; row < model->rowCount(parent); ++row) {
        if (model->index(row, 0, parent).data().toString() == name)
            return model->index(row, 0, parent);
    }
    return QModelIndex();
}

// Calls the context menu slot by name at the centre of the row, as a right click would, and
// returns the first QMenu child of the widget, or null if there is none.
QMenu *TestAbonentsStateWidget::openMenu(const QModelIndex &index)
{
    QTreeView *view = m_widget->view();
    const QPoint pos = view->visualRect(index).center();
    QMetaObject::invokeMethod(m_widget.get(), "on_tvAbonents_customContextMenuRequested", Q_ARG(QPoint, pos));
    return m_widget->findChild<QMenu *>();
}

void TestAbonentsStateWidget::showsTheBookWithStates()
{
    auto *edit = m_widget->findChild<QLineEdit *>(QStringLiteral("leFilter"));
    QVERIFY(edit);
    QCOMPARE(edit->placeholderText(), QStringLiteral("Фильтр абонентов"));
    QVERIFY(edit->isClearButtonEnabled());
    auto *view = m_widget->findChild<QTreeView *>(QStringLiteral("tvAbonents"));
    QVERIFY(view);
    QCOMPARE(view->model(), static_cast<QAbstractItemModel *>(m_widget->filter()));
    QVERIFY(view->isColumnHidden(CAbonentsModel::SettingsColumn));
    // Groups come open.
    QVERIFY(view->isExpanded(find(QStringLiteral("Первая"))));
    // Север answered a minute ago, so it counts as online under the settings init wrote.
    QCOMPARE(find(QStringLiteral("Север")).data(CAbonentsStatesFilter::OnlineStateRole).toInt(),
             int(CAbonentsStatesFilter::Online));
    QVERIFY(find(QStringLiteral("Север")).data(Qt::ToolTipRole).toString().contains(QStringLiteral("Онлайн статус: В сети")));
    QCOMPARE(find(QStringLiteral("Юг")).data(CAbonentsStatesFilter::OnlineStateRole).toInt(),
             int(CAbonentsStatesFilter::Undetermined));
    QVERIFY(!find(QStringLiteral("Север")).data(Qt::DecorationRole).value<QPixmap>().isNull());
}

void TestAbonentsStateWidget::typingFilters()
{
    auto *edit = m_widget->findChild<QLineEdit *>(QStringLiteral("leFilter"));
    // The text differs in case from the name, so matching must not depend on case.
    typeText(edit, QStringLiteral("юГ"));
    QCOMPARE(m_widget->view()->model()->rowCount(), 1);
    QVERIFY(find(QStringLiteral("Юг")).isValid());
    edit->clear();
    // The top level holds four rows: the three abonents and the group.
    QCOMPARE(m_widget->view()->model()->rowCount(), 4);
}

void TestAbonentsStateWidget::doubleClickWritesToTheAbonent_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("abonent"); // empty: nothing happens
    QTest::newRow("abonent") << QString() << QStringLiteral("Юг") << QStringLiteral("Юг");
    QTest::newRow("member") << QStringLiteral("Первая") << QStringLiteral("Запад") << QStringLiteral("Запад");
    // A group row has no abonent, so double-clicking it emits nothing.
    QTest::newRow("group") << QString() << QStringLiteral("Первая") << QString();
}

void TestAbonentsStateWidget::doubleClickWritesToTheAbonent()
{
    QFETCH(QString, group);
    QFETCH(QString, row);
    QFETCH(QString, abonent);
    QSignalSpy spy(m_widget.get(), &CAbonentsStateWidget::newMessageToAbonent);
    const QModelIndex index = find(row, group.isEmpty() ? QModelIndex() : find(group));
    QVERIFY(index.isValid());
    QTreeView *view = m_widget->view();
    // As the mouse does it: the view takes the double click only on the row pressed first.
    const QPoint at = view->visualRect(index).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    if (abonent.isEmpty()) {
        QCOMPARE(spy.count(), 0);
        return;
    }
    QCOMPARE(spy.count(), 1);
    // The signal carries both the shown name and its name key, which Global::nameKey derives.
    const auto sent = spy.first().at(0).value<MessageAbonent>();
    QCOMPARE(sent.name, abonent);
    QCOMPARE(sent.nameKey, Global::nameKey(abonent));
}

void TestAbonentsStateWidget::contextMenu()
{
    QMenu *menu = openMenu(find(QStringLiteral("Первая")));
    QVERIFY(menu);
    QStringList texts;
    QList<QAction *> actions;
    for (QAction *action : menu->actions()) {
        if (!action->isSeparator()) {
            texts << action->text();
            actions << action;
        }
    }
    // Separators are left out here; the menu holds at least one more entry in the raw action list.
    QCOMPARE(texts, (QStringList{QStringLiteral("Развернуть все"), QStringLiteral("Свернуть все"),
                                 QStringLiteral("Создать новое сообщение"), QStringLiteral("Запустить ping")}));
    // On a group there is no abonent to write to or to ping.
    QVERIFY(!actions.at(2)->isEnabled());
    QVERIFY(!actions.at(3)->isEnabled());
    QVERIFY(!actions.at(0)->icon().isNull());
    QVERIFY(!actions.at(3)->icon().isNull());
    // Collapse first, then expand, so each step changes the group's expanded state and is seen.
    actions.at(1)->trigger();
    QVERIFY(!m_widget->view()->isExpanded(find(QStringLiteral("Первая"))));
    actions.at(0)->trigger();
    QVERIFY(m_widget->view()->isExpanded(find(QStringLiteral("Первая"))));
    menu->close();
}

void TestAbonentsStateWidget::newMessageFromTheMenu()
{
    QSignalSpy spy(m_widget.get(), &CAbonentsStateWidget::newMessageToAbonent);
    QMenu *menu = openMenu(find(QStringLiteral("Север"), find(QStringLiteral("Первая"))));
    QVERIFY(menu);
    // Index 3 of the raw list, against 2 in contextMenu's list without separators, so one
    // separator stands before this action.
    QAction *newMessage = menu->actions().at(3);
    QCOMPARE(newMessage->text(), QStringLiteral("Создать новое сообщение"));
    QVERIFY(newMessage->isEnabled());
    newMessage->trigger();
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.first().at(0).value<MessageAbonent>().nameKey, QStringLiteral("север"));
    menu->close();
}

void TestAbonentsStateWidget::pingAsksThePlugins_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("row");
    QTest::addColumn<QList<QByteArray>>("pinged");
    // Enabled channels with settings, of a type that has a plug-in, in their order.
    QTest::newRow("abonent") << QString() << QStringLiteral("Север") << QList<QByteArray>{"north-a", "north-d"};
    QTest::newRow("member") << QStringLiteral("Первая") << QStringLiteral("Север")
                            << QList<QByteArray>{"north-a", "north-d"};
    QTest::newRow("no settings") << QString() << QStringLiteral("Юг") << QList<QByteArray>{};
    // A transit abonent has no channels of its own to ping.
    QTest::newRow("transit") << QString() << QStringLiteral("Запад") << QList<QByteArray>{};
    // On a group the action is disabled, and triggering a disabled action does nothing.
    QTest::newRow("group") << QString() << QStringLiteral("Первая") << QList<QByteArray>{};
}

void TestAbonentsStateWidget::pingAsksThePlugins()
{
    QFETCH(QString, group);
    QFETCH(QString, row);
    QFETCH(QList<QByteArray>, pinged);
    QMenu *menu = openMenu(find(row, group.isEmpty() ? QModelIndex() : find(group)));
    QVERIFY(menu);
    QAction *ping = menu->actions().last();
    QCOMPARE(ping->text(), QStringLiteral("Запустить ping"));
    ping->trigger();
    QCOMPARE(m_plugin.pinged, pinged);
    // A ping that succeeds raises no box.
    QVERIFY(m_boxes.isEmpty());
    menu->close();
}

void TestAbonentsStateWidget::pingErrorIsShown()
{
    m_plugin.pingError = QStringLiteral("Нет ответа");
    m_widget->view()->setCurrentIndex(find(QStringLiteral("Север")));
    // Calls the slot on the current row directly, without the menu.
    QMetaObject::invokeMethod(m_widget.get(), "ping");
    QCOMPARE(m_plugin.pinged.size(), 2);
    // Each of the two channels pinged fails and gets its own box, titled Внимание.
    QCOMPARE(m_boxes, (QStringList{QStringLiteral("Внимание|Нет ответа"), QStringLiteral("Внимание|Нет ответа")}));
}

void TestAbonentsStateWidget::reportsOfTheTransport()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // A query with no answer after it makes Юг offline; the answer with the same time then makes
    // it online.
    QMetaObject::invokeMethod(m_widget.get(), "abonentLastQueryChanged", Q_ARG(QString, QStringLiteral("юг")),
                              Q_ARG(QDateTime, now));
    QCOMPARE(find(QStringLiteral("Юг")).data(CAbonentsStatesFilter::OnlineStateRole).toInt(),
             int(CAbonentsStatesFilter::Offline));
    QMetaObject::invokeMethod(m_widget.get(), "abonentLastAnswerChanged", Q_ARG(QString, QStringLiteral("юг")),
                              Q_ARG(QDateTime, now));
    QCOMPARE(find(QStringLiteral("Юг")).data(CAbonentsStatesFilter::OnlineStateRole).toInt(),
             int(CAbonentsStatesFilter::Online));
}

void TestAbonentsStateWidget::reloadSettings()
{
    QVERIFY(Keys::onlyOnlineAbonents.set(true));
    QVERIFY(Keys::onlineAbonentsType.set(0));
    // Changing the keys alone changes nothing; the filter reads them only on reloadSettings.
    QCOMPARE(m_widget->view()->model()->rowCount(), 4);
    m_widget->reloadSettings();
    // Only online abonents of type 0 remain: Север alone, since only it has answered.
    QCOMPARE(m_widget->view()->model()->rowCount(), 1);
    QVERIFY(find(QStringLiteral("Север")).isValid());
}

QTEST_MAIN(TestAbonentsStateWidget)
#include "tst_abonentsstatewidget.moc"
