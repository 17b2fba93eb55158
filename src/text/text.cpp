#include "text/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace clift {

std::string replace_range(std::string text, std::string_view insert, std::size_t first,
                          std::size_t last) {
  text.replace(first, last + 1 - first, insert);
  return text;
}

std::size_t read_as_text_mode(char *data, std::size_t size) {
  if (const void *end = std::memchr(data, 26, size))
    size = static_cast<std::size_t>(static_cast<const char *>(end) - data);
  return static_cast<std::size_t>(std::remove(data, data + size, '\r') - data);
}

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
#ifdef __SSE2__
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
