#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QLabel;

// The about dialog: title, version, build date, the Qt version of the build, the logo, a link
// to the contacts help page and a link to the libraries used.
class CAboutDialog : public QDialog
{
    Q_OBJECT

public:
    // showHelp opens a help page by its address; the dialog does not know the help system.
    using ShowHelp = std::function<void(const QString &url)>;

    static const QString versionText;
    static const QString contactsUrl;

    explicit CAboutDialog(ShowHelp showHelp, QWidget *parent = nullptr);

    // The date this file was compiled, as "dd.MM.yyyy".
    static QString buildDate();

private:
    void linkActivated(const QString &link);

    ShowHelp m_showHelp;
};
