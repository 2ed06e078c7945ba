#pragma once

#include "formats/amqpchannelsettings.h"
#include "plugins/cpluginsettingspage.h"

#include <QPointer>
#include <QWidget>
#include <memory>

class QLineEdit;

namespace Ui {
class AmqpSettingsForm;
}

// The AMQP channel's page of the settings window: the station's brokers, virtual host, own
// id and login, and the TLS files, kept in settings/amqpChannel.conf. The password is never
// shown or edited here: the administrator writes it into amqpChannel.secret, which only the
// transport reads; the page only says whether it is there.
class AmqpSettingsPage : public CPluginSettingsPage
{
public:
    explicit AmqpSettingsPage(QWidget *parent);
    ~AmqpSettingsPage() override;

    QWidget *widget() override;
    QString loadData() override;
    QString saveData(QString *changeDescription) override;
    QStringList settingsFiles() const override;
    int changeKind() const override;
    QString helpAddress() const override;
    void setExtended(bool extended) override;
    void setEditedCallback(std::function<void()> edited) override;

    // The transport reads the file again once it is saved.
    static constexpr int transportSettingsChanged = 0x004;
    // Far more than the file of sixteen brokers ever takes.
    static constexpr qint64 maxFileSize = 1024 * 1024;

private:
    void show(const AmqpChannelSettings &settings);
    AmqpChannelSettings current() const;
    void showPasswordNote();
    void browse(QLineEdit *field, const QString &title, const QString &filter);
    void edited();
    static QString describeChanges(const AmqpChannelSettings &before, const AmqpChannelSettings &after,
                                   const QStringList &loginNames);

    QPointer<QWidget> m_widget;
    std::unique_ptr<Ui::AmqpSettingsForm> m_ui;
    AmqpChannelSettings m_loaded; // what the file held, to tell edits and what changed
    bool m_showing = false;       // filling the fields is no edit of the operator's
    std::function<void()> m_edited;
};
