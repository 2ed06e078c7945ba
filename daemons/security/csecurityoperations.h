#pragma once

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>
#include <functional>

class QSqlDatabase;

namespace SafeFs {
class Fd;
}

// What the security daemon does for one client's requests, without the network around it.
// Each method returns an empty string on success, otherwise the Russian text the interface
// shows. The daemon runs with rights the client lacks, so it does only what the interface
// needs: every request is checked against the table of rules, and every path is walked
// from the base directory on descriptors without following a link.
class CSecurityOperations
{
public:
    enum Operation { WriteFile, RemoveFile, RemoveDir, WriteSettings, Journal, ExportLogs, DaemonControl };

    // Settings values a connection may hold between two syncs.
    static constexpr int maxPendingValues = 1000;
    static constexpr qint64 maxPendingBytes = 4 * 1024 * 1024;

    // One place an operation may touch: a pattern of the path below the base directory (or
    // the service name for DaemonControl). A first group of digits is the secrecy level the
    // path belongs to, which the client must be able to enter; anything else is station-wide
    // (settings, the transport), for root and the installation's group only.
    struct Rule
    {
        Operation operation;
        QString pattern;
        bool createDirs;
    };
    static const QList<Rule> &rules();

    // baseDir: the installation's base directory; userName: the client's login name from
    // its hello. The one-argument form works on Global::baseDir().
    CSecurityOperations(const QDir &baseDir, const QString &userName);
    explicit CSecurityOperations(const QString &userName);
    ~CSecurityOperations();
    CSecurityOperations(const CSecurityOperations &) = delete;
    CSecurityOperations &operator=(const CSecurityOperations &) = delete;

    QString writeFile(const QString &path, const QByteArray &data);
    QString removeFile(const QString &path);
    QString removeDir(const QString &path);
    // The client expects no answer to setSetting; the text is for the daemon's log. Values
    // are kept until the next sync of their file.
    QString setSetting(bool uiFile, const QString &key, const QVariant &value);
    QString sync(bool uiFile);
    // The service control and the export work on the running program's own installation
    // (Global's paths); the base directory only confines the export's target.
    QString daemonControl(const QString &name, bool start);
    QString journalMessageStatus(const QString &table, int level, const QString &messageId, const QString &status,
                                 const QString &details);
    QString journalOutputMessageStatus(int level, const QString &messageId, const QString &receiver,
                                       const QString &status, const QString &details);
    // A new file, created for the client (owner, mode 0600) where the client itself could
    // have created it, inside the installation or outside; never below bin/.
    QString exportLogs(const QString &targetPath);

    QString userName() const { return m_user; }
    QString baseDir() const { return m_base; }

private:
    QString refuse(const QString &text) const;
    // Checks the path as written: absolute, no NUL, no "..", below the base directory. On
    // success *names holds the names below the base directory.
    QString checkPath(const QString &path, QStringList *names) const;
    // checkPath, the rule of the operation that matches, and the client's access to the
    // level of the path; *rule is the matching rule.
    QString permit(Operation operation, const QString &path, QStringList *names, const Rule **rule) const;
    // permit, then the directory holding the path's last name opened on the walk (missing
    // directories made where the rule allows). With gone, a missing directory on the way is
    // no error and sets *gone: the removal has nothing to do.
    QString prepare(Operation operation, const QString &path, QStringList *names, SafeFs::Fd *dir,
                    bool *gone = nullptr) const;
    // Opens the directory holding the last of names.
    QString openParent(const QStringList &names, bool create, SafeFs::Fd *dir, bool *missing = nullptr) const;
    QString checkLevel(int level) const;
    // Root and the members of the group that owns settings/ may change what the whole
    // station shares and start or stop its transport.
    QString checkStationWide() const;
    QString withJournal(int level, const std::function<QString(QSqlDatabase &)> &work);

    QString m_user;
    QString m_base;
    QString m_canonicalBase;
    int m_id;
    QList<QPair<QString, QVariant>> m_pending[2];
    qint64 m_pendingBytes[2] = {0, 0};
};
