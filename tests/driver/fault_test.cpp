// Runs the built binary on inputs and settings made to break it: memory that runs out while
// lifting, megabytes of random bytes, deep nesting, endless openers, a trace after every line, a
// standard output nobody reads, a file-size limit. Each run must end normally with exactly the
// output the translation rules define; where those are easiest to follow step by step, the
// expected bytes come from the reference models.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>
#ifdef CLIFT_TEST_HAVE_FORK
#include <sys/wait.h>
#endif

#include "reference/reference_models.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using clift_test::in_text_mode;
using clift_test::read_file;
using clift_test::run_clift;
using clift_test::write_file;

using clift_reference::Translation;

// The translation of the file name in dir by the reference models, the numbering starting at 0 as
// in a fresh run.
Translation reference_translation(const fs::path &dir, const std::string &name) {
  const fs::path previous = fs::current_path();
  fs::current_path(dir); // include names are relative to the working directory
  std::uint64_t counter = 0;
  Translation translation = clift_reference::translate_file(name, counter);
  fs::current_path(previous);
  return translation;
}

struct FaultsEndToEnd : testing::Test {
  clift_test::ScratchDir dir;

  // Translates the file name alone, in at most limit bytes of address space when limit is not 0;
  // the run must exit 0 and print nothing on stderr.
  Translation translate(const std::string &name, unsigned long long limit = 0) {
    const clift_test::RunResult result = run_clift(dir.path, {name}, limit);
    EXPECT_EQ(result.status, 0) << name;
    EXPECT_EQ(result.err, "") << name;
    return {true, read_file(dir.path / (name + ".c")), result.out};
  }

  // Translates the file name and compares everything with the in-process translation of the text
  // as clift reads it, in text mode, and as it prints and writes it, in text mode too.
  void expect_reference_translation(const std::string &name, const std::string &what) {
    const std::string bytes = read_file(dir.path / name);
    write_file(dir.path / name, clift_test::as_read_in_text_mode(bytes));
    const Translation expected = reference_translation(dir.path, name);
    write_file(dir.path / name, bytes);
    const Translation actual = translate(name);
    EXPECT_TRUE(actual.output == in_text_mode(expected.output)) << what << ": output differs";
    EXPECT_TRUE(actual.printed == in_text_mode(expected.printed))
        << what << ": standard output differs";
  }
};

#ifdef CLIFT_TEST_HAVE_FORK
// Runs clift in dir with standard output a pipe that nobody reads and with SIGPIPE at its
// default action, whatever the test runner chose; returns the exit status, or -1 for a signal.
int run_clift_into_closed_pipe(const fs::path &dir, const std::vector<std::string> &args) {
  int ends[2];
  if (pipe(ends) != 0)
    return -2;
  close(ends[0]);
  const pid_t child = fork();
  if (child == 0) {
    std::signal(SIGPIPE, SIG_DFL);
    if (dup2(ends[1], STDOUT_FILENO) < 0 || chdir(dir.c_str()) != 0)
      _exit(127);
    std::vector<char *> argv{const_cast<char *>(CLIFT_BINARY)};
    for (const std::string &arg : args)
      argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(ends[1]);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

// Whether the tests that set a limit to keep a run from taking much memory run without one: under
// the address sanitizer, which needs more, or where no limit can be set.
bool no_limit() {
  return clift_test::address_sanitizer || !clift_test::can_limit_address_space();
}

std::string repeat(const std::string &piece, std::size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i)
    text += piece;
  return text;
}

// The least address space, to 64 KiB, in which clift translates the file name alone.
unsigned long long least_address_space(const fs::path &dir, const std::string &name) {
  return clift_test::least_address_space(CLIFT_BINARY, dir, {name}, dir / (name + ".c"));
}

// Whatever the limit, a text with nothing to change takes little more than its size beside the
// program: where a window of the file cannot be mapped beside it, the file is read instead, into
// a block of its own size.
TEST_F(FaultsEndToEnd, TextWithNothingToChangeTakesItsSizeAtAnyLimit) {
  if (clift_test::address_sanitizer)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
  if (!clift_test::can_limit_address_space())
    GTEST_SKIP() << clift_test::why_no_address_space_limit();
  write_file(dir.path / "empty.cl", "");
  const std::string plain = repeat("int x;\n", 600000);
  write_file(dir.path / "plain.cl", plain);
  const unsigned long long program = least_address_space(dir.path, "empty.cl");
  const unsigned long long with_text = least_address_space(dir.path, "plain.cl");
  EXPECT_LE(with_text, program + plain.size() + (192u << 10))
      << "the program alone takes " << program << " bytes";
}

TEST_F(FaultsEndToEnd, AFewLambdasTakeNoRoomForMany) {
  if (clift_test::address_sanitizer)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
  if (!clift_test::can_limit_address_space())
    GTEST_SKIP() << clift_test::why_no_address_space_limit();
  // Room for the prototypes and definitions of a large text is set aside only once they fill
  // some of it: a lambda or two in 4 MB need little more than the text itself.
  const std::string plain = repeat("int x;\n", 600000);
  write_file(dir.path / "plain.cl", plain);
  write_file(dir.path / "two.cl", plain + "a = {(int:int x) x};\nb = {(int:) 2};\n");
  const unsigned long long without = least_address_space(dir.path, "plain.cl");
  const unsigned long long with_two = least_address_space(dir.path, "two.cl");
  EXPECT_LE(with_two, without + (256u << 10)) << "the text alone takes " << without << " bytes";
}

TEST_F(FaultsEndToEnd, AtEveryLimitTheOutputIsWholeOrNone) {
  if (clift_test::address_sanitizer)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
  if (!clift_test::can_limit_address_space())
    GTEST_SKIP() << clift_test::why_no_address_space_limit();
  // From the least limit the program starts in to the least the file fits in, in steps smaller
  // than any block the run makes, the memory runs out in every stage in turn, writing the output
  // included: each run either prints "memory error" and leaves no output, or translates the file
  // whole.
  std::string text;
  for (int k = 0; k < 6000; ++k)
    text += "static int f" + std::to_string(k) + "(int *v) { /* sort */ qsort(v, 4, 4, " +
            "{(int:const void *a, const void *b) return *(const int *)a - *(const int *)b}); " +
            "return v[0]; }\n";
  write_file(dir.path / "dense.cl", text);
  const Translation expected = reference_translation(dir.path, "dense.cl");
  write_file(dir.path / "empty.cl", "");
  const unsigned long long program = least_address_space(dir.path, "empty.cl");
  const unsigned long long fits = least_address_space(dir.path, "dense.cl");
  for (unsigned long long limit = program; limit <= fits; limit += 32ull << 10) {
    fs::remove(dir.path / "dense.cl.c");
    const clift_test::RunResult result = run_clift(dir.path, {"dense.cl"}, limit);
    ASSERT_EQ(result.status, 0) << limit;
    ASSERT_EQ(result.err, "") << limit;
    if (result.out == in_text_mode("memory error\n")) {
      ASSERT_FALSE(fs::exists(dir.path / "dense.cl.c")) << "an output left at " << limit;
    } else {
      ASSERT_EQ(result.out, "") << limit;
      ASSERT_TRUE(read_file(dir.path / "dense.cl.c") == in_text_mode(expected.output)) << limit;
    }
  }
}

TEST_F(FaultsEndToEnd, LambdasFoundInTheDefinitionsOfALargeText) {
  // A large text, so that much room is set aside for the definitions, and one lambda whose
  // definition holds 3,000 more: the definitions grow to the size that gives them their room
  // while those are found in them and read where they stand.
  const std::string text = repeat("int x;\n", 40000) + "f = {(int:void) " +
                           repeat("{(int:int a) a + 1}; ", 3000) + "0};\n";
  write_file(dir.path / "inner.cl", text);
  expect_reference_translation("inner.cl", "280 kB and a lambda holding 3,000 more");
}

TEST_F(FaultsEndToEnd, TextWithNothingToChangeIsHeldOnce) {
  if (clift_test::address_sanitizer)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
  if (!clift_test::can_limit_address_space())
    GTEST_SKIP() << clift_test::why_no_address_space_limit();
  // The program takes 7 MB of address space by itself; 16 MB leave room for a 6 MB text once,
  // copied into a block of its own size from a window of the file at a time, but not for a
  // second copy or a block twice as large.
  const std::string plain = repeat("int x;\n", 860000);
  write_file(dir.path / "plain.cl", plain);
  const clift_test::RunResult result = run_clift(dir.path, {"plain.cl"}, 16ull << 20);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(read_file(dir.path / "plain.cl.c") == in_text_mode(plain));
}

TEST_F(FaultsEndToEnd, InputFromAPipeIsReadInBlocksThatDouble) {
  if (clift_test::address_sanitizer)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
  if (!clift_test::can_limit_address_space())
    GTEST_SKIP() << clift_test::why_no_address_space_limit();
#ifndef CLIFT_TEST_HAVE_MKFIFO
  GTEST_SKIP() << "needs named pipes (mkfifo)";
#else
  // A named pipe cannot be mapped. Read in blocks that double from 64 KiB, 6 MB pass through
  // blocks of 4 and 8 MB: 20 MB of address space with the program, where growing four times as
  // fast would take 28.
  const std::string plain = repeat("int x;\n", 860000);
  const fs::path pipe = dir.path / "pipe.cl";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  std::atomic<bool> run_over{false};
  // A run that ends early closes the pipe on the writer, which must not end the tests.
  const auto previous_sigpipe = std::signal(SIGPIPE, SIG_IGN);
  std::thread writer([&] {
    // Opened once clift opens the pipe for reading, so that a run that never does ends the test.
    int fd = -1;
    while (fd < 0 && !run_over) {
      fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd < 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (fd < 0)
      return;
    fcntl(fd, F_SETFL, 0);
    for (std::size_t at = 0; at < plain.size();) {
      const ssize_t written = write(fd, plain.data() + at, plain.size() - at);
      if (written <= 0)
        break;
      at += static_cast<std::size_t>(written);
    }
    close(fd);
  });
  const clift_test::RunResult result = run_clift(dir.path, {"pipe.cl"}, 24ull << 20);
  run_over = true;
  writer.join();
  std::signal(SIGPIPE, previous_sigpipe);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(read_file(dir.path / "pipe.cl.c") == plain);
#endif
}

TEST_F(FaultsEndToEnd, MemoryRunsOutInLiftingNotInReading) {
  if (clift_test::address_sanitizer)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
  if (!clift_test::can_limit_address_space())
    GTEST_SKIP() << clift_test::why_no_address_space_limit();
  // 10 MB hold the program (7 MB of address space by itself), a 1 MB text and the window of the
  // file it is copied from, but not the 10 MB of prototypes and definitions that 200,000 small
  // lambdas turn into. The doubling input runs until it is out of memory, so the smaller the
  // limit, the sooner it ends.
  const unsigned long long limit = 10ull << 20;
  const std::string plain = repeat("int x;\n", 140000);
  write_file(dir.path / "plain.cl", plain);
  write_file(dir.path / "dense.cl", repeat("{(:)}", 200000) + "\n");
  // Every lambda in a signature is copied into both the prototype and the definition, and each
  // copy is lifted in turn, so the work doubles with every "{(" and "a:" pair.
  write_file(dir.path / "doubling.cl",
             "{(" + repeat("{(", 40) + ":" + repeat("a:", 40) + ")" + repeat("}", 82) + "\n");

  clift_test::RunResult result = run_clift(dir.path, {"plain.cl"}, limit);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(read_file(dir.path / "plain.cl.c") == in_text_mode(plain))
      << "a text of this size fits";
  fs::remove(dir.path / "plain.cl.c");

  for (const char *name : {"dense.cl", "doubling.cl"}) {
    result = run_clift(dir.path, {name, "plain.cl"}, limit);
    EXPECT_EQ(result.status, 0) << name;
    EXPECT_EQ(result.out, in_text_mode("memory error\n")) << name;
    EXPECT_EQ(result.err, "") << name;
    EXPECT_FALSE(fs::exists(dir.path / (std::string(name) + ".c"))) << name;
    EXPECT_FALSE(fs::exists(dir.path / "plain.cl.c")) << "the run ends at " << name;
  }
}

TEST_F(FaultsEndToEnd, RandomBytesTranslateByTheRules) {
  struct Case {
    const char *what;
    bool keep_nul_and_hash;
  };
  // With every byte value the text ends at the first NUL; without NUL and '#' all 5 MB go
  // through every pass, with no trace to print.
  const Case cases[] = {{"every byte value", true}, {"no NUL and no '#'", false}};
  std::mt19937 rng(20261222);
  for (const Case &c : cases) {
    std::uniform_int_distribution<int> byte(c.keep_nul_and_hash ? 0 : 1, 255);
    std::string bytes(5u << 20, '\0');
    for (char &b : bytes) {
      do
        b = static_cast<char>(byte(rng));
      while (!c.keep_nul_and_hash && b == '#');
    }
    write_file(dir.path / "random.bin", bytes);
    expect_reference_translation("random.bin", c.what);
  }
}

TEST_F(FaultsEndToEnd, LambdasNestedTenThousandDeep) {
  const int depth = 10000;
  write_file(dir.path / "deep.cl",
             "f = " + repeat("{(int:int x) ", depth) + "x" + repeat("}", depth) + ";\n");
  // Each lambda's body holds the next one, which is lifted out of the definition it landed in.
  std::string prototypes, definitions;
  for (int i = 0; i < depth; ++i) {
    const std::string head = "int _lambda" + std::to_string(i) + "(int x)";
    prototypes.insert(0, head + ";\n");
    const std::string body = i + 1 < depth ? "_lambda" + std::to_string(i + 1) : "x";
    definitions += "\n" + head + "{ " + body + ";}\n";
  }
  // Each definition holds nearly all of the one before until its lambda is lifted; kept whole,
  // they would take 1.7 GB.
  const unsigned long long limit = no_limit() ? 0 : 64ull << 20;
  const Translation actual = translate("deep.cl", limit);
  EXPECT_TRUE(actual.output == in_text_mode(prototypes + "f = _lambda0;\n" + definitions));
  EXPECT_EQ(actual.printed, "");
}

// Lambdas in return types land in a prototype and a definition each, so that every level lifts
// twice as many as the one above, each swallowing much of the text; the last one has no ':' and
// takes in the whole text. Done literally, the text grows to 6.4 MB and the lambdas average 3.2 MB
// each, all copied and scanned again: a literal lifting took 13 minutes, clift once 27 s.
TEST_F(FaultsEndToEnd, SixtyBytesThatLiftSixtyFiveThousandLambdasLeaveOneName) {
  write_file(dir.path / "collapse.cl",
             "{(::{({({({(::::{({({({(::{(::{({({({({(:}::{(::}:{:)({(:)}\n");
  const unsigned long long limit = no_limit() ? 0 : 64ull << 20;
  const Translation actual = translate("collapse.cl", limit);
  EXPECT_EQ(actual.output, "_lambda65536");
  EXPECT_EQ(actual.printed, in_text_mode("error:lambda signature error:_lambda65536\n"));
}

// Every line's prototype holds a lambda that is lifted before anything else and leaves a
// prototype stack of its own behind: 13,500 of them, which must not each set room aside.
TEST_F(FaultsEndToEnd, ThousandsOfPrototypeStacksFitInLittleMemory) {
  const int lines = 13500;
  write_file(dir.path / "stacks.cl", repeat("v = {(int:{(:x]) y}};\n", lines));
  // Line i makes _lambda(2i) with _lambda(2i+1) lifted out of its prototype; the copy of that
  // lambda in the definition is lifted last, as _lambda(2n+i).
  const auto name = [](int number) { return "_lambda" + std::to_string(number); };
  std::string expected;
  for (int i = lines - 1; i >= 0; --i)
    expected += " " + name(2 * lines + i) + "(x]);\n";
  for (int i = lines - 1; i >= 0; --i)
    expected += " " + name(2 * i + 1) + "(x]);\nint " + name(2 * i) + "(" + name(2 * i + 1) + ";\n";
  for (int i = 0; i < lines; ++i)
    expected += "v = " + name(2 * i) + ";\n";
  for (int i = 0; i < lines; ++i)
    expected += "\nint " + name(2 * i) + "(" + name(2 * lines + i) + "{ y};}\n\n " +
                name(2 * i + 1) + "(x]){;}\n";
  for (int i = 0; i < lines; ++i)
    expected += "\n " + name(2 * lines + i) + "(x]){;}\n";
  // The run takes 13 MB of address space; it would take 21 MB if each prototype searched first
  // stayed a piece of its own, and far more if each stack set room aside.
  const unsigned long long limit = no_limit() ? 0 : 16ull << 20;
  const Translation actual = translate("stacks.cl", limit);
  EXPECT_EQ(actual.printed, "");
  EXPECT_TRUE(actual.output == in_text_mode(expected))
      << actual.output.size() << " bytes, " << expected.size() << " expected";
}

TEST_F(FaultsEndToEnd, TwoHundredThousandUnbalancedOpeners) {
  const std::size_t count = 200000;
  const std::string cases[] = {
      repeat("{(", count), // one lambda with no ')' to end its signature
      repeat("(", count),
      repeat("[", count),
      repeat("{", count),                      // no lambda at all
      "f = {(int:int x)" + repeat("(", count), // a body that reopens itself as a lambda
      "g = {(int:int x) " + repeat("{", count) + "\n",
      "h = {(int:int x) \"" + repeat("{(", count), // openers hidden by a quote
  };
  for (const std::string &text : cases) {
    write_file(dir.path / "open.cl", text);
    expect_reference_translation("open.cl", text.substr(0, 20));
  }
}

TEST_F(FaultsEndToEnd, TraceAfterEachOfTwoThousandLines) {
  std::string text;
  for (int i = 0; i < 2000; ++i)
    text += "#" + std::to_string(i) + " {(:)}\n";
  write_file(dir.path / "lines.cl", text);
  expect_reference_translation("lines.cl", "2,000 lines holding a '#'");
}

TEST_F(FaultsEndToEnd, StandardOutputNobodyReadsDoesNotStopTheRun) {
#ifndef CLIFT_TEST_HAVE_FORK
  GTEST_SKIP() << "needs fork to start clift with its output a pipe that nobody reads";
#else
  // The trace outgrows the output buffer, so it is written while the run is under way.
  const std::string big = "#x\n" + std::string(2u << 20, 'y') + "\n";
  write_file(dir.path / "big.cl", big);
  write_file(dir.path / "b.cl", "b = {(int:) 1};\n");
  EXPECT_EQ(run_clift_into_closed_pipe(dir.path, {"big.cl", "b.cl"}), 0);
  EXPECT_TRUE(read_file(dir.path / "big.cl.c") == big);
  EXPECT_EQ(read_file(dir.path / "b.cl.c"),
            "int _lambda0();\nb = _lambda0;\n\nint _lambda0(){ 1;}\n");
#endif
}

TEST_F(FaultsEndToEnd, FileSizeLimitIsAFailedWrite) {
  if (!clift_test::has_posix_shell())
    GTEST_SKIP() << "needs /bin/sh for ulimit -f";
  write_file(dir.path / "a.cl", repeat("int x;\n", 20000));
  write_file(dir.path / "b.cl", "b\n");
  // A few kilobytes in the shell's blocks of 512 or 1024 bytes; the output needs 140 kB.
  const clift_test::RunResult result = clift_test::run_shell(
      dir.path, std::string("ulimit -f 8 && exec '") + CLIFT_BINARY + "' a.cl b.cl");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "error:file write error:a.cl.c\n");
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(fs::exists(dir.path / "a.cl.c"));
  EXPECT_EQ(read_file(dir.path / "b.cl.c"), "b\n");
}

// A working folder removed while the programs run (a clean of the build folder running beside
// the build): each option of clift-build, and clift, end with their usual statuses and words,
// never an abort.
TEST_F(FaultsEndToEnd, AWorkingFolderThatIsGoneEndsEveryRunWithAMessage) {
  if (!clift_test::has_posix_shell())
    GTEST_SKIP() << "needs /bin/sh to run in a folder that is gone";
  const std::string input = (dir.path / "a.cl").string();
  write_file(input, "#includefx \"" + (dir.path / "h.clh").string() +
                        "\"\nint (*f)(int) = {(int:int x) return x};\n");
  write_file(dir.path / "h.clh", "int h;\n");
  const std::string out = (dir.path / "out.c").string();
  struct Row {
    std::string args;
    int status; // 0, or 1 with a message on standard error
  };
  const std::vector<Row> rows = {
      {"-o '" + out + "' '" + input + "'", 0},
      {"--depfile g.d -o '" + out + "' '" + input + "'", 1},
      {"--depfile '" + (dir.path / "g.d").string() + "' -o '" + out + "' '" + input + "'", 0},
      {"-o out.c '" + input + "'", 1},
      {"-I inc -o '" + out + "' '" + input + "'", 0},
      {"--include stdio.h -o '" + out + "' '" + input + "'", 0},
      {"--no-line -o '" + out + "' '" + input + "'", 0},
      {"--clift-layout -o '" + out + "' '" + input + "'", 0},
      {"--name-prefix p -o '" + out + "' '" + input + "'", 0},
      {"-w -Werror -o '" + out + "' '" + input + "'", 0},
      {"'" + input + "'", 0},
  };
  const std::string gone = "mkdir gone && cd gone && rmdir ../gone && exec ";
  for (const Row &row : rows) {
    const clift_test::RunResult result =
        clift_test::run_shell(dir.path, gone + "'" + CLIFT_BUILD_BINARY + "' " + row.args);
    EXPECT_EQ(result.status, row.status) << row.args << ": " << result.err;
    EXPECT_EQ(result.err.empty(), row.status == 0) << row.args << ": " << result.err;
  }
  const clift_test::RunResult clift =
      clift_test::run_shell(dir.path, gone + "'" + CLIFT_BINARY + "' '" + input + "' b.cl");
  EXPECT_EQ(clift.status, 0);
  const std::string told = "error:file open error:b.cl\n"; // after the trace of a.cl
  EXPECT_EQ(clift.out.substr(clift.out.size() - std::min(clift.out.size(), told.size())), told);
}

#ifdef CLIFT_HAVE_O_TMPFILE
// The names of the temporary files that write_file_atomically leaves in folder.
std::vector<std::string> temporaries_in(const fs::path &folder) {
  std::vector<std::string> found;
  for (const auto &entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().rfind(".clift-", 0) == 0)
      found.push_back(entry.path().filename().string());
  return found;
}
#endif

// An output that replaces an old one passes through a temporary name, which no run leaves behind:
// not one ended by a signal that arrives while the name exists (the ending signals wait until
// the name is renamed), not one where /proc is not mounted (the file without a name is linked by
// its descriptor instead), not one whose first temporary name is taken (it tries the next).
TEST_F(FaultsEndToEnd, NoRunLeavesATemporaryNameBehind) {
#ifndef CLIFT_HAVE_O_TMPFILE
  GTEST_SKIP() << "the ways through a temporary name are those of files without a name";
#else
  if (clift_test::address_sanitizer)
    GTEST_SKIP() << "the address sanitizer's leak check stops a program that is traced";
  if (!clift_test::strace_traces())
    GTEST_SKIP() << "needs strace, able to trace a program here, to reach the ways in";
  write_file(dir.path / "a.cl", "int (*f)(int) = {(int:int x) return x};\n");
  const std::string build = std::string("'") + CLIFT_BUILD_BINARY + "' -o out.c a.cl";
  const std::string strace = std::string("'") + CLIFT_TEST_STRACE + "' -o trace.txt ";
  // Where the file without a name is opened among the run's openat calls.
  write_file(dir.path / "out.c", "old\n");
  ASSERT_EQ(clift_test::run_shell(dir.path, strace + "-e trace=openat " + build).status, 0);
  std::istringstream calls(read_file(dir.path / "trace.txt"));
  int unnamed = 0;
  for (std::string line; std::getline(calls, line) && line.find("O_TMPFILE") == std::string::npos;)
    ++unnamed;
  ++unnamed;
  struct Row {
    const char *what;
    std::string command;
    int status;
  };
  std::vector<Row> rows = {
      {"SIGTERM as the temporary name is linked",
       strace + "-e trace=linkat -e inject=linkat:signal=TERM:when=1 " + build, 128 + SIGTERM},
      {"the file without a name and the first temporary name both refused",
       strace + "-e trace=openat -e inject=openat:error=EEXIST:when=" + std::to_string(unnamed) +
           ".." + std::to_string(unnamed + 1) + " " + build,
       0},
  };
  if (::geteuid() == 0)
    rows.push_back(
        {"no /proc", "unshare -m sh -c 'mount -t tmpfs none /proc && exec " + build + "'", 0});
  const std::string translated = [&] {
    fs::remove(dir.path / "out.c");
    EXPECT_EQ(clift_test::run_clift_build(dir.path, {"-o", "out.c", "a.cl"}).status, 0);
    return read_file(dir.path / "out.c");
  }();
  for (const Row &row : rows) {
    write_file(dir.path / "out.c", "old\n");
    const clift_test::RunResult result = clift_test::run_shell(dir.path, row.command);
    if (row.command.rfind("unshare", 0) == 0 && result.status != 0 &&
        result.err.find("unshare") != std::string::npos)
      continue; // no mount namespace here
    EXPECT_EQ(result.status, row.status) << row.what << ": " << result.err;
    EXPECT_EQ(read_file(dir.path / "out.c"), translated) << row.what;
    EXPECT_EQ(temporaries_in(dir.path), std::vector<std::string>{}) << row.what;
  }
#endif
}

} // namespace
