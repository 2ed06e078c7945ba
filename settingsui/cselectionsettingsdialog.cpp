/*
 * Builds a dialog with one check box per section name, all of them checked, under an "Все" box
 * that follows them, and returns the names left checked. choose() is the entry point. When a hook
 * has been set through setHook(), the hook answers and no dialog is built. Otherwise the dialog is
 * centred on the parent and run modally, and selected() is read only after OK. The list of boxes
 * scrolls inside the dialog, and the constructor works out the dialog's starting height from the
 * list.
 */
#include "settingsui/cselectionsettingsdialog.h"

#include "gui/messagebox.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {
CSelectionSettingsDialog::Hook &hook()
{
    // One hook for the whole program, kept in a function-local static; an empty function means no
    // hook is set.
    static CSelectionSettingsDialog::Hook h;
    return h;
}
} // namespace

CSelectionSettingsDialog::CSelectionSettingsDialog(const QStringList &sections, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CSelectionSettingsDialog"));
    setWindowTitle(QStringLiteral("Выбор настроек"));
    auto *layout = new QVBoxLayout(this);
    m_all = new QCheckBox(QStringLiteral("Все"), this);
    m_all->setObjectName(QStringLiteral("chbxAll"));
    m_all->setChecked(true);
    layout->addWidget(m_all);
    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    layout->addWidget(line);
    // However many sections there are, the dialog fits a 600-pixel screen: the list scrolls.
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("saSections"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *list = new QWidget(scroll);
    auto *listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(list);
    layout->addWidget(scroll, 1);
    for (const QString &section : sections) {
        auto *box = new QCheckBox(section, list);
        box->setChecked(true);
        listLayout->addWidget(box);
        m_boxes << box;
        connect(box, &QCheckBox::toggled, this, &CSelectionSettingsDialog::updateAll);
    }
    // Bound to clicked rather than toggled: updateAll() changes m_all with setChecked, which does
    // not emit clicked, so the two directions never call each other in a loop.
    connect(m_all, &QCheckBox::clicked, this, [this](bool on) {
        for (QCheckBox *box : qAsConst(m_boxes))
            box->setChecked(on);
    });
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("ОК"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The stretch after the last box keeps the boxes at the top when the list is shorter than the
    // scroll area.
    listLayout->addStretch(1);
    layout->addWidget(buttons);
    // As tall as the list wants, as far as the screen allows; as wide as the longest name.
    list->adjustSize();
    // The scroll bar's width is reserved up front so the longest name is not clipped once the bar
    // appears.
    scroll->setMinimumWidth(list->sizeHint().width() + scroll->verticalScrollBar()->sizeHint().width());
    // The scroll area's own height hint is swapped for the list's full height. For example, a
    // layout hint of 300 with a scroll hint of 150 and a list hint of 400 asks for 550.
    resize(sizeHint().width(), layout->sizeHint().height() - scroll->sizeHint().height() + list->sizeHint().height());
}

void CSelectionSettingsDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Runs after the base show, so the dialog already has its final size when it is pulled back
    // onto the screen.
    Global::keepOnScreen(this);
}

void CSelectionSettingsDialog::updateAll()
{
    bool all = true;
    for (const QCheckBox *box : qAsConst(m_boxes))
        all = all && box->isChecked();
    // Checked only when every box is checked; with no sections the loop leaves it checked.
    m_all->setChecked(all);
}

QStringList CSelectionSettingsDialog::selected() const
{
    QStringList names;
    for (const QCheckBox *box : m_boxes) {
        if (box->isChecked())
            names << box->text();
    }
    // Names come back in the order the sections were given.
    return names;
}

QStringList CSelectionSettingsDialog::choose(const QStringList &sections, QWidget *parent)
{
    if (hook())
        return hook()(sections);
    CSelectionSettingsDialog dialog(sections, parent);
    if (parent)
        Global::moveCentered(&dialog, parent->mapToGlobal(parent->rect().center()));
    // A cancelled dialog and one with every box cleared both give an empty list.
    return dialog.exec() == QDialog::Accepted ? dialog.selected() : QStringList();
}

void CSelectionSettingsDialog::setHook(Hook h)
{
    hook() = std::move(h);
}
