// The abonent dialog over a small book: what OK refuses and what it writes, the channel
// editors in their order of priority, the transit list and what the dialog remembers.
#include "abonents/cabonentsmodel.h"
#include "core/access.h"
#include "core/settingskeys.h"
#include "gui/icons.h"
#include "settingsui/cabonentsdialog.h"
#include "settingsui/cchannelabonentsettingswidgetcontainer.h"
#include "tests/settingspages/settingspagestestsupport.h"
#include "tests/support/testinstallation.h"

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>
#include <memory>

using namespace PagesTest;

namespace {

// The cast holds because each container here wraps an editor made by
// TestChannel::Plugin::abonentSettingsWidget.
TestChannel::Editor *editorOf(CChannelAbonentSettingsWidgetContainer *container)
{
    return static_cast<TestChannel::Editor *>(container->editor());
}

// The names of the widgets Tab stops at, from the name field on.
QStringList tabOrder(QWidget *dialog)
{
    QStringList names;
    QWidget *first = child<QLineEdit>(dialog, "leName");
    QWidget *w = first;
    // Walks once round the focus chain from leName, keeping only named widgets that take Tab focus
    // themselves and pass it to no proxy, so inner or unnamed widgets are left out.
    do {
        if ((w->focusPolicy() & Qt::TabFocus) && !w->focusProxy() && !w->objectName().isEmpty())
            names << w->objectName();
        w = w->nextInFocusChain();
    } while (w && w != first);
    return names;
}

} // namespace

// Each test works on a fresh three-abonent book built in init(); the two plugins are members so
// that a container's plugin can be compared with their addresses.
class TestAbonentsDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void okChecks_data();
    void okChecks();
    void enterAcceptsEscapeCancels();
    void channelOrderAndSummary();
    void editShowsStoredAbonent();
    void nameDropsLineBreaks_data();
    void nameDropsLineBreaks();
    void unreadableStoredSettings();
    void transitList();
    void extendedSettingsRemembered();
    void fitsSmallScreenAndTabOrder();

private:
    void fillBook();

    TestInstallation m_inst;
    TestChannel::Plugin m_ip{ipType, QStringLiteral("IP")};
    TestChannel::Plugin m_radio{radioType, QStringLiteral("Радио")};
    // IP comes before radio here, and that is the order a new abonent's containers start in.
    QList<CChannelsPlugin *> m_plugins{&m_ip, &m_radio};
    std::unique_ptr<CAbonentsModel> m_book;
    // Declared after the book, so the tester is destroyed before the model it watches.
    std::unique_ptr<QAbstractItemModelTester> m_tester;
    // Installed once in initTestCase and cleared in init, so shown holds only the current test's
    // boxes.
    Boxes m_boxes;
};

void TestAbonentsDialog::initTestCase()
{
    QVERIFY(m_inst.isValid());
    m_inst.useInProcess();
    Access::set(0, true);
    Icons::install();
    m_boxes.install();
}

void TestAbonentsDialog::init()
{
    m_boxes.clear();
    // Both remembered keys are reset so each test starts with no last transit abonent and extended
    // settings off, whatever an earlier test stored.
    Keys::lastTransitAbonent.set(QString());
    Keys::abonentExtendedSettings.set(false);
    fillBook();
}

void TestAbonentsDialog::fillBook()
{
    // The tester goes first so it never outlives the model it checks.
    m_tester.reset();
    m_book = std::make_unique<CAbonentsModel>();
    m_tester = std::make_unique<QAbstractItemModelTester>(m_book.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Север is direct with radio first and IP switched off, Юг is the only transit abonent
    // (through Север) and Восток is direct on IP alone; the tests below rely on this.
    m_book->setOwnAbonentName(QStringLiteral("Пост-1"));
    m_book->addAbonent(QStringLiteral("Север"), DirectConnection, QString(),
                       {channel(radioType, QStringLiteral("r-north"), 7000), channel(ipType, QStringLiteral("10.0.0.1"), 18020, false)},
                       QStringLiteral("Радио (r-north:7000)"));
    m_book->addAbonent(QStringLiteral("Юг"), TransitConnection, QStringLiteral("Север"), {},
                       CAbonentsModel::transitSettingsSummary(QStringLiteral("Север")));
    m_book->addAbonent(QStringLiteral("Восток"), DirectConnection, QString(),
                       {channel(ipType, QStringLiteral("10.0.0.3"), 18020)}, QStringLiteral("IP (10.0.0.3:18020)"));
}

void TestAbonentsDialog::okChecks_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("transit");
    QTest::addColumn<QString>("transitName");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("refusal");

    const QString noName = QStringLiteral("Укажите имя абонента");
    const QString exists = QStringLiteral("Абонент с таким именем уже существует");
    // Rows that fail on the name or on the transit choice give the host "h", just enough to pass
    // Editor::validate, so the refusal must come from what the row is about.
    QTest::newRow("empty name") << QString() << false << QString() << "h" << noName;
    QTest::newRow("name of signs only") << QStringLiteral(" - ") << false << QString() << "h" << noName;
    // "пост 1" differs from the own name "Пост-1" in case and in a space for the hyphen, yet it is
    // expected to clash.
    QTest::newRow("own name, other spelling") << QStringLiteral("пост 1") << false << QString() << "h"
                                              << QStringLiteral("Имя абонента совпадает с собственными именем");
    QTest::newRow("existing abonent") << QStringLiteral("СЕВЕР") << false << QString() << "h" << exists;
    // A transit row with an empty host, so the clash with Север is the only thing left to refuse.
    QTest::newRow("existing key") << QStringLiteral("Се-вер") << true << QStringLiteral("Восток") << QString() << exists;
    QTest::newRow("transit without a choice")
        << QStringLiteral("Запад") << true << QString() << QString()
        << QStringLiteral("Укажите абонента, через которого следует транзитом передавать сообщения");
    // Direct connection with an empty host, so the refusal text is the one Editor::validate
    // returns.
    QTest::newRow("editor refuses") << QStringLiteral("Запад") << false << QString() << QString()
                                    << QStringLiteral("Укажите адрес узла");
    QTest::newRow("direct") << QStringLiteral("Запад") << false << QString() << "10.0.0.9" << QString();
    // A transit abonent needs no host, since it stores no channels.
    QTest::newRow("transit") << QStringLiteral("Запад") << true << QStringLiteral("Восток") << QString() << QString();
}

void TestAbonentsDialog::okChecks()
{
    QFETCH(QString, name);
    QFETCH(bool, transit);
    QFETCH(QString, transitName);
    QFETCH(QString, host);
    QFETCH(QString, refusal);

    CAbonentsDialog dialog(m_book.get(), m_plugins);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Добавление абонента"));
    dialog.show();
    auto *leName = child<QLineEdit>(&dialog, "leName");
    leName->setText(name);
    if (transit) {
        child<QRadioButton>(&dialog, "rbnTransitConnection")->click();
        auto *list = child<QTreeView>(&dialog, "tvTransitAbonents");
        // The selection is cleared first and set only on a matching row, so an empty transitName
        // leaves nothing chosen, which is the "transit without a choice" row.
        list->clearSelection();
        for (int row = 0; row < list->model()->rowCount(); ++row) {
            const QModelIndex index = list->model()->index(row, 0);
            if (index.data().toString() == transitName)
                list->setCurrentIndex(index);
        }
    }
    // A new abonent starts with IP as its first container and only enabled channel, so the host
    // goes there.
    editorOf(dialog.containers().first())->host()->setText(host);
    // The count before the click lets the refusal branch prove that nothing was added.
    const int before = m_book->abonents().size();
    // Ok goes through the button box as a user would, so the dialog's checks and boxes run; the
    // boxes answer Ok.
    child<QDialogButtonBox>(&dialog, "buttonBox")->button(QDialogButtonBox::Ok)->click();

    if (refusal.isEmpty()) {
        QCOMPARE(m_boxes.shown, QStringList());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        const auto *added = m_book->abonent(Global::nameKey(name));
        QVERIFY(added);
        QCOMPARE(dialog.abonentIndex(), m_book->indexOf(added));
        QCOMPARE(added->connectionType, transit ? TransitConnection : DirectConnection);
        QCOMPARE(added->transitName, transitName);
        QCOMPARE(added->settingsSummary, transit ? CAbonentsModel::transitSettingsSummary(transitName)
                                                 : QStringLiteral("IP (10.0.0.9:18020)"));
        QCOMPARE(added->channels.isEmpty(), transit);
    } else {
        // Boxes records "title: text", so one refusal is exactly one entry titled Внимание.
        QCOMPARE(m_boxes.shown, QStringList{QStringLiteral("Внимание: ") + refusal});
        QVERIFY(dialog.isVisible());
        QCOMPARE(m_book->abonents().size(), before);
        // For name refusals the whole name should be selected so it can be retyped; "имен" catches
        // both the own-name and the existing-name texts.
        if (refusal.startsWith(QStringLiteral("Укажите имя")) || refusal.contains(QStringLiteral("имен")))
            QCOMPARE(leName->selectedText(), leName->text());
    }
}

void TestAbonentsDialog::enterAcceptsEscapeCancels()
{
    {
        CAbonentsDialog dialog(m_book.get(), m_plugins);
        dialog.show();
        // Escape on an untouched dialog closes it as rejected.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(!dialog.isVisible());
    }
    CAbonentsDialog dialog(m_book.get(), m_plugins);
    dialog.show();
    // Typed keys and Return reach the dialog only while it is the active window.
    QApplication::setActiveWindow(&dialog);
    auto *leName = child<QLineEdit>(&dialog, "leName");
    typeText(leName, QStringLiteral("Запад"));
    typeText(editorOf(dialog.containers().first())->host(), QStringLiteral("west"));
    // Return in the editor's host field is expected to accept the dialog and write the abonent
    // just as Ok does.
    QTest::keyClick(editorOf(dialog.containers().first())->host(), Qt::Key_Return);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(m_book->abonent(Global::nameKey(QStringLiteral("Запад"))));
}

void TestAbonentsDialog::channelOrderAndSummary()
{
    CAbonentsDialog dialog(m_book.get(), m_plugins);
    dialog.show();
    QList<CChannelAbonentSettingsWidgetContainer *> containers = dialog.containers();
    QCOMPARE(containers.size(), 2);
    QCOMPARE(containers.at(0)->plugin(), &m_ip);
    // A new abonent starts on the first channel type only.
    QVERIFY(containers.at(0)->isChannelEnabled());
    QVERIFY(!containers.at(1)->isChannelEnabled());
    // The top container has nowhere to move up and the bottom one nowhere down, so those buttons
    // are off.
    QVERIFY(!containers.at(0)->upButton()->isEnabled());
    QVERIFY(!containers.at(1)->downButton()->isEnabled());

    child<QLineEdit>(&dialog, "leName")->setText(QStringLiteral("Запад"));
    editorOf(containers.at(0))->host()->setText(QStringLiteral("w1"));
    editorOf(containers.at(0))->port()->setValue(1);
    // Checking a container's group box is what switches its channel on.
    containers.at(1)->groupBox()->setChecked(true);
    editorOf(containers.at(1))->host()->setText(QStringLiteral("w2"));
    editorOf(containers.at(1))->port()->setValue(2);
    // Moving radio up swaps the two containers, so the list has to be fetched again.
    containers.at(1)->upButton()->click();

    containers = dialog.containers();
    QCOMPARE(containers.at(0)->plugin(), &m_radio);
    QVERIFY(!containers.at(0)->upButton()->isEnabled());
    QVERIFY(containers.at(0)->downButton()->isEnabled());
    QVERIFY(containers.at(1)->upButton()->isEnabled());
    // The summary lists the enabled channels in priority order as "name (host:port)", joined by ",
    // ".
    QCOMPARE(dialog.settingsSummary(), QStringLiteral("Радио (w2:2), IP (w1:1)"));

    // A channel switched off is out of the summary, and a new abonent does not store it.
    containers.at(1)->groupBox()->setChecked(false);
    QCOMPARE(dialog.settingsSummary(), QStringLiteral("Радио (w2:2)"));
    // A new abonent keeps only radio; the switched-off IP channel is dropped, unlike in an edit,
    // where a stored channel that is off stays.
    dialog.accept();
    const auto *added = m_book->abonent(Global::nameKey(QStringLiteral("Запад")));
    QVERIFY(added);
    QCOMPARE(added->channels, QList<Channel>{channel(radioType, QStringLiteral("w2"), 2)});
    QCOMPARE(added->settingsSummary, QStringLiteral("Радио (w2:2)"));
}

void TestAbonentsDialog::editShowsStoredAbonent()
{
    const auto *north = m_book->abonent(Global::nameKey(QStringLiteral("Север")));
    // Passing the stored abonent opens the dialog in edit mode.
    CAbonentsDialog dialog(m_book.get(), north, m_plugins);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Редактирование абонента"));
    dialog.show();
    auto *leName = child<QLineEdit>(&dialog, "leName");
    auto *warning = child<QLabel>(&dialog, "lblNameWarning");
    QCOMPARE(leName->text(), QStringLiteral("Север"));
    QVERIFY(child<QRadioButton>(&dialog, "rbnDirectConnection")->isChecked());
    QVERIFY(child<QGroupBox>(&dialog, "gbxChannels")->isVisible());
    QVERIFY(!child<QGroupBox>(&dialog, "gbxTransit")->isVisible());

    // The stored order of priority and the flags, the stored settings in the editors.
    const QList<CChannelAbonentSettingsWidgetContainer *> containers = dialog.containers();
    // The containers follow the abonent's stored order, radio first, not the order of the plugin
    // list.
    QCOMPARE(containers.at(0)->plugin(), &m_radio);
    QVERIFY(containers.at(0)->isChannelEnabled());
    QCOMPARE(editorOf(containers.at(0))->host()->text(), QStringLiteral("r-north"));
    QCOMPARE(editorOf(containers.at(0))->port()->value(), 7000);
    QVERIFY(!containers.at(1)->isChannelEnabled());
    QCOMPARE(editorOf(containers.at(1))->host()->text(), QStringLiteral("10.0.0.1"));
    // Nothing edited, nothing changes: a stored channel that is off stays stored, a channel
    // type the abonent never used is not added.
    QCOMPARE(dialog.channels(), north->channels);
    const auto *east = m_book->abonent(Global::nameKey(QStringLiteral("Восток")));
    // A dialog that is never shown gives the same list, so channels are read at construction.
    QCOMPARE(CAbonentsDialog(m_book.get(), east, m_plugins).channels(), east->channels);

    QVERIFY(!warning->isVisible());
    // Any change from the stored name shows the warning, and setting the stored name back hides it
    // again.
    typeText(leName, QStringLiteral("-2"));
    QVERIFY(warning->isVisible());
    QCOMPARE(warning->text(),
             QStringLiteral("Изменение имени абонента может негативно повлиять на работу с существующими сообщениями"));
    leName->setText(QStringLiteral("Север"));
    QVERIFY(!warning->isVisible());

    // Its own name is no clash; a renamed abonent keeps its place in the book.
    leName->setText(QStringLiteral("Север-2"));
    editorOf(containers.at(0))->port()->setValue(7001);
    // The row is read before accept to show that a rename keeps the abonent where it was.
    const int row = m_book->indexOf(north).row();
    dialog.accept();
    QCOMPARE(m_boxes.shown, QStringList());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(m_book->index(row, 0).data().toString(), QStringLiteral("Север-2"));
    // The north pointer is still good after accept because the stored node is changed in place,
    // here with the new port 7001.
    QCOMPARE(north->channels.first(), channel(radioType, QStringLiteral("r-north"), 7001));
    QVERIFY(!m_book->abonent(Global::nameKey(QStringLiteral("Север"))));
}

void TestAbonentsDialog::nameDropsLineBreaks_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    // Tab, line feed, carriage return, form feed and vertical tab are dropped from the name, while
    // spaces stay.
    QTest::newRow("tab and line feed") << QStringLiteral("За\tпа\nд") << QStringLiteral("Запад");
    QTest::newRow("carriage return, form feed, vertical tab")
        << QStringLiteral("\rЗа\x0cпа\x0bд\r\n") << QStringLiteral("Запад");
    QTest::newRow("spaces stay") << QStringLiteral("Узел 7") << QStringLiteral("Узел 7");
}

void TestAbonentsDialog::nameDropsLineBreaks()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    CAbonentsDialog dialog(m_book.get(), m_plugins);
    auto *leName = child<QLineEdit>(&dialog, "leName");
    // The cursor sits between "<" and ">" so the test can see that only the inserted text is
    // filtered and lands in the middle.
    leName->setText(QStringLiteral("<>"));
    leName->setCursorPosition(1);
    leName->insert(typed);
    QCOMPARE(leName->text(), QStringLiteral("<") + shown + QStringLiteral(">"));
    // The cursor stays after what was inserted.
    QCOMPARE(leName->cursorPosition(), 1 + shown.size());
}

void TestAbonentsDialog::unreadableStoredSettings()
{
    // IP starts valid, the radio blob is two bytes, too short even for the version, and type 99
    // belongs to no plug-in.
    const QModelIndex index = m_book->addAbonent(
        QStringLiteral("Запад"), DirectConnection, QString(),
        {channel(ipType, QStringLiteral("w"), 1), {radioType, true, QByteArray("\x00\x00", 2)}, {99, true, "x"}},
        QStringLiteral("IP (w:1)"));
    QVERIFY(index.isValid());
    auto *stored = const_cast<CAbonentsModel::TopLevelAbonentNode *>(m_book->abonent(Global::nameKey(QStringLiteral("Запад"))));
    // The stored IP blob is rewritten with version 9 after adding, which read reports by number;
    // const_cast reaches the node the model holds.
    stored->channels[0].settings = TestChannel::blob(QStringLiteral("w"), 1, 30, 9);

    CAbonentsDialog dialog(m_book.get(), stored, m_plugins);
    const QString lines = QStringLiteral("IP: Неизвестная версия настроек 9\nРадио: Настройки повреждены");
    // The errors are gathered at construction, one "plugin name: error" line per unreadable
    // channel; the unknown type 99 adds none.
    QCOMPARE(dialog.settingsReadErrors().trimmed(), lines);
    QCOMPARE(m_boxes.shown, QStringList());
    dialog.show();
    // No box before show; it arrives only after show and not at once, hence QTRY_COMPARE.
    QTRY_COMPARE(m_boxes.shown, QStringList{QStringLiteral("Внимание: Ошибка чтения настроек абонента\n\n") + lines});
    // Told once, not at every show.
    dialog.hide();
    dialog.show();
    // Lets any queued box arrive before the count is checked.
    QCoreApplication::processEvents();
    QCOMPARE(m_boxes.shown.size(), 1);

    // The editors show their defaults; a channel type no plug-in knows is kept as it was.
    QCOMPARE(editorOf(dialog.containers().first())->host()->text(), QString());
    editorOf(dialog.containers().first())->host()->setText(QStringLiteral("w"));
    const QList<Channel> channels = dialog.channels();
    QCOMPARE(channels.size(), 3);
    QCOMPARE(channels.last(), (Channel{99, true, "x"}));
}

void TestAbonentsDialog::transitList()
{
    const auto *east = m_book->abonent(Global::nameKey(QStringLiteral("Восток")));
    {
        CAbonentsDialog dialog(m_book.get(), east, m_plugins);
        dialog.show();
        auto *list = child<QTreeView>(&dialog, "tvTransitAbonents");
        // The tester checks the list's model for consistency while the filter below changes it.
        QAbstractItemModelTester tester(list->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        child<QRadioButton>(&dialog, "rbnTransitConnection")->click();
        QVERIFY(child<QGroupBox>(&dialog, "gbxTransit")->isVisible());
        QVERIFY(!child<QGroupBox>(&dialog, "gbxChannels")->isVisible());
        QCOMPARE(child<QGroupBox>(&dialog, "gbxTransit")->title(), QStringLiteral("Транзит через абонента"));
        // Only direct abonents, and not the abonent itself.
        QCOMPARE(list->model()->rowCount(), 1);
        QCOMPARE(list->model()->index(0, 0).data().toString(), QStringLiteral("Север"));
        auto *filter = child<QLineEdit>(&dialog, "leFilter");
        QCOMPARE(filter->placeholderText(), QStringLiteral("Фильтр"));
        filter->setText(QStringLiteral("ЮГ"));
        // No row for "ЮГ", as Юг was never in the list; "сев" in lower case still finds Север, so
        // the filter ignores case.
        QCOMPARE(list->model()->rowCount(), 0);
        filter->setText(QStringLiteral("сев"));
        QCOMPARE(list->model()->rowCount(), 1);
        list->setCurrentIndex(list->model()->index(0, 0));
        // Accepting with Север current turns Восток into a transit abonent in place and stores
        // Север as the last transit choice.
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
    QCOMPARE(east->connectionType, TransitConnection);
    QCOMPARE(east->transitName, QStringLiteral("Север"));
    QCOMPARE(east->settingsSummary, QStringLiteral("Транзит через абонента 'Север'"));
    QCOMPARE(Keys::lastTransitAbonent.value(), QStringLiteral("Север"));

    // A new abonent starts on the transit abonent chosen last.
    CAbonentsDialog dialog(m_book.get(), m_plugins);
    child<QRadioButton>(&dialog, "rbnTransitConnection")->click();
    child<QLineEdit>(&dialog, "leName")->setText(QStringLiteral("Запад"));
    QCOMPARE(dialog.settingsSummary(), QStringLiteral("Транзит через абонента 'Север'"));
}

void TestAbonentsDialog::extendedSettingsRemembered()
{
    {
        CAbonentsDialog dialog(m_book.get(), m_plugins);
        auto *extended = child<QCheckBox>(&dialog, "chbxExtended");
        QCOMPARE(extended->text(), QStringLiteral("Расширенные настройки"));
        QVERIFY(!extended->isChecked());
        for (auto *c : dialog.containers())
            QVERIFY(!editorOf(c)->isExtended());
        // One click switches every editor and stores the choice at once, before the dialog closes.
        extended->click();
        for (auto *c : dialog.containers())
            QVERIFY(editorOf(c)->isExtended());
        QCOMPARE(Keys::abonentExtendedSettings.value(), true);
    }
    const auto *north = m_book->abonent(Global::nameKey(QStringLiteral("Север")));
    CAbonentsDialog dialog(m_book.get(), north, m_plugins);
    // The next dialog, even in edit mode, starts with the stored choice checked and every editor
    // extended.
    QVERIFY(child<QCheckBox>(&dialog, "chbxExtended")->isChecked());
    for (auto *c : dialog.containers())
        QVERIFY(editorOf(c)->isExtended());
}

void TestAbonentsDialog::fitsSmallScreenAndTabOrder()
{
    CAbonentsDialog dialog(m_book.get(), m_plugins);
    // Within 1024×600 with a window frame around it.
    QVERIFY2(dialog.width() <= 1024 - 16 && dialog.height() <= 600 - 40, qPrintable(QStringLiteral("%1x%2").arg(dialog.width()).arg(dialog.height())));
    // The minimum size hint must fit as well, so the layout can shrink that far.
    QVERIFY(dialog.minimumSizeHint().height() <= 600 - 40);

    const QStringList order = tabOrder(&dialog);
    // tabOrder does not look at visibility, so each channel container contributes gbxChannel, its
    // editor's three fields and the two move buttons, and the hidden transit widgets follow them.
    const QStringList expected{QStringLiteral("leName"),     QStringLiteral("rbnDirectConnection"),
                               QStringLiteral("rbnTransitConnection"), QStringLiteral("gbxChannel"),
                               QStringLiteral("leHost"),     QStringLiteral("sbxPort"),
                               QStringLiteral("sbxTimeout"), QStringLiteral("tbnUp"),
                               QStringLiteral("tbnDown"),    QStringLiteral("gbxChannel"),
                               QStringLiteral("leHost"),     QStringLiteral("sbxPort"),
                               QStringLiteral("sbxTimeout"), QStringLiteral("tbnUp"),
                               QStringLiteral("tbnDown"),    QStringLiteral("leFilter"),
                               QStringLiteral("tvTransitAbonents"), QStringLiteral("chbxExtended")};
    // Only the leading part is compared, so widgets after chbxExtended may follow in any order;
    // joining gives one readable string on failure.
    QCOMPARE(order.mid(0, expected.size()).join(QLatin1Char(' ')), expected.join(QLatin1Char(' ')));
}

QTEST_MAIN(TestAbonentsDialog)
#include "tst_abonentsdialog.moc"
