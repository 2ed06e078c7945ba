#include "gui/chelp.h"

#include "core/global.h"
#include "core/log.h"
#include "gui/messagebox.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>

namespace {

const QString category = QStringLiteral("CHelp");
// Time the viewer gets to come up, and after which a fresh viewer is checked and hears the
// page again (it may not have read its input before it was ready).
constexpr int startTimeout = 2000;
constexpr int settleDelay = 500;

} // namespace

CHelp *CHelp::s_current = nullptr;

CHelp::CHelp(QWidget *parentWidget, QObject *parent)
    : QObject(parent)
    , m_parentWidget(parentWidget)
    , m_program(defaultViewerProgram())
{
    if (s_current)
        qWarning("%s", qUtf8Printable(
                           QStringLiteral("CHelp::CHelp(): Создание еще одного экземпляра этого класса не рекомендуется")));
    s_current = this;
    // Nothing reads the viewer's output: it goes nowhere, so that a full pipe never stops the
    // viewer. What it says on its error output is kept (the end of it) for the log.
    m_process.setStandardOutputFile(QProcess::nullDevice());
    connect(&m_process, &QProcess::readyReadStandardError, this, [this] { keepErrorOutput(); });
}

void CHelp::keepErrorOutput()
{
    m_errorOutput += m_process.readAllStandardError();
    constexpr int keep = 4096;
    if (m_errorOutput.size() > keep)
        m_errorOutput = m_errorOutput.right(keep);
}

CHelp::~CHelp()
{
    if (s_current == this)
        s_current = nullptr;
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel();
    m_process.terminate();
    if (!m_process.waitForFinished(settleDelay)) {
        m_process.kill();
        m_process.waitForFinished(settleDelay);
    }
}

CHelp *CHelp::current()
{
    return s_current;
}

QString CHelp::defaultViewerProgram()
{
    const QString name = QStringLiteral("assistant");
    const QFileInfo beside(Global::appDir().absoluteFilePath(name));
    if (beside.isFile() && beside.isExecutable())
        return beside.absoluteFilePath();
    const QString onPath = QStandardPaths::findExecutable(name);
    return onPath.isEmpty() ? name : onPath;
}

QStringList CHelp::viewerArguments() const
{
    return {QStringLiteral("-collectionFile"), Global::appDir().absoluteFilePath(QStringLiteral("help.qhc")),
            QStringLiteral("-enableRemoteControl")};
}

QString CHelp::cacheFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/QtProject/Assistant/help.qhc");
}

void CHelp::showHelpSlot(const QString &url)
{
    Global::log(category, QStringLiteral("Справка: %1").arg(url));
    const bool fresh = m_process.state() == QProcess::NotRunning;
    if (fresh && !startViewer())
        return;
    sendSource(url);
    if (fresh) {
        const int start = m_start;
        QTimer::singleShot(settleDelay, this, [this, url, start] {
            if (start == m_start)
                checkStarted(url);
        });
    }
}

bool CHelp::startViewer()
{
    // Without its collection the viewer only complains on its error output and exits; and
    // there is nothing to make a cache of.
    const QString collection = viewerArguments().at(1);
    if (!QFileInfo::exists(collection)) {
        const QString error = QStringLiteral("не найден файл справки '%1'").arg(collection);
        Global::log(category, QStringLiteral("Не удалось запустить assistant. %1").arg(error));
        Global::warning(m_parentWidget, QStringLiteral("Внимание"),
                        QStringLiteral("Не удалось запустить assistant для отображения помощи: %1").arg(error));
        return false;
    }

    // The viewer copies the collection into its cache on the first run; a user who may not
    // write there gets no help, and is told how to get it.
    if (!QFileInfo::exists(cacheFile())) {
        const QDir cacheDir = QFileInfo(cacheFile()).absoluteDir();
        if (!Global::makeDir(cacheDir) || !Global::checkAccess(cacheDir)) {
            Global::log(category, QStringLiteral("Нет кэша помощи и нет доступа на запись в каталог '%1'")
                                      .arg(cacheDir.absolutePath()));
            Global::information(m_parentWidget, QStringLiteral("Внимание"),
                                QStringLiteral("Для инициализации помощи необходимо первый запуск выполнить в "
                                               "несекретном режиме"));
            return false;
        }
    }

    ++m_start;
    m_errorOutput.clear();
    m_process.start(m_program, viewerArguments(), QIODevice::ReadWrite);
    if (!m_process.waitForStarted(startTimeout)) {
        QString error = m_process.errorString();
        if (m_process.error() == QProcess::FailedToStart && QStandardPaths::findExecutable(m_program).isEmpty())
            error = QStringLiteral("программа просмотра справки '%1' не найдена (%2)").arg(m_program, error);
        Global::log(category, QStringLiteral("Не удалось дождаться запуска assistant. %1").arg(error));
        Global::warning(m_parentWidget, QStringLiteral("Внимание"),
                        QStringLiteral("Не удалось запустить assistant для отображения помощи: %1").arg(error));
        m_process.kill();
        m_process.waitForFinished(settleDelay);
        return false;
    }
    m_process.write(QStringLiteral("hide bookmarks;").toUtf8());
    m_process.write(QStringLiteral("hide search;").toUtf8());
    return true;
}

void CHelp::sendSource(const QString &url)
{
    m_process.write(QStringLiteral("setSource %1;syncContents\n").arg(url).toUtf8());
}

void CHelp::checkStarted(const QString &url)
{
    if (m_process.state() == QProcess::NotRunning) {
        keepErrorOutput();
        const QString said = QString::fromLocal8Bit(m_errorOutput).trimmed();
        Global::log(category, QStringLiteral("Ошибка запуска assistant. Код завершения %1").arg(m_process.exitCode()));
        if (!said.isEmpty())
            Global::log(category, said);
        Global::warning(m_parentWidget, QStringLiteral("Внимание"),
                        QStringLiteral("Ошибка запуска assistant для отображения помощи"));
        return;
    }
    sendSource(url);
}
