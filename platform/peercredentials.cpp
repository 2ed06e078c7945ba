#include "platform/peercredentials.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace Platform {

namespace {

// An address of /proc/net/tcp or tcp6 as "HEXIP:HEXPORT". The address is printed as the
// machine's 32-bit words holding the bytes in network order, so the words' memory is the
// address itself.
bool parseEnd(const QByteArray &text, SocketEnd *end)
{
    const int colon = text.indexOf(':');
    if (colon != 8 && colon != 32)
        return false;
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok, 16);
    if (!ok || port > 0xFFFF)
        return false;
    quint8 bytes[16];
    for (int word = 0; word < colon / 8; ++word) {
        const quint32 value = text.mid(word * 8, 8).toUInt(&ok, 16);
        if (!ok)
            return false;
        std::memcpy(bytes + word * 4, &value, 4);
    }
    if (colon == 8)
        end->address = QHostAddress(quint32(bytes[0]) << 24 | quint32(bytes[1]) << 16 | quint32(bytes[2]) << 8 | bytes[3]);
    else
        end->address = QHostAddress(bytes);
    end->port = quint16(port);
    return true;
}

bool sameEnd(const SocketEnd &a, const SocketEnd &b)
{
    return a.port == b.port && a.address.isEqual(b.address, QHostAddress::ConvertV4MappedToIPv4);
}

struct Row
{
    uint uid = 0;
    QByteArray inode;
};

// Lines "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...". The
// peer's socket is the one whose local end is our peer and whose remote end is us.
void collect(const QString &table, const SocketEnd &local, const SocketEnd &peer, QList<Row> *rows)
{
    QFile f(table);
    if (!f.open(QIODevice::ReadOnly))
        return;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        if (fields.size() < 10)
            continue;
        SocketEnd theirs;
        SocketEnd theirRemote;
        bool ok = false;
        const uint uid = fields.at(7).toUInt(&ok);
        if (!ok || !parseEnd(fields.at(1), &theirs) || !parseEnd(fields.at(2), &theirRemote) || !sameEnd(theirs, peer)
            || !sameEnd(theirRemote, local))
            continue;
        // The kernel prints the table a page at a time while sockets come and go: a socket may
        // be printed twice. It is the same socket, by its inode.
        const QByteArray inode = fields.at(9);
        if (std::none_of(rows->begin(), rows->end(), [&](const Row &row) { return row.inode == inode; }))
            rows->append({uid, inode});
    }
}

} // namespace

std::optional<uint> loopbackPeerUid(const SocketEnd &local, const SocketEnd &peer)
{
    if (local.address.isNull() || peer.address.isNull() || local.port == 0 || peer.port == 0)
        return std::nullopt;
    // A socket the printing skipped while the table changed is looked for again.
    QList<Row> rows;
    for (int attempt = 0; attempt < 3 && rows.isEmpty(); ++attempt) {
        collect(QStringLiteral("/proc/net/tcp"), local, peer, &rows);
        collect(QStringLiteral("/proc/net/tcp6"), local, peer, &rows);
    }
    if (rows.size() != 1)
        return std::nullopt;
    return rows.first().uid;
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
