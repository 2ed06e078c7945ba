/*
 * Polls a protocol file on a timer and turns each complete new line into a model line. update
 * reads the current file first. When a path function is given and it now names another file,
 * update switches to that file with a fresh position, pending bytes and error flag, and reads it
 * too. readFile keeps a byte offset, splits what it reads at newlines and carries an unfinished
 * line in m_pending across ticks. Each tick's parsed lines reach the model in one append.
 */
#include "core/cworkingprotocolupdater.h"

#include "core/global.h"
#include "core/log.h"
#include "core/settingskeys.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>

namespace {

const QString category = QStringLiteral("CWorkingProtocolModel");

// The kinds are told apart by one letter at this place of the daemon's padded kind words.
constexpr int kindLetter = 5;

// A field of kindLetter characters or fewer gives a space, which matches neither kind word below,
// so such a line counts as Plain.
QChar letterOf(const QString &text)
{
    return text.size() > kindLetter ? text.at(kindLetter) : QLatin1Char(' ');
}

} // namespace

CWorkingProtocolUpdater::CWorkingProtocolUpdater(const QString &filePath, QObject *parent, int limit)
    : QObject(parent),
      m_filePath(filePath),
      m_model(new CWorkingProtocolModel(limit > 0 ? limit : Keys::protocolLimit.value(), this))
{
    connect(&m_timer, &QTimer::timeout, this, &CWorkingProtocolUpdater::update);
    m_timer.start(Keys::protocolUpdateInterval.value());
}

CWorkingProtocolUpdater::CWorkingProtocolUpdater(PathFunction currentPath, QObject *parent, int limit)
    : CWorkingProtocolUpdater(currentPath(), parent, limit)
{
    m_currentPath = std::move(currentPath);
}

QString CWorkingProtocolUpdater::defaultFilePath()
{
    return Global::daemonLogDir().filePath(
        QStringLiteral("workingProtocol_%1.log").arg(QDate::currentDate().toString(QStringLiteral("yyyy.MM.dd"))));
}

bool CWorkingProtocolUpdater::parseLine(const QString &line, CWorkingProtocolModel::Line *parsed)
{
    // Empty fields are skipped, so a line whose middle field is empty counts as two fields and is
    // rejected.
    const QStringList fields = line.split(QLatin1Char('\t'), Qt::SkipEmptyParts);
    if (fields.size() != 3)
        return false;
    const QChar letter = letterOf(fields.at(1));
    if (letter == letterOf(QStringLiteral("предупреждение")))
        parsed->kind = CWorkingProtocolModel::Warning;
    else if (letter == letterOf(QStringLiteral("    ошибка    ")))
        parsed->kind = CWorkingProtocolModel::Error;
    else
        parsed->kind = CWorkingProtocolModel::Plain;
    parsed->text = QStringLiteral("%1     %2").arg(fields.at(0), fields.at(2));
    return true;
}

void CWorkingProtocolUpdater::takeLine(QList<CWorkingProtocolModel::Line> *lines)
{
    QByteArray bytes;
    // The swap leaves m_pending empty for the next line. A line cut at maxLineLength has lost its
    // line end, so nothing is chopped from it.
    bytes.swap(m_pending);
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    if (bytes.endsWith('\r'))
        bytes.chop(1);
    CWorkingProtocolModel::Line line;
    if (parseLine(QString::fromUtf8(bytes), &line))
        lines->append(line);
}

void CWorkingProtocolUpdater::update()
{
    readFile();
    if (!m_currentPath)
        return;
    const QString current = m_currentPath();
    if (current == m_filePath)
        return;
    // A new day: what the old file got before midnight has just been read.
    m_filePath = current;
    m_position = 0;
    m_pending.clear();
    m_openErrorLogged = false;
    readFile();
}

void CWorkingProtocolUpdater::readFile()
{
    const QFileInfo info(m_filePath);
    const qint64 size = info.exists() ? info.size() : 0;
    if (size < m_position) {
        // Replaced or cut: what is there now is a new protocol.
        m_position = 0;
        m_pending.clear();
    }
    if (size == m_position)
        return;

    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(m_position)) {
        // Retried at every tick: said once, or the log would grow by a line a second.
        if (!m_openErrorLogged)
            Global::log(category,
                        QStringLiteral("Не удалось открыть файл для чтения %1. %2").arg(m_filePath, file.errorString()));
        m_openErrorLogged = true;
        return;
    }
    m_openErrorLogged = false;

    // At most maxReadPerTick bytes are read per tick. For example, 10 MiB of new data gives 4 MiB
    // now and the rest over the next ticks, since m_position moves only by what was read.
    const QByteArray data = file.read(qMin(size - m_position, maxReadPerTick));
    file.close();
    m_position += data.size();

    QList<CWorkingProtocolModel::Line> lines;
    int start = 0;
    for (;;) {
        const int end = data.indexOf('\n', start);
        const int stop = end < 0 ? data.size() : end + 1;
        // room caps how much of one line is kept. With 16380 bytes pending and a 100-byte piece,
        // only 4 bytes are kept. Once room is 0 the rest is dropped until the newline, which still
        // ends the line.
        const int room = maxLineLength - m_pending.size();
        if (room > 0)
            m_pending += data.mid(start, qMin(stop - start, room));
        if (end < 0)
            break;
        takeLine(&lines);
        start = stop;
    }
    m_model->append(lines);
}
