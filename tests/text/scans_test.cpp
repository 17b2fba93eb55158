// The scans against plain byte loops written here, over every length 0..80 at every start alignment
// 0..15, with the bytes that matter at the edges of 16-byte blocks and the bytes around each window
// set to ones that would change the answer if they were read.
#include "text/scans.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using clift::count_unclosing_blocks;
using clift::find_any_counting_line_ends;
using clift::find_brace_paren;
using clift::find_code_stop;
using clift::summarize_quote_free_blocks;

constexpr std::size_t longest_window = 80;

// Where a byte that matters is put in a window: both sides of each block edge, and the ends.
const std::vector<std::size_t> edge_offsets = {0, 1, 14, 15, 16, 17, 30, 31, 32, 33, 47, 48};

// Windows filled with bytes of background, with the bytes of special written either at one of the
// edge offsets (and at the window's last bytes) or, in further rounds, scattered at random.
struct Fill {
  std::string_view background;
  std::string_view special;
};

// The window's bytes, shown so that a failure can be read.
std::string shown(const char *p, const char *end) {
  std::string out;
  for (; p != end; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    if (byte >= 32 && byte < 127 && byte != '\\') {
      out += static_cast<char>(byte);
    } else {
      static const char digits[] = "0123456789abcdef";
      out += "\\x";
      out += digits[byte >> 4];
      out += digits[byte & 15];
    }
  }
  return out;
}

// Calls check(p, end) for windows of every start alignment 0..15 and every length 0..80, the
// bytes around them set to guard, filled as fill says; check returns what went wrong, or nothing.
// Stops at the first failure.
template <typename Check> void check_windows(char guard, const Fill &fill, Check check) {
  alignas(16) char buffer[16 + longest_window + 32];
  std::mt19937 random(20261225);
  const auto any_of = [&](std::string_view bytes) {
    return bytes[std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(random)];
  };
  const std::size_t rounds = edge_offsets.size() + 2 + 12;
  for (std::size_t align = 0; align < 16; ++align) {
    for (std::size_t length = 0; length <= longest_window; ++length) {
      for (std::size_t round = 0; round < rounds; ++round) {
        std::fill(std::begin(buffer), std::end(buffer), guard);
        char *const p = buffer + align;
        char *const end = p + length;
        for (char *q = p; q != end; ++q)
          *q = any_of(fill.background);
        if (round < edge_offsets.size() + 2) {
          // At an edge offset, then at the last byte and the one before it.
          const std::size_t k = round - edge_offsets.size();
          const std::size_t at =
              round < edge_offsets.size() ? edge_offsets[round] : length - std::min(length, k + 1);
          for (std::size_t i = 0; i < fill.special.size() && at + i < length; ++i)
            p[at + i] = fill.special[i];
        } else {
          for (char *q = p; q != end; ++q)
            if (random() % 8 == 0)
              *q = any_of(fill.special);
        }
        const std::string wrong = check(p, end);
        if (!wrong.empty()) {
          ADD_FAILURE() << wrong << " at alignment " << align << " for \"" << shown(p, end) << "\"";
          return;
        }
      }
    }
  }
}

// Inputs longer than a window, for counts that run over many blocks.
std::vector<std::string> long_inputs(char filler, std::string_view tail) {
  std::vector<std::string> inputs;
  for (const std::size_t size : {16 * 255 - 1, 16 * 255, 16 * 255 + 1, 16 * 256 + 15, 16 * 600})
    inputs.push_back(std::string(size, filler) + std::string(tail));
  return inputs;
}

// The plain ways, one byte at a time.

std::size_t reference_find_brace_paren(std::string_view bytes) {
  for (std::size_t k = 0; k + 1 < bytes.size(); ++k)
    if (bytes[k] == '{' && bytes[k + 1] == '(')
      return k;
  return bytes.size();
}

std::size_t reference_find_any(std::string_view bytes, std::string_view wanted,
                               std::size_t &line_ends) {
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    if (wanted.find(bytes[k]) != std::string_view::npos)
      return k;
    if (bytes[k] == '\n')
      ++line_ends;
  }
  return bytes.size();
}

int step_of(char c) {
  if (c == '(' || c == '{' || c == '[')
    return 1;
  if (c == ')' || c == '}' || c == ']')
    return -1;
  return 0;
}

clift::UnclosingBlocks reference_unclosing(std::string_view bytes, std::size_t depth) {
  std::size_t length = 0;
  for (; bytes.size() - length >= 16; length += 16) {
    std::int64_t change = 0;
    bool stops = false;
    for (std::size_t k = length; k < length + 16; ++k) {
      change += step_of(bytes[k]);
      // depth + change <= 0, without a sum that could overflow.
      stops =
          stops || bytes[k] == '"' || (change <= 0 && static_cast<std::uint64_t>(-change) >= depth);
    }
    if (stops)
      break;
    depth += static_cast<std::size_t>(change);
  }
  return {length, depth};
}

clift::CodeStop reference_code_stop(std::string_view bytes, std::size_t depth) {
  const std::string_view stop_bytes("\"'/#\0", 5);
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    if (stop_bytes.find(bytes[k]) != std::string_view::npos ||
        (step_of(bytes[k]) < 0 && depth == 1))
      return {k, depth};
    depth += static_cast<std::size_t>(static_cast<std::ptrdiff_t>(step_of(bytes[k])));
  }
  return {bytes.size(), depth};
}

clift::QuoteFreeBlocks reference_quote_free(std::string_view bytes, bool after_brace) {
  clift::QuoteFreeBlocks run;
  while (bytes.size() - run.length >= 16 &&
         bytes.substr(run.length, 16).find('"') == std::string_view::npos) {
    for (std::size_t k = run.length; k < run.length + 16; ++k) {
      const bool brace_before = k == 0 ? after_brace : bytes[k - 1] == '{';
      if (bytes[k] == '(' && brace_before)
        run.holds_brace_paren = true;
      if (bytes[k] == '\0')
        run.holds_nul = true;
      if (bytes[k] == '\n')
        ++run.line_ends;
      run.change += step_of(bytes[k]);
      run.lowest = std::min(run.lowest, run.change);
    }
    run.length += 16;
  }
  return run;
}

// What the scans give, against the plain ways.

std::string compare_find_brace_paren(const char *p, const char *end) {
  const std::size_t got = find_brace_paren(p, end);
  const std::size_t want = reference_find_brace_paren(std::string_view(p, end - p));
  return got == want
             ? ""
             : "find_brace_paren gave " + std::to_string(got) + ", not " + std::to_string(want);
}

template <char... Wanted> std::string compare_find_any(const char *p, const char *end) {
  static constexpr char wanted[] = {Wanted...};
  std::size_t got_lines = 1000; // the count is added to
  std::size_t want_lines = 1000;
  const std::size_t got = find_any_counting_line_ends<Wanted...>(p, end, got_lines);
  const std::size_t want = reference_find_any(std::string_view(p, end - p),
                                              std::string_view(wanted, sizeof wanted), want_lines);
  if (got == want && got_lines == want_lines)
    return "";
  return "find_any_counting_line_ends of \"" + shown(wanted, wanted + sizeof wanted) + "\" gave " +
         std::to_string(got) + " after " + std::to_string(got_lines - 1000) + " line ends, not " +
         std::to_string(want) + " after " + std::to_string(want_lines - 1000);
}

std::string compare_unclosing(const char *p, const char *end, std::size_t depth) {
  const clift::UnclosingBlocks got = count_unclosing_blocks(p, end, depth);
  const clift::UnclosingBlocks want = reference_unclosing(std::string_view(p, end - p), depth);
  if (got.length == want.length && got.depth == want.depth)
    return "";
  return "count_unclosing_blocks from depth " + std::to_string(depth) + " gave " +
         std::to_string(got.length) + " bytes to depth " + std::to_string(got.depth) + ", not " +
         std::to_string(want.length) + " to " + std::to_string(want.depth);
}

std::string compare_code_stop(const char *p, const char *end, std::size_t depth) {
  const clift::CodeStop got = find_code_stop(p, end, depth);
  const clift::CodeStop want = reference_code_stop(std::string_view(p, end - p), depth);
  if (got.offset == want.offset && got.depth == want.depth)
    return "";
  return "find_code_stop from depth " + std::to_string(depth) + " stopped at " +
         std::to_string(got.offset) + " at depth " + std::to_string(got.depth) + ", not at " +
         std::to_string(want.offset) + " at " + std::to_string(want.depth);
}

std::string compare_quote_free(const char *p, const char *end, bool after_brace) {
  const clift::QuoteFreeBlocks got = summarize_quote_free_blocks(p, end, after_brace);
  const clift::QuoteFreeBlocks want =
      reference_quote_free(std::string_view(p, end - p), after_brace);
  const auto told = [](const clift::QuoteFreeBlocks &run) {
    return "{length " + std::to_string(run.length) + ", change " + std::to_string(run.change) +
           ", lowest " + std::to_string(run.lowest) + ", line ends " +
           std::to_string(run.line_ends) + ", brace-paren " +
           std::to_string(run.holds_brace_paren) + ", nul " + std::to_string(run.holds_nul) + "}";
  };
  if (told(got) == told(want))
    return "";
  return "summarize_quote_free_blocks" + std::string(after_brace ? " after a brace" : "") +
         " gave " + told(got) + ", not " + told(want);
}

// Runs compare over windows and over the long inputs.
template <typename Compare>
void check_scan(char guard, const std::vector<Fill> &fills,
                const std::vector<std::string> &long_cases, Compare compare) {
  for (const Fill &fill : fills)
    check_windows(guard, fill, compare);
  for (const std::string &input : long_cases) {
    const std::string wrong = compare(input.data(), input.data() + input.size());
    EXPECT_EQ(wrong, "") << "for a long input of " << input.size() << " bytes";
  }
}

TEST(Scans, FindBraceParenFindsTheFirstPairWithinTheRange) {
  // The guard '(' after a last '{' lies outside the range: no pair there.
  const std::vector<Fill> fills = {{"ab (\n", "{("}, {"ab{{\n", "{("}, {"({a)", "{("},
                                   {"a", "{"},       {"(a", "{"},      {"{a", "("}};
  check_scan('(', fills, long_inputs('{', "{("), compare_find_brace_paren);
  check_scan('{', {{"a(", "{"}}, long_inputs('(', "{("), compare_find_brace_paren);
}

// A set of bytes to look for: filled among bytes outside it, line ends included, and among all.
template <char... Wanted> void check_find_any() {
  static constexpr char wanted[] = {Wanted...};
  const std::string_view set(wanted, sizeof wanted);
  std::string others;
  for (int c = 1; c < 256; ++c)
    if (set.find(static_cast<char>(c)) == std::string_view::npos)
      others += static_cast<char>(c);
  std::string all;
  for (int c = 0; c < 256; ++c)
    all += static_cast<char>(c);
  const std::vector<Fill> fills = {
      {"\n", set}, {"a\n\n b", set}, {others, set}, {all, set}, {"\na", std::string_view("\n")}};
  // Around the windows, a wanted byte or a line end, which a scan reading too far would take.
  for (const char guard : {set.front(), '\n'})
    check_scan(guard, fills, {}, compare_find_any<Wanted...>);
  for (const std::string &tail : {std::string(), std::string(1, set.back())})
    check_scan(set.front(), {}, long_inputs('\n', tail), compare_find_any<Wanted...>);
}

TEST(Scans, FindAnyCountingLineEndsFindsEachSetAndCountsTheLinesBefore) {
  check_find_any<'\n', '"', '\'', '/', '#', '%', '\0'>();
  check_find_any<'"', '\'', '/', '#', '%', '\0'>();
  check_find_any<'"', '\\', '\n', '\0'>();
  check_find_any<'\'', '\\', '\n', '\0'>();
  check_find_any<'\n', '\0'>();
  check_find_any<'*', '\0'>();
}

TEST(Scans, CountUnclosingBlocksStopsWhereAQuoteOrTheDepthsFallMightBe) {
  constexpr std::size_t most = std::numeric_limits<std::size_t>::max();
  const std::vector<std::size_t> depths = {
      0, 1, 2, 3, 15, 16, 17, 18, 32, 33, 100, most, most - 15, most - 16, most / 2, most / 2 + 1};
  const std::vector<Fill> fills = {{"ab(){}[]", ")"},    {"ab(){}[]", "\""}, {"a)", "("},
                                   {"a(", ")"},          {")}]", "\""},      {"({[", ")"},
                                   {"a ({[)}]\n", "\""}, {"a(((", ")))))))"}};
  for (const std::size_t depth : depths) {
    std::vector<std::string> long_cases = long_inputs(')', "");
    for (const std::string &input : long_inputs('(', "\""))
      long_cases.push_back(input);
    for (const std::string &input : long_inputs('a', ")"))
      long_cases.push_back(input);
    // A deep scan that long closers bring down to within a block of 0.
    long_cases.push_back(std::string(2000, ')') + std::string(100, 'a'));
    check_scan('"', fills, long_cases, [depth](const char *p, const char *end) {
      return compare_unclosing(p, end, depth);
    });
  }
}

TEST(Scans, FindCodeStopStopsAtTheFirstByteOtherThanCodeOrWhereTheDepthFalls) {
  constexpr std::size_t most = std::numeric_limits<std::size_t>::max();

  // A depth counts brackets of a text: never near the top of the range.
  const std::vector<std::size_t> depths = {1, 2, 3, 15, 16, 17, 18, 32, 100, most / 2};
  // Each byte that stops it, among brackets that rise and fall, and closers that bring the depth
  // down at every place of a block.
  const std::vector<Fill> fills = {
      {"ab(){}[]", "'"},    {"ab(){}[]", "/"},   {"a(", "#"}, {"({[", std::string_view("\0", 1)},
      {"a)", "\""},         {"a(", ")"},         {"a)", "("}, {"ab(){}[]", ")"},
      {"a ({[)}]\n", "\""}, {"a(((", ")))))))"}, {")}]", ";"}};
  for (const std::size_t depth : depths) {
    std::vector<std::string> long_cases = long_inputs(')', "");
    for (const std::string &input : long_inputs('(', "'"))
      long_cases.push_back(input);
    for (const std::string &input : long_inputs('a', ")"))
      long_cases.push_back(input);
    long_cases.push_back(std::string(2000, ')') + std::string(100, 'a'));
    check_scan('"', fills, long_cases, [depth](const char *p, const char *end) {
      return compare_code_stop(p, end, depth);
    });
  }
}

TEST(Scans, SummarizeQuoteFreeBlocksTellsWhatTheBlocksBeforeAQuoteHold) {
  const std::vector<Fill> fills = {
      {"ab(){}[]\n", "\""}, {"a{", "("},   {"a(", "{"},   {"ab\n", std::string_view("\0", 1)},
      {"a\n", "{("},        {"a{(", "\""}, {")}]", "\n"}, {"({[", "a"},
      {"a{()}\n", "\""},    {"\n", "\n\""}};
  std::vector<std::string> long_cases = long_inputs(')', "\"");
  for (const std::string &input : long_inputs('(', ""))
    long_cases.push_back(input);
  for (const std::string &input : long_inputs('\n', std::string("{(\0", 3)))
    long_cases.push_back(input);
  for (const bool after_brace : {false, true})
    check_scan('"', fills, long_cases, [after_brace](const char *p, const char *end) {
      return compare_quote_free(p, end, after_brace);
    });
}

} // namespace
