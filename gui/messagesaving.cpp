/*
 * Carries out the first steps of saving a message into a folder, in the order a caller uses them.
 * It builds a folder name from the title, finds a path not yet taken, creates the folder and
 * writes the text file. The step functions return an empty string on success and otherwise the
 * error text, which is also logged under the dialog's category; chooseFolder returns the chosen
 * folder or an empty string.
 */
#include "gui/messagesaving.h"

#include "core/global.h"
#include "core/log.h"
#include "gui/messagebox.h"
#include "core/settingskeys.h"
#include "messages/cmessage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTextCodec>

namespace MessageSaving {

QString chooseFolder(QWidget *parent, const QString &title)
{
    // The choice is remembered only when the operator did not cancel, so a cancelled dialog keeps
    // the last folder.
    const QString folder = Global::chooseDirectory(parent, title, Global::dialogStartFolder(Keys::lastSaveDir.value()));
    if (!folder.isEmpty())
        Keys::lastSaveDir.set(folder);
    return folder;
}

namespace {

const QString category = QStringLiteral("CViewMessageDialog");
// The limit counts UTF-16 units and is the length handed to Global::elided.
constexpr int maxTitleLength = 100;
// File names are limited to 255 bytes; what is left over is for the "_" of a taken name.
constexpr int maxNameBytes = 200;

// A name of nothing but dots or blanks would be the destination itself, its parent or an
// invisible entry.
bool isUsableName(const QString &name)
{
    // For example, "..", " . " or an empty name all give false.
    for (const QChar c : name) {
        if (c != QLatin1Char('.') && !c.isSpace())
            return true;
    }
    return false;
}

} // namespace

QString textFileName()
{
    return QStringLiteral("Сообщение.txt");
}

QString folderName(const QString &title, const QDateTime &now)
{
    NIRTA_TRACE;
    // The shortening counts UTF-16 units: never cut between the two halves of a character.
    int length = maxTitleLength;
    // The check applies only to titles more than three units over the limit. When unit 99 starts a
    // surrogate pair, the cut moves to 99 so that the pair stays whole.
    if (title.size() > length + 3 && title.at(length - 1).isHighSurrogate())
        --length;
    QString name = Global::safeFileName(Global::elided(title, length));
    // A last unit that is a low surrogate takes its high half along. Cyrillic letters are two
    // bytes each in UTF-8, so a name of 100 of them is 200 bytes and passes unchanged.
    while (name.toUtf8().size() > maxNameBytes)
        name.chop(name.size() > 1 && name.at(name.size() - 1).isLowSurrogate() ? 2 : 1);
    // An unusable name falls back to a name built from the current date and time, with a hyphen
    // between hours and minutes.
    if (isUsableName(name))
        return name;
    return Global::safeFileName(
        QStringLiteral("Сохранённое сообщение %1").arg(now.toString(QStringLiteral("dd.MM.yyyy hh-mm"))));
}

QString uniqueFolderPath(const QString &destination, const QString &name)
{
    NIRTA_TRACE;
    const QDir dir(destination);
    QString candidate = name;
    // A dangling symbolic link counts as taken too: creating the folder would follow it.
    for (;;) {
        // The loop has no bound and ends at the first free name: with "Отчёт" and "Отчёт_" both
        // taken, the result is "Отчёт__".
        const QFileInfo info(dir.absoluteFilePath(candidate));
        if (!info.exists() && !info.isSymLink())
            return info.absoluteFilePath();
        candidate = QStringLiteral("%1_").arg(candidate);
    }
}

QString createFolder(const QString &messagePath, const QString &folderPath)
{
    NIRTA_TRACE;
    // makeDir returning true counts as success, giving the empty error text.
    if (Global::makeDir(QDir(folderPath)))
        return QString();
    const QString error =
        QStringLiteral("Ошибка сохранения сообщения %1. Не удалось создать каталог %2").arg(messagePath, folderPath);
    Global::log(category, error);
    return error;
}

QString messageText(const CNirtaMessage &message)
{
    QStringList receivers;
    for (const MessageAbonent &receiver : message.receivers)
        receivers << receiver.name;
    QStringList lines;
    // Four header lines come first. The creation time is shown in local time, and the receivers
    // line uses the singular form only for exactly one receiver, so zero receivers give the plural
    // with an empty list.
    lines << QStringLiteral("Создано     : %1").arg(message.created.toLocalTime().toString(QStringLiteral("dd.MM.yyyy hh:mm")))
          << QStringLiteral("Отправитель : %1").arg(message.sender.name)
          << QStringLiteral("Получател%1  : %2")
                 .arg(receivers.size() == 1 ? QStringLiteral("ь") : QStringLiteral("и"), receivers.join(QStringLiteral(", ")))
          << QStringLiteral("Заголовок   : %1\n").arg(message.title);
    // A text that already ends its lines with CR LF must not get a second CR.
    QString text = message.text;
    // Normalising to LF first means "a\r\nb" ends as "a\r\nb" rather than "a\r\r\nb". A lone CR is
    // left as it is.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    lines << text.split(QLatin1Char('\n'));
    QString result = lines.join(QLatin1Char('\n'));
    result.replace(QLatin1String("\n"), QLatin1String("\r\n"));
    return result;
}

QString writeMessageText(const CNirtaMessage &message, const QString &folderPath)
{
    NIRTA_TRACE;
    const QString messagePath = QFileInfo(message.filePath).absolutePath();
    const QString path = QDir(folderPath).absoluteFilePath(textFileName());
    const QByteArray data = QTextCodec::codecForLocale()->fromUnicode(messageText(message));
    QFile file(path);
    // Truncate means an existing file of the same name in the folder is overwritten.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        const QString error = QStringLiteral("Не удалось открыть файл для записи %1").arg(path);
        Global::log(category, QStringLiteral("Ошибка сохранения сообщения %1 в файл %2. %3 - %4")
                                  .arg(messagePath, path, error, file.errorString()));
        return error;
    }
    // On a failed write or flush the partial file is removed, so no half-written text file is left
    // in the folder.
    if (!Global::writeAll(&file, data) || !file.flush()) {
        const QString error = QStringLiteral("Не удалось записать данные в файл %1").arg(path);
        Global::log(category, QStringLiteral("Ошибка сохранения сообщения %1 в файл %2. %3 - %4")
                                  .arg(messagePath, path, error, file.errorString()));
        file.close();
        file.remove();
        return error;
    }
    file.close();
    return QString();
}

} // namespace MessageSaving
