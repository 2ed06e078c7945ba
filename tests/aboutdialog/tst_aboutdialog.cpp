#include "gui/caboutdialog.h"
#include "gui/cthirdpartydialog.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QtTest>

class TestAboutDialog : public QObject
{
    Q_OBJECT

private slots:
    void showsVersionDateAndQt();
    void contactsLinkAsksForHelp();
    void librariesLinkOpensThirdParty();
    void thirdPartyShowsLicence();
};

namespace {

QLabel *aboutLabel(QWidget *dialog)
{
    return dialog->findChild<QLabel *>(QStringLiteral("lblAbout"));
}

} // namespace

void TestAboutDialog::showsVersionDateAndQt()
{
    CAboutDialog dialog(nullptr);
    dialog.show();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("О программе"));
    QLabel *label = aboutLabel(&dialog);
    QVERIFY(label);
    const QString text = label->text();
    QVERIFY(text.contains(QStringLiteral("3.0.25.0 release")));
    QVERIFY(text.contains(QStringLiteral(QT_VERSION_STR)));
    QVERIFY(!text.contains(QStringLiteral("5.11.0")));
    const QString date = CAboutDialog::buildDate();
    QVERIFY2(QDate::fromString(date, QStringLiteral("dd.MM.yyyy")).isValid(), qPrintable(date));
    QVERIFY(text.contains(date));
    QLabel *logo = dialog.findChild<QLabel *>(QStringLiteral("lblLogo"));
    QVERIFY(logo && !logo->pixmap(Qt::ReturnByValue).isNull());
}

void TestAboutDialog::contactsLinkAsksForHelp()
{
    QStringList asked;
    CAboutDialog dialog([&asked](const QString &url) { asked << url; });
    dialog.show();
    QVERIFY(aboutLabel(&dialog)->text().contains(QStringLiteral(">Контакты</a>")));
    emit aboutLabel(&dialog)->linkActivated(CAboutDialog::contactsUrl);
    QCOMPARE(asked, QStringList(QStringLiteral("qthelp://nirta/help/contacts.html")));
    QVERIFY(dialog.findChildren<CThirdPartyDialog *>().isEmpty());
}

void TestAboutDialog::librariesLinkOpensThirdParty()
{
    QStringList asked;
    CAboutDialog dialog([&asked](const QString &url) { asked << url; });
    dialog.show();
    const QString text = aboutLabel(&dialog)->text();
    const QRegularExpression link(QStringLiteral("<a href=\"([^\"]+)\">Используемые библиотеки</a>"));
    const QRegularExpressionMatch match = link.match(text);
    QVERIFY2(match.hasMatch(), qPrintable(text));
    emit aboutLabel(&dialog)->linkActivated(match.captured(1));
    QVERIFY(asked.isEmpty());
    const QList<CThirdPartyDialog *> opened = dialog.findChildren<CThirdPartyDialog *>();
    QCOMPARE(opened.size(), 1);
    QVERIFY(opened.first()->isVisible());
}

void TestAboutDialog::thirdPartyShowsLicence()
{
    CThirdPartyDialog dialog;
    dialog.show();
    const QLabel *built = dialog.findChild<QLabel *>(QStringLiteral("lblQtVersion"));
    QVERIFY(built && built->text().contains(QStringLiteral(QT_VERSION_STR)));
    const QLabel *libraries = dialog.findChild<QLabel *>(QStringLiteral("lblLibraries"));
    QVERIFY(libraries);
    for (const QString &name : {QStringLiteral("Qt 5"), QStringLiteral("SQLite"), QStringLiteral("zlib")})
        QVERIFY2(libraries->text().contains(name), qPrintable(name));
    const QPlainTextEdit *licence = dialog.findChild<QPlainTextEdit *>(QStringLiteral("teLicense"));
    QVERIFY(licence);
    QVERIFY(licence->toPlainText().contains(QStringLiteral("GNU LESSER GENERAL PUBLIC LICENSE")));
    QVERIFY(licence->toPlainText().contains(QStringLiteral("Version 3, 29 June 2007")));
}

QTEST_MAIN(TestAboutDialog)
#include "tst_aboutdialog.moc"
