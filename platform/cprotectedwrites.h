#pragma once

#include <QByteArray>
#include <QString>

// The writes this user may not make itself: files and directories of a level or of the
// settings it cannot write, and journal rows of a level whose database it cannot open for
// writing. The security daemon's link implements it; whoever builds a model hands it in.
class CProtectedWrites
{
public:
    virtual ~CProtectedWrites() = default;

    virtual void writeFile(const QString &path, const QByteArray &data) = 0;
    virtual void removeFile(const QString &path) = 0;
    // The error text, empty once the directory is gone.
    virtual QString removeDir(const QString &path) = 0;
    virtual void journalMessageStatus(const QString &table, int secrecy, const QString &messageId,
                                      const QString &status, const QString &details) = 0;
    virtual void journalOutputMessageStatus(int secrecy, const QString &messageId, const QString &receiver,
                                            const QString &status, const QString &details) = 0;
};
