#include "platform/peercredentials.h"

#include <QFile>
#include <QStringList>

#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace Platform {

namespace {

// Lines of /proc/net/tcp: "sl local_address rem_address st ... uid ...", addresses as
// HEXIP:HEXPORT. The peer's socket is the one whose local port is our peer port and whose
// remote port is our local port.
std::optional<uint> findInTable(const QString &table, quint16 localPort, quint16 peerPort)
{
    QFile f(table);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        if (fields.size() < 8)
            continue;
        const QByteArray local = fields.at(1);
        const QByteArray remote = fields.at(2);
        bool ok1 = false, ok2 = false, ok3 = false;
        const uint lport = local.mid(local.indexOf(':') + 1).toUInt(&ok1, 16);
        const uint rport = remote.mid(remote.indexOf(':') + 1).toUInt(&ok2, 16);
        const uint uid = fields.at(7).toUInt(&ok3);
        if (ok1 && ok2 && ok3 && lport == peerPort && rport == localPort)
            return uid;
    }
    return std::nullopt;
}

} // namespace

std::optional<uint> loopbackPeerUid(quint16 localPort, quint16 peerPort)
{
    if (auto uid = findInTable(QStringLiteral("/proc/net/tcp"), localPort, peerPort))
        return uid;
    return findInTable(QStringLiteral("/proc/net/tcp6"), localPort, peerPort);
}

QString userNameOf(uint uid)
{
    const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd pw{};
    passwd *result = nullptr;
    if (getpwuid_r(uid_t(uid), &pw, buffer.data(), buffer.size(), &result) != 0 || !result || !result->pw_name)
        return QString();
    return QString::fromLocal8Bit(result->pw_name);
}

} // namespace Platform
