#pragma once

#include "abonents/cchannelenablesettings.h"

#include <QAbstractItemModel>
#include <QByteArray>
#include <QList>

class CTransportIpc;
class CJournal;

// The transport's channels as a two-level tree: each channel with its entries (links,
// ports) under it, rebuilt from every channels-state report of the transport, and the
// operator's on/off switch of each channel kept in CChannelEnableSettings.
class CChannelsModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum Column { NameColumn = 0, StatusColumn = 1, TransmitColumn = 2, ReceiveColumn = 3, ColumnCount = 4 };

    // A speed beyond this (bytes per second) is no measurement but damaged data; the bound
    // also keeps the channel sums and the bit-rate texts clear of overflow.
    static constexpr qint64 maxSpeed = qint64(1) << 50;
    // A speed the report gave out of range (negative or beyond maxSpeed): shown as unknown,
    // and the rest of the report still shown.
    static constexpr qint64 unknownSpeed = -1;

    // The report as the transport lays it out.
    struct EntryState
    {
        QString name;
        QString status;
        qint64 transmitSpeed = 0;
        qint64 receiveSpeed = 0;
    };
    struct ChannelState
    {
        qint32 id = 0;
        QString name;
        QString status;
        QList<EntryState> entries;
    };
    using State = QList<ChannelState>;

    struct Node
    {
        Node *parent = nullptr;
        QList<Node *> children;
        int channelId = 0;
        bool enabled = true;
        QString name;
        QString status;
        QString transmitText;
        QString receiveText;
        qint64 transmitSpeed = 0;
        qint64 receiveSpeed = 0;
    };

    // The switches the operator makes are journalled in journal.
    explicit CChannelsModel(CJournal *journal, QObject *parent = nullptr);
    ~CChannelsModel() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Loads the enable settings and, when they load, follows the link's channel reports.
    // Returns the load error; the model then stays empty for the run.
    QString init(CTransportIpc *link);
    // Switches a channel, journals the change, saves the settings and, when saved, tells the
    // transport. Returns the save error; the new value is kept either way.
    QString setChannelEnable(int channelId, bool enabled);

    // The node of an index, null for an invalid one.
    const Node *node(const QModelIndex &index) const;
    bool isEmpty() const { return m_channels.isEmpty(); }
    const CChannelEnableSettings &enableSettings() const { return m_settings; }

    // Reads a whole report; false (and an empty state) when the bytes are not one.
    static bool parseState(const QByteArray &data, State *state);
    static QByteArray stateData(const State &state);

signals:
    void expandAll();

public slots:
    void clear();

private slots:
    void newData(QByteArray data);

private:
    void deleteNodes();

    QList<Node *> m_channels;
    CJournal *m_journal;
    CChannelEnableSettings m_settings;
};
