/*
 * Checks the general options page against the generalSettings.ini file it loads and writes, and
 * the operator-name dialog against the name history it keeps in the UI settings file. Each test
 * starts with no general file: init deletes it and reloads every CSettingsFile, so loadData must
 * recreate every key with its default. Tests that need other starting values write them with
 * QSettings and reload before building a widget. They then drive the widgets with real mouse and
 * key events so that change tracking sees user edits. Results are read back from disk as strings,
 * and change descriptions are compared word for word.
 */
#include "core/access.h"
#include "core/global.h"
#include "core/settingsfile.h"
#include "settingsui/cgeneralsettingswidget.h"
#include "settingsui/cinputnamedialog.h"
#include "tests/settingspages2/typing.h"
#include "tests/support/testinstallation.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QCheckBox>
#include <QCompleter>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QtTest>

// The general options page over generalSettings.ini, and the operator-name dialog with its
// history in ui.ini.
class TestGeneralPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void freshFileGetsEveryKey();
    void unknownListTypeIsMissing();
    void editedAndSaved();
    void logsPeriodAbove366StoredAs30();
    void buttonsAskTheWindow();
    void freeSpaceToolTip();

    void nameHistory_data();
    void nameHistory();
    void nameWithoutLineBreaks();
    void clearingTheHistory();

private:
    template <class T> T *child(QWidget *parent, const char *name)
    {
        // qFatal aborts the whole run when an object name is missing, so a renamed widget fails
        // loudly instead of being dereferenced as null.
        T *widget = parent->findChild<T *>(QLatin1String(name));
        if (!widget)
            qFatal("no %s", name);
        return widget;
    }
    static QVariantMap onDisk();
    // Sets an ini file's keys behind the program's back, as an administrator would.
    static void writeIni(const QString &path, const QVariantMap &values);

    TestInstallation m_inst;
};

void TestGeneralPage::initTestCase()
{
    QVERIFY(m_inst.isValid());
    m_inst.useInProcess();
    Access::set(0, true);
}

void TestGeneralPage::init()
{
    // Removing the file and reloading the cached settings gives every test the same empty starting
    // point.
    QFile::remove(Global::generalSettingsFile());
    CSettingsFile::reloadAll();
}

QVariantMap TestGeneralPage::onDisk()
{
    QSettings file(Global::generalSettingsFile(), QSettings::IniFormat);
    QVariantMap values;
    // Every value is converted to its string form, so the expected maps hold texts such as "true"
    // or "30" whatever type QSettings read.
    for (const QString &key : file.allKeys())
        values.insert(key, file.value(key).toString());
    return values;
}

void TestGeneralPage::writeIni(const QString &path, const QVariantMap &values)
{
    {
        QSettings file(path, QSettings::IniFormat);
        for (auto it = values.constBegin(); it != values.constEnd(); ++it)
            file.setValue(it.key(), it.value());
    }
    // The inner block destroys the QSettings object, which writes the file, before reloadAll
    // rereads it.
    CSettingsFile::reloadAll();
}

void TestGeneralPage::freshFileGetsEveryKey()
{
    CGeneralSettingsWidget page;
    QCOMPARE(page.loadData(), QString());
    // All fifteen keys come from a single loadData on an absent file, and this map also fixes each
    // default value.
    const QVariantMap expected{
        {QStringLiteral("onlineAbonentsType"), QStringLiteral("0")},
        {QStringLiteral("onlyOnlineAbonents"), QStringLiteral("false")},
        {QStringLiteral("onlyActualAbonents"), QStringLiteral("false")},
        {QStringLiteral("onlyDirectAbonents"), QStringLiteral("false")},
        {QStringLiteral("queryOperatorName"), QStringLiteral("true")},
        {QStringLiteral("closeConfirmation"), QStringLiteral("false")},
        {QStringLiteral("checkFreeSpace"), QStringLiteral("true")},
        {QStringLiteral("saveChildWindowsPositions"), QStringLiteral("false")},
        {QStringLiteral("closeChildWindows"), QStringLiteral("false")},
        {QStringLiteral("autoDeleteLogs"), QStringLiteral("30")},
        {QStringLiteral("autoApplyInNewMessage"), QStringLiteral("false")},
        {QStringLiteral("deadline"), QStringLiteral("false")},
        {QStringLiteral("deadlineOffset"), QStringLiteral("60")},
        {QStringLiteral("waitingAlertMinutes"), QStringLiteral("15")},
        {QStringLiteral("deadlineReminderMinutes"), QStringLiteral("30")},
    };
    QCOMPARE(onDisk(), expected);
    QVERIFY(child<QRadioButton>(&page, "rbnOnlyAbonents")->isChecked());
    QVERIFY(child<QCheckBox>(&page, "chbxQueryOperatorName")->isChecked());
    QVERIFY(child<QCheckBox>(&page, "chbxAutoDeleteLogs")->isChecked());
    QCOMPARE(child<QSpinBox>(&page, "sbxAutoDeleteLogs")->value(), 30);
    // The offset field follows the deadline box, which defaults to off.
    QVERIFY(!child<QSpinBox>(&page, "sbxDeadlineOffset")->isEnabled());
}

void TestGeneralPage::unknownListTypeIsMissing()
{
    // 3 is outside the list types the radio buttons cover, which these tests store as 0, 1 and 2.
    writeIni(Global::generalSettingsFile(), {{QStringLiteral("onlineAbonentsType"), 3}});
    CGeneralSettingsWidget page;
    QCOMPARE(page.loadData(), QString());
    QVERIFY(child<QRadioButton>(&page, "rbnOnlyAbonents")->isChecked());
    // Loading already rewrites the file to 0, so the following save finds nothing changed and adds
    // no description.
    QCOMPARE(onDisk().value(QStringLiteral("onlineAbonentsType")).toString(), QStringLiteral("0"));
    QCOMPARE(page.saveData(), QString());
    QCOMPARE(page.changeDescription(), QString());
}

void TestGeneralPage::editedAndSaved()
{
    // As the checks below show, type 2 selects groups and abonents. closeChildWindows starts as
    // true so that the click below turns it off.
    writeIni(Global::generalSettingsFile(), {{QStringLiteral("onlineAbonentsType"), 2},
                                             {QStringLiteral("closeChildWindows"), true},
                                             {QStringLiteral("autoDeleteLogs"), 10}});
    CGeneralSettingsWidget page;
    page.show();
    QCOMPARE(page.loadData(), QString());
    // Clearing after the load keeps the load itself from counting as a user change.
    page.clearChanges();
    QVERIFY(child<QRadioButton>(&page, "rbnGroupsAndAbonents")->isChecked());
    QCOMPARE(child<QSpinBox>(&page, "sbxAutoDeleteLogs")->value(), 10);

    QTest::mouseClick(child<QRadioButton>(&page, "rbnOnlyGroups"), Qt::LeftButton);
    // Each click flips one box. onlyOnline, onlyDirect and deadline go from false to true, and the
    // other three go from true to false.
    for (const char *box : {"chbxOnlyOnlineAbonents", "chbxOnlyDirectAbonents", "chbxQueryOperatorName",
                            "chbxCloseChildWindows", "chbxCheckFreeSpace", "chbxDeadline"})
        QTest::mouseClick(child<QCheckBox>(&page, box), Qt::LeftButton);
    auto *offset = child<QSpinBox>(&page, "sbxDeadlineOffset");
    // Turning the deadline box on in the loop above is what enables the offset field.
    QVERIFY(offset->isEnabled());
    offset->setFocus();
    offset->selectAll();
    typeText(offset, QStringLiteral("90"));
    auto *days = child<QSpinBox>(&page, "sbxAutoDeleteLogs");
    days->setFocus();
    // One step up turns the loaded 10 into 11.
    QTest::keyClick(days, Qt::Key_Up);
    // Down to nothing: the reminder is off, and the field says so.
    auto *waiting = child<QSpinBox>(&page, "sbxWaitingAlertMinutes");
    waiting->setFocus();
    waiting->selectAll();
    typeText(waiting, QStringLiteral("0"));
    QCOMPARE(waiting->value(), 0);
    QCOMPARE(page.changeKind(), CSettingsWidget::General | CSettingsWidget::Unsaved);

    QCOMPARE(page.saveData(), QString());
    const QVariantMap disk = onDisk();
    // There are still 15 keys: saving rewrites the same set and adds none.
    QCOMPARE(disk.size(), 15);
    QCOMPARE(disk.value(QStringLiteral("waitingAlertMinutes")).toString(), QStringLiteral("0"));
    // At zero the spin box shows a text in place of the number, while 0 is what gets stored.
    QCOMPARE(waiting->text(), QStringLiteral("не напоминать"));
    QCOMPARE(disk.value(QStringLiteral("deadlineReminderMinutes")).toString(), QStringLiteral("30"));
    QCOMPARE(disk.value(QStringLiteral("onlineAbonentsType")).toString(), QStringLiteral("1"));
    QCOMPARE(disk.value(QStringLiteral("onlyOnlineAbonents")).toString(), QStringLiteral("true"));
    QCOMPARE(disk.value(QStringLiteral("onlyDirectAbonents")).toString(), QStringLiteral("true"));
    QCOMPARE(disk.value(QStringLiteral("queryOperatorName")).toString(), QStringLiteral("false"));
    QCOMPARE(disk.value(QStringLiteral("closeChildWindows")).toString(), QStringLiteral("false"));
    QCOMPARE(disk.value(QStringLiteral("checkFreeSpace")).toString(), QStringLiteral("false"));
    QCOMPARE(disk.value(QStringLiteral("deadline")).toString(), QStringLiteral("true"));
    QCOMPARE(disk.value(QStringLiteral("deadlineOffset")).toString(), QStringLiteral("90"));
    QCOMPARE(disk.value(QStringLiteral("autoDeleteLogs")).toString(), QStringLiteral("11"));
    // The lines come in a fixed order of fields, not the order of the clicks above.
    // deadlineReminderMinutes is unchanged and gets no line.
    QCOMPARE(page.changeDescription(),
             QStringLiteral("Изменено отображение доступности абонентов на 'Только группы'. \n"
                            "Включено отображение только абонентов со стаусом \"В сети\" в доступности абонентов. \n"
                            "Включено отображение только абонентов с типом связи \"Напрямую\" в доступности "
                            "абонентов. \n"
                            "Выключено предупреждение если заканчивается место на рабочем диске. \n"
                            "Выключено закрытие дочерних окон по нажатию клавиши Esc. \n"
                            "Выключен запрос ФИО оператора при обработке сообщения. \n"
                            "Включен крайний срок обработки сообщения по умолчанию. \n"
                            "Изменено смещение крайнего срока при создании сообщения. \n"
                            "Изменено время напоминания о сообщениях, ожидающих отправки. \n"
                            "Изменен период для автоматического удаления логов. \n"));
}

void TestGeneralPage::logsPeriodAbove366StoredAs30()
{
    // A stored 0 means automatic deletion is off: the checkbox loads unchecked and the days field
    // disabled.
    writeIni(Global::generalSettingsFile(), {{QStringLiteral("autoDeleteLogs"), 0}});
    CGeneralSettingsWidget page;
    page.show();
    QCOMPARE(page.loadData(), QString());
    page.clearChanges();
    auto *enabled = child<QCheckBox>(&page, "chbxAutoDeleteLogs");
    auto *days = child<QSpinBox>(&page, "sbxAutoDeleteLogs");
    QVERIFY(!enabled->isChecked());
    QVERIFY(!days->isEnabled());
    QTest::mouseClick(enabled, Qt::LeftButton);
    days->setFocus();
    days->selectAll();
    typeText(days, QStringLiteral("400"));
    // The spin box accepts 400, so the limit is applied on save, where the value is replaced by 30
    // both in the file and in the field.
    QCOMPARE(days->value(), 400);
    QCOMPARE(page.saveData(), QString());
    QCOMPARE(onDisk().value(QStringLiteral("autoDeleteLogs")).toString(), QStringLiteral("30"));
    QCOMPARE(days->value(), 30);
    // Only the enabling is described, and no line about the period is expected.
    QCOMPARE(page.changeDescription(), QStringLiteral("Включено автоматическое удаление логов. \n"));
}

void TestGeneralPage::buttonsAskTheWindow()
{
    CGeneralSettingsWidget page;
    page.show();
    QSignalSpy exported(&page, &CGeneralSettingsWidget::exportRequested);
    QSignalSpy imported(&page, &CGeneralSettingsWidget::importRequested);
    // The buttons only emit signals for the window to handle. Each click gives exactly one
    // emission, and none of them marks the page unsaved.
    QTest::mouseClick(child<QPushButton>(&page, "pbnExport"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(&page, "pbnImport"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(&page, "pbnImport"), Qt::LeftButton);
    QCOMPARE(exported.size(), 1);
    QCOMPARE(imported.size(), 2);
    QVERIFY(!page.hasUnsavedData());
}

void TestGeneralPage::freeSpaceToolTip()
{
    CGeneralSettingsWidget page;
    QCOMPARE(page.loadData(), QString());
    // The threshold is 1024·1024·1024 = 1073741824 bytes, and the tooltip is expected to show it
    // formatted by Global::sizeText.
    QCOMPARE(child<QCheckBox>(&page, "chbxCheckFreeSpace")->toolTip(),
             QStringLiteral("Если активно, то пользователь будет предупрежден если на рабочем диске останется меньше "
                            "%1 свободного места")
                 .arg(Global::sizeText(qint64(1024) * 1024 * 1024)));
}

// --- The operator-name dialog --------------------------------------------------------------

void TestGeneralPage::nameHistory_data()
{
    // save and maximum are QVariants so that an invalid value can mean the key is left out of the
    // technical settings file.
    QTest::addColumn<QVariant>("save");
    QTest::addColumn<QVariant>("maximum");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("after");

    QStringList ten;
    for (int i = 1; i <= 10; ++i)
        ten << QStringLiteral("Оператор %1").arg(i);
    // Operators 2 to 10 plus the new name make ten entries, with the oldest one gone.
    const QStringList tenAndNew = QStringList(ten.mid(1)) << QStringLiteral("Новиков");
    const QStringList abc{QStringLiteral("Антонов"), QStringLiteral("Борисов"), QStringLiteral("Васильев")};

    // With neither key set, saving is on and the limit is 10, as the "oldest dropped at 10" row
    // shows.
    QTest::newRow("appended") << QVariant() << QVariant() << abc << QStringLiteral("Григорьев")
                              << (QStringList(abc) << QStringLiteral("Григорьев"));
    QTest::newRow("first history") << QVariant() << QVariant() << QStringList() << QStringLiteral("Антонов")
                                   << QStringList(QStringLiteral("Антонов"));
    QTest::newRow("repeat keeps the earliest") << QVariant(true) << QVariant(10) << abc << QStringLiteral("Антонов")
                                               << abc;
    QTest::newRow("oldest dropped at 10") << QVariant() << QVariant() << ten << QStringLiteral("Новиков")
                                          << tenAndNew;
    // Five entries at limit 5: adding one drops "Оператор 1", leaving operators 2 to 5 and the new
    // name.
    QTest::newRow("maximum 5") << QVariant(true) << QVariant(5) << QStringList(ten.mid(0, 5)) << QStringLiteral("Новиков")
                               << (QStringList(ten.mid(1, 4)) << QStringLiteral("Новиков"));
    // Limits of 4 and 51 are not honored and the default of 10 applies, while 5 and 50 are
    // honored.
    QTest::newRow("maximum 4 counts as 10") << QVariant(true) << QVariant(4) << ten << QStringLiteral("Новиков")
                                            << tenAndNew;
    QTest::newRow("maximum 51 counts as 10") << QVariant(true) << QVariant(51) << ten << QStringLiteral("Новиков")
                                             << tenAndNew;
    QTest::newRow("maximum 50") << QVariant(true) << QVariant(50) << ten << QStringLiteral("Новиков")
                                << (QStringList(ten) << QStringLiteral("Новиков"));
    // With saving off, the list is left as it was, even though its ten entries exceed the limit of
    // 5.
    QTest::newRow("saving off: neither extended nor cut")
        << QVariant(false) << QVariant(5) << ten << QStringLiteral("Новиков") << ten;
    // The dialog accepts a name made only of blanks but does not add it to the history.
    QTest::newRow("empty name not kept") << QVariant(true) << QVariant(10) << abc << QStringLiteral("  ") << abc;
}

void TestGeneralPage::nameHistory()
{
    QFETCH(QVariant, save);
    QFETCH(QVariant, maximum);
    QFETCH(QStringList, before);
    QFETCH(QString, name);
    QFETCH(QStringList, after);

    {
        QSettings technical(Global::settingsFile(), QSettings::IniFormat);
        // Each key is written when its value is valid and removed otherwise, so a value from an
        // earlier row cannot carry over into this one.
        for (const auto &key : {qMakePair(QStringLiteral("Details/CViewMessageDialog_saveLastNames"), save),
                                qMakePair(QStringLiteral("Details/CViewMessageDialog_maxLastNames"), maximum)}) {
            if (key.second.isValid())
                technical.setValue(key.first, key.second);
            else
                technical.remove(key.first);
        }
        QSettings ui(Global::uiSettingsFile(), QSettings::IniFormat);
        ui.setValue(QStringLiteral("CViewMessageDialog/lastComputerNames"), before);
    }
    // The block has closed both QSettings objects, writing them, before the cached files are
    // reloaded.
    CSettingsFile::reloadAll();

    CInputNameDialog dialog;
    dialog.show();
    // The tester checks the completer's model for consistency and reports any problem as a QtTest
    // failure.
    QAbstractItemModelTester tester(dialog.findChild<QLineEdit *>(QStringLiteral("leFio"))->completer()->model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    auto *fio = child<QLineEdit>(&dialog, "leFio");
    // The completer lists exactly the stored history.
    QCOMPARE(fio->completer()->model()->rowCount(), before.size());
    typeText(fio, name);
    QTest::mouseClick(child<QPushButton>(&dialog, "pbnApply"), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // fio() returns the text as typed, blanks included, even when the history leaves it out.
    QCOMPARE(dialog.fio(), name);
    QSettings ui(Global::uiSettingsFile(), QSettings::IniFormat);
    QCOMPARE(ui.value(QStringLiteral("CViewMessageDialog/lastComputerNames")).toStringList(), after);
}

void TestGeneralPage::nameWithoutLineBreaks()
{
    CInputNameDialog dialog;
    auto *fio = child<QLineEdit>(&dialog, "leFio");
    fio->insert(QStringLiteral("Петров П.П."));
    QCOMPARE(fio->text(), QStringLiteral("Петров П.П."));
    // Each pasted string holds a control character. The whole insert is refused, not just that
    // character, so the text stays as it was.
    for (const QString &pasted : {QStringLiteral("\nСидоров"), QStringLiteral("\tА."), QStringLiteral("\rБ."),
                                  QStringLiteral("\fВ."), QStringLiteral("\vГ.")}) {
        fio->insert(pasted);
        QCOMPARE(fio->text(), QStringLiteral("Петров П.П."));
    }
}

void TestGeneralPage::clearingTheHistory()
{
    // Written through writeIni so that the dialog built next sees two names.
    writeIni(Global::uiSettingsFile(), {{QStringLiteral("CViewMessageDialog/lastComputerNames"),
                                         QStringList({QStringLiteral("Антонов"), QStringLiteral("Борисов")})}});
    CInputNameDialog dialog;
    auto *fio = child<QLineEdit>(&dialog, "leFio");
    QCOMPARE(fio->completer()->model()->rowCount(), 2);
    auto *clear = dialog.findChild<QAction *>(QStringLiteral("actClearHistory"));
    QVERIFY(clear);
    QCOMPARE(clear->text(), QStringLiteral("Очистить список сохраненных ФИО"));
    // Triggering the action empties both the completer's model and the stored list.
    clear->trigger();
    QCOMPARE(fio->completer()->model()->rowCount(), 0);
    QSettings ui(Global::uiSettingsFile(), QSettings::IniFormat);
    QCOMPARE(ui.value(QStringLiteral("CViewMessageDialog/lastComputerNames")).toStringList(), QStringList());
}

QTEST_MAIN(TestGeneralPage)
#include "tst_generalpage.moc"
