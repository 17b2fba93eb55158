#include "text/scans.h"

#include <algorithm>
#include <cstring>
#ifdef CLIFT_HAVE_SSE2
#include <emmintrin.h>
#endif

namespace clift {

namespace {

constexpr std::ptrdiff_t block_size = 16;

// find_brace_paren a byte at a time.
std::size_t plain_find_brace_paren(const char *p, const char *end) {
  const char *const first = p;
  for (; end - p >= 2; ++p)
    if (p[0] == '{' && p[1] == '(')
      return static_cast<std::size_t>(p - first);
  return static_cast<std::size_t>(end - first);
}

// find_any_counting_line_ends a byte at a time.
template <char... Wanted>
std::size_t plain_find_any_counting_line_ends(const char *p, const char *end,
                                              std::size_t &line_ends) {
  const char *const first = p;
  for (; p < end; ++p) {
    if (((*p == Wanted) || ...))
      break;
    line_ends += *p == '\n';
  }
  return static_cast<std::size_t>(p - first);
}

// +1 for an opener, -1 for a closer, 0 for any other byte.
int bracket_step(char c) {
  switch (c) {
  case '(':
  case '{':
  case '[':
    return 1;
  case ')':
  case '}':
  case ']':
    return -1;
  default:
    return 0;
  }
}

// find_code_stop a byte at a time.
CodeStop plain_find_code_stop(const char *p, const char *end, std::size_t depth) {
  const char *const first = p;
  for (; p < end; ++p) {
    const char c = *p;
    if (c == '"' || c == '\'' || c == '/' || c == '#' || c == '\0')
      break;
    const int step = bracket_step(c);
    if (step < 0 && depth == 1)
      break;
    depth += static_cast<std::size_t>(static_cast<std::ptrdiff_t>(step));
  }
  return {static_cast<std::size_t>(p - first), depth};
}

#ifdef CLIFT_HAVE_SSE2

// The index of the lowest bit set in mask, which is not 0.
#ifdef CLIFT_HAVE_BUILTIN_CTZ
unsigned lowest_set_bit(unsigned mask) {
  return static_cast<unsigned>(__builtin_ctz(mask));
}
#else
unsigned lowest_set_bit(unsigned mask) {
  unsigned bit = 0;
  for (; (mask & 1u) == 0; mask >>= 1)
    ++bit;
  return bit;
}
#endif

// The number of bits set in mask.
#ifdef CLIFT_HAVE_BUILTIN_POPCOUNT
unsigned set_bits(unsigned mask) {
  return static_cast<unsigned>(__builtin_popcount(mask));
}
#else
unsigned set_bits(unsigned mask) {
  unsigned count = 0;
  for (; mask != 0; mask &= mask - 1)
    ++count;
  return count;
}
#endif

// The 16 bytes from p, wherever p stands.
__m128i load(const char *p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// -1 in the lanes that hold c.
__m128i lanes_of(__m128i block, char c) {
  return _mm_cmpeq_epi8(block, _mm_set1_epi8(c));
}

// -1 in the lanes that hold any of Wanted.
template <char... Wanted> __m128i lanes_of_any(__m128i block) {
  __m128i any = _mm_setzero_si128();
  ((any = _mm_or_si128(any, lanes_of(block, Wanted))), ...);
  return any;
}

// One bit per lane, set where the lane is -1.
unsigned mask_of(__m128i lanes) {
  return static_cast<unsigned>(_mm_movemask_epi8(lanes));
}

// From masks that are -1 at openers and at closers, the openers less the closers up to each lane,
// which stay within -16..16.
__m128i running_changes(__m128i opens, __m128i closes) {
  __m128i sums = _mm_sub_epi8(closes, opens);
  sums = _mm_add_epi8(sums, _mm_slli_si128(sums, 1));
  sums = _mm_add_epi8(sums, _mm_slli_si128(sums, 2));
  sums = _mm_add_epi8(sums, _mm_slli_si128(sums, 4));
  return _mm_add_epi8(sums, _mm_slli_si128(sums, 8));
}

// The value of the last lane, as a signed byte.
int last_lane(__m128i sums) {
  return static_cast<signed char>(static_cast<unsigned>(_mm_extract_epi16(sums, 7)) >> 8);
}

// The lowest value of any lane, as a signed byte.
int lowest_lane(__m128i sums) {
  // Biased by 128 to compare as unsigned bytes, which SSE2 can take the minimum of.
  __m128i low = _mm_add_epi8(sums, _mm_set1_epi8(static_cast<char>(-128)));
  low = _mm_min_epu8(low, _mm_srli_si128(low, 8));
  low = _mm_min_epu8(low, _mm_srli_si128(low, 4));
  low = _mm_min_epu8(low, _mm_srli_si128(low, 2));
  low = _mm_min_epu8(low, _mm_srli_si128(low, 1));
  return (_mm_cvtsi128_si32(low) & 0xff) - 128;
}

// -1 in the lanes that hold a closer.
__m128i closers(__m128i block) {
  return _mm_or_si128(_mm_or_si128(lanes_of(block, ')'), lanes_of(block, '}')),
                      lanes_of(block, ']'));
}

// -1 in the lanes that hold an opener, given those of '('.
__m128i openers(__m128i block, __m128i parens) {
  return _mm_or_si128(_mm_or_si128(parens, lanes_of(block, '{')), lanes_of(block, '['));
}

#endif

} // namespace

#ifdef CLIFT_HAVE_SSE2

std::size_t find_brace_paren(const char *p, const char *end) {
  const char *const first = p;
  // Sixteen places at a time, where a '{' meets a '(' after it: the step reads seventeen bytes.
  // C code holds a '{' every few dozen bytes, so looking for '{' alone would stop far more often.
  for (; end - p > block_size; p += block_size) {
    const unsigned pairs =
        mask_of(_mm_and_si128(lanes_of(load(p), '{'), lanes_of(load(p + 1), '(')));
    if (pairs != 0)
      return static_cast<std::size_t>(p - first) + lowest_set_bit(pairs);
  }
  return static_cast<std::size_t>(p - first) + plain_find_brace_paren(p, end);
}

template <char... Wanted>
std::size_t find_any_counting_line_ends(const char *p, const char *end, std::size_t &line_ends) {
  const char *const first = p;
  // Each lane of counts adds up the line ends in its place of 255 blocks at most.
  const __m128i lanes = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  __m128i counts = _mm_setzero_si128();
  const auto add_up = [&] {
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    line_ends += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
    counts = _mm_setzero_si128();
  };
  for (int blocks = 0; end - p >= block_size; p += block_size) {
    const __m128i block = load(p);
    const __m128i ends = lanes_of(block, '\n');
    const unsigned found = mask_of(lanes_of_any<Wanted...>(block));
    if (found != 0) {
      const unsigned at = lowest_set_bit(found);
      counts = _mm_sub_epi8(
          counts, _mm_and_si128(ends, _mm_cmplt_epi8(lanes, _mm_set1_epi8(static_cast<char>(at)))));
      add_up();
      return static_cast<std::size_t>(p - first) + at;
    }
    counts = _mm_sub_epi8(counts, ends); // a line end is -1
    if (++blocks == 255) {
      add_up();
      blocks = 0;
    }
  }
  add_up();
  return static_cast<std::size_t>(p - first) +
         plain_find_any_counting_line_ends<Wanted...>(p, end, line_ends);
}

UnclosingBlocks count_unclosing_blocks(const char *p, const char *end, std::size_t depth) {
  const char *const first = p;
  for (; end - p >= block_size; p += block_size) {
    const __m128i block = load(p);
    if (mask_of(lanes_of(block, '"')) != 0)
      break;
    const __m128i sums = running_changes(openers(block, lanes_of(block, '(')), closers(block));
    if (depth <= 16) {
      const __m128i floor = _mm_set1_epi8(static_cast<char>(1 - static_cast<int>(depth)));
      if (mask_of(_mm_cmplt_epi8(sums, floor)) != 0)
        break; // the depth falls to 0 in this block
    }
    depth += static_cast<std::size_t>(static_cast<std::ptrdiff_t>(last_lane(sums)));
  }
  return {static_cast<std::size_t>(p - first), depth};
}

CodeStop find_code_stop(const char *p, const char *end, std::size_t depth) {
  const char *const first = p;
  for (; end - p >= block_size; p += block_size) {
    const __m128i block = load(p);
    const __m128i stop_lanes =
        _mm_or_si128(_mm_or_si128(lanes_of(block, '"'), lanes_of(block, '\'')),
                     _mm_or_si128(_mm_or_si128(lanes_of(block, '/'), lanes_of(block, '#')),
                                  lanes_of(block, '\0')));
    unsigned stops = mask_of(stop_lanes);
    const __m128i opens = openers(block, lanes_of(block, '('));
    const __m128i closes = closers(block);
    if (mask_of(_mm_or_si128(opens, closes)) == 0) {
      if (stops != 0)
        return {static_cast<std::size_t>(p - first) + lowest_set_bit(stops), depth};
      continue;
    }
    const __m128i sums = running_changes(opens, closes);
    if (depth <= 16) // the lanes where the depth falls to 0
      stops |= mask_of(
          _mm_cmplt_epi8(sums, _mm_set1_epi8(static_cast<char>(1 - static_cast<int>(depth)))));
    if (stops != 0) {
      const unsigned at = lowest_set_bit(stops);
      alignas(16) signed char changes[block_size];
      _mm_store_si128(reinterpret_cast<__m128i *>(changes), sums);
      const int before = at == 0 ? 0 : changes[at - 1];
      return {static_cast<std::size_t>(p - first) + at,
              depth + static_cast<std::size_t>(static_cast<std::ptrdiff_t>(before))};
    }
    depth += static_cast<std::size_t>(static_cast<std::ptrdiff_t>(last_lane(sums)));
  }
  const CodeStop rest = plain_find_code_stop(p, end, depth);
  return {static_cast<std::size_t>(p - first) + rest.offset, rest.depth};
}

QuoteFreeBlocks summarize_quote_free_blocks(const char *p, const char *end, bool after_brace) {
  const char *const first = p;
  QuoteFreeBlocks run;
  unsigned before = after_brace ? 1u : 0u; // a '{' just before the block
  for (; end - p >= block_size; p += block_size) {
    const __m128i block = load(p);
    if (mask_of(lanes_of(block, '"')) != 0)
      break;
    const __m128i parens = lanes_of(block, '(');
    const unsigned braces = mask_of(lanes_of(block, '{'));
    if ((((braces << 1) | before) & mask_of(parens)) != 0)
      run.holds_brace_paren = true;
    before = braces >> 15;
    if (mask_of(lanes_of(block, '\0')) != 0)
      run.holds_nul = true;
    // Without a population count instruction in the build, counting costs a call: most blocks
    // hold no line end.
    if (const unsigned line_ends = mask_of(lanes_of(block, '\n')))
      run.line_ends += set_bits(line_ends);
    const __m128i opens = openers(block, parens);
    const __m128i closes = closers(block);
    if (mask_of(_mm_or_si128(opens, closes)) == 0)
      continue;
    const __m128i sums = running_changes(opens, closes);
    run.lowest = std::min(run.lowest, run.change + lowest_lane(sums));
    run.change += last_lane(sums);
  }
  run.length = static_cast<std::size_t>(p - first);
  return run;
}

#else

std::size_t find_brace_paren(const char *p, const char *end) {
  return plain_find_brace_paren(p, end);
}

template <char... Wanted>
std::size_t find_any_counting_line_ends(const char *p, const char *end, std::size_t &line_ends) {
  return plain_find_any_counting_line_ends<Wanted...>(p, end, line_ends);
}

UnclosingBlocks count_unclosing_blocks(const char *p, const char *end, std::size_t depth) {
  const char *const first = p;
  for (; end - p >= block_size; p += block_size) {
    int change = 0;
    bool stops = false;
    for (const char *q = p; q != p + block_size && !stops; ++q) {
      change += bracket_step(*q);
      stops = *q == '"' || (depth <= 16 && static_cast<int>(depth) + change <= 0);
    }
    if (stops)
      break;
    depth += static_cast<std::size_t>(static_cast<std::ptrdiff_t>(change));
  }
  return {static_cast<std::size_t>(p - first), depth};
}

CodeStop find_code_stop(const char *p, const char *end, std::size_t depth) {
  return plain_find_code_stop(p, end, depth);
}

QuoteFreeBlocks summarize_quote_free_blocks(const char *p, const char *end, bool after_brace) {
  const char *const first = p;
  QuoteFreeBlocks run;
  for (; end - p >= block_size && std::find(p, p + block_size, '"') == p + block_size;
       p += block_size) {
    for (const char *q = p; q != p + block_size; ++q) {
      const bool follows_brace = q == first ? after_brace : q[-1] == '{';
      run.holds_brace_paren = run.holds_brace_paren || (*q == '(' && follows_brace);
      run.holds_nul = run.holds_nul || *q == '\0';
      run.line_ends += *q == '\n';
      run.change += bracket_step(*q);
      run.lowest = std::min(run.lowest, run.change);
    }
  }
  run.length = static_cast<std::size_t>(p - first);
  return run;
}

#endif

// The sets of bytes the passes look for.
template std::size_t
find_any_counting_line_ends<'\n', '"', '\'', '/', '#', '%', '\0'>(const char *, const char *,
                                                                  std::size_t &);
template std::size_t find_any_counting_line_ends<'"', '\'', '/', '#', '%', '\0'>(const char *,
                                                                                 const char *,
                                                                                 std::size_t &);
template std::size_t find_any_counting_line_ends<'"', '\\', '\n', '\0'>(const char *, const char *,
                                                                        std::size_t &);
template std::size_t find_any_counting_line_ends<'\'', '\\', '\n', '\0'>(const char *, const char *,
                                                                         std::size_t &);
template std::size_t find_any_counting_line_ends<'\n', '\0'>(const char *, const char *,
                                                             std::size_t &);
template std::size_t find_any_counting_line_ends<'*', '\0'>(const char *, const char *,
                                                            std::size_t &);

const char *find_last_byte(std::string_view bytes, char byte) {
#ifdef CLIFT_HAVE_MEMRCHR
  return static_cast<const char *>(memrchr(bytes.data(), byte, bytes.size()));
#else
  for (std::size_t at = bytes.size(); at > 0; --at)
    if (bytes[at - 1] == byte)
      return bytes.data() + at - 1;
  return nullptr;
#endif
}

std::size_t count_line_ends(std::string_view bytes) {
  // Eight bytes at a time. A byte of x is zero where a line end stood; the sum below sets the top
  // bit of every byte that is not, without a carry from one byte into the next. Each byte of
  // found counts the line ends in its lane, for at most 255 words before it is added up.
  constexpr std::uint64_t ones = 0x0101010101010101;
  constexpr std::uint64_t low7 = 0x7f * ones;
  constexpr std::uint64_t lanes16 = 0x00ff00ff00ff00ff;
  const char *p = bytes.data();
  const char *const end = p + bytes.size();
  std::size_t count = 0;
  if (bytes.size() < 64) {
    // Short stretches, such as most comments, hold a line end or two at most.
    while ((p = static_cast<const char *>(std::memchr(p, '\n', end - p))))
      ++count, ++p;
    return count;
  }
#ifdef CLIFT_HAVE_SSE2
  // Sixteen bytes at a time: each lane of found counts its line ends for at most 255 loads.
  const __m128i line_end = _mm_set1_epi8('\n');
  while (end - p >= 16) {
    __m128i found = _mm_setzero_si128();
    for (int loads = 0; loads < 255 && end - p >= 16; ++loads, p += 16) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
      found = _mm_sub_epi8(found, _mm_cmpeq_epi8(chunk, line_end)); // a match is -1
    }
    const __m128i sums = _mm_sad_epu8(found, _mm_setzero_si128());
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
  }
#endif
  while (end - p >= 8) {
    std::uint64_t found = 0;
    for (int words = 0; words < 255 && end - p >= 8; ++words, p += 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      const std::uint64_t x = word ^ ('\n' * ones);
      const std::uint64_t nonzero = ((x & low7) + low7) | x;
      found += (~nonzero >> 7) & ones;
    }
    const std::uint64_t pairs = (found & lanes16) + ((found >> 8) & lanes16);
    count += static_cast<std::size_t>((pairs * 0x0001000100010001) >> 48);
  }
  for (; p != end; ++p)
    count += *p == '\n';
  return count;
}

} // namespace clift
