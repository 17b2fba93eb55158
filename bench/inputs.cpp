/*
 * Builds the benchmark's input files from small pieces of text and reports what went into each. A
 * generator opens a Writer, pushes its pieces through put and ends with close_writer, which must
 * run before anything reads the file, since the tail waits in memory. The seeded generators draw
 * numbers, words and types from one Rng passed by reference, so adding or removing a draw changes
 * the text that follows. The counts in Input are kept beside the text as it is written, not found
 * by scanning it.
 */
#include "inputs.h"

#include <cstdio>
#include <stdexcept>
#include <string_view>

namespace clift_bench {

namespace {

// splitmix64: the standard library's distributions differ between implementations, and the
// inputs must be the same bytes wherever the benchmark is built.
struct Rng {
  std::uint64_t state;
};

std::uint64_t next(Rng &rng) {
  std::uint64_t z = (rng.state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Gives 0 to n - 1, so pick(rng, 4) selects among four cases; n must not be 0, as it is the
// divisor.
unsigned pick(Rng &rng, unsigned n) {
  return static_cast<unsigned>(next(rng) % n);
}

// Shifts the range to 1 to n: with n = 31 it gives 1 to 31. Leaving out 0 keeps the generated "%
// N" in put_dense_block from dividing by zero.
std::string num(Rng &rng, unsigned n) {
  return std::to_string(1 + pick(rng, n));
}

const char *word(Rng &rng) {
  static const char *const words[] = {"scale",  "merge", "count",  "filter", "clamp", "shift",
                                      "window", "total", "sample", "bucket", "probe", "limit"};
  return words[pick(rng, sizeof words / sizeof *words)];
}

const char *int_type(Rng &rng) {
  static const char *const types[] = {"int", "long", "unsigned"};
  return types[pick(rng, 3)];
}

// Writes through a buffer of its own, so that the benchmark stays small in memory: a child
// forked from it starts with the parent's resident pages counted in its peak.
struct Writer {
  std::FILE *file = nullptr;
  std::string buffer;
  // Counts the bytes accepted by put, those still in the buffer included, so generators can test
  // it against their target size without flushing.
  std::uint64_t written = 0;
};

Writer open_writer(const std::string &path) {
  Writer out;
  out.file = std::fopen(path.c_str(), "wb");
  if (!out.file)
    throw std::runtime_error("cannot write " + path);
  // Room for 65,536 bytes. put flushes from 64,512 on, so a piece of up to 1,024 bytes fits
  // without making the buffer grow.
  out.buffer.reserve(1 << 16);
  return out;
}

void flush(Writer &out) {
  if (std::fwrite(out.buffer.data(), 1, out.buffer.size(), out.file) != out.buffer.size())
    throw std::runtime_error("write failed");
  out.buffer.clear();
}

void put(Writer &out, std::string_view bytes) {
  out.buffer.append(bytes);
  out.written += bytes.size();
  if (out.buffer.size() >= (1 << 16) - 1024)
    flush(out);
}

// Writes what put has left in the buffer, then closes. fclose is checked because stdio may hold
// bytes of its own until then, so a full disk can first show here. Writer has no destructor that
// does this.
std::uint64_t close_writer(Writer &out) {
  flush(out);
  if (std::fclose(out.file) != 0)
    throw std::runtime_error("close failed");
  return out.written;
}

// One function of about eight lines with a comment and one lambda of one of four shapes.
void put_dense_block(Writer &out, Rng &rng, std::uint64_t index) {
  const std::string id = std::to_string(index);
  const std::string type = int_type(rng);
  if (pick(rng, 2) == 0)
    put(out, "/* step " + id + ": " + word(rng) + " the " + word(rng) + " */\n");
  else
    put(out, std::string("// ") + word(rng) + " and " + word(rng) + ", pass " + id + "\n");
  put(out, "static " + type + " " + word(rng) + "_" + id + "(" + type + " *v, int n) {\n");
  put(out, "  " + type + " s = " + num(rng, 99) + "; // running total\n");
  put(out, "  for (int i = 0; i < n; ++i)\n    s += v[i] % " + num(rng, 31) + ";\n");
  switch (pick(rng, 4)) {
  case 0:
    put(out, "  " + type + " (*f)(" + type + ") = {(" + type + ":" + type + " x) return x * " +
                 num(rng, 9) + " + " + num(rng, 99) + "};\n  return f(s);\n}\n\n");
    break;
  case 1:
    put(out, "  qsort(v, n, sizeof *v, {(int:const void *a, const void *b) return *(const " + type +
                 " *)a < *(const " + type + " *)b ? -1 : 1});\n  return s;\n}\n\n");
    break;
  case 2:
    put(out, "  " + type + " (*g)(" + type + ", " + type + ") = {(" + type + ":" + type + " x, " +
                 type + " y) if (x > y) return x - y; return y - x};\n  return g(s, " +
                 num(rng, 50) + ");\n}\n\n");
    break;
  default:
    // The literals hold brackets and a lone '}' that belong to the text, so a tool that counts
    // braces without reading strings would end this lambda too early.
    put(out, "  const char *(*say)(int) = {(const char *:int k) return k > " + num(rng, 9) +
                 " ? \"high (or [more])\" : \"low }\"};\n  return s + say(n)[0];\n}\n\n");
    break;
  }
}

void put_nested_block(Writer &out, Rng &rng, std::uint64_t index) {
  const std::string id = std::to_string(index);
  put(out, "/* chain " + id + ": three lambdas, each in the body of the one before */\n");
  put(out, "int chain_" + id + "(int x) {\n");
  // Each lambda is called at once with the parameter of the one around it. With the constants 3,
  // 10 and 20 and x = 2, the innermost gives 2 * 3 + 1 = 7, the middle 7 - 10 = -3 and the outer
  // -3 + 20 = 17.
  put(out, "  int r = {(int:int a) return {(int:int b) return {(int:int c) return c * " +
               num(rng, 9) + " + 1}(b) - " + num(rng, 99) + "}(a) + " + num(rng, 99) + "}(x);\n");
  put(out, "  return r; // the innermost runs first\n}\n\n");
}

} // namespace

Input write_lambda_dense(const std::string &path, std::uint64_t bytes, std::uint64_t seed) {
  Rng rng{seed};
  Writer out = open_writer(path);
  Input input;
  // The target is checked before each block and blocks are written whole, so the file may run past
  // it by part of a block; bytes = 0 gives an empty file. The counter doubles as the block's index
  // because a block holds one lambda.
  for (; out.written < bytes; ++input.lambdas)
    put_dense_block(out, rng, input.lambdas);
  input.path = path;
  input.bytes = close_writer(out);
  return input;
}

Input write_nested_lambdas(const std::string &path, std::uint64_t bytes, std::uint64_t seed) {
  Rng rng{seed};
  Writer out = open_writer(path);
  Input input;
  for (std::uint64_t block = 0; out.written < bytes; ++block) {
    put_nested_block(out, rng, block);
    input.lambdas += 3;
  }
  input.path = path;
  input.bytes = close_writer(out);
  return input;
}

Input write_directives(const std::string &dir, const std::string &name, std::uint64_t hash_lines,
                       int includes, std::uint64_t seed) {
  Rng rng{seed};
  Input input;
  for (int n = 0; n < includes; ++n) {
    const std::string id = std::to_string(n);
    const std::string companion = "inc" + id + ".h";
    Writer inc = open_writer(dir + "/" + companion);
    put(inc, "/* shared piece " + id + " */\n#define SHARED_" + id + " " + id + "\n");
    put(inc, "static int shared_" + id + "(int x) { return x * SHARED_" + id + "; }\n");
    put(inc, "int (*shared_pick_" + id + ")(int) = {(int:int x) return x - SHARED_" + id + "};\n");
    close_writer(inc);
    input.companions.push_back(dir + "/" + companion);
    ++input.lambdas;
  }
  Writer out = open_writer(dir + "/" + name);
  // At the top, as includes usually stand: each one spliced makes clift scan again from the
  // first line, so lower down they would multiply the trace.
  for (int n = 0; n < includes; ++n, ++input.hash_lines)
    put(out, "#includefx \"inc" + std::to_string(n) + ".h\"\n");
  for (std::uint64_t block = 0; input.hash_lines < hash_lines; ++block, input.hash_lines += 5) {
    const std::string id = std::to_string(block);
    // num gives 1 to 99, so the condition can go either way: a limit of 72 keeps the level 72 * 2
    // = 144, one of 20 keeps 20 - 1 = 19.
    put(out, "#define LIMIT_" + id + " " + num(rng, 99) + "\n#if LIMIT_" + id + " > 50\n");
    put(out, "static int level_" + id + " = LIMIT_" + id + " * 2; /* high */\n#else\n");
    put(out, "static int level_" + id + " = LIMIT_" + id + " - 1; // low\n#endif\n");
    put(out, "int (*pick_" + id + ")(int) = {(int:int x) return x + LIMIT_" + id + "};\n");
    ++input.lambdas;
  }
  input.path = dir + "/" + name;
  input.bytes = close_writer(out);
  return input;
}

// Depth 3 gives chain0 naming chain1, chain1 naming chain2, and chain2 naming nothing. The top
// file names chain0.clh whatever the depth, so depth must be at least 1. hash_lines counts only
// the top file's line.
Input write_include_chain(const std::string &dir, const std::string &name, std::uint64_t depth) {
  Input input;
  for (std::uint64_t n = 0; n < depth; ++n) {
    const std::string path = dir + "/chain" + std::to_string(n) + ".clh";
    Writer file = open_writer(path);
    put(file, "int chain" + std::to_string(n) + ";\n");
    if (n + 1 < depth)
      put(file, "#includefx \"chain" + std::to_string(n + 1) + ".clh\"\n");
    close_writer(file);
    input.companions.push_back(path);
  }
  Writer out = open_writer(dir + "/" + name);
  put(out, "#includefx \"chain0.clh\"\n");
  input.hash_lines = 1;
  input.path = dir + "/" + name;
  input.bytes = close_writer(out);
  return input;
}

Input write_splicing(const std::string &dir, const std::string &name, std::uint64_t includes,
                     bool with_missing) {
  Input input;
  Writer leaf = open_writer(dir + "/leaf.clh");
  put(leaf, "int leaf;\n");
  close_writer(leaf);
  input.companions.push_back(dir + "/leaf.clh");
  Writer out = open_writer(dir + "/" + name);
  for (std::uint64_t n = 0; n < includes; ++n) {
    // With missing names, each round adds two '#' lines, so 2,000 includes count as 4,000 in
    // hash_lines, the figure main.cpp divides by.
    if (with_missing) {
      put(out, "#includefx \"missing" + std::to_string(n) + ".clh\"\n");
      ++input.hash_lines;
    }
    put(out, "#includefx \"leaf.clh\"\n");
    ++input.hash_lines;
  }
  input.path = dir + "/" + name;
  input.bytes = close_writer(out);
  return input;
}

Input write_code_with_directives(const std::string &path, std::uint64_t bytes, std::uint64_t seed) {
  Rng rng{seed};
  Writer out = open_writer(path);
  Input input;
  const char *const directives[] = {"#include <stdio.h>", "#define WIDTH 80",
                                    "#if WIDTH > 40",     "#endif",
                                    "#ifdef DEBUG",       "#else"};
  for (std::uint64_t line = 1; out.written < bytes; ++line) {
    if (line % 40 == 0) {
      put(out, std::string(directives[pick(rng, 6)]) + "\n");
      ++input.hash_lines;
      continue;
    }
    const std::string id = std::to_string(line);
    put(out, "  int v" + id + " = f(" + num(rng, 999) + ") + g(a[" + id + "]); /* " + word(rng) +
                 " */\n");
  }
  input.path = path;
  input.bytes = close_writer(out);
  return input;
}

Input write_hostile_shape(const std::string &path, const std::string &shape, std::uint64_t n) {
  Writer out = open_writer(path);
  Input input;
  const auto repeat = [&](const std::string &piece, std::uint64_t times) {
    for (std::uint64_t i = 0; i < times; ++i)
      put(out, piece);
  };
  if (shape == "doubling") {
    // For n = 1 this writes {({(:a:)}}}: two openers but three closing braces, one more than were
    // opened.
    put(out, "{(");
    repeat("{(", n);
    put(out, ":");
    repeat("a:", n);
    put(out, ")");
    repeat("}", n + 2);
  } else if (shape == "collapsing") {
    // 59 bytes whose lambdas' return types hold lambdas, so that every level lifts twice as many
    // as the one above; at the end one lambda without a ':' takes in the whole text. n is the
    // number of lambdas lifted; found by a search over short inputs.
    put(out, n == 65537 ? "{(::{({({({(::::{({({({(::{(::{({({({({(:}::{(::}:{:)({(:)}"
                        : "{(}{((a(a:{{(:({(\"{({(:::{(:{(a:{(:{(}\"::)(:{({(a:))}{({(a)");
  } else if (shape == "unclosed") {
    repeat("{(:)", n);
  } else {
    // Any other shape name lands here. For n = 2 it writes f = {(int:int x) {(int:int x) x}}; with
    // as many closing braces as openers.
    put(out, "f = ");
    repeat("{(int:int x) ", n);
    put(out, "x");
    repeat("}", n);
    put(out, ";");
  }
  put(out, "\n");
  input.path = path;
  input.bytes = close_writer(out);
  return input;
}

} // namespace clift_bench
