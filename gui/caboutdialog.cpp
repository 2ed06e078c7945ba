/*
 * Builds the about window, with a logo beside a rich-text label and a Close button below them. The
 * label shows the version, build date, Qt version and two links. Clicks on links reach
 * linkActivated, which opens the third-party libraries dialog for the internal marker and passes
 * any other address to the showHelp callback given at construction.
 */
#include "gui/caboutdialog.h"

#include "gui/cthirdpartydialog.h"

#include <QDate>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// This href is not a help address, which lets linkActivated tell this link apart from the contacts
// page.
const QString thirdPartyLink = QStringLiteral("thirdParty");

} // namespace

const QString CAboutDialog::versionText = QStringLiteral("3.0.25.0 release");
const QString CAboutDialog::contactsUrl = QStringLiteral("qthelp://nirta/help/contacts.html");

QString CAboutDialog::buildDate()
{
    // __DATE__ is "Mmm dd yyyy" with a space for the tens of a single-digit day.
    const QString compiled = QString::fromLatin1(__DATE__).simplified();
    // simplified above collapses the double space of a single-digit day so that the d pattern
    // matches. The C locale lets the English month abbreviations parse whatever the system locale
    // is.
    const QDate date = QLocale::c().toDate(compiled, QStringLiteral("MMM d yyyy"));
    // If parsing fails, the compiler's own text is shown as it is.
    return date.isValid() ? date.toString(QStringLiteral("dd.MM.yyyy")) : compiled;
}

CAboutDialog::CAboutDialog(ShowHelp showHelp, QWidget *parent) : QDialog(parent), m_showHelp(std::move(showHelp))
{
    setObjectName(QStringLiteral("CAboutDialog"));
    setWindowTitle(QStringLiteral("О программе"));
    auto *layout = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    layout->addLayout(top);

    auto *logo = new QLabel(this);
    logo->setObjectName(QStringLiteral("lblLogo"));
    logo->setPixmap(QPixmap(QStringLiteral(":/images/logo.png")));
    logo->setAlignment(Qt::AlignTop);
    top->addWidget(logo);

    auto *text = new QLabel(this);
    text->setObjectName(QStringLiteral("lblAbout"));
    text->setTextFormat(Qt::RichText);
    text->setText(QStringLiteral("<h3>Нирта-В</h3>"
                                 "<p>Интерфейс оператора</p>"
                                 "<p>Версия: %1</p>"
                                 "<p>Дата сборки: %2</p>"
                                 "<p>Версия Qt: %3</p>"
                                 "<p><a href=\"%4\">Контакты</a></p>"
                                 "<p><a href=\"%5\">Используемые библиотеки</a></p>")
                      .arg(versionText, buildDate(), QStringLiteral(QT_VERSION_STR), contactsUrl, thirdPartyLink));
    // TextBrowserInteraction makes the links clickable; external opening is not enabled, so each
    // click arrives as linkActivated.
    text->setTextInteractionFlags(Qt::TextBrowserInteraction);
    connect(text, &QLabel::linkActivated, this, &CAboutDialog::linkActivated);
    top->addWidget(text, 1);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("Закрыть"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void CAboutDialog::linkActivated(const QString &link)
{
    if (link == thirdPartyLink) {
        // The dialog is parented to the about dialog and deletes itself when closed; open shows it
        // window-modal without blocking.
        auto *dialog = new CThirdPartyDialog(this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
        return;
    }
    // With an empty callback, any other link does nothing.
    if (m_showHelp)
        m_showHelp(link);
}
