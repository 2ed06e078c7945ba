#pragma once

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <functional>

// Packs settings, logs and a few generated reports into one archive for the developers.
// Archive: qint32 format version 1, then to the end of the file one QByteArray per entry,
// each the qCompress of a record (QString entry name, QByteArray content).
class CLogsExport
{
public:
    static constexpr qint32 formatVersion = 1;
    // What an export may hold: the logs and journal statistics of these levels, and with
    // stationWide the settings and the daemons' logs. A privileged export made for a client
    // holds no more than the client may read itself.
    struct Scope
    {
        QList<int> levels;
        bool stationWide = true;
        static Scope everything();
    };
    // Text-only files larger than this are kept only when they look like text.
    static constexpr qint64 textOnlyLimit = 1048576;

    CLogsExport();
    ~CLogsExport();
    CLogsExport(const CLogsExport &) = delete;
    CLogsExport &operator=(const CLogsExport &) = delete;

    // newFileOnly refuses to open an existing file or a symbolic link, so that a privileged
    // writer never replaces what is already there.
    void startExport(const QString &path, bool newFileOnly = false);
    // Into a file already open for writing (the descriptor is taken over); path names it.
    void startExport(int fd, const QString &path);
    void addFile(const QString &entryName, const QString &filePath, bool textOnly);
    // Every regular non-empty file below dir; the entry name is the absolute path without
    // ":" and without the leading "/".
    void addDir(const QDir &dir, bool textOnly = false);
    void addData(const QString &entryName, const QByteArray &content);
    void stopExport();

    // Unpacks every entry of an archive under target; returns the error text of this call.
    QString import(const QString &archive, const QDir &target);

    QString errorText() const { return m_errorText; }
    bool hasError() const { return m_error; }

    // Writes the whole export to path; returns the accumulated error text.
    static QString exportLogs(const QString &path, bool newFileOnly = false);
    static QString exportLogs(int fd, const QString &path, const Scope &scope = Scope::everything());
    // Told before each step and at the end with the steps done and their number; false
    // stops the export and removes the partial archive, and the call says so in cancelled.
    using Progress = std::function<bool(int done, int total)>;
    static QString exportLogs(const QString &path, const Progress &progress, bool *cancelled);

    // Whether content of a text-only file is kept.
    static bool looksLikeText(const QByteArray &content);
    // The installed packages report, one line per package; empty without dpkg-query.
    static QByteArray packagesReport();
    static QByteArray statisticsReport(const QList<int> &levels = Scope::everything().levels);
    static QByteArray installReport(const QList<int> &levels = Scope::everything().levels);

private:
    void fail(const QString &text);
    void startStream();
    QString exportAll(const QString &archive, const Progress &progress, bool *cancelled,
                      const Scope &scope = Scope::everything());

    QFile m_file;
    QString m_path;
    QDataStream m_stream;
    QString m_errorText;
    bool m_error = false;
};
