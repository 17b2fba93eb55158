#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "reference/reference_models.h"

namespace clift_reference {

namespace {

constexpr std::size_t no_place = static_cast<std::size_t>(-1);

} // namespace

std::string lambda_problem_messages(const std::string &input) {
  std::string text = input;
  std::vector<std::size_t> places(text.size());
  for (std::size_t i = 0; i < places.size(); ++i)
    places[i] = i;
  std::string messages;
  std::set<std::string> printed;
  for (std::uint64_t counter = 0;; ++counter) {
    const std::size_t start = text.find("{(");
    if (start == std::string::npos)
      return messages;
    const std::size_t end = find_closing_bracket(text, start);
    const std::size_t place = places[start];
    const std::string lambda = text.substr(start, end - start + 1);
    const std::string name = "_lambda" + std::to_string(counter);
    text.replace(start, end - start + 1, name);
    places.erase(places.begin() + start, places.begin() + end + 1);
    places.insert(places.begin() + start, name.size(), no_place);
    const std::size_t close = lambda.find(')');
    const std::size_t colon = lambda.find(':');
    if (close == std::string::npos || colon == std::string::npos || colon > close) {
      const std::size_t line = 1 + std::count(input.begin(), input.begin() + place, '\n');
      const std::string message =
          "main.cl:" + std::to_string(line) + ": error: " +
          (close == std::string::npos ? "no ')' ends the lambda's signature"
                                      : "no ':' before the first ')' in the lambda's signature") +
          "\n";
      if (printed.insert(message).second)
        messages += message;
      continue;
    }
    const std::string type = lambda.substr(2, colon - 2);
    const std::string parameters = lambda.substr(colon + 1, close - colon - 1);
    const std::string body =
        close + 2 <= lambda.size() ? lambda.substr(close + 1, lambda.size() - close - 2) : "";
    const std::string prototype = type + " " + name + "(" + parameters + ");\n";
    const std::string definition =
        "\n" + type + " " + name + "(" + parameters + "){" + body + ";}\n";
    text = prototype + text + definition;
    places.insert(places.begin(), prototype.size(), place);
    places.insert(places.end(), definition.size(), place);
  }
}

} // namespace clift_reference
