#pragma once

// A raw relay connection for tests: sends commands or arbitrary bytes and collects the
// commands that arrive, while the event loop keeps the in-process relay or client running.

#include "core/singleappcommands.h"

#include <QTcpSocket>
#include <QtTest>
#include <deque>
#include <memory>

class SingleAppPeer
{
public:
    explicit SingleAppPeer(QTcpSocket *socket = nullptr) : m_socket(socket ? socket : new QTcpSocket), m_owned(!socket)
    {
    }
    ~SingleAppPeer()
    {
        if (m_owned)
            delete m_socket;
    }
    SingleAppPeer(const SingleAppPeer &) = delete;
    SingleAppPeer &operator=(const SingleAppPeer &) = delete;

    QTcpSocket *socket() const { return m_socket; }

    bool connectTo(quint16 port)
    {
        m_socket->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        return QTest::qWaitFor([&] { return m_socket->state() == QAbstractSocket::ConnectedState; }, 5000);
    }

    void send(const CSingleApplicationCommand &command) { sendRaw(command.toFrame()); }
    void sendRaw(const QByteArray &bytes)
    {
        m_socket->write(bytes);
        m_socket->flush();
    }

    // The next command, or null when none arrives in time.
    std::unique_ptr<CSingleApplicationCommand> next(int timeoutMs = 5000)
    {
        const bool arrived = QTest::qWaitFor([&] { return collect(); }, timeoutMs);
        if (!arrived)
            return nullptr;
        std::unique_ptr<CSingleApplicationCommand> command = std::move(m_queue.front());
        m_queue.pop_front();
        return command;
    }

    template <class T>
    std::unique_ptr<T> nextAs(int type, int timeoutMs = 5000)
    {
        std::unique_ptr<CSingleApplicationCommand> command = next(timeoutMs);
        if (!command || command->type() != type)
            return nullptr;
        return std::unique_ptr<T>(static_cast<T *>(command.release()));
    }

    // True when nothing arrives for a while (the relay had time to pass anything on).
    bool staysQuiet(int ms = 300)
    {
        QTest::qWait(ms);
        collect();
        return m_queue.empty();
    }

    bool waitForDisconnected(int timeoutMs = 5000)
    {
        return QTest::qWaitFor([&] { return m_socket->state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
    }

private:
    bool collect()
    {
        for (;;) {
            std::unique_ptr<CSingleApplicationCommand> command;
            const CSingleApplicationCommand::ReadResult r = CSingleApplicationCommand::read(m_socket, &command);
            if (r == CSingleApplicationCommand::Ready)
                m_queue.push_back(std::move(command));
            else if (r != CSingleApplicationCommand::Dropped)
                break;
        }
        return !m_queue.empty();
    }

    QTcpSocket *m_socket;
    bool m_owned;
    std::deque<std::unique_ptr<CSingleApplicationCommand>> m_queue;
};
