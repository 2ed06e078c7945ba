#include "settingsui/cselectionsettingsdialog.h"

#include "gui/messagebox.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
CSelectionSettingsDialog::Hook &hook()
{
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
    for (const QString &section : sections) {
        auto *box = new QCheckBox(section, this);
        box->setChecked(true);
        layout->addWidget(box);
        m_boxes << box;
        connect(box, &QCheckBox::toggled, this, &CSelectionSettingsDialog::updateAll);
    }
    connect(m_all, &QCheckBox::clicked, this, [this](bool on) {
        for (QCheckBox *box : qAsConst(m_boxes))
            box->setChecked(on);
    });
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("ОК"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addStretch(1);
    layout->addWidget(buttons);
}

void CSelectionSettingsDialog::updateAll()
{
    bool all = true;
    for (const QCheckBox *box : qAsConst(m_boxes))
        all = all && box->isChecked();
    m_all->setChecked(all);
}

QStringList CSelectionSettingsDialog::selected() const
{
    QStringList names;
    for (const QCheckBox *box : m_boxes) {
        if (box->isChecked())
            names << box->text();
    }
    return names;
}

QStringList CSelectionSettingsDialog::choose(const QStringList &sections, QWidget *parent)
{
    if (hook())
        return hook()(sections);
    CSelectionSettingsDialog dialog(sections, parent);
    if (parent)
        Global::moveCentered(&dialog, parent->mapToGlobal(parent->rect().center()));
    return dialog.exec() == QDialog::Accepted ? dialog.selected() : QStringList();
}

void CSelectionSettingsDialog::setHook(Hook h)
{
    hook() = std::move(h);
}
