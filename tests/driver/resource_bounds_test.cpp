// Bounds on what clift and clift-build take to translate a file, held by measured figures rather
// than by time: the address space a run needs and the most memory it holds at once for many
// nests of lambdas, and the bytes and calls with which an input file is read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#ifdef CLIFT_TEST_HAVE_WAIT4
#include <sys/resource.h>
#endif

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using clift_test::read_file;
using clift_test::RunResult;

// One of the programs, in one of its layouts, as a row of the tables below.
struct Program {
  const char *what;
  const char *binary;
  RunResult (*run)(const fs::path &, const std::vector<std::string> &, unsigned long long);
  const char *stem;    // before "_lambdaN" in the names it gives the lambdas of nests.cl
  const char *storage; // in front of each generated function
  bool placed;         // each function by the item of its lambda, or in clift's layout
  std::vector<std::string> options;
};

const Program programs[] = {
    {"clift", CLIFT_BINARY, clift_test::run_clift, "", "", false, {}},
    {"clift-build", CLIFT_BUILD_BINARY, clift_test::run_clift_build, "nests", "static ", true, {}},
    {"clift-build --clift-layout",
     CLIFT_BUILD_BINARY,
     clift_test::run_clift_build,
     "nests",
     "static ",
     false,
     {"--clift-layout"}},
};

// The arguments of a run of program over input.
std::vector<std::string> arguments(const Program &program, const std::string &input) {
  std::vector<std::string> args = program.options;
  args.push_back(input);
  return args;
}

// 600 nests, each "f = ", depth times "{(int:int x) ", "x", depth times "}" and ";". A nest 280
// deep (3,921 bytes) is lifted with the definitions kept flat, where the front already searched
// must be dropped as the search goes on, or each definition would stay beside the one it was cut
// from; one 300 deep (4,201 bytes) is long enough to hand lifting over to its rope tier.
constexpr unsigned copies = 600;
const unsigned depths[] = {280, 300};

// Writes the nests to path a nest at a time, so that the test program stays small: a child
// forked from it starts with the parent's resident memory counted in its peak.
void write_nests(const fs::path &path, unsigned depth) {
  std::string nest = "f = ";
  for (unsigned level = 0; level < depth; ++level)
    nest += "{(int:int x) ";
  nest += "x" + std::string(depth, '}') + ";\n";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (unsigned copy = 0; copy < copies; ++copy)
    out.write(nest.data(), static_cast<std::streamsize>(nest.size()));
}

// The translation of the nests without #line directives. The search takes each nest's outermost
// lambda first, in the order of the nests, then goes through the definitions, one level of every
// nest after the other: the lambda at level L of nest j is number L * copies + j, and its body is
// the name of the one below it, or x at the bottom.
std::string nests_translation(unsigned depth, const Program &program) {
  const unsigned long long lambdas = 1ull * depth * copies;
  const auto name = [&](unsigned long long number) {
    return program.stem + std::string("_lambda") + std::to_string(number);
  };
  std::string text;
  // Placed, each nest is an item: the prototypes of its levels, the nest, their definitions.
  if (program.placed) {
    for (unsigned copy = 0; copy < copies; ++copy) {
      for (unsigned level = 0; level < depth; ++level)
        text += program.storage + std::string("int ") + name(1ull * level * copies + copy) +
                "(int x);\n";
      text += "f = " + name(copy) + ";\n";
      for (unsigned level = 0; level < depth; ++level) {
        const unsigned long long k = 1ull * level * copies + copy;
        text += std::string(program.storage) + "int " + name(k) + "(int x){ " +
                (level + 1 < depth ? name(k + copies) : "x") + ";}\n";
      }
    }
    return text;
  }
  for (unsigned long long k = lambdas; k-- > 0;)
    text += program.storage + std::string("int ") + name(k) + "(int x);\n";
  for (unsigned copy = 0; copy < copies; ++copy)
    text += "f = " + name(copy) + ";\n";
  for (unsigned long long k = 0; k < lambdas; ++k)
    text += "\n" + std::string(program.storage) + "int " + name(k) + "(int x){ " +
            (k + copies < lambdas ? name(k + copies) : "x") + ";}\n";
  return text;
}

struct ResourceBounds : testing::Test {
  clift_test::ScratchDir dir;
};

// True when a run over the nests ended well and left output; each failure is told with what.
bool translated(const RunResult &result, const fs::path &output, const std::string &what) {
  EXPECT_EQ(result.status, 0) << what;
  EXPECT_EQ(result.out, "") << what;
  EXPECT_EQ(result.err, "") << what;
  if (fs::exists(output))
    return true;
  ADD_FAILURE() << what << ": no output";
  return false;
}

// The address space a run needs: the program's own (its libraries and first blocks, found by
// translating an empty file) and six times the text it writes without #line directives: room for
// the blocks that grow by doubling and for clift-build's line marks and directives, but far from
// the hundreds of megabytes that definitions kept whole take.
TEST_F(ResourceBounds, ManyNestsTranslateInAFewTimesTheirOutput) {
  if (clift_test::address_sanitizer)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
  if (!clift_test::can_limit_address_space())
    GTEST_SKIP() << clift_test::why_no_address_space_limit();
  clift_test::write_file(dir.path / "empty.cl", "");
  for (const Program &program : programs) {
    const unsigned long long floor = clift_test::least_address_space(
        program.binary, dir.path, {"empty.cl"}, dir.path / "empty.cl.c");
    for (const unsigned depth : depths) {
      write_nests(dir.path / "nests.cl", depth);
      const std::string expected = nests_translation(depth, program);
      const unsigned long long limit = floor + 6 * expected.size();
      fs::remove(dir.path / "nests.cl.c");
      const RunResult result = program.run(dir.path, arguments(program, "nests.cl"), limit);
      const std::string what = std::string(program.what) + ", nests " + std::to_string(depth) +
                               " deep, in " + std::to_string(limit >> 10) + " KiB";
      if (!translated(result, dir.path / "nests.cl.c", what))
        continue;
      const std::string output = read_file(dir.path / "nests.cl.c");
      EXPECT_TRUE(clift_test::without_line_mapping(output, expected) == expected)
          << what << ": " << output.size() << " bytes, " << expected.size()
          << " expected without #line directives";
    }
  }
}

// The most memory a run holds at once, as the system measures it, stays within four times the
// text it writes.
TEST_F(ResourceBounds, ManyNestsPeakAtFourTimesTheirOutput) {
  if (clift_test::address_sanitizer)
    GTEST_SKIP() << "the address sanitizer's shadow memory and quarantine count in the peak";
  if (!clift_test::can_measure_peak_memory())
    GTEST_SKIP() << clift_test::why_no_peak_memory();
  const char *wrapper = std::getenv("CLIFT_TEST_WRAPPER");
  if (wrapper && *wrapper)
    GTEST_SKIP() << "the runs go through CLIFT_TEST_WRAPPER, whose memory would be measured";
  for (const Program &program : programs) {
    for (const unsigned depth : depths) {
      write_nests(dir.path / "nests.cl", depth);
      fs::remove(dir.path / "nests.cl.c");
      const RunResult result = program.run(dir.path, arguments(program, "nests.cl"), 0);
      const std::string what =
          std::string(program.what) + ", nests " + std::to_string(depth) + " deep";
      if (!translated(result, dir.path / "nests.cl.c", what))
        continue;
      // The prototype of the last lambda lifted, the innermost of the last nest, comes first in
      // clift's layout, that of the first nest's outermost placed by items, after the #line
      // directive that clift-build puts in front of it.
      std::ifstream in(dir.path / "nests.cl.c", std::ios::binary);
      std::string line;
      std::getline(in, line);
      if (line.rfind("#line ", 0) == 0)
        std::getline(in, line);
      EXPECT_EQ(line, program.storage + std::string("int ") + program.stem + "_lambda" +
                          std::to_string(program.placed ? 0 : 1ull * depth * copies - 1) +
                          "(int x);")
          << what;
      const unsigned long long output = fs::file_size(dir.path / "nests.cl.c");
      long test_peak_kib = 0;
#ifdef CLIFT_TEST_HAVE_WAIT4
      struct rusage own {};
      getrusage(RUSAGE_SELF, &own);
      test_peak_kib = own.ru_maxrss;
#endif
      EXPECT_LE(result.peak_bytes, 4 * output)
          << what << ": peak " << (result.peak_bytes >> 10) << " KiB for " << (output >> 10)
          << " KiB of output (the test program itself peaked at " << test_peak_kib << ")";
    }
  }
}

// What a trace of one run says of the reading of one file.
struct Reads {
  unsigned long long bytes = 0; // read, or mapped up to the file's end
  unsigned calls = 0;           // reads and maps
};

// The number after the last ") = " of a traced call, or -1 when it failed or there is none.
long long call_result(const std::string &line) {
  const std::size_t at = line.rfind(") = ");
  if (at == std::string::npos)
    return -1;
  return std::strtoll(line.c_str() + at + 4, nullptr, 10);
}

// The calls in the strace log (written with -y, so that each descriptor is followed by
// <path>) that read or map the file at path, whose size is size.
Reads reads_of(const std::string &log, const std::string &path, unsigned long long size) {
  Reads reads;
  const std::string descriptor_end = "<" + path + ">";
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    // A line is "PID NAME(ARGUMENTS) = RESULT".
    const std::size_t name_at = line.find_first_not_of("0123456789 ");
    const std::size_t open = line.find('(', name_at);
    if (name_at == std::string::npos || open == std::string::npos)
      continue;
    const std::string name = line.substr(name_at, open - name_at);
    const long long result = call_result(line);
    if (name == "mmap" || name == "mmap2") {
      // mmap(ADDRESS, LENGTH, PROTECTION, FLAGS, FD<path>, OFFSET): the file's bytes it shows.
      std::vector<std::string> arguments;
      std::istringstream list(line.substr(open + 1, line.rfind(") = ") - open - 1));
      for (std::string argument; std::getline(list, argument, ',');)
        arguments.push_back(argument.substr(argument.find_first_not_of(' ')));
      if (arguments.size() != 6 || arguments[4].find(descriptor_end) == std::string::npos)
        continue;
      ++reads.calls;
      const unsigned long long length = std::strtoull(arguments[1].c_str(), nullptr, 0);
      unsigned long long offset = std::strtoull(arguments[5].c_str(), nullptr, 0);
      if (name == "mmap2")
        offset *= 4096; // counted in pages
      if (result != -1 && offset < size)
        reads.bytes += std::min(length, size - offset);
      continue;
    }
    if (name != "read" && name != "pread64" && name != "readv" && name != "preadv" &&
        name != "preadv2")
      continue;
    // The descriptor, its first argument, then ", ".
    const std::size_t digits_end = line.find_first_not_of("0123456789", open + 1);
    if (digits_end == std::string::npos ||
        line.compare(digits_end, descriptor_end.size() + 1, descriptor_end + ",") != 0)
      continue;
    ++reads.calls;
    if (result > 0)
      reads.bytes += static_cast<unsigned long long>(result);
  }
  return reads;
}

// Each byte of an input is read once, in a call sized from the file's size, whatever that size:
// a multiple of the sizes a reader might go by window by window (64 KiB, 512 KiB), one past such
// a size, and several of them. Beside the call that meets the end of the file, at most two more.
TEST_F(ResourceBounds, AnInputFileIsReadOnceWhateverItsSize) {
  if (clift_test::address_sanitizer)
    GTEST_SKIP() << "the address sanitizer's leak check stops a program that is traced";
  if (!clift_test::strace_traces())
    GTEST_SKIP() << "needs strace, able to trace a program here, to count the reads of a file";
  const unsigned long long sizes[] = {512ull << 10, 1ull << 20, (1ull << 20) + 1, 3ull << 20};
  for (const unsigned long long size : sizes) {
    std::string text;
    while (text.size() < size)
      text += "int x;\n";
    text.resize(size);
    clift_test::write_file(dir.path / "in.cl", text);
    const std::string path = fs::canonical(dir.path / "in.cl").string();
    for (const Program &program : programs) {
      const std::string what = std::string(program.what) + ", " + std::to_string(size) + " bytes";
      fs::remove(dir.path / "in.cl.c");
      const RunResult result = clift_test::run_shell(
          dir.path, std::string("exec '") + CLIFT_TEST_STRACE +
                        "' -f -y -e trace=read,pread64,readv,preadv,preadv2,mmap,mmap2 "
                        "-o trace.txt '" +
                        program.binary + "' in.cl");
      EXPECT_EQ(result.status, 0) << what;
      EXPECT_EQ(result.err, "") << what;
      EXPECT_TRUE(fs::exists(dir.path / "in.cl.c")) << what;
      const Reads reads = reads_of(read_file(dir.path / "trace.txt"), path, size);
      EXPECT_EQ(reads.bytes, size) << what;
      EXPECT_GE(reads.calls, 1u) << what;
      EXPECT_LE(reads.calls, 3u) << what;
    }
  }
}

// An input, or a file spliced in, that goes on without end after a NUL (/dev/zero, or a pipe fed
// by an endless writer) ends at its first NUL as an ordinary file with the same bytes up to it
// does: each run, in an address space that the endless bytes would fill in a moment were they
// kept, leaves what the ordinary file leaves, output, messages and exit status alike.
TEST_F(ResourceBounds, EndlessBytesAfterANulEndTheTextAtOnce) {
  if (clift_test::address_sanitizer)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
  if (!clift_test::can_limit_address_space() || !clift_test::has_posix_shell() ||
      !clift_test::has_system_file("/dev/zero"))
    GTEST_SKIP() << "needs a limit on the address space, a POSIX shell with mkfifo and /dev/zero";
  struct Source {
    const char *what;
    std::string bytes;   // what the ordinary file holds
    std::string endless; // shell words that put the endless source at end.cl, then ; or &
  };
  const Source sources[] = {
      {"/dev/zero", std::string(1, '\0'), "ln -s /dev/zero end.cl;"},
      {"a pipe", std::string("int a;\n\0", 8),
       "mkfifo end.cl; { printf 'int a;\\n'; exec cat /dev/zero; } >end.cl &"},
  };
  const std::string includer = "int before;\n#includefx \"end.cl\"\nint after;\n";
  clift_test::write_file(dir.path / "includer.cl", includer);
  clift_test::write_file(dir.path / "empty.cl", "");
  for (const Program &program : programs) {
    const unsigned long long limit =
        clift_test::least_address_space(program.binary, dir.path, {"empty.cl"},
                                        dir.path / "empty.cl.c") +
        (64ull << 20);
    for (const Source &source : sources) {
      for (const char *input : {"end.cl", "includer.cl"}) {
        const std::string what = std::string(program.what) + ", " + source.what +
                                 (input == std::string("end.cl") ? " as input" : " spliced in");
        std::string command =
            "(ulimit -v " + std::to_string(limit >> 10) + "; exec '" + program.binary + "'";
        for (const std::string &argument : arguments(program, input))
          command += " '" + argument + "'";
        command += ")";
        fs::remove(dir.path / "end.cl");
        fs::remove(dir.path / (std::string(input) + ".c"));
        clift_test::write_file(dir.path / "end.cl", source.bytes);
        const RunResult ordinary = clift_test::run_shell(dir.path, command);
        const std::string ordinary_output = read_file(dir.path / (std::string(input) + ".c"));
        fs::remove(dir.path / "end.cl");
        fs::remove(dir.path / (std::string(input) + ".c"));
        const RunResult endless = clift_test::run_shell(dir.path, source.endless + " " + command);
        EXPECT_EQ(endless.status, ordinary.status) << what;
        EXPECT_EQ(endless.out, ordinary.out) << what;
        EXPECT_EQ(endless.err, ordinary.err) << what;
        EXPECT_EQ(read_file(dir.path / (std::string(input) + ".c")), ordinary_output) << what;
      }
    }
  }
}

// A file whose text ends at a NUL a few megabytes in is not read past it by more than a block of
// 4 MiB (and the few bytes the C library reads ahead), though 32 MiB follow it.
TEST_F(ResourceBounds, AFileIsNotReadFarPastItsNul) {
  if (clift_test::address_sanitizer)
    GTEST_SKIP() << "the address sanitizer's leak check stops a program that is traced";
  if (!clift_test::strace_traces())
    GTEST_SKIP() << "needs strace, able to trace a program here, to count the reads of a file";
  const unsigned long long nul = (3ull << 20) + 5;
  std::string text;
  while (text.size() < nul)
    text += "int x;\n";
  text.resize(nul);
  text += std::string(1, '\0') + std::string(32u << 20, 'y');
  clift_test::write_file(dir.path / "in.cl", text);
  const std::string path = fs::canonical(dir.path / "in.cl").string();
  for (const Program &program : programs) {
    fs::remove(dir.path / "in.cl.c");
    const RunResult result = clift_test::run_shell(
        dir.path, std::string("exec '") + CLIFT_TEST_STRACE +
                      "' -f -y -e trace=read,pread64,readv,preadv,preadv2,mmap,mmap2 "
                      "-o trace.txt '" +
                      program.binary + "' in.cl");
    // clift drops what follows the NUL; clift-build tells of it as an error.
    EXPECT_EQ(result.status, program.binary == std::string(CLIFT_BINARY) ? 0 : 1) << program.what;
    const Reads reads = reads_of(read_file(dir.path / "trace.txt"), path, text.size());
    EXPECT_GT(reads.bytes, nul) << program.what;
    EXPECT_LE(reads.bytes, nul + (4ull << 20) + (64ull << 10)) << program.what;
  }
}

// Writes count lines "int x;" to path a piece at a time, with text after them, so that the test
// program stays small.
void write_declarations(const fs::path &path, unsigned long long count, const std::string &after) {
  const std::string piece = [] {
    std::string lines;
    for (int k = 0; k < 1000; ++k)
      lines += "int x;\n";
    return lines;
  }();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (unsigned long long k = 0; k < count / 1000; ++k)
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  for (unsigned long long k = 0; k < count % 1000; ++k)
    out.write("int x;\n", 7);
  out << after;
}

#ifdef CLIFT_HAVE_MADV_HUGEPAGE
// An input of several megabytes is read into a block that the system is asked to back with large
// pages: at least one madvise(MADV_HUGEPAGE) in a run over it.
TEST_F(ResourceBounds, ALargeInputAsksForLargePages) {
  if (clift_test::address_sanitizer)
    GTEST_SKIP() << "the address sanitizer's leak check stops a program that is traced";
  if (!clift_test::strace_traces())
    GTEST_SKIP() << "needs strace, able to trace a program here, to count its madvise calls";
  write_declarations(dir.path / "in.cl", (6ull << 20) / 7, "");
  for (const Program &program : programs) {
    fs::remove(dir.path / "in.cl.c");
    const RunResult result = clift_test::run_shell(
        dir.path, std::string("exec '") + CLIFT_TEST_STRACE +
                      "' -f -e trace=madvise -o trace.txt '" + program.binary + "' in.cl");
    EXPECT_EQ(result.status, 0) << program.what;
    EXPECT_EQ(result.err, "") << program.what;
    std::istringstream lines(read_file(dir.path / "trace.txt"));
    unsigned advised = 0;
    for (std::string line; std::getline(lines, line);)
      advised += line.find("MADV_HUGEPAGE") != std::string::npos && call_result(line) == 0;
    EXPECT_GE(advised, 1u) << program.what << ":\n" << read_file(dir.path / "trace.txt");
  }
}
#endif

// A splice by clift-build of a file of 5.5 MB, or into one, holds at most the run's floor (that of
// a run over an empty file) and twice and a quarter the text: the input and the output it is
// spliced into, not copies of it grown by doubling.
TEST_F(ResourceBounds, ALargeSplicePeaksAtTwiceItsText) {
  if (clift_test::address_sanitizer)
    GTEST_SKIP() << "the address sanitizer's shadow memory and quarantine count in the peak";
  if (!clift_test::can_measure_peak_memory())
    GTEST_SKIP() << clift_test::why_no_peak_memory();
  const char *wrapper = std::getenv("CLIFT_TEST_WRAPPER");
  if (wrapper && *wrapper)
    GTEST_SKIP() << "the runs go through CLIFT_TEST_WRAPPER, whose memory would be measured";
  constexpr unsigned long long lines = 5500000 / 7;
  struct Splice {
    const char *what;
    unsigned long long outer_lines, inner_lines;
  };
  const Splice splices[] = {
      {"a large file spliced into a small one", 0, lines},
      {"a small file spliced at the end of a large one", lines, 1},
  };
  clift_test::write_file(dir.path / "empty.cl", "");
  for (const Splice &splice : splices) {
    write_declarations(dir.path / "inner.h", splice.inner_lines, "");
    write_declarations(dir.path / "outer.cl", splice.outer_lines,
                       "#includefx \"inner.h\"\nint b;\n");
    const unsigned long long text = 7 * (splice.outer_lines + splice.inner_lines);
    for (const Program &program : programs) {
      if (program.binary == std::string(CLIFT_BINARY))
        continue; // #includefx is clift-build's
      const std::string what = std::string(program.what) + ", " + splice.what;
      fs::remove(dir.path / "empty.cl.c");
      const RunResult empty = program.run(dir.path, arguments(program, "empty.cl"), 0);
      fs::remove(dir.path / "outer.cl.c");
      const RunResult result = program.run(dir.path, arguments(program, "outer.cl"), 0);
      if (!translated(result, dir.path / "outer.cl.c", what))
        continue;
      EXPECT_GE(fs::file_size(dir.path / "outer.cl.c"), text) << what;
      EXPECT_LE(result.peak_bytes, empty.peak_bytes + text * 9 / 4)
          << what << ": peak " << (result.peak_bytes >> 10) << " KiB, " << (empty.peak_bytes >> 10)
          << " KiB for an empty file, " << (text >> 10) << " KiB of text";
    }
  }
}

} // namespace
