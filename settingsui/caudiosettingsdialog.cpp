/*
 * Edits one notification sound: a melody chosen from the sounds directory, a volume on a slider
 * and, where offered, a repeat mode; the caller reads melody(), volume() and repeatSound() after
 * the dialog closes. A melody picked from elsewhere is copied into the sounds directory under a
 * name no other melody uses. Play stops and restarts the sample on a player that is either handed
 * in through setPlayer() or created on first use, falling back to the fallback sound when the file
 * is missing. Player errors are logged, stop playback and are shown to the operator.
 */
#include "settingsui/caudiosettingsdialog.h"
#include "ui_caudiosettingsdialog.h"

#include "core/access.h"
#include "core/global.h"
#include "core/log.h"
#include "gui/messagebox.h"
#include "notifications/cnotificationplayer.h"

#include <QFile>
#include <QFileInfo>

namespace {

const QString category = QStringLiteral("CAudioSettingsDialog");
const QStringList melodyFilters = {QStringLiteral("*.mp3"), QStringLiteral("*.wma"), QStringLiteral("*.wav")};
const QString builtInMelody = QStringLiteral("ring.mp3");
// A melody is a short sound: anything far larger is not one.
constexpr qint64 maxMelodySize = 64 * 1024 * 1024;

} // namespace

CAudioSettingsDialog::CAudioSettingsDialog(const QString &melody, int volume,
                                           CNotificationsSettings::RepeatSound repeat, bool repeatShown,
                                           bool windowRepeat, QWidget *parent)
    : QDialog(parent), m_ui(new Ui::CAudioSettingsDialog), m_repeatShown(repeatShown), m_givenRepeat(repeat)
{
    m_ui->setupUi(this);
    fillMelodies(melody);
    m_ui->hsVolume->setValue(volume);
    // Called directly because setValue emits nothing when the value is already the slider's, and
    // value() gives the volume as clamped to the slider's range.
    on_hsVolume_valueChanged(m_ui->hsVolume->value());
    using R = CNotificationsSettings;
    // Each mode is stored as its int value with its tooltip; the window-shown mode is left out
    // when the sound has no pop-up window.
    for (R::RepeatSound mode : {R::NoRepeat, R::WhileWindowShown, R::WhilePanelEntry}) {
        if (mode == R::WhileWindowShown && !windowRepeat)
            continue;
        m_ui->cbxRepeat->addItem(R::repeatSoundText(mode), int(mode));
        m_ui->cbxRepeat->setItemData(m_ui->cbxRepeat->count() - 1, R::repeatSoundToolTip(mode), Qt::ToolTipRole);
    }
    // A mode not in the list, such as window repeat without a window, gives findData -1, and qMax
    // falls back to the first item, NoRepeat.
    m_ui->cbxRepeat->setCurrentIndex(qMax(0, m_ui->cbxRepeat->findData(int(repeat))));
    // The first addItem already made index 0 current, so the signal may not fire again; the
    // tooltip is set directly.
    on_cbxRepeat_currentIndexChanged(m_ui->cbxRepeat->currentIndex());
    m_ui->lblRepeat->setVisible(repeatShown);
    m_ui->cbxRepeat->setVisible(repeatShown);
}

CAudioSettingsDialog::~CAudioSettingsDialog()
{
    // Playback is stopped on closing; the player itself is a child of the dialog and is deleted
    // with it.
    if (m_player)
        m_player->stop();
}

void CAudioSettingsDialog::setPlayer(CNotificationPlayer *player)
{
    // Any earlier player is deleted, and the new one is parented to the dialog, which from then on
    // owns it.
    delete m_player;
    m_player = player;
    m_player->setParent(this);
    connect(m_player, &CNotificationPlayer::error, this, &CAudioSettingsDialog::playerError);
}

void CAudioSettingsDialog::fillMelodies(const QString &current)
{
    QStringList names = Global::soundsDir().entryList(melodyFilters, QDir::Files, QDir::Name | QDir::IgnoreCase);
    // The built-in ring is always there to choose: it is put into the directory when played.
    for (const QString &name : {builtInMelody, current}) {
        if (!name.isEmpty() && !names.contains(name))
            names.prepend(name);
    }
    m_ui->cbxMelody->clear();
    m_ui->cbxMelody->addItems(names);
    // An empty or unknown current name gives -1 from indexOf, and the first entry is selected.
    m_ui->cbxMelody->setCurrentIndex(qMax(0, names.indexOf(current)));
}

QString CAudioSettingsDialog::melody() const
{
    return m_ui->cbxMelody->currentText();
}

int CAudioSettingsDialog::volume() const
{
    return m_ui->hsVolume->value();
}

CNotificationsSettings::RepeatSound CAudioSettingsDialog::repeatSound() const
{
    // A sound that cannot repeat keeps what its file says, whatever that is.
    if (!m_repeatShown)
        return m_givenRepeat;
    return CNotificationsSettings::RepeatSound(m_ui->cbxRepeat->currentData().toInt());
}

void CAudioSettingsDialog::on_hsVolume_valueChanged(int volume)
{
    m_ui->lblVolume->setText(QStringLiteral("%1%").arg(volume));
}

void CAudioSettingsDialog::on_cbxRepeat_currentIndexChanged(int index)
{
    m_ui->cbxRepeat->setToolTip(m_ui->cbxRepeat->itemData(index, Qt::ToolTipRole).toString());
}

void CAudioSettingsDialog::on_tbnOpenMelody_clicked()
{
    const QDir sounds = Global::soundsDir();
    const QString path = Global::chooseOpenFile(this, QStringLiteral("Выберите файл мелодии"), sounds.absolutePath(),
                                              QStringLiteral("Мелодии (%1)").arg(melodyFilters.join(QLatin1Char(' '))));
    if (path.isEmpty())
        return;
    const QFileInfo chosen(path);
    QString name = chosen.fileName();
    // A file already in the sounds directory is used by name; only files from elsewhere are
    // copied.
    if (chosen.absoluteDir() != sounds)
        name = copyToSounds(path);
    if (name.isEmpty())
        return;
    fillMelodies(name);
}

QString CAudioSettingsDialog::copyToSounds(const QString &path)
{
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly) || source.size() > maxMelodySize) {
        // If the file opened, the refusal can only be its size; otherwise the open error is shown.
        const QString reason = source.isOpen() ? QStringLiteral("Файл слишком большой") : source.errorString();
        Global::warningBox(this, QStringLiteral("Не удалось скопировать мелодию '%1'\n\n%2").arg(path, reason));
        return QString();
    }
    const QByteArray data = source.readAll();
    const QDir sounds = Global::soundsDir();
    Global::makeDir(sounds);
    // A melody of the same name already there may be another one that other notifications
    // use: it is kept, and the new one gets a name of its own.
    const QFileInfo info(path);
    QString name = info.fileName();
    // Each existing name is checked for identical contents, and an identical file is reused;
    // otherwise a number is added, starting at 2: with a different bell.mp3 present the copy
    // becomes bell_2.mp3, then bell_3.mp3.
    for (int n = 2; QFile::exists(sounds.absoluteFilePath(name)); ++n) {
        QFile existing(sounds.absoluteFilePath(name));
        if (existing.open(QIODevice::ReadOnly) && existing.size() == data.size() && existing.readAll() == data)
            return name;
        name = QStringLiteral("%1_%2.%3").arg(info.completeBaseName()).arg(n).arg(info.suffix());
    }
    // Written through the protected-file route rather than QFile directly.
    const QString error = Access::writeProtectedFile(sounds.absoluteFilePath(name), data);
    if (!error.isEmpty()) {
        Global::log(category, QStringLiteral("Не удалось скопировать мелодию '%1': %2").arg(path, error));
        Global::warningBox(this, QStringLiteral("Не удалось скопировать мелодию '%1'\n\n%2").arg(path, error));
        return QString();
    }
    return name;
}

void CAudioSettingsDialog::on_tbnPlay_clicked()
{
    QString file = Global::soundsDir().absoluteFilePath(melody());
    // A melody whose file is not in the sounds directory, such as the built-in ring before it is
    // first played, is taken from the fallback when one is set.
    if (!QFile::exists(file) && m_fallback)
        file = m_fallback();
    if (!m_player)
        setPlayer(new CMediaNotificationPlayer);
    // Stopped first, so a second click restarts the sample instead of layering it.
    m_player->stop();
    m_player->play(file, volume());
}

void CAudioSettingsDialog::playerError(int code, const QString &text)
{
    Global::log(category, QStringLiteral("Ошибка проигрывателя %1 (%2)").arg(text).arg(code));
    if (m_player)
        m_player->stop();
    // The player is stopped before the message box, so the sound does not carry on while the
    // warning is shown.
    Global::warningBox(this, QStringLiteral("Ошибка воспроизведения\n\n%1").arg(text));
}
