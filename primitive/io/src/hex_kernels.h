// The inner loops of hexadecimal encoding and decoding.  Vector versions are
// chosen at run time by what the processor supports; the byte-table loops are
// the fallback and the reference: every path gives the same bytes.
#ifndef PRM_HEX_KERNELS_H
#define PRM_HEX_KERNELS_H

#include <cstddef>

namespace prm::hex {

// Writes 2 * count digits for bytes at text, high half of each byte first;
// no terminator.
void encode(const unsigned char *bytes, std::size_t count, char *text, bool upper);

// Converts pairs digit pairs of text (either case) into bytes.  Returns the
// number of pairs converted; when that is less than pairs, the next pair
// holds a character that is no digit, and its byte holds the high half when
// only the second character was bad (bytes is zero-filled by the caller).
std::size_t decode(const char *text, std::size_t pairs, unsigned char *bytes);

// The code paths, slowest first.
enum class path : int { table = 0, ssse3 = 1, avx2 = 2 };

// The fastest path the processor supports.
path best_path();

}  // namespace prm::hex

#endif
