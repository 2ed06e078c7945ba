// Composing and sending a message with one large attachment through the compose dialog,
// from the click on "send" until the message lies in the output tree, beside plain zlib
// on the same blocks in memory at the level the dialog chooses. Sent once without the
// pause after each copied block (the copy's own speed) and once with the shipped pause,
// so that what the pause costs is measured, not worked out.
#include "abonents/cabonentsmodel.h"
#include "app/cgod.h"
#include "core/global.h"
#include "core/settingskeys.h"
#include "gui/messagebox.h"
#include "journals/cjournalsmanager.h"
#include "messages/cattachesbackgroundworker.h"
#include "messages/cattachstore.h"
#include "ui/cnewmessagedialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cstdio>

namespace {
constexpr double mib = 1024.0 * 1024.0;

// Report-like text: what operators attach most.
void writeSource(const QString &path, qint64 size)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QByteArray line;
    qint64 written = 0;
    for (int n = 0; written < size; ++n) {
        line = QStringLiteral("Строка %1 донесения: обстановка без изменений, расход %2.\n").arg(n).arg(n % 977).toUtf8();
        written += file.write(line.left(int(qMin<qint64>(line.size(), size - written))));
    }
}

double zlibSeconds(const QString &path, int level, int blockSize, qint64 *storedBytes)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    QList<QByteArray> blocks;
    while (!file.atEnd())
        blocks << file.read(blockSize);
    *storedBytes = 0;
    QElapsedTimer timer;
    timer.start();
    for (const QByteArray &block : qAsConst(blocks))
        *storedBytes += qCompress(block, level).size();
    return double(timer.nsecsElapsed()) / 1e9;
}
} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    const qint64 size = quick ? 8 * 1024 * 1024 : 200 * 1024 * 1024;

    QTemporaryDir base;
    QDir(base.path()).mkpath(QStringLiteral("bin"));
    QDir(base.path()).mkpath(QStringLiteral("settings"));
    // The levels are laid out with the installation: the programs never make one.
    for (int level = 0; level < 4; ++level)
        QDir(base.path()).mkpath(QStringLiteral("data/%1").arg(level));
    {
        // The pause is the shipped default unless overridden below.
        QSettings ini(QDir(base.path()).absoluteFilePath(QStringLiteral("settings/settings.ini")), QSettings::IniFormat);
        ini.setValue(Keys::transportIpcPort.key(), 1); // nothing listens: the packet is queued
    }
    Global::setAppDirForTesting(QDir(base.path()).absoluteFilePath(QStringLiteral("bin")));
    Global::setMessageBoxHook([](QMessageBox::Icon, const QString &, const QString &text, QMessageBox::StandardButtons) {
        std::fprintf(stderr, "box: %s\n", qPrintable(text));
        return QMessageBox::Yes;
    });

    CGod *god = CGod::instance();
    god->writeDefaultSecrecyLevels();
    god->abonentsModel()->setOwnAbonentName(QStringLiteral("Пост-1"));
    god->abonentsModel()->addAbonent(QStringLiteral("Пост-2"), DirectConnection, QString(), {}, QString());
    CJournalsManager::instance()->open();

    const QString source = QDir(base.path()).absoluteFilePath(QStringLiteral("report.txt"));
    writeSource(source, size);
    const int level = CAttachStore::compressionLevel(size);
    const int blockSize = CAttachStore::blockSize();

    const auto send = [&](const QString &title) {
        auto *dialog = new CNewMessageDialog(god->windowContext(), QPoint(100, 100));
        dialog->show();
        auto *receivers = dialog->findChild<QLineEdit *>(QStringLiteral("leReceivers"));
        // Typed text, as the operator leaves it: the dialog takes it in when sending.
        receivers->setText(QStringLiteral("Пост-2; "));
        dialog->findChild<QLineEdit *>(QStringLiteral("leTitle"))->setText(title);
        dialog->setAttaches({QFileInfo(source)});
        QElapsedTimer timer;
        timer.start();
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("pbnSend")), Qt::LeftButton);
        // processEvents with a time limit ignores WaitForMoreEvents and would spin on a core
        // the copy needs; a timer wakes the waiting one up instead.
        QTimer tick;
        tick.start(50);
        while (dialog->isVisible() || dialog->isCopying())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double secs = double(timer.nsecsElapsed()) / 1e9;
        delete dialog;
        return secs;
    };
    CAttachesBackgroundWorker::setPauseOverride(0);
    const double sendSeconds = send(QStringLiteral("Отчёт"));
    CAttachesBackgroundWorker::setPauseOverride(-1);
    const double pausedSeconds = send(QStringLiteral("Отчёт с паузой"));
    const QStringList sent = Global::outputDir(0).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    const bool allSent = sent.size() == 2;

    qint64 stored = 0;
    const double zlib = zlibSeconds(source, level, blockSize, &stored);
    qint64 storedDefault = 0;
    const double zlibDefault = zlibSeconds(source, -1, blockSize, &storedDefault);
    const int blocks = int((size + blockSize - 1) / blockSize);

    std::printf("bench_compose (%s): %.0f MiB attachment, level %d, blocks of %d KiB\n", quick ? "quick" : "full",
                double(size) / mib, level, blockSize / 1024);
    std::printf("%-52s %9.1f MB/s  (%.2f s, %s)\n", "compose and send, click to output tree, no pause",
                double(size) / mib / sendSeconds, sendSeconds, allSent ? "sent" : "NOT SENT");
    std::printf("%-52s %9.1f MB/s  (%.2f s)\n", "the same with the shipped pause after each block",
                double(size) / mib / pausedSeconds, pausedSeconds);
    std::printf("%-52s %9.1f MB/s  (stored %.1f%%)\n", "plain zlib, same blocks in memory, same level",
                double(size) / mib / zlib, 100.0 * double(stored) / double(size));
    std::printf("%-52s %9.1f MB/s  (stored %.1f%%)\n", "plain zlib, same blocks, default level",
                double(size) / mib / zlibDefault, 100.0 * double(storedDefault) / double(size));
    std::printf("the shipped pause of %d ms per block (%d blocks) cost %.2f s for this file\n", int(Keys::copySleep),
                blocks, pausedSeconds - sendSeconds);
    CGod::deleteInstance();
    CJournalsManager::deleteInstance();
    return allSent ? 0 : 1;
}
