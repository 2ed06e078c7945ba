/*
 * Normalises and formats text: a comparison key for names, a cleaned file name, readable sizes,
 * bit rates and durations, the plural form for a count, elided text and fixed labels. Sizes and
 * rates share unitText, which picks the largest of four binary units the value reaches.
 */
#include "core/global.h"

#include "platform/platform.h"

#include <QRegularExpression>

namespace Global {

// Drops every character that is not a Latin letter, a digit or one of the listed Cyrillic letters,
// then lowercases, so "Ivan Petrov-2" gives "ivanpetrov2".
QString nameKey(const QString &name)
{
    static const QRegularExpression notKey(QStringLiteral(
        "[^A-Za-z0-9ЁЙЦУКЕНГШЩЗХЪФЫВАПРОЛДЖЭЯЧСМИТЬБЮёйцукенгшщзхъфывапролджэячсмитьбю]"));
    QString key = name;
    key.remove(notKey);
    return key.toLower();
}

QString safeFileName(const QString &name)
{
    // Control characters are refused by some file systems and a NUL ends a path early.
    static const QRegularExpression unsafe(QStringLiteral("[\"<>:\\\\/\\|\\?\\*\\x{00}-\\x{1f}]|(\\.\\.)"));
    QString clean = name;
    // Removing a character may join two dots into a new pair ("./." gives ".."): repeat
    // until nothing is left to remove. Every round shortens the name.
    while (clean.contains(unsafe))
        clean.remove(unsafe);
    return clean;
}

namespace {

// Below 1024 the value goes into smallForm whole; otherwise steps run largest first and the first
// one reached decides. 1536 reaches only 1024, giving "1.5 " and units[0]; units runs smallest
// first, hence 3 - i.
QString unitText(qint64 value, const QString &smallForm, const char *const units[4])
{
    static const qint64 steps[4] = {1099511627776LL, 1073741824LL, 1048576LL, 1024LL};
    if (value < 1024)
        return smallForm.arg(value);
    for (int i = 0; i < 4; ++i) {
        if (value >= steps[i])
            return QString::asprintf("%.1f ", double(value) / double(steps[i])) + QString::fromUtf8(units[3 - i]);
    }
    return smallForm.arg(value);
}

} // namespace

QString sizeText(qint64 bytes)
{
    static const char *const units[4] = {"КБайт", "МБайт", "ГБайт", "ТБайт"};
    return unitText(bytes, QStringLiteral("%1 байт"), units);
}

QString bitRateText(qint64 bytesPerSecond)
{
    static const char *const units[4] = {"Кбит/с", "Мбит/с", "Гбит/с", "Тбит/с"};
    // Bytes become bits before scaling: 1000 bytes per second is 8000 bits, shown as "7.8 " with
    // the first unit.
    return unitText(bytesPerSecond * 8, QStringLiteral("%1 бит/с"), units);
}

QString speedText(qint64 bytesPerSecond)
{
    static const char *const units[4] = {"КБайт/с", "МБайт/с", "ГБайт/с", "ТБайт/с"};
    return QStringLiteral("%1 (%2)").arg(unitText(bytesPerSecond, QStringLiteral("%1 байт/с"), units),
                                         bitRateText(bytesPerSecond));
}

// From an hour on the seconds are dropped: 3725 gives 1 hour 2 minutes.
QString durationText(qint64 seconds)
{
    if (seconds < 60)
        return QStringLiteral("%1 сек.").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("%1 м. %2 сек.").arg(seconds / 60).arg(seconds % 60);
    return QStringLiteral("%1 ч. %2 м.").arg(seconds / 3600).arg((seconds % 3600) / 60);
}

// 11 to 19 take many; otherwise the last digit decides: 21 gives one, 22 few, 25 many. The +100
// keeps negative counts in 0..99: -1 becomes 99, many.
QString pluralForm(qint64 n, const QString &one, const QString &few, const QString &many)
{
    const qint64 m100 = ((n % 100) + 100) % 100;
    if (m100 >= 10 && m100 <= 19)
        return many;
    const qint64 m10 = m100 % 10;
    if (m10 == 1)
        return one;
    if (m10 >= 2 && m10 <= 4)
        return few;
    return many;
}

// Text of up to n + 3 characters is kept whole; with n = 5, "abcdefghi" gives "abcde...".
QString elided(const QString &text, int n)
{
    if (text.size() <= n + 3)
        return text;
    return QStringLiteral("%1...").arg(text.left(n));
}

QString userName()
{
    return Platform::userName();
}

QString versionText()
{
    return QStringLiteral("3.0.25.0 release");
}

QString editionLabel()
{
    return QStringLiteral("linux edition");
}

} // namespace Global
