// Eight bytes of text at a time in one 64-bit word: the first byte in the
// lowest 8 bits whatever the machine's byte order, and per-byte tests that
// leave the high bit of each byte set where the test holds and every other
// bit clear.  Each test is exact for every byte (no carry or borrow runs
// from one byte into the next), so the lowest set bit finds the first byte
// that passes and a masked popcount counts them.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace common {

using ByteChunk = std::uint64_t;

inline constexpr ByteChunk kChunkLow7 = 0x7F7F7F7F7F7F7F7Full;
inline constexpr ByteChunk kChunkHigh = 0x8080808080808080ull;

// `b` in every byte.
constexpr ByteChunk ChunkOf(unsigned char b) { return 0x0101010101010101ull * b; }

// The 8 bytes at `p`, the first in the lowest bits.
inline ByteChunk LoadChunk(const unsigned char* p) {
    ByteChunk x;
    std::memcpy(&x, p, sizeof x);
    if constexpr (std::endian::native == std::endian::big) {
        ByteChunk swapped = 0;
        for (int i = 0; i < 8; ++i) swapped |= ((x >> (8 * (7 - i))) & 0xFF) << (8 * i);
        x = swapped;
    }
    return x;
}

// Bytes equal to `b`.
constexpr ByteChunk BytesEqual(ByteChunk x, unsigned char b) {
    const ByteChunk t = x ^ ChunkOf(b);
    return ~(((t & kChunkLow7) + kChunkLow7) | t) & kChunkHigh;
}

// Bytes of 0 to 127 that are at least `n` (1 to 127); bytes above 127 are
// not set, test them with BytesAbove127.
constexpr ByteChunk BytesAtLeast(ByteChunk x, unsigned char n) {
    return ((x & kChunkLow7) + ChunkOf(static_cast<unsigned char>(0x80 - n))) & ~x & kChunkHigh;
}

constexpr ByteChunk BytesAbove127(ByteChunk x) { return x & kChunkHigh; }

// The index (0 to 7) of the first byte set in a non-zero test result.
constexpr unsigned FirstByte(ByteChunk mask) { return static_cast<unsigned>(std::countr_zero(mask)) / 8; }

// The bytes below index `n` (0 to 8).
constexpr ByteChunk BytesBelow(unsigned n) { return n >= 8 ? ~ByteChunk{0} : (ByteChunk{1} << (8 * n)) - 1; }

// How many bytes a test result marks: the marks moved to the low bit of
// each byte and summed into the top byte by one multiplication (without a
// popcount instruction, std::popcount is a library call).
constexpr unsigned CountBytes(ByteChunk mask) {
    return static_cast<unsigned>(((mask >> 7) * 0x0101010101010101ull) >> 56);
}

// Letters a to z made upper case, every other byte unchanged.
constexpr ByteChunk UpperChunk(ByteChunk x) {
    const ByteChunk lower = BytesAtLeast(x, 'a') & ~BytesAtLeast(x, 'z' + 1);
    return x - (lower >> 2);  // 0x80 >> 2 is the 0x20 between the cases
}

}  // namespace common
