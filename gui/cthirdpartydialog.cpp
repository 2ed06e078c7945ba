/*
 * Builds a fixed dialog about the libraries used. It holds a label with the Qt version the program
 * was compiled against, a selectable list of libraries and licences, and the LGPLv3 text read from
 * a resource into a read-only editor that takes the spare height. Nothing is kept after
 * construction; the Close button rejects the dialog.
 */
#include "gui/cthirdpartydialog.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

CThirdPartyDialog::CThirdPartyDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CThirdPartyDialog"));
    setWindowTitle(QStringLiteral("Используемые библиотеки"));
    auto *layout = new QVBoxLayout(this);

    // QT_VERSION_STR is the Qt version at compile time, not the one loaded at run time.
    auto *built = new QLabel(
        QStringLiteral("Программа разработана с использованием библиотеки Qt версии %1.").arg(QStringLiteral(QT_VERSION_STR)),
        this);
    built->setObjectName(QStringLiteral("lblQtVersion"));
    built->setWordWrap(true);
    layout->addWidget(built);

    auto *libraries = new QLabel(QStringLiteral("Используемые библиотеки и их лицензии:\n"
                                                "Qt 5 - GNU LGPL версии 3 (текст лицензии приведен ниже)\n"
                                                "SQLite - общественное достояние (public domain)\n"
                                                "zlib - лицензия zlib"),
                                 this);
    libraries->setObjectName(QStringLiteral("lblLibraries"));
    libraries->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(libraries);

    auto *licence = new QPlainTextEdit(this);
    licence->setObjectName(QStringLiteral("teLicense"));
    licence->setReadOnly(true);
    QFile file(QStringLiteral(":/LGPLv3_LICENSE.txt"));
    // If the resource cannot be opened, the licence field stays empty and no message is shown.
    if (file.open(QIODevice::ReadOnly))
        licence->setPlainText(QString::fromUtf8(file.readAll()));
    // Stretch 1 gives the licence text all extra height when the dialog is resized.
    layout->addWidget(licence, 1);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("Закрыть"));
    // Close emits rejected, so the dialog ends through reject.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(640, 520);
}
