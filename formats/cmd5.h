#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// MD5 of the attachments' blocks: the same sums as QCryptographicHash's, about an eighth
// faster. A store at level 0 is little more than its two sums, so their speed is the
// store's. The step functions are arranged so that less of each waits on the step
// before: in round two, the half of the function that does not use the newest word is
// added first.
class CMd5
{
public:
    CMd5() { reset(); }

    void reset();
    void addData(const char *data, qint64 size);
    void addData(const QByteArray &data) { addData(data.constData(), data.size()); }
    // The 16 bytes of the sum of everything added; more may be added afterwards.
    QByteArray result() const;
    // The same in lower-case hex, as message files record sums.
    QString hexResult() const;

private:
    static void transform(quint32 state[4], const uchar *blocks, qint64 count);

    quint32 m_state[4];
    quint64 m_length;
    uchar m_buffer[64];
};
