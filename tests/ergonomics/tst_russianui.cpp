/*
 * Checks that the Russian interface setup takes effect in a real QApplication. main prepares the
 * environment before the application exists, installs the translations afterwards and stores what
 * install returns in m_translations, which initTestCase checks first. The tests look for English
 * captions in a non-native file dialog, check the default and system locales and calendar names,
 * and draw CNirtaStyle primitives into images. The style drawings check a two-pixel focus frame in
 * the highlight colour and header sort arrows swapped against plain Fusion.
 */
#include "gui/cnirtastyle.h"
#include "gui/russianui.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QtTest>

class TestRussianUi : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fileDialogSpeaksRussian();
    void calendarAndSizes();
    void focusFrameIsDrawnInTheHighlightColour();
    void sortArrowPointsTheWayValuesGo();

public:
    // Public so main can set it before qExec. An empty value means install found no Qt
    // translations.
    QString m_translations;
};

void TestRussianUi::initTestCase()
{
    // If this fails, Qt Test skips the remaining tests, since every later check needs the
    // translations.
    QVERIFY2(!m_translations.isEmpty(), "Qt's Russian translations are not installed");
}

void TestRussianUi::fileDialogSpeaksRussian()
{
    QFileDialog dialog(nullptr, QStringLiteral("Выберите один или несколько файлов"));
    // The non-native dialog is built from Qt's own widgets, so its buttons and labels can be
    // collected with findChildren.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    QStringList texts;
    for (const QAbstractButton *button : dialog.findChildren<QAbstractButton *>())
        texts << button->text();
    for (const QLabel *label : dialog.findChildren<QLabel *>())
        texts << label->text();
    // The captions are joined into one string so each English phrase is searched once and the full
    // set is printed on failure.
    const QString all = texts.join(QLatin1Char('|'));
    for (const char *english : {"Look in", "File name", "Open", "Cancel", "Files of type"})
        QVERIFY2(!all.contains(QLatin1String(english)), qPrintable(all));
    QVERIFY2(all.contains(QStringLiteral("Отмена")), qPrintable(all));
}

void TestRussianUi::calendarAndSizes()
{
    // The default locale must already be Russian when the tests run.
    QCOMPARE(QLocale().language(), QLocale::Russian);
    QCalendarWidget calendar;
    calendar.setSelectedDate(QDate(2026, 12, 13));
    // The standalone month name must be the nominative "декабрь", and day 1 is Monday, "пн".
    QCOMPARE(calendar.locale().standaloneMonthName(12), QStringLiteral("декабрь"));
    QCOMPARE(calendar.locale().dayName(1, QLocale::ShortFormat), QStringLiteral("пн"));
    // Sizes in file dialogs come from the system locale, the rest from the default one.
    for (const QLocale &locale : {QLocale(), QLocale::system()}) {
        QCOMPARE(locale.language(), QLocale::Russian);
        QVERIFY2(!locale.formattedDataSize(58).contains(QLatin1String("bytes")), qPrintable(locale.formattedDataSize(58)));
    }
    // Even under the Russian setup, asprintf must still write a dot as the decimal separator. The
    // text helpers tested elsewhere expect "1.5", not "1,5".
    QCOMPARE(QString::asprintf("%.1f", 1.5), QStringLiteral("1.5"));
}

void TestRussianUi::focusFrameIsDrawnInTheHighlightColour()
{
    // CNirtaStyle is built on a Fusion style. The unique_ptr deletes it when the test ends.
    std::unique_ptr<QStyle> style(new CNirtaStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
    QImage image(40, 20, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QStyleOptionFocusRect option;
    option.rect = image.rect();
    // A pure blue highlight lets the drawn pixels be compared exactly.
    option.palette.setColor(QPalette::Highlight, QColor(0, 0, 255));
    {
        // The painter lives in its own block so painting ends before the pixels are read.
        QPainter painter(&image);
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, nullptr);
    }
    // A solid line two pixels wide along every edge, the inside untouched.
    for (const QPoint &p : {QPoint(0, 10), QPoint(1, 10), QPoint(20, 0), QPoint(20, 1), QPoint(39, 10), QPoint(20, 19)})
        QCOMPARE(image.pixelColor(p), QColor(0, 0, 255));
    // The centre must stay white: the frame is outlined, not filled.
    QCOMPARE(image.pixelColor(20, 10), QColor(Qt::white));
}

void TestRussianUi::sortArrowPointsTheWayValuesGo()
{
    // A header sorted descending (largest on top) asks for the "up" indicator; it is drawn
    // as the plain style draws "down", and the other way round.
    std::unique_ptr<QStyle> plain(QStyleFactory::create(QStringLiteral("Fusion")));
    std::unique_ptr<QStyle> ours(new CNirtaStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
    // Draws one header arrow of the given direction on a white 16×16 image and returns it for
    // comparison.
    auto arrow = [](QStyle *style, QStyleOptionHeader::SortIndicator indicator) {
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QStyleOptionHeader option;
        option.rect = image.rect();
        option.sortIndicator = indicator;
        QPainter painter(&image);
        style->drawPrimitive(QStyle::PE_IndicatorHeaderArrow, &option, &painter, nullptr);
        return image;
    };
    // Plain Fusion must draw the two directions differently, or the swapped comparisons below
    // would prove nothing.
    QVERIFY(arrow(plain.get(), QStyleOptionHeader::SortUp) != arrow(plain.get(), QStyleOptionHeader::SortDown));
    QCOMPARE(arrow(ours.get(), QStyleOptionHeader::SortUp), arrow(plain.get(), QStyleOptionHeader::SortDown));
    QCOMPARE(arrow(ours.get(), QStyleOptionHeader::SortDown), arrow(plain.get(), QStyleOptionHeader::SortUp));
}

// A hand-written main is used because the environment must be prepared before QApplication is
// built, and the translations installed after it.
int main(int argc, char *argv[])
{
    RussianUi::prepareEnvironment(); // as the program's main does
    QApplication app(argc, argv);
    TestRussianUi test;
    test.m_translations = RussianUi::install();
    return QTest::qExec(&test, argc, argv);
}
#include "tst_russianui.moc"
