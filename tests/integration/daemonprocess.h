#pragma once

#include "tests/support/testinstallation.h"

#include <QJsonObject>
#include <QProcess>
#include <functional>
#include <memory>

// A stand-in daemon started as a process of a throw-away installation.
class DaemonProcess
{
public:
    DaemonProcess(const TestInstallation &inst, const QString &executable, const QStringList &args = {});
    ~DaemonProcess();

    bool start();
    // SIGTERM and wait; true when it ended by itself.
    bool terminate();
    void kill();
    QString log() const;
    bool waitForLog(const QString &text, int ms = 10000) const;
    QProcess &process() { return m_process; }

    static bool waitFor(const std::function<bool()> &condition, int ms);
    // Writes the transport's scenario into the installation and returns the arguments that
    // give it to the daemon; empty when the file cannot be written.
    static QStringList scenarioArgs(const TestInstallation &inst, const QJsonObject &scenario);

private:
    const TestInstallation &m_inst;
    QString m_executable;
    QStringList m_args;
    QProcess m_process;
};
