// Task files: the input is taken both as a whole file and as the payload inside a
// qCompress block, so that the fuzzer reaches the field readers and not only zlib.
#include "fuzz/fuzzsupport.h"
#include "messages/ctask.h"

#include <QDateTime>
#include <memory>

QList<QByteArray> fuzzSeeds()
{
    CTaskMessageStatus status;
    status.messageId = QStringLiteral("00000042");
    status.abonent = QStringLiteral("узел1");
    status.statusTime = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
    status.comment = QStringLiteral("ок");
    CTaskOutputMessageDeleted deleted;
    deleted.messageId = QStringLiteral("7");
    deleted.receivers = QStringList{QStringLiteral("а"), QStringLiteral("б")};
    CTaskOutputMessageAutoDeleted autoDeleted;
    CTaskWarning warning;
    warning.title = QStringLiteral("t");
    CTaskNewInputMessage input;
    input.sender = QStringLiteral("s");
    QList<QByteArray> seeds;
    for (const CTask *task : QList<const CTask *>{&status, &deleted, &autoDeleted, &warning, &input})
        seeds << qUncompress(task->toByteArray());
    return seeds;
}

void fuzzOne(const QByteArray &input)
{
    for (const QByteArray &file : {input, qCompress(input)}) {
        QString error;
        std::unique_ptr<CTask> task(CTask::fromByteArray(file, &error));
        if (!task && error.isEmpty())
            fuzzFailure("a task that failed to read gave no error");
        if (task) {
            // What was read cleanly writes and reads back the same.
            std::unique_ptr<CTask> again(CTask::fromByteArray(task->toByteArray(), &error));
            if (!again || again->toByteArray() != task->toByteArray())
                fuzzFailure("a task did not survive writing and reading back");
        }
    }
}
