/*
 * Tests the notification panel CNotificationsWidget and its CNotificationWidget entries directly,
 * without the engine. Each creator method adds one entry with a fixed type, title and text. The
 * panel lists entries newest first and counts the unread ones. The group box title shows the count
 * from the last addition or removal, not from read-state changes. Each entry's feedback object
 * emits aboutToClose when the entry is read or removed. Tests that change the message-box hook
 * rely on cleanup to clear it.
 */
#include "gui/messagebox.h"
#include "notifications/cnotificationfeedback.h"
#include "messages/cmessagestatusmodel.h"
#include "core/messagedirtype.h"
#include "notifications/cnotificationswidget.h"
#include "notifications/cnotificationwidget.h"
#include "tests/support/testinstallation.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

namespace {

using Type = CNotificationWidget::Type;

// Finds the entry's child label by object name; null if there is none.
QLabel *label(CNotificationWidget *entry, const char *name)
{
    return entry->findChild<QLabel *>(QLatin1String(name));
}

// Searches the tbnMenu button's menu by action text and returns null when nothing matches. Callers
// use the result directly, so a renamed action fails the test.
QAction *menuAction(CNotificationWidget *entry, const QString &text)
{
    const QList<QAction *> actions = entry->findChild<QToolButton *>(QStringLiteral("tbnMenu"))->menu()->actions();
    for (QAction *action : actions) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// What the operator reads in the group box title.
QString shownTitle(const CNotificationsWidget &panel)
{
    return panel.findChild<QGroupBox *>(QStringLiteral("gbxCount"))->title();
}

// Clicks the entry's close button, the same way the operator removes one entry.
void clickClose(CNotificationWidget *entry)
{
    QTest::mouseClick(entry->findChild<QToolButton *>(QStringLiteral("tbnClose")), Qt::LeftButton);
}

// One value per creator call in creatorsShowEntry's switch, passed through the data table as int.
enum Creator {
    WarningWithId,
    WarningWithoutId,
    WarningWithFeedback,
    LowFreeSpace,
    UiSettings,
    InputMessage,
    InputDeadline,
    OutputDeadline,
    OutputStatus,
    AutoDeletion,
};

} // namespace

class TestNotificationsPanel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void creatorsShowEntry_data();
    void creatorsShowEntry();
    void newestOnTop();
    void menuOfEntry();
    void readAndUnread();
    void longTextIsShownWhole();
    void removeOne_data();
    void removeOne();
    void removeIgnoredWhileGapCloses();
    void removeSame_data();
    void removeSame();
    void lowFreeSpaceKeepsOneEntry();
    void replaceByMessageId();
    void activation_data();
    void activation();

private:
    TestInstallation m_installation;
};

// Registers the compiled-in resources named resources.
void TestNotificationsPanel::initTestCase()
{
    QVERIFY(m_installation.isValid());
    m_installation.useInProcess();
    Q_INIT_RESOURCE(resources);
}

// Clears any hook a test installed; removeSame's hook captures its locals by reference and must
// not outlive it.
void TestNotificationsPanel::cleanup()
{
    Global::setMessageBoxHook(nullptr);
}

void TestNotificationsPanel::creatorsShowEntry_data()
{
    QTest::addColumn<int>("creator");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    // canGo says whether "Перейти" is enabled. It is true for rows whose entry carries a message,
    // but false for automatic deletion even though an id is passed.
    QTest::addColumn<bool>("canGo");

    QTest::newRow("warning with message") << int(WarningWithId) << int(Type::Warning) << "Заголовок"
                                          << "Текст" << true;
    QTest::newRow("warning") << int(WarningWithoutId) << int(Type::Warning) << "Заголовок" << "Текст" << false;
    QTest::newRow("warning with feedback")
        << int(WarningWithFeedback) << int(Type::Warning) << "Заголовок" << "Текст" << false;
    QTest::newRow("low free space") << int(LowFreeSpace) << int(Type::LowFreeSpace)
                                    << "Внимание: заканчивается свободное место"
                                    << "На рабочем диске осталось меньше 1.0 ГБайт свободного места" << false;
    QTest::newRow("ui settings") << int(UiSettings) << int(Type::UiSettingsError)
                                 << "Внимание: ошибка изменения настроек интерфейса"
                                 << "Не удалось изменить настройки интерфейса: Текст" << false;
    QTest::newRow("input message") << int(InputMessage) << int(Type::InputMessage) << "Входящее сообщение"
                                   << "Текст" << true;
    QTest::newRow("input deadline") << int(InputDeadline) << int(Type::InputDeadline) << "Превышен крайний срок"
                                    << "Текст" << true;
    QTest::newRow("output deadline") << int(OutputDeadline) << int(Type::OutputDeadline)
                                     << "Превышен крайний срок"
                                     << "Текст" << true;
    QTest::newRow("output status") << int(OutputStatus) << int(Type::OutputMessageStatus)
                                   << "Изменен статус исходящего сообщения"
                                   << "Новый статус 'Доставлено' у получателя 'Пост-2' в сообщении секретностью 'Секретно'"
                                   << true;
    QTest::newRow("automatic deletion") << int(AutoDeletion) << int(Type::AutoDeletion)
                                        << "Автоматически удалено сообщение"
                                        << "Автоматически удалено исходящее сообщение секретностью 'Секретно' (id 00000042)"
                                        << false;
}

void TestNotificationsPanel::creatorsShowEntry()
{
    QFETCH(int, creator);
    QFETCH(int, type);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(bool, canGo);

    CNotificationsWidget panel;
    // Level 2 becomes "Секретно" and other levels become their number; both status rows pass level
    // 2, which gives "секретностью 'Секретно'" in the text.
    panel.setSecrecyName([](int level) { return level == 2 ? QStringLiteral("Секретно") : QString::number(level); });
    QCOMPARE(shownTitle(panel), QStringLiteral("Уведомления - 0 шт."));
    QSignalSpy countSpy(&panel, &CNotificationsWidget::countChanged);
    const QString t = QStringLiteral("Заголовок");
    const QString x = QStringLiteral("Текст");
    const QString id = QStringLiteral("00000042");
    CNotificationFeedback *feedback = nullptr;
    switch (Creator(creator)) {
    case WarningWithId: panel.warning(t, x, id); break;
    case WarningWithoutId: panel.warning(t, x); break;
    case WarningWithFeedback: feedback = panel.warningWithFeedback(t, x); break;
    case LowFreeSpace: panel.lowFreeSpace(true); break;
    case UiSettings: panel.uiSettingsWarning(x); break;
    case InputMessage: feedback = panel.inputMessage(x, id); break;
    case InputDeadline: panel.inputDeadline(x, id); break;
    case OutputDeadline: panel.outputDeadline(x, id); break;
    case OutputStatus:
        feedback = panel.newOutputMessageStatus(id, 2, QStringLiteral("Пост-2"), CMessageStatusModel::Delivered);
        break;
    case AutoDeletion: feedback = panel.autodeleteMessage(id, 2, Output); break;
    }

    QCOMPARE(panel.count(), 1);
    // Exactly one countChanged, carrying the new count 1.
    QCOMPARE(countSpy.count(), 1);
    QCOMPARE(countSpy.at(0).at(0).toInt(), 1);
    QCOMPARE(shownTitle(panel), QStringLiteral("Уведомления - 1 шт."));
    QCOMPARE(panel.entries().size(), 1);
    CNotificationWidget *entry = panel.entries().first();
    QCOMPARE(int(entry->type()), type);
    QCOMPARE(label(entry, "lblTitle")->text(), title);
    QCOMPARE(label(entry, "lblText")->text(), text);
    // A new entry is unread, and unread text is bold (weight 75 in Qt 5; read text is 50).
    QCOMPARE(label(entry, "lblText")->font().weight(), 75);
    QVERIFY(!label(entry, "lblIcon")->pixmap(Qt::ReturnByValue).isNull());
    QCOMPARE(menuAction(entry, QStringLiteral("Перейти"))->isEnabled(), canGo);
    // The feedback object a creator returns must be the entry's own.
    if (feedback)
        QCOMPARE(feedback, entry->feedback());
}

void TestNotificationsPanel::newestOnTop()
{
    CNotificationsWidget panel;
    panel.resize(400, 600);
    panel.warning(QStringLiteral("первое"), QStringLiteral("1"));
    panel.warning(QStringLiteral("второе"), QStringLiteral("2"));
    panel.inputMessage(QStringLiteral("3"), QStringLiteral("00000003"));
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));

    const QList<CNotificationWidget *> entries = panel.entries();
    QCOMPARE(entries.size(), 3);
    QCOMPARE(entries.at(0)->text(), QStringLiteral("3"));
    QCOMPARE(entries.at(2)->text(), QStringLiteral("1"));
    // Higher y means lower on screen, so the newest entry is at the top.
    QVERIFY(entries.at(0)->y() < entries.at(1)->y());
    QVERIFY(entries.at(1)->y() < entries.at(2)->y());
    QCOMPARE(shownTitle(panel), QStringLiteral("Уведомления - 3 шт."));
}

void TestNotificationsPanel::menuOfEntry()
{
    CNotificationsWidget panel;
    panel.warning(QStringLiteral("t"), QStringLiteral("x"));
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    CNotificationWidget *entry = panel.entries().first();
    QMenu *menu = entry->findChild<QToolButton *>(QStringLiteral("tbnMenu"))->menu();
    QVERIFY(menu);

    QStringList texts;
    for (QAction *action : menu->actions()) {
        if (!action->isSeparator())
            texts << action->text();
    }
    // Separators are skipped; "Удалить схожие" is the only action not required to have an icon.
    QCOMPARE(texts, QStringList({QStringLiteral("Удалить"), QStringLiteral("Удалить схожие"),
                                 QStringLiteral("Прочитано"), QStringLiteral("Не прочитано"),
                                 QStringLiteral("Перейти")}));
    for (const char *withIcon : {"Удалить", "Прочитано", "Не прочитано", "Перейти"})
        QVERIFY2(!menuAction(entry, QString::fromUtf8(withIcon))->icon().isNull(), withIcon);
    // Only the state change that makes sense is offered, and the state is marked: an
    // unread entry shows no tick beside "Прочитано".
    QVERIFY(menuAction(entry, QStringLiteral("Прочитано"))->isEnabled());
    // For an unread entry only "Прочитано" is enabled, and "Не прочитано" carries the check.
    QVERIFY(!menuAction(entry, QStringLiteral("Не прочитано"))->isEnabled());
    QVERIFY(!menuAction(entry, QStringLiteral("Прочитано"))->isChecked());
    QVERIFY(menuAction(entry, QStringLiteral("Не прочитано"))->isChecked());
    QVERIFY(!menuAction(entry, QStringLiteral("Прочитано"))->isIconVisibleInMenu());
    entry->viewed();
    QVERIFY(menuAction(entry, QStringLiteral("Прочитано"))->isChecked());
    QVERIFY(!menuAction(entry, QStringLiteral("Не прочитано"))->isChecked());
    // Returns the entry to unread.
    entry->notViewed();

    // The same menu opens on the entry's body and on the close button.
    for (QWidget *target : {static_cast<QWidget *>(label(entry, "lblText")),
                            static_cast<QWidget *>(entry->findChild<QToolButton *>(QStringLiteral("tbnClose")))}) {
        // The event is sent straight to the target at its point (2, 2); QTRY then polls until the
        // entry's menu shows.
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2), target->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(target, &event);
        QTRY_VERIFY2(menu->isVisible(), qPrintable(target->objectName()));
        menu->hide();
        QTRY_VERIFY(!menu->isVisible());
    }
}

void TestNotificationsPanel::readAndUnread()
{
    CNotificationsWidget panel;
    panel.warning(QStringLiteral("a"), QStringLiteral("a"));
    panel.warning(QStringLiteral("b"), QStringLiteral("b"));
    // Entries are newest first, so this is "b".
    CNotificationWidget *entry = panel.entries().first();
    QSignalSpy countSpy(&panel, &CNotificationsWidget::countChanged);
    QSignalSpy closeSpy(entry->feedback(), &CNotificationFeedback::aboutToClose);

    menuAction(entry, QStringLiteral("Прочитано"))->trigger();
    QCOMPARE(panel.count(), 1);
    QCOMPARE(countSpy.count(), 1);
    QCOMPARE(countSpy.last().at(0).toInt(), 1);
    QCOMPARE(label(entry, "lblText")->font().weight(), 50);
    QCOMPARE(label(entry, "lblTitle")->font().weight(), 50);
    // Reading an entry emits aboutToClose once, although the entry stays.
    QCOMPARE(closeSpy.count(), 1);
    // The title keeps the count of the last addition or removal.
    QCOMPARE(shownTitle(panel), QStringLiteral("Уведомления - 2 шт."));

    // Viewing an entry that is already read changes nothing: no count change and no second
    // aboutToClose.
    entry->viewed();
    QCOMPARE(panel.count(), 1);
    QCOMPARE(countSpy.count(), 1);
    QCOMPARE(closeSpy.count(), 1);

    // Back to unread: the count returns to 2 and the text is bold again.
    menuAction(entry, QStringLiteral("Не прочитано"))->trigger();
    QCOMPARE(panel.count(), 2);
    QCOMPARE(countSpy.last().at(0).toInt(), 2);
    QCOMPARE(label(entry, "lblText")->font().weight(), 75);
    entry->notViewed();
    QCOMPARE(panel.count(), 2);
    QCOMPARE(countSpy.count(), 2);
    // Becoming unread does not emit aboutToClose.
    QCOMPARE(closeSpy.count(), 1);
}

void TestNotificationsPanel::longTextIsShownWhole()
{
    CNotificationsWidget panel;
    // 260 px is narrow enough that the long receiver name below must wrap.
    panel.resize(260, 500);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    panel.newOutputMessageStatus(QStringLiteral("1"), 0, QStringLiteral("Узел связи Северного направления"),
                                 CMessageStatusModel::Delivered);
    panel.warning(QStringLiteral("Внимание"), QStringLiteral("Короткий текст"));
    QApplication::processEvents();
    for (CNotificationWidget *entry : panel.entries()) {
        for (const char *name : {"lblTitle", "lblText"}) {
            QLabel *l = label(entry, name);
            // Each label must be at least as tall as its wrapped text needs, so no line is cut
            // off.
            QTRY_VERIFY2(l->height() >= l->heightForWidth(l->width()),
                         qPrintable(QStringLiteral("%1: %2 < %3").arg(l->text()).arg(l->height()).arg(l->heightForWidth(l->width()))));
        }
    }
}

void TestNotificationsPanel::removeOne_data()
{
    QTest::addColumn<bool>("read");
    QTest::addColumn<bool>("shown");

    QTest::newRow("unread, panel shown") << false << true;
    QTest::newRow("read, panel shown") << true << true;
    QTest::newRow("unread, panel hidden") << false << false;
    QTest::newRow("read, panel hidden") << true << false;
}

void TestNotificationsPanel::removeOne()
{
    QFETCH(bool, read);
    QFETCH(bool, shown);

    CNotificationsWidget panel;
    panel.warning(QStringLiteral("stays"), QStringLiteral("stays"));
    panel.warning(QStringLiteral("goes"), QStringLiteral("goes"));
    if (shown) {
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
    }
    // QPointer, because the entry is deleted after its removal and the test polls for that.
    QPointer<CNotificationWidget> entry = panel.entries().first();
    QSignalSpy closeSpy(entry->feedback(), &CNotificationFeedback::aboutToClose);
    if (read)
        entry->viewed();
    QSignalSpy countSpy(&panel, &CNotificationsWidget::countChanged);

    clickClose(entry);
    QCOMPARE(panel.entries().size(), 1);
    QCOMPARE(panel.entries().first()->text(), QStringLiteral("stays"));
    QCOMPARE(panel.count(), 1);
    // Only an unread entry lowers the count on removal; a read one was already subtracted when it
    // was read.
    QCOMPARE(countSpy.count(), read ? 0 : 1);
    QCOMPARE(shownTitle(panel), QStringLiteral("Уведомления - 1 шт."));
    // A read entry has already emitted aboutToClose once on reading and emits it again on removal,
    // giving 2; an unread one gives 1.
    QCOMPARE(closeSpy.count(), read ? 2 : 1);
    QTRY_VERIFY(entry.isNull());
    // The panel reports isRemoving until the removal has finished.
    QTRY_VERIFY(!panel.isRemoving());
}

void TestNotificationsPanel::removeIgnoredWhileGapCloses()
{
    CNotificationsWidget panel;
    panel.resize(400, 600);
    panel.warning(QStringLiteral("a"), QStringLiteral("a"));
    panel.warning(QStringLiteral("b"), QStringLiteral("b"));
    panel.warning(QStringLiteral("c"), QStringLiteral("c"));
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    CNotificationWidget *last = panel.entries().last();
    const int lastY = last->y();

    clickClose(panel.entries().first());
    // The first removal leaves a gap that is still closing.
    QVERIFY(panel.isRemoving());
    // The gap keeps the remaining entries where they were for a moment, then closes.
    QApplication::processEvents();
    // A click while the gap closes is ignored, so two entries remain.
    clickClose(panel.entries().first());
    QCOMPARE(panel.entries().size(), 2);

    QTRY_VERIFY(!panel.isRemoving());
    // Once the gap has closed, the entries below move up.
    QTRY_VERIFY(last->y() < lastY);
    clickClose(panel.entries().first());
    QCOMPARE(panel.entries().size(), 1);
    QTRY_VERIFY(!panel.isRemoving());
}

void TestNotificationsPanel::removeSame_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("yes") << int(QMessageBox::Yes);
    QTest::newRow("no") << int(QMessageBox::No);
}

void TestNotificationsPanel::removeSame()
{
    QFETCH(int, answer);

    CNotificationsWidget panel;
    panel.warning(QStringLiteral("w"), QStringLiteral("w1"));
    panel.addEntry(Type::AutoDeletion, QStringLiteral("Автоматически удалено сообщение"), QStringLiteral("a1"));
    panel.inputMessage(QStringLiteral("i1"), QStringLiteral("00000001"));
    panel.addEntry(Type::AutoDeletion, QStringLiteral("Автоматически удалено сообщение"), QStringLiteral("a2"));
    panel.warning(QStringLiteral("w"), QStringLiteral("w2"));
    // Newest first the order is w2, a2, i1, a1, w1, so index 1 is a2; with it read, 4 of the 5 are
    // unread.
    panel.entries().at(1)->viewed(); // a2 read
    QCOMPARE(panel.count(), 4);

    QStringList asked;
    QMessageBox::StandardButtons offered;
    // The hook records what was asked and which buttons were offered, and gives the row's answer.
    Global::setMessageBoxHook([&](QMessageBox::Icon, const QString &title, const QString &text,
                                  QMessageBox::StandardButtons buttons) {
        asked << title << text;
        offered = buttons;
        return QMessageBox::StandardButton(answer);
    });
    QSignalSpy countSpy(&panel, &CNotificationsWidget::countChanged);
    QSignalSpy closeSpy(panel.entries().at(3)->feedback(), &CNotificationFeedback::aboutToClose);
    // Index 3 is a1, an unread auto-deletion entry.
    menuAction(panel.entries().at(3), QStringLiteral("Удалить схожие"))->trigger();

    QCOMPARE(asked, QStringList({QStringLiteral("Запрос подтверждения"),
                                 QStringLiteral("Вы действительно хотите удалить все схожие уведомления?")}));
    QCOMPARE(offered, QMessageBox::Yes | QMessageBox::No);
    QStringList texts;
    for (CNotificationWidget *entry : panel.entries())
        texts << entry->text();
    if (answer == QMessageBox::Yes) {
        // Yes removes both auto-deletion entries but keeps both warnings, although they share the
        // title "w". a2 was already read, so the count drops only by one, from 4 to 3.
        QCOMPARE(texts, QStringList({QStringLiteral("w2"), QStringLiteral("i1"), QStringLiteral("w1")}));
        QCOMPARE(panel.count(), 3);
        QCOMPARE(countSpy.count(), 1);
        QCOMPARE(shownTitle(panel), QStringLiteral("Уведомления - 3 шт."));
        QCOMPARE(closeSpy.count(), 1);
    } else {
        QCOMPARE(texts, QStringList({QStringLiteral("w2"), QStringLiteral("a2"), QStringLiteral("i1"),
                                     QStringLiteral("a1"), QStringLiteral("w1")}));
        QCOMPARE(panel.count(), 4);
        QCOMPARE(countSpy.count(), 0);
        QCOMPARE(closeSpy.count(), 0);
    }
}

void TestNotificationsPanel::lowFreeSpaceKeepsOneEntry()
{
    CNotificationsWidget panel;
    // Ending a low-space state that was never reported adds or removes nothing.
    panel.lowFreeSpace(false);
    QCOMPARE(panel.entries().size(), 0);

    panel.lowFreeSpace(true);
    panel.warning(QStringLiteral("w"), QStringLiteral("w"));
    panel.lowFreeSpace(true);
    QCOMPARE(panel.entries().size(), 2);
    // The second report leaves a single low-space entry, and it is above the later warning.
    QCOMPARE(int(panel.entries().first()->type()), int(Type::LowFreeSpace));
    QCOMPARE(panel.count(), 2);

    QSignalSpy closeSpy(panel.entries().first()->feedback(), &CNotificationFeedback::aboutToClose);
    // Ending the state removes that entry, which emits aboutToClose once.
    panel.lowFreeSpace(false);
    QCOMPARE(panel.entries().size(), 1);
    QCOMPARE(int(panel.entries().first()->type()), int(Type::Warning));
    QCOMPARE(panel.count(), 1);
    QCOMPARE(shownTitle(panel), QStringLiteral("Уведомления - 1 шт."));
    QCOMPARE(closeSpy.count(), 1);
}

void TestNotificationsPanel::replaceByMessageId()
{
    const QString title = QStringLiteral("Изменен статус исходящего сообщения");
    const QString id = QStringLiteral("00000007");
    CNotificationsWidget panel;
    // Entries with the same type and message id are replaced rather than added; a warning with the
    // same id stays separate.
    CNotificationWidget *first = panel.addOrReplaceByMessage(Type::OutputMessageStatus, title, QStringLiteral("s1"), id);
    panel.addOrReplaceByMessage(Type::OutputMessageStatus, title, QStringLiteral("other"), QStringLiteral("00000008"));
    panel.warning(QStringLiteral("w"), QStringLiteral("same id, other type"), id);
    // This replaces first's text with "s2" instead of adding an entry.
    panel.addOrReplaceByMessage(Type::OutputMessageStatus, title, QStringLiteral("s2"), id);
    first->viewed();
    panel.warning(QStringLiteral("w"), QStringLiteral("later"));
    QSignalSpy countSpy(&panel, &CNotificationsWidget::countChanged);
    // Before this call first is read, so 3 of the 4 entries are unread. The replacement returns
    // first, moves it to the top, sets "s3" and makes it unread again, bringing the count to 4
    // with one countChanged.
    CNotificationWidget *last = panel.addOrReplaceByMessage(Type::OutputMessageStatus, title, QStringLiteral("s3"), id);

    QCOMPARE(last, first);
    QCOMPARE(panel.entries().size(), 4);
    QCOMPARE(panel.entries().first(), first);
    QCOMPARE(label(first, "lblText")->text(), QStringLiteral("s3"));
    int sameMessage = 0;
    for (CNotificationWidget *entry : panel.entries())
        sameMessage += entry->type() == Type::OutputMessageStatus && entry->messageId() == id;
    QCOMPARE(sameMessage, 1);
    // A new state of a message read earlier is news again.
    QVERIFY(!first->isViewed());
    QCOMPARE(panel.count(), 4);
    QCOMPARE(countSpy.count(), 1);
    QCOMPARE(shownTitle(panel), QStringLiteral("Уведомления - 4 шт."));
}

void TestNotificationsPanel::activation_data()
{
    QTest::addColumn<bool>("byMenu");
    QTest::addColumn<QString>("messageId");
    QTest::addColumn<bool>("activates");

    QTest::newRow("double click, message") << false << "00000005" << true;
    // With an empty message id, a double click selects nothing and leaves the entry unread.
    QTest::newRow("double click, no message") << false << "" << false;
    QTest::newRow("menu, message") << true << "00000005" << true;
}

void TestNotificationsPanel::activation()
{
    QFETCH(bool, byMenu);
    QFETCH(QString, messageId);
    QFETCH(bool, activates);

    CNotificationsWidget panel;
    panel.warning(QStringLiteral("t"), QStringLiteral("x"), messageId);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    CNotificationWidget *entry = panel.entries().first();
    QSignalSpy selectSpy(&panel, &CNotificationsWidget::selectMessage);
    QSignalSpy closeSpy(entry->feedback(), &CNotificationFeedback::aboutToClose);

    if (byMenu)
        menuAction(entry, QStringLiteral("Перейти"))->trigger();
    else
        QTest::mouseDClick(label(entry, "lblText"), Qt::LeftButton);

    QCOMPARE(selectSpy.count(), activates ? 1 : 0);
    if (activates)
        QCOMPARE(selectSpy.first().at(0).toString(), messageId);
    // Activation marks the entry read, so the count drops to 0 and aboutToClose is emitted once.
    QCOMPARE(entry->isViewed(), activates);
    QCOMPARE(panel.count(), activates ? 0 : 1);
    QCOMPARE(closeSpy.count(), activates ? 1 : 0);
}

QTEST_MAIN(TestNotificationsPanel)
#include "tst_notificationspanel.moc"
