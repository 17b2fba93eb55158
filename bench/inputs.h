// The benchmark's inputs, generated from a fixed seed so that every run measures the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace clift_bench {

/// A generated input file and what its generator knows about it.
struct Input {
  std::string label;
  std::string path;
  std::uint64_t bytes = 0;             // size of the file at path
  std::uint64_t lambdas = 0;           // lambdas that clift lifts from it, includes counted
  std::uint64_t hash_lines = 0;        // lines holding a '#', in the file itself
  std::vector<std::string> companions; // files written beside it for #includefx lines
};

/// Writes C-like text of at least bytes bytes to path: a comment and a lambda every few lines, no
/// '#' anywhere. The same seed and size give the same file.
Input write_lambda_dense(const std::string &path, std::uint64_t bytes, std::uint64_t seed);

/// Writes text of at least bytes bytes to path in which lambdas stand three deep, one inside the
/// body of the other, every few lines.
Input write_nested_lambdas(const std::string &path, std::uint64_t bytes, std::uint64_t seed);

/// Writes to dir/name a file of at least hash_lines lines of #define, #if, #else and #endif with C
/// text between them, opened by `includes` lines #includefx "incN.h" that name small files
/// written beside it. clift must run in dir for the names to resolve.
Input write_directives(const std::string &dir, const std::string &name, std::uint64_t hash_lines,
                       int includes, std::uint64_t seed);

/// Writes C-like text of at least bytes bytes to path shaped like real code: short statements
/// with comments, and a preprocessor line (#include, #define, #if, #ifdef, #else, #endif) every
/// 40 lines or so.
Input write_code_with_directives(const std::string &path, std::uint64_t bytes, std::uint64_t seed);

/// Writes to dir/name `includes` lines #includefx "leaf.clh", the small file written beside it,
/// each after a line #includefx "missingN.clh" that names no file when with_missing is set.
Input write_splicing(const std::string &dir, const std::string &name, std::uint64_t includes,
                     bool with_missing);

/// Writes to dir/name a line #includefx "chain0.clh" and the files chainN.clh beside it for N
/// below depth, each a line of C and, but for the last, a line #includefx "chainN+1.clh": a chain
/// of splices depth deep.
Input write_include_chain(const std::string &dir, const std::string &name, std::uint64_t depth);

/// Writes to path one of the shapes that nest everything in everything, made n times over:
/// "doubling" (k = n pairs: "{(" + k x "{(" + ":" + k x "a:" + ")" + (k+2) x "}"), "unclosed"
/// (n x "{(:)"), "deep" (n lambdas, each in the body of the one before).
Input write_hostile_shape(const std::string &path, const std::string &shape, std::uint64_t n);

} // namespace clift_bench
