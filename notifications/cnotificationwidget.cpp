/*
 * Builds one panel entry: a type icon, a word-wrapped title and text, a close button and a menu
 * button, whose clicks, menu choices and double clicks become signals for the owner to act on. The
 * read state sits in m_viewed, and applyViewedState maps it onto the labels' font weight and the
 * two read actions, so the menu must exist before it first runs. Whether the entry leads to a
 * message is fixed at construction.
 */
#include "notifications/cnotificationwidget.h"

#include "core/log.h"
#include "notifications/cnotificationfeedback.h"

#include <QAction>
#include <QHBoxLayout>
#include <QActionGroup>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Font weights on Qt's 0 to 99 scale, where 75 is bold and 50 normal, so unread entries are drawn
// bold.
constexpr int unreadWeight = 75;
constexpr int readWeight = 50;
// Icons are scaled into a 24 by 24 square keeping their proportions, so a 48 by 32 picture becomes
// 24 by 16.
constexpr int iconSize = 24;

} // namespace

// The go-to flag is computed once from the type and id. The feedback object is a child of the
// entry, so Qt deletes it with the entry.
CNotificationWidget::CNotificationWidget(Type type, const QString &title, const QString &text,
                                         const QString &messageId, QWidget *parent)
    : QFrame(parent), m_type(type), m_title(title), m_text(text), m_messageId(messageId),
      m_canGoToMessage(typeCanGoToMessage(type, messageId)), m_feedback(new CNotificationFeedback(this))
{
    NIRTA_TRACE;
    setObjectName(QStringLiteral("CNotificationWidget"));
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Raised);
    // Not fixed: a fixed height is the one of the widest layout, and a wrapped text that
    // needs more lines at the panel's width would be cut off.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);

    m_lblIcon = new QLabel(this);
    m_lblIcon->setObjectName(QStringLiteral("lblIcon"));
    m_lblIcon->setPixmap(QPixmap(iconPath(type)).scaled(iconSize, iconSize, Qt::KeepAspectRatio,
                                                        Qt::SmoothTransformation));
    m_lblIcon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

    m_lblTitle = new QLabel(title, this);
    m_lblTitle->setObjectName(QStringLiteral("lblTitle"));
    m_lblTitle->setWordWrap(true);
    m_lblText = new QLabel(text, this);
    m_lblText->setObjectName(QStringLiteral("lblText"));
    m_lblText->setWordWrap(true);
    // Texts come from message titles and daemon reports: never let them be read as markup.
    m_lblTitle->setTextFormat(Qt::PlainText);
    m_lblText->setTextFormat(Qt::PlainText);

    m_tbnClose = new QToolButton(this);
    m_tbnClose->setObjectName(QStringLiteral("tbnClose"));
    m_tbnClose->setIcon(QIcon(QStringLiteral(":/images/delete.png")));
    m_tbnClose->setToolTip(QStringLiteral("Удалить"));
    m_tbnClose->setAutoRaise(true);
    m_tbnClose->setContextMenuPolicy(Qt::CustomContextMenu);
    m_tbnMenu = new QToolButton(this);
    m_tbnMenu->setObjectName(QStringLiteral("tbnMenu"));
    m_tbnMenu->setAutoRaise(true);
    m_tbnMenu->setPopupMode(QToolButton::InstantPopup);
    m_tbnMenu->setArrowType(Qt::DownArrow);

    auto *texts = new QVBoxLayout;
    texts->addWidget(m_lblTitle);
    texts->addWidget(m_lblText);
    auto *buttons = new QVBoxLayout;
    buttons->addWidget(m_tbnClose);
    buttons->addWidget(m_tbnMenu);
    buttons->addStretch();
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(m_lblIcon);
    layout->addLayout(texts, 1);
    layout->addLayout(buttons);

    // The menu must exist first, because applyViewedState sets the enabled and checked states of
    // its read actions, which stay null until createMenu runs.
    createMenu();
    applyViewedState();

    connect(m_tbnClose, &QToolButton::clicked, this, &CNotificationWidget::removeMe);
    connect(m_tbnClose, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        m_menu->popup(m_tbnClose->mapToGlobal(pos));
    });
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &CNotificationWidget::showMenu);
}

void CNotificationWidget::createMenu()
{
    m_menu = new QMenu(this);
    m_actRemove = m_menu->addAction(QIcon(QStringLiteral(":/images/delete.png")), QStringLiteral("Удалить"));
    m_actRemoveSame = m_menu->addAction(QStringLiteral("Удалить схожие"));
    m_menu->addSeparator();
    m_actViewed = m_menu->addAction(QIcon(QStringLiteral(":/images/checked.png")), QStringLiteral("Прочитано"));
    m_actNotViewed =
        m_menu->addAction(QIcon(QStringLiteral(":/images/unchecked.png")), QStringLiteral("Не прочитано"));
    m_menu->addSeparator();
    m_actGoTo = m_menu->addAction(QIcon(QStringLiteral(":/images/next.png")), QStringLiteral("Перейти"));
    m_actGoTo->setEnabled(m_canGoToMessage);

    connect(m_actRemove, &QAction::triggered, this, &CNotificationWidget::removeMe);
    connect(m_actRemoveSame, &QAction::triggered, this, &CNotificationWidget::removeSame);
    connect(m_actViewed, &QAction::triggered, this, &CNotificationWidget::viewed);
    connect(m_actNotViewed, &QAction::triggered, this, &CNotificationWidget::notViewed);
    connect(m_actGoTo, &QAction::triggered, this, &CNotificationWidget::activate);
    // The menu shows which of the two the entry is, by a mark: the tick of the read icon
    // on an unread entry read as its state.
    auto *state = new QActionGroup(m_menu);
    // A QActionGroup is exclusive by default, so checking one of the two unchecks the other.
    // Hiding their icons leaves only the check mark.
    for (QAction *action : {m_actViewed, m_actNotViewed}) {
        action->setCheckable(true);
        action->setIconVisibleInMenu(false);
        state->addAction(action);
    }
    m_tbnMenu->setMenu(m_menu);
}

// Any type not returned inside the switch, the three warning-like ones among them, falls through
// to the warning icon.
QString CNotificationWidget::iconPath(Type type)
{
    switch (type) {
    case InputMessage:
    case InputDeadline:
        return QStringLiteral(":/images/input.png");
    case OutputDeadline:
        return QStringLiteral(":/images/output.png");
    case OutputMessageStatus:
    case AutoDeletion:
        return QStringLiteral(":/images/information.png");
    case Warning:
    case LowFreeSpace:
    case UiSettingsError:
        break;
    }
    return QStringLiteral(":/images/warning.png");
}

// Example: Warning with an empty id gives false and with an id gives true; an input message gives
// true even with an empty id; the space, settings and deletion types always give false.
bool CNotificationWidget::typeCanGoToMessage(Type type, const QString &messageId)
{
    switch (type) {
    case Warning:
        return !messageId.isEmpty();
    case InputMessage:
    case OutputMessageStatus:
    case InputDeadline:
    case OutputDeadline:
        return true;
    case LowFreeSpace:
    case UiSettingsError:
    case AutoDeletion:
        break;
    }
    return false;
}

void CNotificationWidget::setText(const QString &text)
{
    NIRTA_TRACE;
    m_text = text;
    m_lblText->setText(text);
}

void CNotificationWidget::applyViewedState()
{
    for (QLabel *label : {m_lblTitle, m_lblText}) {
        QFont font = label->font();
        font.setWeight(m_viewed ? readWeight : unreadWeight);
        label->setFont(font);
    }
    // Only the action that would change the state is enabled, while the checked one marks the
    // current state.
    m_actViewed->setEnabled(!m_viewed);
    m_actNotViewed->setEnabled(m_viewed);
    m_actViewed->setChecked(m_viewed);
    m_actNotViewed->setChecked(!m_viewed);
}

void CNotificationWidget::viewed()
{
    NIRTA_TRACE;
    // The early return keeps a repeated call from emitting viewedChanged or aboutToClose a second
    // time.
    if (m_viewed)
        return;
    m_viewed = true;
    applyViewedState();
    emit viewedChanged(true);
    // A sound that repeats until the operator has seen this entry stops here.
    emit m_feedback->aboutToClose();
}

void CNotificationWidget::notViewed()
{
    NIRTA_TRACE;
    if (!m_viewed)
        return;
    m_viewed = false;
    applyViewedState();
    emit viewedChanged(false);
}

void CNotificationWidget::activate()
{
    NIRTA_TRACE;
    // The id goes out before the entry is marked read, so receivers of activated still see it
    // unread. This slot does not itself check canGoToMessage; the go-to action and the double
    // click do.
    emit activated(m_messageId);
    viewed();
}

void CNotificationWidget::removeSame()
{
    NIRTA_TRACE;
    emit removeAll(int(m_type));
}

void CNotificationWidget::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Only a left double click on an entry that leads to a message is taken here. Any other goes
    // to QFrame, so it can reach the parent.
    if (event->button() == Qt::LeftButton && m_canGoToMessage) {
        event->accept();
        activate();
        return;
    }
    QFrame::mouseDoubleClickEvent(event);
}

void CNotificationWidget::showMenu(const QPoint &pos)
{
    // The position arrives in this widget's coordinates, and popup needs screen ones.
    m_menu->popup(mapToGlobal(pos));
}
