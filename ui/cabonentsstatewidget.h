#pragma once

#include "messages/cmessage.h"

#include <QDateTime>
#include <QModelIndex>
#include <QWidget>
#include <functional>

class QLineEdit;
class QTreeView;
class CAbonentsModel;
class CAbonentsStatesFilter;
class CChannelsPlugin;

// The address book beside the messages with every abonent's online state, filtered by the
// general options and by name; writes a new message to an abonent and pings it.
class CAbonentsStateWidget : public QWidget
{
    Q_OBJECT

public:
    // The channel settings plug-in of a channel id, or none; looked up at each ping, since the
    // plug-ins are loaded after the panel is built.
    using PluginFinder = std::function<CChannelsPlugin *(int channelId)>;

    explicit CAbonentsStateWidget(CAbonentsModel *model, QWidget *parent = nullptr);

    void setPluginFinder(const PluginFinder &finder) { m_findPlugin = finder; }
    // Pings an abonent of the book over each of its enabled channels that has settings (an
    // abonent reached through another pings that one); the failures, one a channel.
    static QStringList pingAbonent(const CAbonentsModel *book, const PluginFinder &findPlugin, const QString &nameKey);
    CAbonentsStatesFilter *filter() const { return m_filter; }
    QTreeView *view() const { return m_tvAbonents; }
    QLineEdit *filterEdit() const { return m_leFilter; }

signals:
    void newMessageToAbonent(MessageAbonent abonent);

public slots:
    // Re-reads the filter options; called after the general settings are saved.
    void reloadSettings();
    void abonentLastQueryChanged(const QString &filteredName, const QDateTime &lastQueryUtc);
    void abonentLastAnswerChanged(const QString &filteredName, const QDateTime &lastAnswerUtc);

private slots:
    void on_tvAbonents_doubleClicked(const QModelIndex &index);
    void createNewMessage();
    void ping();
    void on_tvAbonents_customContextMenuRequested(const QPoint &pos);

private:
    // The abonent or member row's abonent, by the proxy index; false for a group or nothing.
    bool abonentOf(const QModelIndex &index, MessageAbonent *abonent) const;

    CAbonentsModel *m_model;
    CAbonentsStatesFilter *m_filter;
    QLineEdit *m_leFilter;
    QTreeView *m_tvAbonents;
    PluginFinder m_findPlugin;
};
