/*
 * Checks the text helpers in Global using Qt Test's data-driven rows. Each *_data method declares
 * columns and adds rows, Qt Test runs the matching test once per row, and QFETCH takes that row's
 * values and compares them with what the helper returns. The rows set the unit boundaries for
 * sizes and speeds, the way durations are shortened, the Russian plural rule, how name keys and
 * safe file names clean the same input, and when text is elided.
 */
#include "core/global.h"

#include <QtTest>

class TestTextFunctions : public QObject
{
    Q_OBJECT

private slots:
    void sizeText_data();
    void sizeText();
    void speedTexts();
    void durationText_data();
    void durationText();
    void pluralForm_data();
    void pluralForm();
    void nameKeyAndFileName_data();
    void nameKeyAndFileName();
    void elided();
};

// Below 1024 the count is shown whole in bytes, even when negative. From 1024 up it is divided by
// the largest unit it reaches and shown with one decimal, so 1536 / 1024 gives "1.5 КБайт".
void TestTextFunctions::sizeText_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("negative") << qint64(-5) << QStringLiteral("-5 байт");
    QTest::newRow("zero") << qint64(0) << QStringLiteral("0 байт");
    QTest::newRow("1023") << qint64(1023) << QStringLiteral("1023 байт");
    QTest::newRow("1024") << qint64(1024) << QStringLiteral("1.0 КБайт");
    QTest::newRow("1536") << qint64(1536) << QStringLiteral("1.5 КБайт");
    // 1048576 * 3 / 2 = 1572864 bytes, which is 1.5 × 1024², so the text is "1.5 МБайт".
    QTest::newRow("mega") << qint64(1048576) * 3 / 2 << QStringLiteral("1.5 МБайт");
    QTest::newRow("giga") << qint64(1073741824) << QStringLiteral("1.0 ГБайт");
    QTest::newRow("tera") << qint64(1099511627776) * 2 << QStringLiteral("2.0 ТБайт");
}

void TestTextFunctions::sizeText()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(Global::sizeText(bytes), text);
}

void TestTextFunctions::speedTexts()
{
    QCOMPARE(Global::bitRateText(100), QStringLiteral("800 бит/с"));
    QCOMPARE(Global::bitRateText(128), QStringLiteral("1.0 Кбит/с"));
    QCOMPARE(Global::speedText(2048), QStringLiteral("2.0 КБайт/с (16.0 Кбит/с)"));
    QCOMPARE(Global::speedText(10), QStringLiteral("10 байт/с (80 бит/с)"));
}

// Under a minute only seconds are shown, under an hour minutes and seconds, and from an hour hours
// and minutes. 3725 = 1 h 2 min 5 s, so the 5 seconds are dropped.
void TestTextFunctions::durationText_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("negative") << qint64(-1) << QStringLiteral("-1 сек.");
    QTest::newRow("59") << qint64(59) << QStringLiteral("59 сек.");
    QTest::newRow("60") << qint64(60) << QStringLiteral("1 м. 0 сек.");
    QTest::newRow("3599") << qint64(3599) << QStringLiteral("59 м. 59 сек.");
    QTest::newRow("3725") << qint64(3725) << QStringLiteral("1 ч. 2 м.");
}

void TestTextFunctions::durationText()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(Global::durationText(seconds), text);
}

// The cases follow the Russian rule. A last digit of 1 gives "one" and 2 to 4 give "few", except
// when the last two digits are 11 to 14, which give "many" (111 → many, 1004 → few). Every other
// number gives "many", including 0.
void TestTextFunctions::pluralForm_data()
{
    QTest::addColumn<qint64>("n");
    QTest::addColumn<QString>("form");
    const QList<QPair<qint64, const char *>> cases = {{0, "many"},  {1, "one"},    {2, "few"},   {4, "few"},
                                                      {5, "many"},  {11, "many"},  {12, "many"}, {19, "many"},
                                                      {21, "one"},  {22, "few"},   {25, "many"}, {101, "one"},
                                                      {111, "many"}, {1004, "few"}};
    for (const auto &c : cases)
        QTest::newRow(QByteArray::number(c.first).constData()) << c.first << QString::fromLatin1(c.second);
}

void TestTextFunctions::pluralForm()
{
    QFETCH(qint64, n);
    QFETCH(QString, form);
    QCOMPARE(Global::pluralForm(n, QStringLiteral("one"), QStringLiteral("few"), QStringLiteral("many")), form);
}

// nameKey lower-cases and keeps only letters and digits. safeFileName keeps case and spaces but
// drops path, quote, wildcard and control characters, and leaves no two dots side by side:
// "a/b..c" loses its pair, while "x...y" keeps one dot.
void TestTextFunctions::nameKeyAndFileName_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("fileName");
    QTest::newRow("mixed") << QStringLiteral("Пункт-1 \"Север\"") << QStringLiteral("пункт1север")
                           << QStringLiteral("Пункт-1 Север");
    QTest::newRow("dots") << QStringLiteral("a/b..c") << QStringLiteral("abc") << QStringLiteral("abc");
    QTest::newRow("three dots") << QStringLiteral("x...y") << QStringLiteral("xy") << QStringLiteral("x.y");
    // When every character is removed, both helpers must return a null QString, not some
    // placeholder.
    QTest::newRow("all unsafe") << QStringLiteral("<>:\\/|?*\"") << QString() << QString();
    // Removing a character must not join two dots into a new pair.
    QTest::newRow("dots joined") << QStringLiteral("./.") << QString() << QString();
    // The NUL is appended as a QChar so the input really contains it. Both helpers must drop tab,
    // newline and NUL alike.
    QTest::newRow("control") << (QStringLiteral("a\tb\nc") + QChar(0) + QStringLiteral("d")) << QStringLiteral("abcd")
                             << QStringLiteral("abcd");
    // Lower-casing "Ё" must give "ё", not "е", so the key keeps the two letters apart.
    QTest::newRow("yo") << QStringLiteral("ЁЛКА ёлка") << QStringLiteral("ёлкаёлка") << QStringLiteral("ЁЛКА ёлка");
}

void TestTextFunctions::nameKeyAndFileName()
{
    QFETCH(QString, input);
    QFETCH(QString, key);
    QFETCH(QString, fileName);
    // Both helpers get the same input, so each row shows how the key and the file name differ for
    // one string.
    QCOMPARE(Global::nameKey(input), key);
    QCOMPARE(Global::safeFileName(input), fileName);
}

void TestTextFunctions::elided()
{
    // Text is cut only when that shortens it: 6 characters fit 3 plus the three dots, so "abcdef"
    // stays whole. At 7 characters it becomes "abc...".
    QCOMPARE(Global::elided(QStringLiteral("abcdef"), 3), QStringLiteral("abcdef"));
    QCOMPARE(Global::elided(QStringLiteral("abcdefg"), 3), QStringLiteral("abc..."));
    QCOMPARE(Global::elided(QString(), 0), QString());
}

// Builds a QCoreApplication with no widgets, enough for pure text functions.
QTEST_GUILESS_MAIN(TestTextFunctions)
#include "tst_textfunctions.moc"
