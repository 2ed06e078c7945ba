#include "formats/storedzlib.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace StoredZlib {

namespace {

constexpr quint32 adlerBase = 65521;
// The most bytes after which the second half of the sum still fits 32 bits unreduced.
constexpr qint64 adlerRun = 5552;
// A stored block holds at most this much; deflate fills every block but the last.
constexpr qint64 maxStoredBlock = 65535;
constexpr qint64 headerSize = 2;
constexpr qint64 blockHeaderSize = 5;
constexpr qint64 trailerSize = 4;

void adlerPlain(quint32 *a, quint32 *b, const uchar *data, qint64 size)
{
    while (size > 0) {
        const qint64 run = qMin(size, adlerRun);
        for (qint64 i = 0; i < run; ++i) {
            *a += data[i];
            *b += *a;
        }
        *a %= adlerBase;
        *b %= adlerBase;
        data += run;
        size -= run;
    }
}

#ifdef __SSE2__
// Sixteen bytes at a time. Over a run of k vectors, byte i of vector m adds its value
// 16 (k - m - 1) + (16 - i) times to the second half: the first term through the sum of
// the bytes before each vector, the second through weights 16..1 within the vector.
qint64 adlerVectors(quint32 *a, quint32 *b, const uchar *data, qint64 size)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i firstHalfWeights = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i secondHalfWeights = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    qint64 done = 0;
    while (size - done >= 16) {
        const qint64 vectors = qMin(size - done, adlerRun) / 16;
        __m128i bytes = zero;   // the sum of the bytes so far
        __m128i before = zero;  // the sum, over the vectors, of the bytes before each
        __m128i weighted = zero;
        for (qint64 m = 0; m < vectors; ++m) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + done + 16 * m));
            before = _mm_add_epi32(before, bytes);
            bytes = _mm_add_epi32(bytes, _mm_sad_epu8(v, zero));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), firstHalfWeights));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), secondHalfWeights));
        }
        alignas(16) quint32 lanes[3][4];
        _mm_store_si128(reinterpret_cast<__m128i *>(lanes[0]), bytes);
        _mm_store_si128(reinterpret_cast<__m128i *>(lanes[1]), before);
        _mm_store_si128(reinterpret_cast<__m128i *>(lanes[2]), weighted);
        const quint64 sum = quint64(lanes[0][0]) + lanes[0][2];
        const quint64 sumBefore = quint64(lanes[1][0]) + lanes[1][2];
        const quint64 sumWeighted = quint64(lanes[2][0]) + lanes[2][1] + lanes[2][2] + lanes[2][3];
        const quint64 run = quint64(vectors) * 16;
        *b = quint32((*b + quint64(*a) * run + 16 * sumBefore + sumWeighted) % adlerBase);
        *a = quint32((*a + sum) % adlerBase);
        done += qint64(run);
    }
    return done;
}
#endif

} // namespace

quint32 adler32(quint32 adler, const uchar *data, qint64 size)
{
    quint32 a = adler & 0xffff;
    quint32 b = adler >> 16;
    qint64 done = 0;
#ifdef __SSE2__
    done = adlerVectors(&a, &b, data, size);
#endif
    adlerPlain(&a, &b, data + done, size - done);
    return (b << 16) | a;
}

qint64 streamSize(qint64 size)
{
    const qint64 blocks = (size + maxStoredBlock - 1) / maxStoredBlock;
    return headerSize + blocks * blockHeaderSize + size + trailerSize;
}

void writeStream(const uchar *data, qint64 size, uchar *out)
{
    // Deflate's header for the fastest level: a 32 KiB window, no dictionary.
    *out++ = 0x78;
    *out++ = 0x01;
    quint32 adler = 1;
    for (qint64 done = 0; done < size;) {
        const qint64 length = qMin(size - done, maxStoredBlock);
        // The block type bits (stored, final or not), padded to the byte, then the length
        // and its complement, low byte first.
        *out++ = done + length == size ? 1 : 0;
        *out++ = uchar(length);
        *out++ = uchar(length >> 8);
        *out++ = uchar(~length);
        *out++ = uchar(~length >> 8);
        std::memcpy(out, data + done, size_t(length));
        // Summed from the copy, which the cache still holds.
        adler = adler32(adler, out, length);
        out += length;
        done += length;
    }
    *out++ = uchar(adler >> 24);
    *out++ = uchar(adler >> 16);
    *out++ = uchar(adler >> 8);
    *out++ = uchar(adler);
}

} // namespace StoredZlib
