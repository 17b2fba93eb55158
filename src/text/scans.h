// Scans over bytes that the passes run on nearly every byte they read: each finds or counts one
// thing, sixteen bytes at a time where the build has SSE2, else byte by byte. Both ways give the
// same result for every input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace clift {

/// The offset of the first '{' in [p, end) whose next byte, also in [p, end), is '(', or end - p
/// when there is none.
std::size_t find_brace_paren(const char *p, const char *end);

/// The offset of the first byte in [p, end) that is one of Wanted, or end - p when there is none;
/// adds the line ends ('\n') before it to line_ends. Made for the sets of bytes listed at the end
/// of scans.cpp.
template <char... Wanted>
std::size_t find_any_counting_line_ends(const char *p, const char *end, std::size_t &line_ends);

/// A run of blocks of 16 bytes, and the depth after it.
struct UnclosingBlocks {
  std::size_t length; ///< bytes in the run
  std::size_t depth;
};

/// The longest run of whole blocks of 16 bytes from p, before end, that hold no '"' and in which
/// depth plus the openers ("({[") less the closers (")}]") up to each byte stays above 0, counted
/// as a whole number (so that from above 16 no block brings it to 0); and the depth after the run,
/// modulo the range of std::size_t.
UnclosingBlocks count_unclosing_blocks(const char *p, const char *end, std::size_t depth);

/// Where a run of code inside brackets stops, and the depth there.
struct CodeStop {
  std::size_t offset; ///< of the byte it stops at, or end - p when none
  std::size_t depth;  ///< the depth before that byte
};

/// The first byte from p, before end, that is a '"', '\'', '/', '#', a NUL (which starts a mark)
/// or a closer that brings depth plus the openers ("({[") less the closers (")}]") before it to 0:
/// in code whose brackets are all that counts, where that stops counting. depth is above 0, and
/// as a count of brackets open, far below the top of its range.
CodeStop find_code_stop(const char *p, const char *end, std::size_t depth);

/// What a run of whole blocks of 16 bytes holds, for the summaries of stretches.
struct QuoteFreeBlocks {
  std::size_t length = 0;         ///< bytes in the run
  std::int64_t change = 0;        ///< its openers ("({[") less its closers (")}]")
  std::int64_t lowest = 0;        ///< the lowest such change up to any of its bytes, or 0 if higher
  std::uint64_t line_ends = 0;    ///< its '\n' bytes
  bool holds_brace_paren = false; ///< a "{(" whose '(' lies in the run
  bool holds_nul = false;         ///< a byte 0 lies in the run
};

/// The longest run of whole blocks of 16 bytes from p, before end, in which no byte is '"', and
/// what it holds; after_brace tells whether the byte before p is a '{', which a '(' at p would
/// join to "{(".
QuoteFreeBlocks summarize_quote_free_blocks(const char *p, const char *end, bool after_brace);

/// The number of line ends (bytes 10) in bytes.
std::size_t count_line_ends(std::string_view bytes);

/// The last byte of bytes that equals byte, or null when there is none.
const char *find_last_byte(std::string_view bytes, char byte);

} // namespace clift
