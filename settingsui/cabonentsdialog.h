#pragma once

#include "abonents/cabonentsmodel.h"

#include <QDialog>
#include <QList>
#include <QPersistentModelIndex>
#include <memory>

namespace Ui {
class CAbonentsDialog;
}

class CChannelAbonentSettingsWidgetContainer;
class CChannelsPlugin;
class CDirectAbonentsFilter;

// Adds an abonent to a book, or edits one: its name, how it is reached (directly over the
// channels of the loaded channel plug-ins, in the order of priority the operator gives, or
// in transit through a direct abonent) and the summary of its settings. OK checks the entries
// and writes them into the book.
class CAbonentsDialog : public QDialog
{
    Q_OBJECT

public:
    CAbonentsDialog(CAbonentsModel *model, const QList<CChannelsPlugin *> &plugins, QWidget *parent = nullptr);
    CAbonentsDialog(CAbonentsModel *model, const CAbonentsModel::TopLevelAbonentNode *node,
                    const QList<CChannelsPlugin *> &plugins, QWidget *parent = nullptr);
    ~CAbonentsDialog() override;

    // The abonent added or edited, once accepted.
    QModelIndex abonentIndex() const { return m_result; }
    // The channel editors in their order of priority.
    QList<CChannelAbonentSettingsWidgetContainer *> containers() const { return m_containers; }
    // The stored settings the editors could not read ("%1: %2" lines), empty when none.
    QString settingsReadErrors() const { return m_readErrors; }

    QList<CAbonentsModel::Channel> channels() const;
    QString settingsSummary() const;
    // What OK would refuse, with the field to go back to; empty when the entries are sound.
    QString check(QWidget **focus = nullptr) const;

public slots:
    void accept() override;

protected:
    void showEvent(QShowEvent *event) override;

private slots:
    void on_leName_textChanged(const QString &text);
    void on_rbnDirectConnection_toggled(bool checked);
    void on_leFilter_textChanged(const QString &text);
    void on_chbxExtended_toggled(bool checked);

private:
    void setUp();
    void showEditedAbonent();
    bool addContainer(CChannelsPlugin *plugin, const CAbonentsModel::Channel *stored);
    void moveContainer(CChannelAbonentSettingsWidgetContainer *container, int step);
    void arrangeContainers();
    void selectTransit(const QString &key);
    QString chosenTransit() const;
    CChannelsPlugin *pluginOf(qint32 channelType) const;

    std::unique_ptr<Ui::CAbonentsDialog> ui;
    CAbonentsModel *m_model;
    const CAbonentsModel::TopLevelAbonentNode *m_node;
    QList<CChannelsPlugin *> m_plugins;
    CDirectAbonentsFilter *m_transitFilter;
    QList<CChannelAbonentSettingsWidgetContainer *> m_containers;
    // Channels of types no loaded plug-in knows: kept as they are, after the others.
    QList<CAbonentsModel::Channel> m_unknownChannels;
    QString m_readErrors;
    bool m_readErrorsShown = false;
    QPersistentModelIndex m_result;
};
