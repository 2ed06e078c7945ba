#pragma once

#include "messages/cmessagestatusmodel.h"
#include "core/messagedirtype.h"
#include "platform/cjournal.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <functional>

class CMessage;
class CNirtaMessage;
class QSqlDatabase;

// The journal database of every secrecy level: incoming, outgoing and transit messages
// with their status histories, and the operator's actions.
class CJournalsManager : public QObject, public CJournal
{
    Q_OBJECT

public:
    static CJournalsManager *instance();
    static void deleteInstance();
    static QString connectionName(int level);

    // Told the operator's text of a failure that ends the run (a record that could not be
    // written); the controller installs it.
    using FatalErrorHandler = std::function<void(const QString &)>;
    static void setFatalErrorHandler(FatalErrorHandler handler);

    static bool checkDriver();
    bool open();

    void addOutputMessage(const CNirtaMessage &message) override;
    void addInputMessage(const CNirtaMessage &message, const QDateTime &received);
    void addInputMessageStatus(const QList<const CMessage *> &messages, const QDateTime &time, int status,
                               const QString &details) override;
    void addOutputMessageStatus(const QList<const CMessage *> &messages, const QDateTime &time,
                                CMessageStatusModel::Status status, const QString &details);
    void addTransitMessageStatus(const QList<const CMessage *> &messages, const QDateTime &time,
                                 CMessageStatusModel::Status status, const QString &details);
    void addOutputMessageStatus(const QString &messageId, int secrecyLevel, const QString &receiver,
                                const QDateTime &time, int status, const QString &details) override;
    void addUserAction(const QDateTime &time, const QString &user, const QString &action,
                       const QString &details) override;
    void addActionWithMessages(const QList<const CNirtaMessage *> &messages, MessageDirType dirType, const QDateTime &time,
                               int status, const QString &details) override;
    void addUserActionMessagePause(const CNirtaMessage *message, MessageDirType dirType, const QDateTime &time,
                                   bool paused) override;

    // The name of a secrecy level in the message lines of actions (the secrecy store's names).
    void setSecrecyNames(const QStringList &names) { m_secrecyNames = names; }

signals:
    void wasUpdate(MessageDirType dirType);

private:
    CJournalsManager();
    ~CJournalsManager() override;

    enum class Table { Input, Output, Transit };
    void updateStatuses(Table table, const QList<const CMessage *> &messages, const QDateTime &time,
                        CMessageStatusModel::Status status, const QString &details);
    bool insertUserAction(const QDateTime &time, const QString &user, const QString &action, int typeDetails,
                          const QString &details);
    QString messageLine(const CNirtaMessage &message) const;
    void fatal(const QString &logText, const QString &fatalText);
    bool hasConnection(int level) const;

    QStringList m_secrecyNames;
    QList<int> m_openLevels;
};
