#pragma once

#include <QtGlobal>

// zlib streams of stored blocks, the whole of what deflate does at level 0, written here
// without zlib: deflate's own copy and its plain Adler-32 cost more than half the time
// of an MD5 over the same bytes, and at level 0 a store is little more than its sums.
// The bytes are those of compress2 at level 0 given at least compressBound's room.
namespace StoredZlib {

// Adler-32 of size bytes continued from adler (1 for a new sum), as zlib's adler32.
quint32 adler32(quint32 adler, const uchar *data, qint64 size);

// The bytes of the stream for size bytes of data (size > 0).
qint64 streamSize(qint64 size);

// Writes the stream of the size bytes at data (size > 0) to out, which has room for
// streamSize(size) bytes and does not overlap data.
void writeStream(const uchar *data, qint64 size, uchar *out);

} // namespace StoredZlib
