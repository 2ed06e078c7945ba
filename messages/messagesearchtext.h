#pragma once

#include "core/messagedirtype.h"

#include <QString>
#include <QtGlobal>

class CNirtaMessage;

// The text the message search index holds of a message, and how the operator's words become
// a query of it. Shared by the index's live writes on the GUI thread and its rebuilds on a
// worker thread: both must fold texts the same way, or words typed one way would miss
// messages indexed the other.
namespace MessageSearch {

// The tokenizer keeps letters and numbers and drops case and Latin diacritics, but keeps "ё"
// apart from "е": both are folded to "е" here, after composing decomposed letters, so that
// "ёлка", "елка" and "ЁЛКА" are one word in the index and in a query.
QString foldText(const QString &text);

// Title, text, sender, receivers, attachment names and id (behind a letter), folded, one
// field a line.
QString documentText(const CNirtaMessage &message);

// What tells a changed document from the stored one without keeping its text: a 64-bit
// FNV-1a hash of the folded text and the tree.
qint64 fingerprint(const QString &documentText, MessageDirType tree);

// The operator's raw text as an FTS5 query: every word (a run of letters, numbers and
// marks) quoted and made a prefix, all of them required. Quotes, *, ^, :, parentheses, -, +
// and the like only separate words, and NEAR, AND, OR and NOT are words like any other. A
// number of six digits or more also stands for the beginning of a message id. Empty when the
// text holds no word.
QString queryExpression(const QString &rawText);

} // namespace MessageSearch
