#pragma once

#include "messages/cmessagenodes.h"

#include <QList>
#include <QThread>
#include <atomic>

// Reads the message trees of every level off the GUI thread and hands the nodes over in
// batches, in tree order. The directories are read by as many workers as there are cores;
// this thread puts their results back in order and sends the batches.
class _CMessagesLoader : public QThread
{
    Q_OBJECT

public:
    _CMessagesLoader(int levels, int generation, QObject *parent);
    void stop() { m_stop = true; }

    // Load order of the trees within a secrecy level.
    static const QList<MessageDirType> &loadOrder();

signals:
    void batch(int generation, QList<CMessageNodes::MessageNode *> nodes, QList<CMessageNodes::Report> reports);

protected:
    void run() override;

private:
    int m_levels;
    int m_generation;
    std::atomic<bool> m_stop{false};
};
