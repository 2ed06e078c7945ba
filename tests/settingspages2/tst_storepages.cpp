/*
 * Checks the secrecy levels, titles and automatic deletion pages against their settings files,
 * through the widgets an operator would use. Each test writes a file with the model class, loads
 * it into a page, edits through keys, clicks and the titles list editor, saves, then rereads with
 * the model and compares the change description. Message boxes go to a hook that records the text
 * and answers with m_answer, which init() sets back to Yes with the three files removed.
 * Data-driven rows cover the spin box limits, the title rules, damaged files that must not be
 * overwritten, and the minimum size of six pages in a small font.
 */
#include "core/access.h"
#include "core/global.h"
#include "gui/messagebox.h"
#include "settings/cautodeletionmessages.h"
#include "settings/csecrecymodel.h"
#include "settings/ctitlesmodel.h"
#include "settingsui/cautodeletionwidget.h"
#include "settingsui/cchannelssettingswidget.h"
#include "settingsui/cgeneralsettingswidget.h"
#include "settingsui/cnotificationssettingswidget.h"
#include "settingsui/csecrecywidget.h"
#include "settingsui/ctitlessettingswidget.h"
#include "tests/settingspages2/typing.h"
#include "tests/support/testinstallation.h"

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>
#include <memory>

// The secrecy, titles and automatic deletion pages against their files.
class TestStorePages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void secrecyEditedAndSaved();
    void secrecyCountLimits_data();
    void secrecyCountLimits();
    void secrecyEmptyNameIsRefused();
    void titlesAddedAndDeleted();
    void titlesDeleteNotConfirmed();
    void titleRule_data();
    void titleRule();
    void autoDeletionEditedAndSaved();
    void damagedFiles_data();
    void damagedFiles();
    void pagesFitTheWindow_data();
    void pagesFitTheWindow();

private:
    // qFatal aborts the whole run, so a wrong name never gives the caller a null pointer.
    template <class T> T *child(QWidget *page, const char *name)
    {
        T *widget = page->findChild<T *>(QLatin1String(name));
        if (!widget)
            qFatal("no %s", name);
        return widget;
    }
    static void writeFile(const QString &path, const QByteArray &bytes);
    // Replaces the text of a line edit the way the operator does.
    static void retype(QLineEdit *edit, const QString &text);
    // The editor the titles list opened, given text and committed with Enter.
    static void typeIntoEditor(QListView *list, const QString &text);

    TestInstallation m_inst;
    QStringList m_boxes;
    // The answer the hook gives every box; a test sets No to turn down a confirmation.
    QMessageBox::StandardButton m_answer = QMessageBox::Yes;
};

void TestStorePages::initTestCase()
{
    QVERIFY(m_inst.isValid());
    m_inst.useInProcess();
    Access::set(0, true);
    // No box waits for a click; tests read m_boxes to see what was asked.
    Global::setMessageBoxHook([this](QMessageBox::Icon, const QString &, const QString &text,
                                     QMessageBox::StandardButtons) {
        m_boxes << text;
        return m_answer;
    });
}

void TestStorePages::init()
{
    m_boxes.clear();
    m_answer = QMessageBox::Yes;
    // Each test starts without these files, so a page with nothing written sees its defaults.
    for (const QString &path : {Global::secrecyFile(), Global::titlesFile(), Global::autoDeletionFile()})
        QFile::remove(path);
}

void TestStorePages::writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // Truncate makes the file hold only the given bytes, even when it existed before.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

void TestStorePages::retype(QLineEdit *edit, const QString &text)
{
    edit->setFocus();
    edit->selectAll();
    // The selected text is deleted as a key press before the new text is typed, so the page sees
    // the edit as the operator makes it.
    QTest::keyClick(edit, Qt::Key_Delete);
    typeText(edit, text);
}

void TestStorePages::typeIntoEditor(QListView *list, const QString &text)
{
    // The only line edit of the page is the one the list opened on the new title.
    auto *editor = list->findChild<QLineEdit *>();
    QVERIFY(editor);
    // A freshly added title opens its editor with this placeholder text.
    QCOMPARE(editor->text(), QStringLiteral("Новый заголовок"));
    editor->selectAll();
    // A long title is pasted rather than typed.
    if (text.size() > 100)
        editor->insert(text);
    else
        typeText(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
    // The list commits the editor's text once the event loop comes round.
    QTRY_VERIFY(!list->findChild<QLineEdit *>());
}

// --- Secrecy levels --------------------------------------------------------------------

void TestStorePages::secrecyEditedAndSaved()
{
    CSecrecyModel written;
    written.fromList({QStringLiteral("Открыто"), QStringLiteral("Служебно"), QStringLiteral("Закрыто")});
    QCOMPARE(written.save(), QString());

    CSecrecyWidget page;
    page.show();
    QSignalSpy unsaved(&page, &CSettingsWidget::unsavedDataChanged);
    QCOMPARE(page.loadData(), QString());
    page.clearChanges();
    auto *count = child<QSpinBox>(&page, "sbxSecreciesCount");
    // The spin box follows the number of stored levels.
    QCOMPARE(count->value(), 3);
    QCOMPARE(child<QLineEdit>(&page, "leSecrecy1")->text(), QStringLiteral("Служебно"));
    // The level beyond the count shows the name it would get, and cannot be edited yet.
    QCOMPARE(child<QLineEdit>(&page, "leSecrecy3")->text(), QStringLiteral("Сов. секретно"));
    QVERIFY(!child<QLineEdit>(&page, "leSecrecy3")->isEnabled());
    QVERIFY(!page.hasUnsavedData());

    retype(child<QLineEdit>(&page, "leSecrecy1"), QStringLiteral("Для служебного пользования"));
    count->setFocus();
    // Up raises the count to four, which enables the fourth field showing its default name.
    QTest::keyClick(count, Qt::Key_Up);
    QVERIFY(child<QLineEdit>(&page, "leSecrecy3")->isEnabled());
    QVERIFY(page.hasUnsavedData());
    // Two edits, yet the page signals the unsaved state once, on the change from saved to unsaved.
    QCOMPARE(unsaved.size(), 1);
    QCOMPARE(page.changeKind(), CSettingsWidget::Secrecy | CSettingsWidget::Unsaved);

    QCOMPARE(page.saveData(), QString());
    CSecrecyModel reread;
    QCOMPARE(reread.load(), QString());
    QCOMPARE(reread.toList(), QStringList({QStringLiteral("Открыто"), QStringLiteral("Для служебного пользования"),
                                           QStringLiteral("Закрыто"), QStringLiteral("Сов. секретно")}));
    // The description lists the count first, then the renamed and added levels, numbered from 1.
    QCOMPARE(page.changeDescription(), QStringLiteral("Количество уровней секретности увеличено до 4. \n"
                                                      "Переименован 2-й уровень: Для служебного пользования. \n"
                                                      "Добавлен 4-й уровень: Сов. секретно. \n"));
}

void TestStorePages::secrecyCountLimits_data()
{
    // How many default levels the file holds before the page loads.
    QTest::addColumn<int>("levels");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("presses");
    // The value the spin box must show after the presses, held within one to four.
    QTest::addColumn<int>("count");
    // The expected change text; empty when the count ends where it started.
    QTest::addColumn<QString>("description");

    // Five presses from three stop at one, and removing levels gives only the count line.
    QTest::newRow("down to one level") << 3 << int(Qt::Key_Down) << 5 << 1
                                       << QStringLiteral("Количество уровней секретности уменьшено до 1. \n");
    QTest::newRow("no more than four") << 4 << int(Qt::Key_Up) << 3 << 4 << QString();
    // Two page steps from one reach the top of four, and each default level added is listed.
    QTest::newRow("from one up to four") << 1 << int(Qt::Key_PageUp) << 2 << 4
                                         << QStringLiteral("Количество уровней секретности увеличено до 4. \n"
                                                           "Добавлен 2-й уровень: Конфиденциально. \n"
                                                           "Добавлен 3-й уровень: Секретно. \n"
                                                           "Добавлен 4-й уровень: Сов. секретно. \n");
}

void TestStorePages::secrecyCountLimits()
{
    QFETCH(int, levels);
    QFETCH(int, key);
    QFETCH(int, presses);
    QFETCH(int, count);
    QFETCH(QString, description);

    CSecrecyModel written;
    // The first levels default names; mid(0, levels) takes that many.
    written.fromList(CSecrecyWidget::defaultNames().mid(0, levels));
    QCOMPARE(written.save(), QString());
    CSecrecyWidget page;
    page.show();
    QCOMPARE(page.loadData(), QString());
    page.clearChanges();
    auto *spin = child<QSpinBox>(&page, "sbxSecreciesCount");
    spin->setFocus();
    for (int i = 0; i < presses; ++i)
        QTest::keyClick(spin, Qt::Key(key));
    QCOMPARE(spin->value(), count);
    QCOMPARE(page.saveData(), QString());
    CSecrecyModel reread;
    QCOMPARE(reread.load(), QString());
    // The saved levels must be the first count default names, whatever keys got there.
    QCOMPARE(reread.toList(), CSecrecyWidget::defaultNames().mid(0, count));
    QCOMPARE(page.changeDescription(), description);
}

void TestStorePages::secrecyEmptyNameIsRefused()
{
    CSecrecyModel written;
    written.fromList(CSecrecyWidget::defaultNames());
    QCOMPARE(written.save(), QString());
    // The file's bytes before the edit, or empty if it cannot be read.
    const QByteArray before = [] {
        QFile f(Global::secrecyFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    CSecrecyWidget page;
    page.show();
    QCOMPARE(page.loadData(), QString());
    // A name of blanks only counts as no name.
    retype(child<QLineEdit>(&page, "leSecrecy2"), QStringLiteral("   "));
    // The error names the level by position: leSecrecy2 is the 3rd level.
    QCOMPARE(page.saveData(), QStringLiteral("Не указано название 3-го уровня секретности\n"));
    QFile after(Global::secrecyFile());
    QVERIFY(after.open(QIODevice::ReadOnly));
    // A refused save must leave the file as it was, byte for byte.
    QCOMPARE(after.readAll(), before);
    // Nothing was saved, so there is no change to describe.
    QCOMPARE(page.changeDescription(), QString());
}

// --- Titles ------------------------------------------------------------------------------

void TestStorePages::titlesAddedAndDeleted()
{
    CTitlesModel written;
    written.setTitles({QStringLiteral("Донесение"), QStringLiteral("Сводка"), QStringLiteral("Заявка")});
    QCOMPARE(written.save(), QString());

    CTitlesSettingsWidget page;
    // The tester watches every signal of the page's model during the test and reports an
    // inconsistent change as a test failure.
    QAbstractItemModelTester tester(page.model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    page.show();
    QCOMPARE(page.loadData(), QString());
    page.clearChanges();
    auto *list = child<QListView>(&page, "lvTitles");
    QCOMPARE(list->model()->rowCount(), 3);
    // Nothing is selected yet, so deletion is off.
    QVERIFY(!child<QPushButton>(&page, "pbnDelete")->isEnabled());

    QTest::mouseClick(child<QPushButton>(&page, "pbnAdd"), Qt::LeftButton);
    typeIntoEditor(list, QStringLiteral("Отчёт за сутки"));
    QVERIFY(page.hasUnsavedData());

    list->selectionModel()->select(list->model()->index(0, 0), QItemSelectionModel::ClearAndSelect);
    // Rows 0 and 2 are the first and third titles written; the added title is not among them.
    list->selectionModel()->select(list->model()->index(2, 0), QItemSelectionModel::Select);
    QTest::mouseClick(child<QPushButton>(&page, "pbnDelete"), Qt::LeftButton);
    // The default answer Yes lets the deletion go ahead after the question.
    QCOMPARE(m_boxes, QStringList(QStringLiteral("Вы действительно хотите удалить 2 заголовка")));

    QCOMPARE(page.saveData(), QString());
    CTitlesModel reread;
    QCOMPARE(reread.load(), QString());
    QCOMPARE(reread.titles(), QStringList({QStringLiteral("Сводка"), QStringLiteral("Отчёт за сутки")}));
    // Added titles are listed before deleted ones, each group under its own heading.
    QCOMPARE(page.changeDescription(), QStringLiteral("Добавлены заголовки:\nОтчёт за сутки\n\n"
                                                      "Удалены заголовки:\nДонесение\nЗаявка\n"));
    QCOMPARE(page.changeKind(), CSettingsWidget::Titles | CSettingsWidget::Unsaved);
}

void TestStorePages::titlesDeleteNotConfirmed()
{
    CTitlesModel written;
    QStringList titles;
    for (int i = 1; i <= 5; ++i)
        titles << QStringLiteral("Заголовок %1").arg(i);
    written.setTitles(titles);
    QCOMPARE(written.save(), QString());
    CTitlesSettingsWidget page;
    QAbstractItemModelTester tester(page.model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    page.show();
    QCOMPARE(page.loadData(), QString());
    page.clearChanges();
    auto *list = child<QListView>(&page, "lvTitles");
    // All five titles are selected.
    list->selectAll();
    m_answer = QMessageBox::No;
    QTest::mouseClick(child<QPushButton>(&page, "pbnDelete"), Qt::LeftButton);
    // The noun form in the question changes with the count: compare the text for 2 titles in
    // titlesAddedAndDeleted.
    QCOMPARE(m_boxes, QStringList(QStringLiteral("Вы действительно хотите удалить 5 заголовков")));
    QCOMPARE(page.model()->titles(), titles);
    // A refused deletion leaves the titles and the saved state untouched.
    QVERIFY(!page.hasUnsavedData());
}

void TestStorePages::titleRule_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    // The semicolon is removed and the spaces around it stay as typed.
    QTest::newRow("semicolon dropped") << QStringLiteral("Сводка; за день") << QStringLiteral("Сводка за день");
    // A title of 3000 copies of one character is stored cut to its first 2048.
    QTest::newRow("3000 characters") << QString(3000, QChar(0x044f)) << QString(2048, QChar(0x044f));
}

void TestStorePages::titleRule()
{
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    CTitlesSettingsWidget page;
    QAbstractItemModelTester tester(page.model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    page.show();
    QCOMPARE(page.loadData(), QString());
    QTest::mouseClick(child<QPushButton>(&page, "pbnAdd"), Qt::LeftButton);
    // Texts longer than 100 characters, such as the 3000-character row, are pasted by
    // typeIntoEditor instead of typed key by key.
    typeIntoEditor(child<QListView>(&page, "lvTitles"), typed);
    QCOMPARE(page.saveData(), QString());
    CTitlesModel reread;
    QCOMPARE(reread.load(), QString());
    QCOMPARE(reread.titles(), QStringList(stored));
}

// --- Automatic deletion --------------------------------------------------------------------

void TestStorePages::autoDeletionEditedAndSaved()
{
    CAutoDeletionMessages written;
    written.incoming.enabled = true;
    // Only incoming deletion on the Processed status is on; outgoing stays off.
    written.incoming.statuses[CAutoDeletionMessages::Processed] = true;
    QCOMPARE(written.save(), QString());

    CAutoDeletionWidget page;
    page.show();
    QCOMPARE(page.loadData(), QString());
    page.clearChanges();
    auto *incoming = child<QGroupBox>(&page, "gbxIncoming");
    auto *outgoing = child<QGroupBox>(&page, "gbxOutgoing");
    QVERIFY(incoming->isChecked());
    QVERIFY(!outgoing->isChecked());
    QVERIFY(child<QCheckBox>(&page, "chbxIncomingProcessed")->isChecked());
    QCOMPARE(child<QCheckBox>(&page, "chbxOutgoingDelivered")->text(), QStringLiteral("Доставленных сообщений"));
    QCOMPARE(child<QCheckBox>(&page, "chbxOutgoingDelivered")->toolTip(),
             QStringLiteral("Если активно, то исходящее сообщение будет автоматически удалено после получения статуса "
                            "Доставлено"));
    QCOMPARE(child<QCheckBox>(&page, "chbxIncomingSaved")->toolTip(),
             QStringLiteral("Если активно, то входящее сообщение будет автоматически удалено после получения статуса "
                            "Сохранено"));

    outgoing->setFocus();
    // Space on the focused checkable group box ticks it, which turns outgoing deletion on.
    QTest::keyClick(outgoing, Qt::Key_Space);
    QVERIFY(outgoing->isChecked());
    // Two outgoing statuses are switched on and the incoming Processed status off.
    for (const char *name : {"chbxOutgoingDelivered", "chbxOutgoingDeleted", "chbxIncomingProcessed"}) {
        auto *box = child<QCheckBox>(&page, name);
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Space);
    }
    QCOMPARE(page.changeKind(), CSettingsWidget::AutoDeletion | CSettingsWidget::Unsaved);

    QCOMPARE(page.saveData(), QString());
    CAutoDeletionMessages reread;
    QCOMPARE(reread.load(), QString());
    // Starts from the written settings, so every field the test did not change must come back as
    // it was.
    CAutoDeletionMessages expected = written;
    expected.incoming.statuses[CAutoDeletionMessages::Processed] = false;
    expected.outgoing.enabled = true;
    expected.outgoing.statuses[CAutoDeletionMessages::Delivered] = true;
    expected.outgoing.statuses[CAutoDeletionMessages::Deleted] = true;
    // The payloads are compared as hex text, so a mismatch prints both in readable form.
    QCOMPARE(QString::fromLatin1(reread.payload().toHex()), QString::fromLatin1(expected.payload().toHex()));
    // The incoming change is listed first, then outgoing being turned on, then its statuses.
    QCOMPARE(page.changeDescription(),
             QStringLiteral("Выключено автоудаление входящих сообщений со статусом - Обработано \n"
                            "Включено автоудаление исходящих сообщений \n"
                            "Включено автоудаление исходящих сообщений со статусом - Доставлено \n"
                            "Включено автоудаление исходящих сообщений со статусом - Удалено \n"));
}

// --- Damaged files ------------------------------------------------------------------------------

void TestStorePages::damagedFiles_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");

    // The length 21 is given outright so the leading zero bytes stay in the array.
    const QByteArray garbage("\x00\x00\x00\x10not a zlib stream", 21);
    // Version 1, then a count with nothing after it.
    QByteArray cut;
    {
        QDataStream out(&cut, QIODevice::WriteOnly);
        out << qint32(1) << true << qint32(2);
    }
    // The secrecy and titles pages report only the short error for this data.
    QTest::newRow("secrecy") << "secrecy" << Global::secrecyFile() << garbage
                             << QStringLiteral("Не удалось расшифровать файл");
    QTest::newRow("titles") << "titles" << Global::titlesFile() << garbage
                            << QStringLiteral("Не удалось расшифровать файл");
    // The automatic deletion file is readable as compressed data, yet what it holds is cut short.
    QTest::newRow("automatic deletion") << "autoDeletion" << Global::autoDeletionFile() << qCompress(cut)
                                        << QStringLiteral("Не удалось загрузить настройки автоудаления сообщений\n"
                                                          "Файл настроек автоудаления сообщений поврежден %1")
                                               .arg(Global::autoDeletionFile());
}

void TestStorePages::damagedFiles()
{
    QFETCH(QString, page);
    QFETCH(QString, file);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    // The damaged bytes are in place before the page is built, so its first load meets them.
    writeFile(file, bytes);
    std::unique_ptr<CSettingsWidget> widget;
    if (page == QLatin1String("secrecy"))
        widget.reset(new CSecrecyWidget);
    else if (page == QLatin1String("titles"))
        widget.reset(new CTitlesSettingsWidget);
    else
        widget.reset(new CAutoDeletionWidget);
    // The load error is returned as text and must match the row's error exactly.
    QCOMPARE(widget->loadData(), error);
    // The fields are locked, and a save does not replace the damaged file.
    const QList<QLineEdit *> fields = widget->findChildren<QLineEdit *>();
    for (QLineEdit *field : fields)
        QVERIFY(!field->isEnabled());
    // On a failed load the secrecy page shows no level name.
    if (page == QLatin1String("secrecy"))
        QVERIFY(child<QLineEdit>(widget.get(), "leSecrecy0")->text().isEmpty());
    const QString refusal = widget->saveData();
    // The refusal says saving would replace the file and repeats the load error; its text is
    // printed if the check fails.
    QVERIFY2(refusal.contains(QStringLiteral("сохранение заменило бы его")) && refusal.contains(error), qPrintable(refusal));
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The damaged file must still hold the same bytes after the refused save.
    QCOMPARE(f.readAll(), bytes);
    // Once the file can be read again, so may the page be saved.
    QVERIFY(QFile::remove(file));
    // With the file gone the page loads its defaults with no error.
    QCOMPARE(widget->loadData(), QString());
    for (QLineEdit *field : fields)
        QVERIFY(field->isEnabled() || field->objectName() == QLatin1String("leSecrecy3"));
    // After a clean load the save goes through.
    QCOMPARE(widget->saveData(), QString());
}

// The settings window is 1024 by 600 at least: beside the list of pages and below the
// main window's bars a page has about this much room.
void TestStorePages::pagesFitTheWindow_data()
{
    QTest::addColumn<QString>("page");
    // Each row builds one of the six pages by its name.
    for (const char *page : {"secrecy", "titles", "autoDeletion", "notifications", "general", "channels"})
        QTest::newRow(page) << QString::fromLatin1(page);
}

void TestStorePages::pagesFitTheWindow()
{
    QFETCH(QString, page);
    // Measured in the font of a Linux desktop without a theme of its own (9 points), not in
    // the larger one of the offscreen platform.
    const QFont offscreen = QApplication::font();
    // The font is set before the page is built, so its layout is measured in it.
    QApplication::setFont(QFont(QStringLiteral("Sans Serif"), 9));
    std::unique_ptr<QWidget> widget;
    if (page == QLatin1String("secrecy"))
        widget.reset(new CSecrecyWidget);
    else if (page == QLatin1String("titles"))
        widget.reset(new CTitlesSettingsWidget);
    else if (page == QLatin1String("autoDeletion"))
        widget.reset(new CAutoDeletionWidget);
    else if (page == QLatin1String("notifications"))
        widget.reset(new CNotificationsSettingsWidget(nullptr));
    else if (page == QLatin1String("general"))
        widget.reset(new CGeneralSettingsWidget);
    else
        widget.reset(new CChannelsSettingsWidget({}));
    const QSize needed = widget->minimumSizeHint();
    // The font is restored before the check, so a failing row does not leave the small font for
    // the rows after it.
    QApplication::setFont(offscreen);
    // The page area of the settings window at its default size on a 1024 by 600 screen.
    QVERIFY2(needed.width() <= 770 && needed.height() <= 480,
             qPrintable(QStringLiteral("%1x%2").arg(needed.width()).arg(needed.height())));
}

// Runs every private slot of TestStorePages, each data row as its own run.
QTEST_MAIN(TestStorePages)
#include "tst_storepages.moc"
