#pragma once

#include "abonents/cabonentsfilter.h"

#include <QDateTime>
#include <QHash>
#include <functional>

// The address book with every abonent's online state, computed from the times the
// transport last queried it and last heard it, and filtered by the operator's four general
// options besides the name. Groups and members follow the options of the abonents they name.
class CAbonentsStatesFilter : public CAbonentsFilter
{
    Q_OBJECT

public:
    enum OnlineState { Undetermined = 0, Online = 1, Offline = 2 };
    enum Role { OnlineStateRole = FavoriteRole + 1 }; // int OnlineState, rows with a record only
    enum Mode { AbonentsOnly = 0, GroupsOnly = 1, GroupsAndAbonents = 2 };

    struct Record
    {
        QString name;
        QDateTime lastQuery;  // local time
        QDateTime lastAnswer; // local time
        int state = Undetermined;
    };

    using Clock = std::function<QDateTime()>;

    explicit CAbonentsStatesFilter(QObject *parent = nullptr);

    void setSourceModel(QAbstractItemModel *sourceModel) override;

    // The one rule for every record; actualSeconds is how long a time still tells the state.
    static int onlineState(const QDateTime &lastQuery, const QDateTime &lastAnswer, const QDateTime &now,
                           int actualSeconds);
    static QString stateText(int state);
    static QString stateIcon(int state);

    // The current local time by default; tests fix it, since the rule depends on it.
    void setClock(const Clock &clock) { m_clock = clock; }
    // The states file read by loadOnlineStates; the installation's by default.
    void setStatesPath(const QString &path) { m_statesPath = path; }

    bool hasRecord(const QString &nameKey) const { return m_records.contains(nameKey); }
    Record record(const QString &nameKey) const { return m_records.value(nameKey); }
    int mode() const { return m_mode; }
    bool onlyOnline() const { return m_onlyOnline; }
    bool onlyActual() const { return m_onlyActual; }
    bool onlyDirect() const { return m_onlyDirect; }

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

public slots:
    // Re-reads the four general options and filters again.
    void reloadSettings();
    // Rebuilds the records from the source model and the states file.
    void loadOnlineStates();
    // A report of the transport, in UTC. Keys outside the address book are ignored.
    void setLastQuery(const QString &nameKey, const QDateTime &lastQueryUtc);
    void setLastAnswer(const QString &nameKey, const QDateTime &lastAnswerUtc);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    void readSettings();
    QDateTime now() const;
    void updateRecord(const QString &nameKey, const QDateTime &utc, bool answer);
    bool acceptsByOptions(const QModelIndex &sourceIndex) const;
    bool acceptsMember(int sourceRow, const QModelIndex &group) const;
    QString toolTip(const Record &record) const;
    QString timeText(const QDateTime &time) const;

    QHash<QString, Record> m_records;
    int m_mode = AbonentsOnly;
    bool m_onlyOnline = false;
    bool m_onlyActual = false;
    bool m_onlyDirect = false;
    Clock m_clock;
    QString m_statesPath;
};
