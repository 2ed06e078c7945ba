#pragma once

// What the tests of stored attachments and of composing share: sources that compress like
// documents do, and files read and written whole.

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QString>

namespace AttachTest {

// Lines of text with a run of random letters each: compresses, differently at each level.
inline QByteArray noisyText(int size, quint32 seed, const QString &lineStart, int letters)
{
    QByteArray data;
    QRandomGenerator random(seed);
    int line = 0;
    while (data.size() < size) {
        data += lineStart.arg(line++).toUtf8();
        for (int i = 0; i < letters; ++i)
            data += char('a' + random.bounded(26));
        data += '\n';
    }
    data.resize(size);
    return data;
}

inline QString md5(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

// Makes the directories on the way.
inline bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size() && f.flush();
}

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace AttachTest
