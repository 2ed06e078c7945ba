/*
 * Cleans old logs at start and then once a day; each run builds a cutoff from the autoDeleteLogs
 * setting and the current time.
 */
#include "app/logsautodeletion.h"

#include "core/logscleaner.h"
#include "core/settingskeys.h"
#include "ipc/csecuritydaemonipc.h"

namespace {
constexpr int dayMs = 24 * 60 * 60 * 1000;
}

CLogsAutoDeletion::CLogsAutoDeletion(QObject *parent) : QObject(parent)
{
    m_timer.setInterval(dayMs);
    connect(&m_timer, &QTimer::timeout, this, &CLogsAutoDeletion::run);
}

void CLogsAutoDeletion::start()
{
    m_timer.start();
    run();
}

int CLogsAutoDeletion::run()
{
    const QDateTime cutoff = CLogsCleaner::cutoff(Keys::autoDeleteLogs.value(), QDateTime::currentDateTime());
    return CLogsCleaner::cleanLevels(cutoff, [](const QString &path) {
        // File removals that the cleaner asks for through this callback are passed on to the
        // security daemon.
        return CSecurityDaemonIpc::instance()->tryRemoveFile(path);
    });
}
