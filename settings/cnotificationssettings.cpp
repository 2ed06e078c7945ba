/*
 * Turns the notification settings into a versioned QDataStream payload and back, and loads or
 * saves that payload through the shared configuration file routines. payload writes the version,
 * then the four sound groups mixed with the popup and panel fields in the same order as the
 * fields. fromPayload reads that same order into a fresh default object and copies it to the
 * target only when the stream ends without error, so a damaged file changes nothing. The two text
 * helpers give each repeat mode a label and a tooltip.
 */
#include "settings/cnotificationssettings.h"

#include "core/conffileio.h"
#include "core/global.h"
#include "core/log.h"
#include "formats/datastream.h"

#include <QDataStream>

namespace {

const QString category = QStringLiteral("CNotificationsSettings");

QString damagedText()
{
    return QStringLiteral("Файл настроек уведомлений поврежден %1").arg(Global::notificationsFile());
}

void writeGroup(QDataStream &out, const CNotificationsSettings::SoundGroup &group)
{
    // The repeat mode is written as qint8 and readGroup reads it into a qint8; changing the width
    // on one side only would shift every field that follows.
    out << group.enabled << group.melody << group.volume << qint8(group.repeat);
}

// A volume or repeat mode the engine cannot use marks the file as damaged, except in the
// group no page edits, which is kept as read.
void readGroup(QDataStream &in, CNotificationsSettings::SoundGroup *group, bool check)
{
    // Read as a raw byte so the range check below sees the stored number; for example a stored 3
    // becomes an out-of-range RepeatSound and then fails the check against WhilePanelEntry (2).
    qint8 repeat = 0;
    in >> group->enabled >> group->melody >> group->volume >> repeat;
    group->repeat = CNotificationsSettings::RepeatSound(repeat);
    // The Ok test keeps the status of an earlier read failure instead of replacing it; a volume of
    // 101 (maxVolume is 100) or a negative one marks the stream corrupt.
    if (check && in.status() == QDataStream::Ok
        && (group->volume < 0 || group->volume > CNotificationsSettings::maxVolume
            || repeat < CNotificationsSettings::NoRepeat || repeat > CNotificationsSettings::WhilePanelEntry))
        in.setStatus(QDataStream::ReadCorruptData);
}

} // namespace

// The other three sound groups keep the SoundGroup default of disabled; only the incoming one
// sounds.
CNotificationsSettings::CNotificationsSettings() : popupType(QStringLiteral("Окно уведомления по умолчанию"))
{
    incomingSound.enabled = true;
}

QString CNotificationsSettings::repeatSoundText(RepeatSound repeat)
{
    switch (repeat) {
    case NoRepeat:
        return QStringLiteral("Без повтора");
    case WhileWindowShown:
        return QStringLiteral("Пока есть окно уведомления");
    case WhilePanelEntry:
        return QStringLiteral("Пока есть уведомление в поле \"Уведомления\"");
    }
    // Reached for a value outside the enum, such as a byte cast from the file, and gives an empty
    // label.
    return QString();
}

QString CNotificationsSettings::repeatSoundToolTip(RepeatSound repeat)
{
    switch (repeat) {
    case NoRepeat:
        return QStringLiteral("Мелодия будет проиграна один раз");
    case WhileWindowShown:
        return QStringLiteral("Мелодия будет повторяться пока отображается окно с уведомлением");
    case WhilePanelEntry:
        return QStringLiteral("Мелодия будет повторяться пока есть уведомление в поле \"Уведомления\"");
    }
    return QString();
}

QByteArray CNotificationsSettings::payload() const
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // fromPayload makes the same call before reading, so the writer and the reader use the same
    // stream setup.
    Global::pinStream(out);
    out << fileVersion;
    writeGroup(out, incomingSound);
    out << incomingPopup << popupType << incomingPanel;
    writeGroup(out, statusSound);
    out << statusPanel;
    writeGroup(out, autoDeletionSound);
    out << autoDeletionPanel;
    writeGroup(out, panelSound);
    return bytes;
}

QString CNotificationsSettings::fromPayload(const QByteArray &payload, CNotificationsSettings *target)
{
    QDataStream in(payload);
    Global::pinStream(in);
    // A version mismatch or an unreadable header returns before any field is read.
    QString error = ConfFile::checkVersion(in, fileVersion, damagedText());
    if (!error.isEmpty())
        return error;
    // Parsed into a local default object so that the target stays as it was if the stream fails
    // partway.
    CNotificationsSettings read;
    readGroup(in, &read.incomingSound, true);
    in >> read.incomingPopup >> read.popupType >> read.incomingPanel;
    readGroup(in, &read.statusSound, true);
    in >> read.statusPanel;
    readGroup(in, &read.autoDeletionSound, false);
    in >> read.autoDeletionPanel;
    readGroup(in, &read.panelSound, true);
    error = ConfFile::streamError(in, damagedText());
    // The target is replaced as a whole, only when no stream error occurred.
    if (error.isEmpty())
        *target = read;
    return error;
}

QString CNotificationsSettings::load()
{
    NIRTA_TRACE;
    // The first callback resets to a default-constructed object; the second parses the payload
    // into this object.
    return ConfFile::load(
        Global::notificationsFile(), category, QStringLiteral("Ошибка загрузки настроек уведомлений"),
        [this] { *this = CNotificationsSettings(); }, [this](const QByteArray &payload) { return fromPayload(payload, this); });
}

QString CNotificationsSettings::save() const
{
    NIRTA_TRACE;
    return ConfFile::save(Global::notificationsFile(), payload(), category,
                          QStringLiteral("Ошибка сохранения настроек уведомлений %1"));
}

// Compares every field that payload writes; a new field has to be added here as well as to payload
// and fromPayload.
bool CNotificationsSettings::operator==(const CNotificationsSettings &other) const
{
    return incomingSound == other.incomingSound && incomingPopup == other.incomingPopup
           && popupType == other.popupType && incomingPanel == other.incomingPanel
           && statusSound == other.statusSound && statusPanel == other.statusPanel
           && autoDeletionSound == other.autoDeletionSound && autoDeletionPanel == other.autoDeletionPanel
           && panelSound == other.panelSound;
}
