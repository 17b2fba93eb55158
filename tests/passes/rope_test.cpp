#include "passes/rope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "passes/rope_checks.h"
#include "reference/reference_models.h"

namespace {

std::string bytes_of(const clift::Rope &rope) {
  std::string bytes;
  clift::append_rope_bytes(bytes, rope, 0, clift::rope_size(rope));
  return bytes;
}

// Random bytes: bracket- and quote-dense, with "{(", or long stretches of mostly plain bytes, so
// that scans step over summarized blocks and pairs form where stretches meet.
std::string random_bytes(std::mt19937 &rng) {
  static const char alphabet[] = "{(}){[]\"ab(){\n";
  const std::size_t size = rng() % 8 == 0 ? rng() % 5000 : rng() % 40;
  std::string bytes(size, 'x');
  const bool plain = rng() % 3 == 0;
  for (char &c : bytes)
    c = plain && rng() % 16 != 0 ? 'a' : alphabet[rng() % (sizeof alphabet - 1)];
  // Now and then a NUL, as a line mark opens with, in the middle of a long stretch or at its ends.
  if (!bytes.empty() && rng() % 5 == 0)
    bytes[rng() % bytes.size()] = '\0';
  return bytes;
}

// What a bracket scan that enters bytes quoted or not does across them, scanned as the scan does,
// and what else a summary tells, each found on its own.
void expect_summary_of(const std::string &bytes) {
  const clift::StretchSummary summary = clift::summarize_stretch(bytes);
  for (const bool entered_quoted : {false, true}) {
    bool quoted = entered_quoted;
    std::int64_t depth = 0;
    std::int64_t lowest = 0;
    for (const char c : bytes) {
      if (c == '"')
        quoted = !quoted;
      else if (!quoted && (c == '(' || c == '{' || c == '['))
        ++depth;
      else if (!quoted && (c == ')' || c == '}' || c == ']'))
        lowest = std::min(lowest, --depth);
    }
    EXPECT_EQ(summary.change[entered_quoted], depth) << bytes;
    EXPECT_EQ(summary.lowest[entered_quoted], lowest) << bytes;
  }
  EXPECT_EQ(summary.flips, std::count(bytes.begin(), bytes.end(), '"') % 2 == 1) << bytes;
  EXPECT_EQ(summary.holds_opener, bytes.find("{(") != std::string::npos) << bytes;
  EXPECT_EQ(summary.holds_nul, bytes.find('\0') != std::string::npos) << bytes;
  EXPECT_EQ(summary.line_ends,
            static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\n')));
  EXPECT_EQ(summary.empty, bytes.empty());
  if (!bytes.empty()) {
    EXPECT_EQ(summary.first, bytes.front());
    EXPECT_EQ(summary.last, bytes.back());
  }
}

// Stretches of every length around the sixteen bytes read at a time, with brackets that fall and
// rise by up to sixteen within a block, quotes in some blocks and not in others, and "{(" split
// between two blocks.
TEST(Rope, SummaryOfAStretchIsWhatTheScanSees) {
  std::mt19937 rng(8);
  const std::string alphabets[] = {"{(}){[]\"ab(){\n", "))}}]]ab", "(({{[[ab", "{(ab\0\n", "a"};
  for (int round = 0; round < 20000; ++round) {
    const std::string &alphabet = alphabets[rng() % std::size(alphabets)];
    std::string bytes(rng() % 80, 'x');
    for (char &c : bytes)
      c = alphabet[rng() % alphabet.size()];
    if (bytes.size() > 17 && rng() % 4 == 0)
      bytes.replace(15, 2, "{("); // across the first two blocks
    expect_summary_of(bytes);
    if (HasFailure())
      return;
  }
}

TEST(Rope, JoinsAndCutsKeepEveryByteAndStayBalanced) {
  std::mt19937 rng(3);
  for (int round = 0; round < 300; ++round) {
    clift::Rope rope;
    std::string text;
    for (int step = 0; step < 60; ++step) {
      const std::string bytes = random_bytes(rng);
      const clift::Rope piece = clift::rope_of(bytes);
      const std::size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
      auto [front, back] = clift::split_rope(rope, at);
      ASSERT_EQ(bytes_of(front), text.substr(0, at));
      ASSERT_EQ(bytes_of(back), text.substr(at));
      if (rng() % 3 == 0) {
        rope = clift::join_ropes(back, front);
        text = text.substr(at) + text.substr(0, at);
      } else {
        rope = clift::join_ropes(clift::join_ropes(front, piece), back);
        text = text.substr(0, at) + bytes + text.substr(at);
      }
      ASSERT_TRUE(clift_test::rope_is_sound(rope)) << "round " << round << " step " << step;
      ASSERT_EQ(clift::rope_size(rope), text.size());
    }
    ASSERT_EQ(bytes_of(rope), text);
    std::string joined;
    for (const std::string_view stretch : clift_test::rope_stretches(rope))
      joined += stretch;
    ASSERT_EQ(joined, text);
    const std::size_t a = rng() % (text.size() + 1);
    const std::size_t b = a + rng() % (text.size() - a + 1);
    ASSERT_EQ(bytes_of(clift::subrope(rope, a, b)), text.substr(a, b - a));
  }
}

// Finding "{(" and a byte, and the bracket scan from any index and state, against the same on the
// flat text: the scan against the reference model's bracket scan.
TEST(Rope, FindsAndScansAsTheFlatText) {
  std::mt19937 rng(8);
  for (int round = 0; round < 200; ++round) {
    clift::Rope rope;
    std::string text;
    for (int step = 0; step < 30; ++step) {
      const std::string bytes = random_bytes(rng);
      if (rng() % 2) {
        rope = clift::join_ropes(rope, clift::rope_of(bytes));
        text += bytes;
      } else {
        rope = clift::join_ropes(clift::rope_of(bytes), rope);
        text = bytes + text;
      }
    }
    for (int probe = 0; probe < 40; ++probe) {
      const std::size_t from = text.empty() ? 0 : rng() % text.size();
      ASSERT_EQ(clift::find_opener_in_rope(rope, from), text.find("{(", from)) << from;
      const std::size_t end = from + rng() % (text.size() - from + 1);
      const std::size_t paren = text.substr(0, end).find(')', from);
      ASSERT_EQ(clift::find_byte_in_rope(rope, ')', from, end), paren);
      const clift::Rope tail = clift::split_rope(rope, from).second;
      const std::string after = text.substr(from);
      const clift::LastNul last = clift::find_last_nul(tail);
      const std::size_t nul = after.rfind('\0');
      ASSERT_EQ(last.at, nul);
      ASSERT_EQ(
          last.line_ends_after,
          std::count(after.begin() + (nul == std::string::npos ? 0 : nul), after.end(), '\n'));
      clift::BracketScan start;
      start.depth = 1 + rng() % 30;
      start.quoted = rng() % 4 == 0;
      // The model scans from an opener: the state comes from openers and a quote in front, and a
      // plain byte behind tells a stretch that never closes from one closed by its last byte.
      const std::string front =
          "{" + std::string(start.depth - 1, '(') + (start.quoted ? "\"" : "");
      const std::string flat = front + text.substr(from) + "x";
      const std::size_t model = clift_reference::find_closing_bracket(flat, 0);
      const std::size_t expected =
          model == flat.size() - 1 ? std::string_view::npos : from + model - front.size();
      clift::BracketScan scan = start;
      ASSERT_EQ(clift::scan_rope(rope, from, scan), expected)
          << "from " << from << " depth " << start.depth << (start.quoted ? " quoted" : "");
    }
  }
}

} // namespace

namespace {

// One long block, so that the search for the last NUL steps back over summaries of every level:
// a few NULs far apart among line ends, looked for from cuts anywhere, against the flat text.
TEST(Rope, FindsTheLastNulOfALongBlockFromAnyCut) {
  std::mt19937 rng(21);
  std::string text(300000, 'a');
  for (std::size_t k = 0; k < text.size(); k += 1 + rng() % 90)
    text[k] = '\n';
  for (const std::size_t at :
       {std::size_t{5}, std::size_t{70000}, std::size_t{70001}, std::size_t{200003}})
    text[at] = '\0';
  const clift::Rope whole = clift::rope_of(text);
  for (int probe = 0; probe < 300; ++probe) {
    const std::size_t begin = rng() % text.size();
    const std::size_t end = begin + rng() % (text.size() - begin + 1);
    const clift::LastNul last = clift::find_last_nul(clift::subrope(whole, begin, end));
    const std::string stretch = text.substr(begin, end - begin);
    const std::size_t nul = stretch.rfind('\0');
    ASSERT_EQ(last.at, nul) << begin << ".." << end;
    ASSERT_EQ(
        last.line_ends_after,
        std::count(stretch.begin() + (nul == std::string::npos ? 0 : nul), stretch.end(), '\n'))
        << begin << ".." << end;
  }
}

} // namespace
