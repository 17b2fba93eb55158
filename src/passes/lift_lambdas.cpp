// Lambda lifting.
//
// A lambda is a stretch of text that begins with "{(" and ends at the bracket that balances its
// "{". Between the "{(" and the lambda's first ")" lies the signature, split at its first ":" into
// return type and parameter list; after that ")" lies the body, up to the balancing bracket.
// Nothing is parsed: "{(" counts wherever it stands, and bracket kinds are not matched.
//
// Each lambda is replaced by a generated name (_lambda0, _lambda1, ... numbered across the whole
// run), its prototype goes on top of the whole text and its definition at the very end. Then the
// search for "{(" starts again from the first byte, so it looks at the new prototypes and at the
// definitions made so far as well. That is how nesting works: a lambda inside another's body
// travels with that body into the definition at the end and is found there in a later round.
// It also means that any "{(" a prototype or definition happens to contain is lifted in turn,
// and that a lambda without a balancing bracket swallows the rest of the text.
#include "passes/passes.h"

#include <cstdio>

namespace clift {

std::uint64_t lambda_counter = 0;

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
  return p - 1;
}

std::string emit_lifted_function(std::string_view name, std::string_view return_type,
                                 std::string_view parameters, std::string_view statements,
                                 std::string_view text) {
  std::string head;
  head.append(return_type).append(" ").append(name).append("(").append(parameters).append(")");
  std::string result;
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
  const std::string signature = copy_range(lambda, 2, close - 1);
  const std::string body = copy_range(lambda, close + 1, lambda.size() - 2);
  const std::size_t colon = signature.find(':');
  if (colon == std::string::npos)
    return std::nullopt;
  const std::string return_type = copy_range(signature, 0, colon - 1);
  const std::string parameters = copy_range(signature, colon + 1, signature.size() - 1);
  return emit_lifted_function(name, return_type, parameters, body + ";", text);
}

std::string lift_lambdas(std::string text) {
  for (;;) {
    const std::size_t start = text.find("{(");
    if (start == std::string::npos)
      return text;
    const std::size_t end = find_closing_bracket(text, start);
    const std::string name = "_lambda" + std::to_string(lambda_counter++);
    const std::string lambda = copy_range(text, start, end);
    std::string replaced = replace_range(std::move(text), name, start, end);
    if (std::optional<std::string> lifted = build_lifted_function(lambda, name, replaced)) {
      text = std::move(*lifted);
    } else {
      // The name stays where the lambda stood; there is nothing to declare or define.
      print_error("lambda signature", name);
      text = std::move(replaced);
    }
  }
}

} // namespace clift
