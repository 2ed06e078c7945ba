/*
 * Lets the operator edit the station's AMQP channel file: broker URLs, virtual host, own station
 * id, login kind and certificate files. loadData reads the file into m_loaded and show() copies it
 * into the form. saveData builds settings from the form through current(), writes only when they
 * differ from m_loaded, and then makes them the new m_loaded. m_showing keeps the form's own
 * filling from reaching the edited callback. The password is never read or written here; a note
 * only says where its file is.
 */
#include "plugins/amqpchannel/amqpsettingspage.h"
#include "ui_amqpsettingspage.h"

#include "plugins/pluginlocation.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpressionValidator>
#include <QSaveFile>

namespace {

// The command that the password note names as the way to write the password file.
const QString brokerSetup = QStringLiteral("nirta-brokersetup station … --password-file ФАЙЛ");

QString quoted(const QString &text)
{
    return QStringLiteral("'%1'").arg(text);
}

// Field by field: a field never set and one left empty are the same to the operator, though
// not to the stream.
bool sameSettings(const AmqpChannelSettings &a, const AmqpChannelSettings &b)
{
    return a.urls == b.urls && a.virtualHost == b.virtualHost && a.stationId == b.stationId && a.login == b.login
        && a.caFile == b.caFile && a.certFile == b.certFile && a.keyFile == b.keyFile;
}

} // namespace

AmqpSettingsPage::AmqpSettingsPage(QWidget *parent) : m_widget(new QWidget(parent)), m_ui(new Ui::AmqpSettingsForm)
{
    m_ui->setupUi(m_widget);
    m_ui->leOwnStationId->setMaxLength(AmqpNames::maxStationIdLength);
    m_ui->leOwnStationId->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[A-Za-z0-9_-]{0,%1}").arg(AmqpNames::maxStationIdLength)), m_ui->leOwnStationId));
    for (QLineEdit *field : {m_ui->leVirtualHost, m_ui->leCaFile, m_ui->leCertFile, m_ui->leKeyFile})
        field->setMaxLength(AmqpChannelSettings::maxTextLength);

    // Each field's change goes through edited(), which keeps quiet while show() fills the form.
    for (QLineEdit *field : {m_ui->leVirtualHost, m_ui->leOwnStationId, m_ui->leCaFile, m_ui->leCertFile, m_ui->leKeyFile})
        QObject::connect(field, &QLineEdit::textChanged, m_widget, [this] { edited(); });
    QObject::connect(m_ui->pteUrls, &QPlainTextEdit::textChanged, m_widget, [this] { edited(); });
    // A change of login kind rewrites the password note before the owner is told.
    QObject::connect(m_ui->cbxLogin, QOverload<int>::of(&QComboBox::currentIndexChanged), m_widget, [this] {
        showPasswordNote();
        edited();
    });
    const QString certificates = QStringLiteral("Сертификаты (*.pem *.crt *.cer);;Все файлы (*)");
    QObject::connect(m_ui->tbnCaFile, &QToolButton::clicked, m_widget, [this, certificates] {
        browse(m_ui->leCaFile, QStringLiteral("Сертификат удостоверяющего центра брокеров"), certificates);
    });
    QObject::connect(m_ui->tbnCertFile, &QToolButton::clicked, m_widget, [this, certificates] {
        browse(m_ui->leCertFile, QStringLiteral("Сертификат станции"), certificates);
    });
    QObject::connect(m_ui->tbnKeyFile, &QToolButton::clicked, m_widget, [this] {
        browse(m_ui->leKeyFile, QStringLiteral("Ключ станции"), QStringLiteral("Ключи (*.pem *.key);;Все файлы (*)"));
    });
    // m_loaded is still default here, so the form starts empty until loadData fills it.
    show(m_loaded);
}

AmqpSettingsPage::~AmqpSettingsPage()
{
    delete m_widget.data();
}

QWidget *AmqpSettingsPage::widget()
{
    return m_widget;
}

QString AmqpSettingsPage::loadData()
{
    // Reset first, so any failure below leaves the page showing empty settings rather than earlier
    // ones.
    m_loaded = AmqpChannelSettings();
    QString error;
    const QString path = PluginLocation::settingsFile(AmqpChannelSettings::fileName());
    QFile file(path);
    // An empty path means the settings directory was not found; a missing file is no error and
    // leaves the page empty.
    if (path.isEmpty()) {
        error = QStringLiteral("Не удалось найти каталог настроек");
    } else if (file.exists()) {
        // Until the administrator sets the channel up there is no file: the page is empty.
        if (!file.open(QIODevice::ReadOnly))
            error = QStringLiteral("Не удалось открыть файл для чтения %1. %2").arg(path, file.errorString());
        else if (file.size() > maxFileSize)
            error = QStringLiteral("Файл %1 поврежден: он больше %2 байт").arg(path).arg(maxFileSize);
        else
            error = AmqpChannelSettings::fromFile(file.read(maxFileSize), &m_loaded);
        // Within the existing-file branch, any failure to open, size-check or parse drops what was
        // partly read and prefixes the channel's name.
        if (!error.isEmpty()) {
            m_loaded = AmqpChannelSettings();
            error = QStringLiteral("Не удалось загрузить настройки канала AMQP\n%1").arg(error);
        }
    }
    // Shown even after an error, so the form always matches m_loaded.
    show(m_loaded);
    return error;
}

QString AmqpSettingsPage::saveData(QString *changeDescription)
{
    const AmqpChannelSettings edited = current();
    // The page is saved with the other channels' pages: untouched, it writes nothing (and an
    // installation without the channel is not asked to set it up).
    if (sameSettings(edited, m_loaded))
        return QString();
    // Validation runs only for changed settings; the error names the channel because it is
    // reported together with the other pages' errors.
    const QString invalid = edited.validate();
    if (!invalid.isEmpty())
        return QStringLiteral("Канал AMQP: %1").arg(invalid);
    const QString path = PluginLocation::settingsFile(AmqpChannelSettings::fileName());
    if (path.isEmpty())
        return QStringLiteral("Не удалось найти каталог настроек");
    // The transport reads the file at any moment: it sees the old one or the new one whole.
    QSaveFile file(path);
    // Opening, a full-length write and commit must all succeed; without a commit, QSaveFile
    // discards the new content and the old file stays.
    const QByteArray content = edited.toFile();
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
        return QStringLiteral("Не удалось записать файл %1. %2").arg(path, file.errorString());
    // The login names are taken from the combo box, so the change text uses the form's own words.
    QStringList logins;
    for (int i = 0; i < m_ui->cbxLogin->count(); ++i)
        logins << m_ui->cbxLogin->itemText(i);
    // The changes are described against the old m_loaded before it is replaced below.
    if (changeDescription)
        *changeDescription += describeChanges(m_loaded, edited, logins);
    // The saved settings become the baseline, so saving again without edits writes nothing.
    m_loaded = edited;
    show(m_loaded);
    return QString();
}

QStringList AmqpSettingsPage::settingsFiles() const
{
    // Not the password's file: it stays with the station whose broker user it opens.
    return {AmqpChannelSettings::fileName()};
}

int AmqpSettingsPage::changeKind() const
{
    return transportSettingsChanged;
}

QString AmqpSettingsPage::helpAddress() const
{
    return QStringLiteral("qthelp://nirta/help/uiSettings.html#channels");
}

void AmqpSettingsPage::setExtended(bool)
{
    // Every field is needed to reach the brokers: nothing is kept for the extended view.
}

void AmqpSettingsPage::setEditedCallback(std::function<void()> edited)
{
    m_edited = std::move(edited);
}

// m_showing is raised while the fields are set, so their signals reach edited() but not the
// callback. The note is refreshed at the end because setting the same index emits no change.
void AmqpSettingsPage::show(const AmqpChannelSettings &settings)
{
    m_showing = true;
    m_ui->pteUrls->setPlainText(settings.urls.join(QLatin1Char('\n')));
    m_ui->leVirtualHost->setText(settings.virtualHost);
    m_ui->leOwnStationId->setText(settings.stationId);
    // Index 1 of the login box stands for X.509 and index 0 for password; current() maps them back
    // the same way.
    m_ui->cbxLogin->setCurrentIndex(settings.login == AmqpChannelSettings::X509Login ? 1 : 0);
    m_ui->leCaFile->setText(settings.caFile);
    m_ui->leCertFile->setText(settings.certFile);
    m_ui->leKeyFile->setText(settings.keyFile);
    m_showing = false;
    showPasswordNote();
}

AmqpChannelSettings AmqpSettingsPage::current() const
{
    AmqpChannelSettings settings;
    // One URL per line: blank lines are dropped and the rest trimmed, so the lines "x", blank and
    // " y " give the list x, y.
    for (const QString &line : m_ui->pteUrls->toPlainText().split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty())
            settings.urls << line.trimmed();
    }
    settings.virtualHost = m_ui->leVirtualHost->text().trimmed();
    settings.stationId = m_ui->leOwnStationId->text().trimmed();
    settings.login = m_ui->cbxLogin->currentIndex() == 1 ? AmqpChannelSettings::X509Login : AmqpChannelSettings::PasswordLogin;
    settings.caFile = m_ui->leCaFile->text().trimmed();
    settings.certFile = m_ui->leCertFile->text().trimmed();
    settings.keyFile = m_ui->leKeyFile->text().trimmed();
    return settings;
}

void AmqpSettingsPage::showPasswordNote()
{
    QString note;
    if (m_ui->cbxLogin->currentIndex() == 1) {
        note = QStringLiteral("При входе по сертификату X.509 пароль не нужен.");
    } else {
        // With no settings path, exists() gets an empty path and is false, so the note reports the
        // bare file name as missing.
        const QString path = PluginLocation::settingsFile(AmqpChannelSettings::secretFileName());
        const QString where = QDir::toNativeSeparators(path.isEmpty() ? AmqpChannelSettings::secretFileName() : path);
        note = QFileInfo::exists(path)
            ? QStringLiteral("Пароль станции для входа на брокеры хранится в файле %1, который читает только транспорт. "
                             "Здесь он не показывается и не меняется: его записывает администратор командой %2.")
                  .arg(where, brokerSetup)
            : QStringLiteral("Файла с паролем станции %1 нет: без него станция не войдет на брокеры. Пароль здесь "
                             "не задается: его записывает администратор командой %2.")
                  .arg(where, brokerSetup);
    }
    m_ui->lblPassword->setText(note);
}

void AmqpSettingsPage::browse(QLineEdit *field, const QString &title, const QString &filter)
{
    // The dialog opens in the folder of the file already entered, or else in the folder of the
    // channel's settings file.
    const QString start = field->text().isEmpty()
        ? QFileInfo(PluginLocation::settingsFile(AmqpChannelSettings::fileName())).absolutePath()
        : QFileInfo(field->text()).absolutePath();
    const QString chosen = QFileDialog::getOpenFileName(m_widget, title, start, filter);
    // A cancelled dialog returns empty and leaves the field unchanged; a chosen file is stored
    // with native separators.
    if (!chosen.isEmpty())
        field->setText(QDir::toNativeSeparators(chosen));
}

void AmqpSettingsPage::edited()
{
    // Nothing is sent while show() is filling the form or when no callback was set.
    if (!m_showing && m_edited)
        m_edited();
}

// Writes one newline-ended line for each field that differs, and an empty string when none does.
// URLs are listed whole, and the login as the loginNames entry at its value (empty when there is
// none). Texts appear in single quotes, so a field that was emptied reads ''.
QString AmqpSettingsPage::describeChanges(const AmqpChannelSettings &before, const AmqpChannelSettings &after,
                                          const QStringList &loginNames)
{
    QString lines;
    if (before.urls != after.urls)
        lines += QStringLiteral("Изменены адреса брокеров канала AMQP: %1\n").arg(after.urls.join(QStringLiteral(", ")));
    if (before.virtualHost != after.virtualHost)
        lines += QStringLiteral("Изменен виртуальный узел брокеров с %1 на %2\n").arg(quoted(before.virtualHost), quoted(after.virtualHost));
    if (before.stationId != after.stationId)
        lines += QStringLiteral("Изменен идентификатор этой станции на брокере с %1 на %2\n")
                     .arg(quoted(before.stationId), quoted(after.stationId));
    if (before.login != after.login)
        lines += QStringLiteral("Изменен вход на брокер: %1\n").arg(loginNames.value(after.login));
    if (before.caFile != after.caFile)
        lines += QStringLiteral("Изменен сертификат удостоверяющего центра брокеров: %1\n").arg(quoted(after.caFile));
    if (before.certFile != after.certFile)
        lines += QStringLiteral("Изменен сертификат станции для брокеров: %1\n").arg(quoted(after.certFile));
    if (before.keyFile != after.keyFile)
        lines += QStringLiteral("Изменен ключ станции для брокеров: %1\n").arg(quoted(after.keyFile));
    return lines;
}
