/*
 * Edits the receivers of a message as one line of items, each followed by "; ", and completes the
 * item under the cursor from the address book. Typing runs completeCurrentItem, which saves the
 * text before and after that item and opens the pop-up. A name chosen by Enter, click or Tab
 * (through eventFilter) is spliced between those saved parts by insertCompletion. applyText is
 * where every path ends (Enter, focus loss, setReceivers, a completion): it rewrites the line into
 * canonical form and emits receiversChanged only when the list differs from m_applied.
 */
#include "gui/creceiverslineedit.h"

#include "abonents/cabonentsmodel.h"
#include "core/global.h"
#include "core/settingskeys.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QSet>
#include <QStringListModel>

namespace {
// Splits items; itemsText writes each name followed by "; ", so a canonical line always ends in a
// separator.
const QLatin1Char separator(';');
}

CReceiversLineEdit::CReceiversLineEdit(QWidget *parent)
    : QLineEdit(parent), m_completer(new QCompleter(this)), m_completions(new QStringListModel(this))
{
    m_completer->setModel(m_completions);
    m_completer->setCaseSensitivity(Qt::CaseInsensitive);
    // Offers only names that begin with the typed prefix, ignoring case: "al" offers "Alpha" but
    // not "Kalpha".
    m_completer->setFilterMode(Qt::MatchStartsWith);
    m_completer->setCompletionMode(QCompleter::PopupCompletion);
    // Not setCompleter(): that would replace the whole line instead of the item typed.
    m_completer->setWidget(this);
    // textEdited fires only on user typing, not on setText, so the rewrites done by applyText and
    // insertCompletion do not reopen the pop-up.
    connect(this, &QLineEdit::textEdited, this, &CReceiversLineEdit::completeCurrentItem);
    connect(m_completer, QOverload<const QString &>::of(&QCompleter::activated), this,
            &CReceiversLineEdit::insertCompletion);
    connect(this, &QLineEdit::returnPressed, this, &CReceiversLineEdit::applyText);
    // Key presses in the pop-up reach eventFilter first, which is where Tab is taken.
    m_completer->popup()->installEventFilter(this);
}

bool CReceiversLineEdit::eventFilter(QObject *watched, QEvent *event)
{
    // Tab in the list takes the name chosen, as Enter does; the completer alone would let the
    // fragment typed leave the field as a receiver of its own.
    if (watched == m_completer->popup() && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const QModelIndex current = m_completer->popup()->currentIndex();
        // Only with a highlighted row; with none, Tab falls through to the default handling.
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) && current.isValid()) {
            m_completer->popup()->hide();
            insertCompletion(current.data().toString());
            // Consuming the key keeps the focus from moving on to the next widget.
            return true;
        }
    }
    return QLineEdit::eventFilter(watched, event);
}

void CReceiversLineEdit::setAbonentsModel(CAbonentsModel *model)
{
    // Drops every connection from the old book to this line, so its changes no longer refresh the
    // completions.
    if (m_abonents)
        disconnect(m_abonents, nullptr, this, nullptr);
    m_abonents = model;
    if (m_abonents) {
        connect(m_abonents, &QAbstractItemModel::modelReset, this, &CReceiversLineEdit::updateCompletions);
        connect(m_abonents, &QAbstractItemModel::rowsInserted, this, &CReceiversLineEdit::updateCompletions);
        connect(m_abonents, &QAbstractItemModel::rowsRemoved, this, &CReceiversLineEdit::updateCompletions);
        connect(m_abonents, &QAbstractItemModel::dataChanged, this, &CReceiversLineEdit::updateCompletions);
    }
    // Runs even for a null model, which empties the completion list.
    updateCompletions();
}

void CReceiversLineEdit::updateCompletions()
{
    QStringList names;
    if (m_abonents)
        names = m_abonents->abonentNames() + m_abonents->groupNames();
    // Abonent and group names share one list and are sorted ignoring case, as the completer
    // matches.
    names.sort(Qt::CaseInsensitive);
    m_completions->setStringList(names);
}

// A later part whose Global::nameKey equals an earlier one is skipped, keeping the first spelling
// and the order: "Ann; Bob; Ann" gives Ann and Bob.
QStringList CReceiversLineEdit::parse(const QString &text)
{
    QStringList names;
    QSet<QString> keys;
    for (const QString &part : text.split(separator)) {
        const QString name = part.trimmed();
        const QString key = Global::nameKey(name);
        if (key.isEmpty() || keys.contains(key))
            continue;
        keys.insert(key);
        names << name;
    }
    return names;
}

// "Ann" and "Bob" give "Ann; Bob; ", with the trailing separator ready for the next item.
QString CReceiversLineEdit::itemsText(const QStringList &names)
{
    QString text;
    for (const QString &name : names)
        text += QStringLiteral("%1; ").arg(name);
    return text;
}

QStringList CReceiversLineEdit::receivers() const
{
    return parse(text());
}

void CReceiversLineEdit::setReceivers(const QStringList &names)
{
    // Joining and re-parsing drops duplicates and empty items from names before they are written.
    setText(itemsText(parse(names.join(separator))));
    applyText();
}

void CReceiversLineEdit::addReceivers(const QStringList &names)
{
    // parse keeps the first occurrence, so names already in the line keep their place and
    // duplicates among the new ones are dropped.
    setReceivers(receivers() + names);
}

void CReceiversLineEdit::applyText()
{
    const QStringList names = receivers();
    const QString canonical = itemsText(names);
    // Leaves an already canonical line untouched, so the cursor stays where it is.
    if (text() != canonical)
        setText(canonical);
    // Lists are compared exactly, so reordering counts as a change and retyping the same list does
    // not.
    if (names != m_applied) {
        m_applied = names;
        emit receiversChanged();
    }
}

QStringList CReceiversLineEdit::lastReceivers()
{
    return Keys::lastReceivers.value();
}

QString CReceiversLineEdit::lastReceiversKey()
{
    return Keys::lastReceivers.key();
}

QString CReceiversLineEdit::currentItem() const
{
    // For "Ann; Bo|b" the left part is "Ann; Bo", the last ';' is at 3 and the item is "Bo"; with
    // no ';' lastIndexOf gives -1 and the whole left part is the item.
    const QString left = text().left(cursorPosition());
    return left.mid(left.lastIndexOf(separator) + 1).trimmed();
}

void CReceiversLineEdit::completeCurrentItem(const QString &)
{
    const QString prefix = currentItem();
    if (prefix.isEmpty()) {
        m_completer->popup()->hide();
        return;
    }
    const QString left = text().left(cursorPosition());
    // Everything up to and including the ';' before the item, such as "Ann;" for "Ann; Bo".
    m_completionHead = left.left(left.lastIndexOf(separator) + 1);
    const QString right = text().mid(cursorPosition());
    // The rest of the item being typed is replaced by the completion, too.
    const int next = right.indexOf(separator);
    // For "Ann; Bo|b; Cy" the tail is " Cy"; the "b" after the cursor is dropped with the item.
    m_completionTail = next < 0 ? QString() : right.mid(next + 1);
    m_completer->setCompletionPrefix(prefix);
    if (m_completer->completionCount() == 0) {
        m_completer->popup()->hide();
        return;
    }
    m_completer->complete();
}

void CReceiversLineEdit::insertCompletion(const QString &completion)
{
    // Head "Ann;", completion "Bobby" and tail " Cy" give "Ann; Bobby;  Cy", which applyText turns
    // into "Ann; Bobby; Cy; ".
    setText(m_completionHead + QLatin1Char(' ') + completion + QLatin1String("; ") + m_completionTail);
    applyText();
    setCursorPosition(text().size());
}

void CReceiversLineEdit::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createStandardContextMenu();
    menu->addSeparator();
    QAction *all = menu->addAction(QStringLiteral("Добавить всех получателей"));
    // Enabled only when a book is set and holds abonents.
    all->setEnabled(m_abonents && !m_abonents->abonents().isEmpty());
    connect(all, &QAction::triggered, this, [this] {
        // The book may be replaced or cleared while the menu is open, so it is checked again when
        // the action fires.
        if (m_abonents)
            addReceivers(m_abonents->abonentNames());
    });
    const QStringList last = lastReceivers();
    QAction *previous = menu->addAction(QStringLiteral("Добавить из предыдущего отправленного сообщения"));
    previous->setEnabled(!last.isEmpty());
    // last is captured as read when the menu opened.
    connect(previous, &QAction::triggered, this, [this, last] { addReceivers(last); });
    // The menu pops up without blocking and deletes itself once closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void CReceiversLineEdit::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    // The completion list takes the focus only for a moment; the item is not finished.
    if (event->reason() != Qt::PopupFocusReason)
        applyText();
}
