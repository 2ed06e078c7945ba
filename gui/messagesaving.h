#pragma once

#include <QDateTime>
#include <QString>

class CNirtaMessage;
class QWidget;

// Saving a message into an ordinary folder, the steps before the attachments: the folder's
// name, a name not yet taken, the folder itself and the message's text file. The callers
// (the messages panel, the view dialog) journal, lock and show; failures are logged here
// under "CViewMessageDialog" and returned as the texts to show.
namespace MessageSaving {

// Asks for the folder to save into, starting in the last one chosen (by the panel or a view
// dialog), and remembers the choice. Empty when the operator cancels.
QString chooseFolder(QWidget *parent, const QString &title);

// The name of the text file written into the folder.
QString textFileName();

// The title shortened to 100 characters, or "Сохранённое сообщение <now>" for a title that
// leaves nothing usable; characters not allowed in file names removed.
QString folderName(const QString &title, const QDateTime &now = QDateTime::currentDateTime());

// destination/name, with "_" appended while such an entry exists.
QString uniqueFolderPath(const QString &destination, const QString &name);

// Creates the folder; returns the error text ("" on success). messagePath only names the
// message in the text.
QString createFolder(const QString &messagePath, const QString &folderPath);

// The content of the text file before encoding: the header lines and the text, each line
// ended by a carriage return and a line feed.
QString messageText(const CNirtaMessage &message);

// Writes the text file into the folder in the local 8-bit code page; returns the error text.
QString writeMessageText(const CNirtaMessage &message, const QString &folderPath);

} // namespace MessageSaving
