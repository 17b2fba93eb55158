/*
 * Lifts lambdas out of a text one at a time: it finds the first "{(", cuts up to the balancing
 * bracket, leaves a numbered name there, and sets the result between a prototype and a definition.
 * Each round searches again from the first byte, so a lambda nested in a body is found once that
 * body stands in a definition at the end of the text.
 */
#include <optional>

#include "reference/reference_models.h"

namespace clift_reference {

std::size_t find_closing_bracket(std::string_view text, std::size_t open) {
  std::size_t depth = 1;
  bool quoted = false;
  std::size_t p = open + 1;
  for (; p < text.size() && depth > 0; ++p) {
    const char c = text[p];
    if (c == '"')
      quoted = !quoted;
    if (quoted)
      continue;
    if (c == '(' || c == '{' || c == '[')
      ++depth;
    else if (c == ')' || c == '}' || c == ']')
      --depth;
  }
  // p is one past the last byte examined, however the loop ended. If open is the last byte, the
  // loop does not run and open itself is returned.
  return p - 1;
}

namespace {

// The bytes text[first..last], or nothing when last comes before first.
std::string range(std::string_view text, std::size_t first, std::size_t last) {
  // For an empty range at the start, last is 0 - 1, the largest size_t. Adding 1 wraps it back to
  // 0, so the comparison still holds.
  if (last + 1 <= first)
    return {};
  return std::string(text.substr(first, last - first + 1));
}

std::string emit_lifted_function(std::string_view name, std::string_view return_type,
                                 std::string_view parameters, std::string_view statements,
                                 std::string_view text) {
  std::string head;
  head.append(return_type).append(" ").append(name).append("(").append(parameters).append(")");
  std::string result;
  // Beyond the two heads, the statements and the text, six bytes are written, so the result fits
  // without growing.
  result.reserve(2 * head.size() + statements.size() + text.size() + 8);
  result.append(head).append(";\n").append(text);
  result.append("\n").append(head).append("{").append(statements).append("}\n");
  return result;
}

std::optional<std::string> build_lifted_function(std::string_view lambda, std::string_view name,
                                                 std::string_view text) {
  const std::size_t close = lambda.find(')');
  if (close == std::string_view::npos)
    return std::nullopt;
  const std::string signature = range(lambda, 2, close - 1);
  const std::string body = range(lambda, close + 1, lambda.size() - 2);
  const std::size_t colon = signature.find(':');
  if (colon == std::string::npos)
    return std::nullopt;
  const std::string return_type = range(signature, 0, colon - 1);
  const std::string parameters = range(signature, colon + 1, signature.size() - 1);
  // With the name "_lambda0", "{(int:int x) return x}" gives the prototype "int _lambda0(int x);"
  // and the definition "int _lambda0(int x){ return x;}".
  return emit_lifted_function(name, return_type, parameters, body + ";", text);
}

} // namespace

std::string lift_lambdas(std::string text, std::uint64_t &counter, std::string &printed,
                         const std::string &stem) {
  for (;;) {
    const std::size_t start = text.find("{(");
    if (start == std::string::npos)
      return text;
    const std::size_t end = find_closing_bracket(text, start);
    // The number is used up even if the signature then turns out not to split.
    const std::string name = stem + std::to_string(counter++);
    const std::string lambda = range(text, start, end);
    std::string replaced = text.substr(0, start) + name + text.substr(end + 1);
    if (std::optional<std::string> lifted = build_lifted_function(lambda, name, replaced)) {
      text = std::move(*lifted);
    } else {
      // The name stays where the lambda stood; there is nothing to declare or define.
      printed += "error:lambda signature error:" + name + "\n";
      text = std::move(replaced);
    }
  }
}

} // namespace clift_reference
