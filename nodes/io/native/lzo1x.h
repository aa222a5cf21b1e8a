// LZO1X: the LZO1X-1 compressor (a dictionary of 2^14 positions, cleared for every call) and a
// bounded LZO1X decompressor. The native data file's LZO blocks carry this data without the
// end-of-stream instruction (0x11 0x00 0x00); the decompressor ends where its input ends (and
// also accepts that instruction).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qz {

// The largest output of Lzo1xCompress for size input bytes.
constexpr size_t Lzo1xCompressBound(size_t size) noexcept { return size + size / 16 + 64 + 3; }

// Compresses size bytes into out (capacity at least Lzo1xCompressBound(size)); the number of
// bytes written. Inputs of at most 13 bytes become a single literal run.
size_t Lzo1xCompress(const uint8_t* in, size_t size, uint8_t* out);

// Decodes in[0, size) into out[0, capacity): the number of bytes written, or -1 for data that is
// not LZO1X or would read or write outside either buffer. Bytes of out past the count written
// (all of out on failure) may have been overwritten.
int64_t Lzo1xDecompress(const uint8_t* in, size_t size, uint8_t* out, size_t capacity) noexcept;
// For tests: the same decoding copying each run exactly (byte by byte where a match overlaps
// its own output), which the chunked copies of Lzo1xDecompress must equal.
int64_t Lzo1xDecompressRunByRunForTesting(const uint8_t* in, size_t size, uint8_t* out,
                                          size_t capacity) noexcept;

}  // namespace qz
