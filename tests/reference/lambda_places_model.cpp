/*
 * Finds the lambdas whose signature cannot be split or whose brackets never balance, and words a
 * message for each with its line in the input. It goes through the lifting rounds on a text whose
 * bytes carry their places in the input, so a lambda that comes to light only in a later round
 * still leads back to a line. The problems gathered on the way are then sorted by line and
 * repeated messages dropped.
 */
#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "reference/reference_models.h"

namespace clift_reference {

namespace {

constexpr std::size_t no_place = static_cast<std::size_t>(-1);

// Whether a bracket balances the one at open before the text ends.
bool balances(const std::string &text, std::size_t open) {
  // The walk starts on the opener itself, so depth is 1 after the first byte and cannot drop below
  // zero before the function returns.
  std::size_t depth = 0;
  bool quoted = false;
  for (std::size_t p = open; p < text.size(); ++p) {
    const char c = text[p];
    if (c == '"')
      quoted = !quoted;
    if (quoted)
      continue;
    if (c == '(' || c == '{' || c == '[')
      ++depth;
    else if ((c == ')' || c == '}' || c == ']') && --depth == 0)
      return true;
  }
  return false;
}

// A text and the place of each byte: its index in the input, or where the lambda stands that the
// byte was written for.
struct Placed {
  std::string text;
  std::vector<std::size_t> places;

  void add(const std::string &bytes, std::size_t place) {
    text += bytes;
    places.insert(places.end(), bytes.size(), place);
  }
  void add(const Placed &part, std::size_t from, std::size_t count) {
    text += part.text.substr(from, count);
    places.insert(places.end(), part.places.begin() + static_cast<std::ptrdiff_t>(from),
                  part.places.begin() + static_cast<std::ptrdiff_t>(from + count));
  }
};

} // namespace

std::string lambda_problem_messages(const std::string &input) {
  Placed whole;
  for (std::size_t i = 0; i < input.size(); ++i)
    whole.add(input.substr(i, 1), i);
  std::vector<std::pair<std::size_t, std::string>> found;
  for (std::uint64_t counter = 0;; ++counter) {
    const std::size_t start = whole.text.find("{(");
    if (start == std::string::npos)
      break;
    const std::size_t end = find_closing_bracket(whole.text, start);
    const std::size_t place = whole.places[start];
    Placed lambda;
    lambda.add(whole, start, end - start + 1);
    const std::string name = "_lambda" + std::to_string(counter);
    Placed rest;
    rest.add(whole, 0, start);
    // Places are looked up only for a '{' or a ')', and a name holds neither, so it needs none.
    rest.add(name, no_place);
    rest.add(whole, end + 1, whole.text.size() - end - 1);
    const std::size_t close = lambda.text.find(')');
    const std::size_t colon = lambda.text.find(':');
    // A colon behind the first ')' belongs to the body: in "{(int x) a:b}" the ')' is at 7 and the
    // ':' at 10, so there is nothing to split.
    const bool unsplit = close == std::string::npos || colon == std::string::npos || colon > close;
    const char *problem = close == std::string::npos ? "no ')' ends the lambda's signature"
                          : unsplit ? "no ':' before the first ')' in the lambda's signature"
                          : !balances(whole.text, start)
                              ? "the lambda's brackets never balance: its '{(' is not closed "
                                "before the end of the input"
                              : nullptr;
    if (problem)
      found.emplace_back(place, problem);
    // Only a signature that cannot be split stops the lifting. A lambda whose brackets never
    // balance is reported and still lifted, as its body may hold further lambdas.
    if (unsplit) {
      whole = std::move(rest);
      continue;
    }
    // The body lies between the ')' and the lambda's last byte: "{(int:int x) return x}" has 22
    // bytes and its ')' at 11, which leaves 9. When the ')' is itself the last byte the
    // subtraction would wrap, hence the 0.
    const std::size_t body = close + 2 <= lambda.text.size() ? lambda.text.size() - close - 2 : 0;
    Placed prototype;
    prototype.add(lambda, 2, colon - 2);
    prototype.add(" " + name + "(", place);
    prototype.add(lambda, colon + 1, close - colon - 1);
    prototype.add(");\n", place);
    Placed definition;
    definition.add("\n", place);
    definition.add(lambda, 2, colon - 2);
    definition.add(" " + name + "(", place);
    definition.add(lambda, colon + 1, close - colon - 1);
    // The '{' before the body stands where the ')' before it stood: it starts a "{(" when the
    // body starts with '('.
    definition.add("){", lambda.places[close]);
    definition.add(lambda, close + 1, body);
    definition.add(";}\n", place);
    whole = std::move(prototype);
    whole.add(rest, 0, rest.text.size());
    whole.add(definition, 0, definition.text.size());
  }
  // Told in the order of their lines; on one line, in the order found.
  const auto line_of = [&](std::size_t place) {
    return 1 + std::count(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(place), '\n');
  };
  // The sort must be stable: problems on one line compare equal and have to stay in the order
  // found.
  std::stable_sort(found.begin(), found.end(), [&](const auto &a, const auto &b) {
    return line_of(a.first) < line_of(b.first);
  });
  std::string messages;
  std::set<std::string> printed;
  for (const auto &[place, problem] : found) {
    const std::string message =
        "main.cl:" + std::to_string(line_of(place)) + ": error: " + problem + "\n";
    if (printed.insert(message).second)
      messages += message;
  }
  return messages;
}

} // namespace clift_reference
