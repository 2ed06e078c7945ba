#include "messages/messagesearchtext.h"

#include "messages/cmessage.h"

#include <QStringList>
#include <QVector>

namespace MessageSearch {

namespace {

// The characters the tokenizer ("unicode61", categories L*, N* and Co) keeps inside a token;
// non-spacing marks are kept too, as it drops them within a token instead of splitting there.
bool isWordChar(uint c)
{
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
    case QChar::Other_PrivateUse:
    case QChar::Mark_NonSpacing:
        return true;
    default:
        return false;
    }
}

bool isMark(uint c)
{
    return QChar::category(c) == QChar::Mark_NonSpacing;
}

const QString idToken = QStringLiteral("n");
// Ids are long numbers: a number typed is taken for the beginning of one from this length on.
constexpr int idDigitsFrom = 6;

bool allDigits(const QString &word)
{
    for (const QChar c : word) {
        if (!c.isDigit())
            return false;
    }
    return !word.isEmpty();
}

} // namespace

QString foldText(const QString &text)
{
    QString folded = text.normalized(QString::NormalizationForm_C);
    for (QChar &c : folded) {
        if (c == QChar(0x0451)) // ё
            c = QChar(0x0435);
        else if (c == QChar(0x0401)) // Ё
            c = QChar(0x0415);
    }
    return folded;
}

QString documentText(const CNirtaMessage &message)
{
    QStringList fields;
    fields.reserve(5 + message.receivers.size() + message.attaches.size());
    fields << message.title << message.text << message.sender.name;
    for (const MessageAbonent &receiver : message.receivers)
        fields << receiver.name;
    for (const MessageAttach &attach : message.attaches)
        fields << attach.fileName;
    // The id carries a letter, so that a short number typed (a "5" of "Пост-5") does not find
    // every message whose id happens to begin with it.
    fields << idToken + message.id;
    return foldText(fields.join(QLatin1Char('\n')));
}

qint64 fingerprint(const QString &documentText, MessageDirType tree)
{
    quint64 hash = 14695981039346656037ULL;
    const auto mix = [&hash](quint16 unit) {
        hash ^= unit & 0xff;
        hash *= 1099511628211ULL;
        hash ^= unit >> 8;
        hash *= 1099511628211ULL;
    };
    for (const QChar c : documentText)
        mix(c.unicode());
    mix(quint16(tree));
    return qint64(hash);
}

QString queryExpression(const QString &rawText)
{
    const QVector<uint> codes = foldText(rawText).toUcs4();
    QStringList terms;
    QVector<uint> word;
    bool hasBase = false; // a word of marks alone is no token
    const auto endWord = [&] {
        if (hasBase) {
            const QString text = QString::fromUcs4(word.constData(), word.size());
            const QString term = QLatin1Char('"') + text + QStringLiteral("\"*");
            if (allDigits(text) && text.size() >= idDigitsFrom)
                terms << QStringLiteral("(%1 OR \"%2%3\"*)").arg(term, idToken, text);
            else
                terms << term;
        }
        word.clear();
        hasBase = false;
    };
    for (const uint c : codes) {
        if (!isWordChar(c)) {
            endWord();
            continue;
        }
        word << c;
        hasBase = hasBase || !isMark(c);
    }
    endWord();
    return terms.join(QStringLiteral(" AND "));
}

} // namespace MessageSearch
