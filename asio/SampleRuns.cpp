#include "asio/SampleRuns.h"

#include "asio/AsioStream.h"

#include <emmintrin.h>
#include <tmmintrin.h>

namespace asio
{
namespace
{
// inputSample on four frame words read little-endian. x keeps bytes 1 and 3 of each word
// in the low byte of its halves; rotated right by 8 it puts byte 3 under byte 2 and byte 1
// on top, and byte 2 stays where it is.
inline __m128i inputLanes(__m128i w)
{
    const __m128i x = _mm_srli_epi16(w, 8);
    return _mm_or_si128(_mm_or_si128(_mm_slli_epi32(x, 24), _mm_srli_epi32(x, 8)),
                        _mm_and_si128(w, _mm_set1_epi32(0x00FF0000)));
}

// 4 x 4 transpose of 32-bit lanes: rows become columns.
inline void transpose(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3)
{
    const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpackhi_epi32(r0, r1),
                  t2 = _mm_unpacklo_epi32(r2, r3), t3 = _mm_unpackhi_epi32(r2, r3);
    r0 = _mm_unpacklo_epi64(t0, t2);
    r1 = _mm_unpackhi_epi64(t0, t2);
    r2 = _mm_unpacklo_epi64(t1, t3);
    r3 = _mm_unpackhi_epi64(t1, t3);
}

inline __m128i load(const void* at)
{
    return _mm_loadu_si128(static_cast<const __m128i*>(at));
}
inline void store(void* at, __m128i v)
{
    _mm_storeu_si128(static_cast<__m128i*>(at), v);
}

// Frames left over after the 4 x 4 blocks of channels c..c+3.
inline void inputRest(const std::uint32_t* const* f, std::size_t i, std::size_t m, std::size_t c,
                      std::int32_t* const* b, std::ptrdiff_t at)
{
    for (; i < m; ++i)
        for (std::size_t k = 0; k < 4; ++k)
            b[k][at + std::ptrdiff_t(i)] = inputSample(f[i] + c + k);
}
} // namespace

// A block of four channels at a time over the tile's frames, four frames at a time as a
// 4 x 4 block, converted and transposed in registers. Only four buffers stream at once:
// the buffers lie a power of two apart, and more of them would contend for cache sets.
// Pointers go into locals first: the vector stores may alias anything, and would otherwise
// make the compiler read them again after every store.
void inputRuns(const std::uint32_t* const* f, std::size_t m, std::size_t c, std::size_t blocks,
               std::int32_t* const* b, std::ptrdiff_t at)
{
    for (std::size_t q = 0; q < 4 * blocks; q += 4)
    {
        const std::size_t cq = c + q;
        std::int32_t *const b0 = b[q] + at, *const b1 = b[q + 1] + at, *const b2 = b[q + 2] + at,
                            *const b3 = b[q + 3] + at;
        std::size_t i = 0;
        for (; i + 4 <= m; i += 4)
        {
            const std::uint32_t *const p0 = f[i] + cq, *const p1 = f[i + 1] + cq,
                                       *const p2 = f[i + 2] + cq, *const p3 = f[i + 3] + cq;
            __m128i r0 = inputLanes(load(p0)), r1 = inputLanes(load(p1)), r2 = inputLanes(load(p2)),
                    r3 = inputLanes(load(p3));
            transpose(r0, r1, r2, r3);
            store(b0 + i, r0);
            store(b1 + i, r1);
            store(b2 + i, r2);
            store(b3 + i, r3);
        }
        inputRest(f, i, m, cq, b + q, at);
    }
}

// The same loop: code inlined into it must be of its own target.
__attribute__((target("ssse3"))) void inputRunsShuffle(const std::uint32_t* const* f, std::size_t m,
                                                       std::size_t c, std::size_t blocks,
                                                       std::int32_t* const* b, std::ptrdiff_t at)
{
    // Byte 0 of a host sample is zero, bytes 1 to 3 are the frame word's bytes 3 to 1.
    const __m128i order =
        _mm_setr_epi8(-128, 3, 2, 1, -128, 7, 6, 5, -128, 11, 10, 9, -128, 15, 14, 13);
    for (std::size_t q = 0; q < 4 * blocks; q += 4)
    {
        const std::size_t cq = c + q;
        std::int32_t *const b0 = b[q] + at, *const b1 = b[q + 1] + at, *const b2 = b[q + 2] + at,
                            *const b3 = b[q + 3] + at;
        std::size_t i = 0;
        for (; i + 4 <= m; i += 4)
        {
            const std::uint32_t *const p0 = f[i] + cq, *const p1 = f[i + 1] + cq,
                                       *const p2 = f[i + 2] + cq, *const p3 = f[i + 3] + cq;
            __m128i r0 = _mm_shuffle_epi8(load(p0), order), r1 = _mm_shuffle_epi8(load(p1), order),
                    r2 = _mm_shuffle_epi8(load(p2), order), r3 = _mm_shuffle_epi8(load(p3), order);
            transpose(r0, r1, r2, r3);
            store(b0 + i, r0);
            store(b1 + i, r1);
            store(b2 + i, r2);
            store(b3 + i, r3);
        }
        inputRest(f, i, m, cq, b + q, at);
    }
}

bool haveByteShuffle()
{
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}

void outputRuns(std::uint32_t* const* f, std::size_t m, std::size_t c, std::size_t blocks,
                std::int32_t* const* b, std::ptrdiff_t at)
{
    for (std::size_t q = 0; q < 4 * blocks; q += 4)
    {
        const std::size_t cq = c + q;
        const std::int32_t *const b0 = b[q] + at, *const b1 = b[q + 1] + at,
                                  *const b2 = b[q + 2] + at, *const b3 = b[q + 3] + at;
        std::size_t i = 0;
        for (; i + 4 <= m; i += 4)
        {
            std::uint32_t *const p0 = f[i] + cq, *const p1 = f[i + 1] + cq,
                                 *const p2 = f[i + 2] + cq, *const p3 = f[i + 3] + cq;
            __m128i r0 = load(b0 + i), r1 = load(b1 + i), r2 = load(b2 + i), r3 = load(b3 + i);
            transpose(r0, r1, r2, r3);
            store(p0, _mm_srli_epi32(r0, 8));
            store(p1, _mm_srli_epi32(r1, 8));
            store(p2, _mm_srli_epi32(r2, 8));
            store(p3, _mm_srli_epi32(r3, 8));
        }
        for (; i < m; ++i)
        {
            std::uint32_t* const p = f[i] + cq;
            p[0] = outputWord(b0[i]);
            p[1] = outputWord(b1[i]);
            p[2] = outputWord(b2[i]);
            p[3] = outputWord(b3[i]);
        }
    }
}
} // namespace asio
