#pragma once

#include "core/cworkingprotocolmodel.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

// Follows the transport daemon's working protocol file: at every tick the lines added since
// the last one go into the model. The file comes from another program and may be anything:
// one tick reads a bounded amount, a line is cut at a bounded length, bytes that are not
// UTF-8 are shown as replacement characters, and a file that shrinks or is replaced is read
// again from its start.
class CWorkingProtocolUpdater : public QObject
{
    Q_OBJECT

public:
    // What one tick reads at most; the rest waits for the next ticks.
    static constexpr qint64 maxReadPerTick = 4 * 1024 * 1024;
    // Bytes of one line kept; the rest of a longer line is dropped.
    static constexpr int maxLineLength = 16 * 1024;

    // Starts the timer ("Details/protocolUpdateInterval"); the model keeps
    // "Details/protocolLimit" lines unless limit says otherwise.
    explicit CWorkingProtocolUpdater(const QString &filePath, QObject *parent = nullptr, int limit = 0);
    // Follows the file that currentPath names at each tick: the transport starts a new file
    // each day. When the name changes, the rest of the old file is read first; the lines
    // shown stay.
    using PathFunction = std::function<QString()>;
    explicit CWorkingProtocolUpdater(PathFunction currentPath, QObject *parent = nullptr, int limit = 0);

    // The protocol file of today in the daemons' log directory.
    static QString defaultFilePath();

    // One line as the daemon writes it, without its line end; false for anything that is not
    // three TAB-separated fields.
    static bool parseLine(const QString &line, CWorkingProtocolModel::Line *parsed);

    CWorkingProtocolModel *model() const { return m_model; }
    QString filePath() const { return m_filePath; }
    qint64 readPosition() const { return m_position; }
    QTimer *timer() { return &m_timer; }

public slots:
    void update();

private:
    void readFile();
    void takeLine(QList<CWorkingProtocolModel::Line> *lines);

    QString m_filePath;
    PathFunction m_currentPath;
    CWorkingProtocolModel *m_model;
    QTimer m_timer;
    qint64 m_position = 0;
    // The start of a line whose end has not been read yet, at most maxLineLength bytes.
    QByteArray m_pending;
    bool m_openErrorLogged = false;
};
