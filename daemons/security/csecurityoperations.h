#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

class QSettings;
class QSqlDatabase;

// What the security daemon does for one client's requests, without the network around it.
// Each method returns an empty string on success, otherwise the Russian text the interface
// shows. The daemon runs with rights the client lacks, so every path the client names is
// confined to the installation's base directory before anything is touched.
class CSecurityOperations
{
public:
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
    // The client expects no answer to setSetting; the text is for the daemon's log.
    QString setSetting(bool uiFile, const QString &key, const QVariant &value);
    QString sync(bool uiFile);
    // The service control and the export work on the running program's own installation
    // (Global's paths); the base directory only confines the export's target.
    QString daemonControl(const QString &name, bool start);
    QString journalMessageStatus(const QString &table, int level, const QString &messageId, const QString &status,
                                 const QString &details);
    QString journalOutputMessageStatus(int level, const QString &messageId, const QString &receiver,
                                       const QString &status, const QString &details);
    QString exportLogs(const QString &targetPath);

    QString userName() const { return m_user; }
    QString baseDir() const { return m_base; }

    // Checks a client's path: absolute, no "..", inside the base both as written and after
    // resolving links. On success *resolved is the path with its existing part resolved.
    QString confine(const QString &path, QString *resolved) const;
    // confine, and not inside the program directory bin/, whose executables the daemon starts.
    QString confineWritable(const QString &path, QString *resolved) const;
    // Whether the user may create a file in dir by its owner, group and other bits.
    static QString userCanCreateIn(const QString &user, const QString &dir);

private:
    QString refuse(const QString &text) const;
    QString inBase(const QString &globalPath) const;
    bool isProtectedDir(const QString &resolved) const;
    QSettings &settingsFor(bool uiFile);
    QString withJournal(int level, const std::function<QString(QSqlDatabase &)> &work);

    QString m_user;
    QString m_base;
    QString m_canonicalBase;
    int m_id;
    std::unique_ptr<QSettings> m_generalSettings;
    std::unique_ptr<QSettings> m_uiSettings;
};
