// The reference model of lambda lifting: the plain step-by-step algorithm that copies the whole
// text for every lambda and searches again from the first byte. The product must match it byte for
// byte on every input; it is slow on purpose and lives only in the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace clift_reference {

/// Lifts every lambda of text as the product's lift_lambdas must, numbering them from counter on
/// (which it advances) and appending the same signature errors to printed.
std::string lift_lambdas(std::string text, std::uint64_t &counter, std::string &printed);

/// Index of the bracket that balances the one at open, or of the text's last byte.
std::size_t find_closing_bracket(std::string_view text, std::size_t open);

/// The text wrapped by the lifted function of lambda, or nothing when its signature cannot be
/// split.
std::optional<std::string> build_lifted_function(std::string_view lambda, std::string_view name,
                                                 std::string_view text);

/// The prototype, then text, then the definition.
std::string emit_lifted_function(std::string_view name, std::string_view return_type,
                                 std::string_view parameters, std::string_view statements,
                                 std::string_view text);

} // namespace clift_reference
