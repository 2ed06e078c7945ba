// Saves two contents alternately into one file for ever, so that a test can kill it at
// any moment. Prints "ready" once the first content is completely saved.
// With --once TEXT it saves TEXT once and prints the error text.
#include "core/global.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const QString target = QString::fromLocal8Bit(argv[1]);
    if (QByteArray(argv[2]) == "--once" && argc > 3) {
        // One save, its error text (if any) on standard output.
        const QString error = Global::safeSaving(target, QByteArray(argv[3]));
        std::printf("%s", error.toUtf8().constData());
        return error.isEmpty() ? 0 : 1;
    }
    const int size = QByteArray(argv[2]).toInt();
    const QByteArray contents[2] = {QByteArray(size, 'A'), QByteArray(size + 1234, 'B')};
    if (!Global::safeSaving(target, contents[0]).isEmpty())
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    for (int i = 1;; ++i) {
        const QString error = Global::safeSaving(target, contents[i % 2]);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "%s\n", error.toUtf8().constData());
            return 1;
        }
    }
}
