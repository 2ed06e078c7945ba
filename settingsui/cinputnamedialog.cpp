/*
 * Asks for a name, offering the names saved earlier through a contains-match completer over a
 * history read from the settings at construction. Apply trims the name and, when saving names is
 * switched on, adds it to the history with withName before accepting. The field's context menu
 * adds an action that empties both the stored history and the completer's list.
 */
#include "settingsui/cinputnamedialog.h"
#include "ui_cinputnamedialog.h"

#include "core/settingsfile.h"
#include "core/settingskeys.h"

#include <QCompleter>
#include <QMenu>
#include <QRegularExpressionValidator>
#include <QStringListModel>

CInputNameDialog::CInputNameDialog(QWidget *parent)
    : QDialog(parent), m_ui(new Ui::CInputNameDialog), m_history(new QStringListModel(this)),
      m_clearHistory(new QAction(QIcon(QStringLiteral(":/images/clear.png")),
                                 QStringLiteral("Очистить список сохраненных ФИО"), this))
{
    m_ui->setupUi(this);
    // The name goes into a status comment line: no line or tab characters.
    m_ui->leFio->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^\n\r\f\v\t]*")), m_ui->leFio));
    m_history->setStringList(Keys::lastOperatorNames.value());
    auto *completer = new QCompleter(m_history, this);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    // Matching is by substring, case aside: typing part of a surname offers every saved name that
    // contains it.
    completer->setFilterMode(Qt::MatchContains);
    m_ui->leFio->setCompleter(completer);
    m_ui->leFio->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_ui->leFio, &QLineEdit::customContextMenuRequested, this, &CInputNameDialog::showFioMenu);
    m_clearHistory->setObjectName(QStringLiteral("actClearHistory"));
    connect(m_clearHistory, &QAction::triggered, this, &CInputNameDialog::clearHistory);
}

CInputNameDialog::~CInputNameDialog() = default;

QString CInputNameDialog::fio() const
{
    return m_ui->leFio->text();
}

QStringList CInputNameDialog::withName(QStringList history, const QString &name, int maximum)
{
    if (maximum < 5 || maximum > 50)
        maximum = 10;
    // removeDuplicates keeps the first occurrence, so a repeated name stays where it was. With
    // history A, B, C and name B the result is A, B, C.
    history.append(name);
    history.removeDuplicates();
    if (history.size() > maximum)
        history.erase(history.begin(), history.begin() + (history.size() - maximum));
    return history;
}

void CInputNameDialog::on_pbnApply_clicked()
{
    const QString name = fio().trimmed();
    // A blank name is never stored, and the dialog is accepted whether or not anything was stored.
    if (!name.isEmpty() && Keys::saveLastOperatorNames.value()) {
        Keys::lastOperatorNames.set(
            withName(Keys::lastOperatorNames.value(), name, Keys::maxLastOperatorNames.value()));
        Global::uiSettings().sync();
    }
    accept();
}

void CInputNameDialog::showFioMenu(const QPoint &pos)
{
    QMenu *menu = m_ui->leFio->createStandardContextMenu();
    // A fresh menu is made on each request and deleted when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addSeparator();
    menu->addAction(m_clearHistory);
    menu->popup(m_ui->leFio->mapToGlobal(pos));
}

void CInputNameDialog::clearHistory()
{
    Keys::lastOperatorNames.set(QStringList());
    Global::uiSettings().sync();
    // The open dialog stops offering names at once, not only the next one.
    m_history->setStringList(QStringList());
}
