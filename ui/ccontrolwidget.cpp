/*
 * Builds a page of two tabs, each a QTreeView over its own CControlModel: one model in Waiting
 * mode and one in Deadlines mode, both fed from the context's messages and waiting data. Open,
 * Ping and Channels buttons sit under the tabs. Their state follows the current tab and that tab's
 * current row, since tab switches, model resets and current-row changes all call updateButtons.
 * Opening by button, double click or a plain Enter caught by the event filter emits openMessage
 * with the row's message id. Pinging hands the row's abonent key to
 * CAbonentsStateWidget::pingAbonent, while the Channels button's click is forwarded straight to
 * the showChannels signal.
 */
#include "ui/ccontrolwidget.h"

#include "gui/messagebox.h"
#include "messages/ccontrolmodel.h"
#include "ui/cabonentsstatewidget.h"
#include "ui/cwindowcontext.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeView>
#include <QVBoxLayout>

// Both models are children of this widget and are built in the initializer list, so they exist
// before the body runs; makeView compares its argument with m_waiting and depends on this.
CControlWidget::CControlWidget(CWindowContext *context, QWidget *parent)
    : CWindowPluginWidget(parent), m_context(context),
      m_waiting(new CControlModel(CControlModel::Waiting, context->messages, context->waiting, this)),
      m_deadlines(new CControlModel(CControlModel::Deadlines, context->messages, context->waiting, this))
{
    setObjectName(QStringLiteral("CControlWidget"));
    setWindowIcon(QIcon(QStringLiteral(":/images/ping.png")));
    auto *layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("twControl"));
    // Tab indices follow insertion order, which puts the waiting view at WaitingTab (0) and the
    // deadlines view at DeadlinesTab (1); view(), showTab and updateButtons all rely on this
    // order.
    m_tabs->addTab(makeView(m_waiting), QIcon(QStringLiteral(":/images/output.png")), QStringLiteral("Ожидают отправки"));
    m_tabs->addTab(makeView(m_deadlines), QIcon(QStringLiteral(":/images/warning.png")), QStringLiteral("Крайние сроки"));
    layout->addWidget(m_tabs, 1);

    auto *buttons = new QHBoxLayout;
    const auto button = [this, buttons](const char *name, const QString &text, const char *icon, const QString &tip) {
        auto *b = new QPushButton(QIcon(QString::fromLatin1(icon)), text, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setToolTip(tip);
        b->setAutoDefault(false);
        buttons->addWidget(b);
        return b;
    };
    m_pbnOpen = button("pbnOpen", QStringLiteral("Открыть"), ":/images/open.png", QStringLiteral("Открыть сообщение (Enter)"));
    m_pbnPing = button("pbnPing", QStringLiteral("Проверить связь"), ":/images/ping.png",
                       QStringLiteral("Проверить связь с узлом, которому адресована копия"));
    m_pbnChannels = button("pbnChannels", QStringLiteral("Каналы"), ":/images/channelOn.png",
                           QStringLiteral("Показать каналы связи в главном окне"));
    buttons->addStretch(1);
    layout->addLayout(buttons);

    connect(m_pbnOpen, &QPushButton::clicked, this, &CControlWidget::openCurrent);
    connect(m_pbnPing, &QPushButton::clicked, this, &CControlWidget::pingCurrent);
    connect(m_pbnChannels, &QPushButton::clicked, this, &CControlWidget::showChannels);
    // currentChanged passes the new index, which updateButtons does not take; Qt drops the extra
    // argument.
    connect(m_tabs, &QTabWidget::currentChanged, this, &CControlWidget::updateButtons);
    for (CControlModel *model : {m_waiting, m_deadlines})
        connect(model, &QAbstractItemModel::modelReset, this, &CControlWidget::updateButtons);
    // Sets the starting state: with no current row yet, Open and Ping start disabled.
    updateButtons();
}

QTreeView *CControlWidget::makeView(CControlModel *model)
{
    auto *view = new QTreeView(this);
    // Any model other than m_waiting gets the deadlines name, so the name only tells the two views
    // apart by which model they show.
    view->setObjectName(model == m_waiting ? QStringLiteral("tvWaiting") : QStringLiteral("tvDeadlines"));
    view->setModel(model);
    view->setRootIsDecorated(false);
    view->setUniformRowHeights(true);
    view->setAllColumnsShowFocus(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    // Only the state column stretches; with last-section stretch off, the other columns keep the
    // fixed widths set below, where logical column i gets widths[i] (column 0 is 200 pixels).
    view->header()->setSectionResizeMode(CControlModel::StateColumn, QHeaderView::Stretch);
    view->header()->setStretchLastSection(false);
    const int widths[CControlModel::ColumnCount] = {200, 130, 300, 150};
    for (int column = 0; column < CControlModel::ColumnCount; ++column)
        view->header()->resizeSection(column, widths[column]);
    connect(view, &QTreeView::doubleClicked, this, &CControlWidget::openCurrent);
    // A view's selection model exists only after setModel, so this connection has to follow it.
    connect(view->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &CControlWidget::updateButtons);
    // Enter opens, as in the messages list.
    view->installEventFilter(this);
    return view;
}

QTreeView *CControlWidget::view(Tab tab) const
{
    // Returns null if the index has no tab or its widget is not a tree view.
    return qobject_cast<QTreeView *>(m_tabs->widget(tab));
}

QTreeView *CControlWidget::currentView() const
{
    return qobject_cast<QTreeView *>(m_tabs->currentWidget());
}

bool CControlWidget::eventFilter(QObject *watched, QEvent *event)
{
    // Both views carry this filter, but only key presses on the visible tab's view are handled;
    // the hidden view's keys pass on unchanged.
    if (event->type() == QEvent::KeyPress && watched == currentView()) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Return and keypad Enter both count; masking off the keypad modifier lets keypad Enter
        // pass as plain, while Shift+Enter and the like go on to the view. Returning true keeps
        // the view from also acting on the key.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            openCurrent();
            return true;
        }
    }
    return CWindowPluginWidget::eventFilter(watched, event);
}

void CControlWidget::showTab(Tab tab)
{
    m_tabs->setCurrentIndex(tab);
}

void CControlWidget::updateButtons()
{
    QTreeView *view = currentView();
    // An empty list or no current row leaves Open and Ping disabled.
    const bool chosen = view && view->currentIndex().isValid();
    const bool waiting = m_tabs->currentIndex() == WaitingTab;
    m_pbnOpen->setEnabled(chosen);
    // On the deadlines tab Ping and Channels are hidden rather than disabled.
    m_pbnPing->setVisible(waiting);
    m_pbnPing->setEnabled(chosen && waiting);
    m_pbnChannels->setVisible(waiting);
}

void CControlWidget::openCurrent()
{
    QTreeView *view = currentView();
    if (!view || !view->currentIndex().isValid())
        return;
    // The id comes from the row's MessageIdRole data; opening the message is left to whoever
    // receives the signal.
    emit openMessage(view->currentIndex().data(CControlModel::MessageIdRole).toString());
}

void CControlWidget::pingCurrent()
{
    QTreeView *view = currentView();
    if (!view || !view->currentIndex().isValid())
        return;
    // The key is read from AbonentKeyRole. The lambda captures the context pointer, so pingAbonent
    // can look up the channel plugin for a channel id when it needs one.
    const QString key = view->currentIndex().data(CControlModel::AbonentKeyRole).toString();
    CWindowContext *context = m_context;
    const auto findPlugin = [context](int channelId) { return context->channelPlugin(channelId); };
    const QStringList errors = CAbonentsStateWidget::pingAbonent(context->abonents, findPlugin, key);
    // An empty error list means nothing to report; otherwise all errors go into one warning, one
    // per line.
    if (!errors.isEmpty())
        Global::warningBox(this, errors.join(QLatin1Char('\n')));
}
