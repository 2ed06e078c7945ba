#pragma once

#include "core/log.h"
#include "daemons/common/daemonhandshake.h"
#include "ipc/cipcprotocol.h"

#include <QByteArray>
#include <QString>

// The daemon's side of an interface link's handshake, the same on both daemons: the version
// (answered with our own either way, so that the client sees the mismatch and closes), the
// challenge and its answer, then the hello, whose user must own the connection. Packets
// names the link's packets and version:
//
//   struct Packets {
//       using Version = ...; using Challenge = ...; using Response = ...; using Hello = ...;
//       static constexpr qint32 version = ...;
//   };
//
// The derived protocol serves the requests that follow. Anything out of turn ends the
// connection: a peer that has not proved who it is gets no second chance.
template <typename Packets>
class CDaemonServerHandshake : public CIpcProtocol
{
public:
    bool hasHandshake() const override { return true; }
    bool isWorking() const { return m_state == State::Working; }

protected:
    // category: the log category of the daemon's connections.
    CDaemonServerHandshake(const QString &category, QObject *parent) : CIpcProtocol(parent), m_category(category) {}

    // The hello passed every check; called before the handshake is declared done.
    virtual void helloAccepted(const QString &userName, const QString &workingDir) = 0;
    // Called once the handshake is declared done.
    virtual void handshakeFinished() {}
    // A packet after the handshake.
    virtual void handleRequest(CIpcPacket *packet) = 0;

    void reset() override
    {
        m_state = State::AwaitingVersion;
        m_challenge.fill('\0');
        m_challenge.clear();
    }

    void processPacket(CIpcPacket *packet) final
    {
        if (!packet)
            return;
        switch (m_state) {
        case State::AwaitingVersion:
            takeVersion(packet);
            return;
        case State::AwaitingResponse:
            takeResponse(packet);
            return;
        case State::AwaitingHello:
            takeHello(packet);
            return;
        case State::Working:
            handleRequest(packet);
            return;
        }
    }

    const QString &category() const { return m_category; }

private:
    enum class State { AwaitingVersion, AwaitingResponse, AwaitingHello, Working };

    void refuse(const QString &why)
    {
        Global::log(m_category, QStringLiteral("Клиент отклонен: %1. Разъединение.").arg(why));
        stop();
        if (socket())
            disconnectFromHost();
    }

    void takeVersion(CIpcPacket *packet)
    {
        auto *version = dynamic_cast<typename Packets::Version *>(packet);
        if (!version) {
            refuse(QStringLiteral("пакет %1 до проверки версии").arg(packet->type));
            return;
        }
        typename Packets::Version own;
        own.version = Packets::version;
        sendPacket(own);
        if (version->version != Packets::version) {
            Global::log(m_category, QStringLiteral("Версия протокола клиента %1 не совпадает с ожидаемой %2")
                                        .arg(version->version)
                                        .arg(Packets::version));
            return; // the client closes the connection itself
        }
        m_challenge = DaemonHandshake::newChallenge();
        typename Packets::Challenge request;
        request.data = m_challenge;
        sendPacket(request);
        m_state = State::AwaitingResponse;
    }

    void takeResponse(CIpcPacket *packet)
    {
        auto *response = dynamic_cast<typename Packets::Response *>(packet);
        if (!response) {
            refuse(QStringLiteral("пакет %1 вместо ответа на ключ").arg(packet->type));
            return;
        }
        if (!DaemonHandshake::responseMatches(m_challenge, response->data)) {
            refuse(QStringLiteral("неверный вторичный ключ"));
            return;
        }
        m_state = State::AwaitingHello;
    }

    void takeHello(CIpcPacket *packet)
    {
        auto *hello = dynamic_cast<typename Packets::Hello *>(packet);
        if (!hello) {
            refuse(QStringLiteral("пакет %1 вместо hello").arg(packet->type));
            return;
        }
        // The hello names a user; the kernel tells who really owns the connection.
        const QString notOwner = DaemonHandshake::helloUserError(socket(), hello->userName);
        if (!notOwner.isEmpty()) {
            refuse(notOwner);
            return;
        }
        helloAccepted(hello->userName, hello->workingDir);
        m_state = State::Working;
        declareHandshakeDone();
        handshakeFinished();
    }

    const QString m_category;
    State m_state = State::AwaitingVersion;
    QByteArray m_challenge;
};
