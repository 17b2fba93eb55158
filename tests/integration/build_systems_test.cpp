// Builds the project in tests/integration/project, a program linked with a static and a shared
// library, all three written with lambdas, through every way of building that the README gives:
// CMake's clift_translate() and clift_target_sources() (for a target of another directory) under
// the Unix Makefiles and the Ninja generators, the README's Make rule in the source folder and
// out of it, and the README's Meson generator. Each build runs in a fresh copy of the project and
// goes through the same story: a clean build, a rebuild with nothing to do, an edit of the nested
// helper that two of the three files read, a lambda broken in one file, and its mend. The Make
// builds then go through what real makefiles do: make clean under a stamp target, a change of
// CLIFT_FLAGS, and Make's built-in rules.
#include <algorithm>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using clift_test::read_file;
using clift_test::run_shell;
using clift_test::RunResult;
using clift_test::write_file;

const fs::path project = fs::path(CLIFT_SOURCE_DIR) / "tests" / "integration" / "project";

// The project's files, which each copy holds; anything else in the folder (a build made there by
// hand) is left out.
const char *const project_files[] = {"CMakeLists.txt",
                                     "Makefile",
                                     "meson.build",
                                     "proj.h",
                                     "app.cl",
                                     "sorting.cl",
                                     "stats.cl",
                                     "lib/report.clh",
                                     "lib/scale.clh",
                                     "lib/order.clh",
                                     "lib/report_format.h",
                                     "libstats/CMakeLists.txt"};

// What the program prints: the shared library's sort, the program's own, the static library's sum
// and largest value, then two values that scale.clh multiplies, the first in the static library
// and the second in the program.
const char printed[] = "ascending: 1 2 3 5 8 9\n"
                       "descending: 9 8 5 3 2 1\n"
                       "sum: 28\n"
                       "max: 9\n"
                       "scaled sum: 280\n"
                       "scaled max: 90\n";

// The same after scale.clh multiplies by 100 instead of 10.
const char printed_after_scale_edit[] = "ascending: 1 2 3 5 8 9\n"
                                        "descending: 9 8 5 3 2 1\n"
                                        "sum: 28\n"
                                        "max: 9\n"
                                        "scaled sum: 2800\n"
                                        "scaled max: 900\n";

const std::multiset<std::string> every_file = {"app.cl", "sorting.cl", "stats.cl"};

// The one message clift-build gives for sorting.cl with the ':' of its comparator removed.
const char broken_signature_message[] =
    "sorting.cl:8: error: no ':' before the first ')' in the lambda's signature";

std::string in_quotes(const fs::path &path) {
  return "'" + path.string() + "'";
}

bool ends_with(const std::string &text, const std::string &end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Whether find_program found program, and it is still there.
bool found(const std::string &program) {
  return !program.empty() && !ends_with(program, "-NOTFOUND") && fs::exists(program);
}

// Whether the dotted version (3.25.1, say) comes before major.minor.
bool version_before(const std::string &version, std::pair<int, int> major_minor) {
  std::istringstream in(version);
  int major = 0, minor = 0;
  char dot = 0;
  in >> major >> dot >> minor;
  return std::make_pair(major, minor) < major_minor;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

std::vector<std::string> words_of(const std::string &line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;)
    words.push_back(word);
  return words;
}

// text with its one occurrence of from replaced by to.
std::string replaced(std::string text, const std::string &from, const std::string &to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

bool shell_operator(const std::string &word) {
  return word == "&&" || word == "||" || word == ";" || word == "|";
}

// One run of clift-build that a build's output shows: the program as the command names it, and
// the input's file name.
struct Translation {
  std::string program;
  std::string input;
};

// The runs of clift-build that a build's output shows. A build shows each command it runs (the
// builds here are verbose); a translation is a command word naming clift-build followed by
// options, and the input is its last argument before any `&&`, `||`, `;` or `|` that chains a
// further command.
std::vector<Translation> translations(const RunResult &build) {
  std::vector<Translation> found;
  for (const std::string &line : lines_of(build.out + "\n" + build.err)) {
    const std::vector<std::string> words = words_of(line);
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
      if (fs::path(words[i]).filename() != "clift-build" || words[i + 1][0] != '-')
        continue;
      std::size_t last = i + 1;
      while (last + 1 < words.size() && !shell_operator(words[last + 1]))
        ++last;
      EXPECT_TRUE(ends_with(words[last], ".cl")) << "no input in: " << line;
      found.push_back({words[i], fs::path(words[last]).filename().string()});
    }
  }
  return found;
}

// The names of the .cl files that the build's output shows clift-build translating.
// The outputs that a build's compile commands name: the words ending in ".cl.c" of a command that
// holds "-c", but for the object that follows "-o".
std::multiset<std::string> compiled(const RunResult &build) {
  std::multiset<std::string> names;
  for (const std::string &line : lines_of(build.out + "\n" + build.err)) {
    const std::vector<std::string> words = words_of(line);
    if (std::find(words.begin(), words.end(), "-c") == words.end())
      continue;
    for (std::size_t i = 0; i < words.size(); ++i)
      if (ends_with(words[i], ".cl.c") && (i == 0 || words[i - 1] != "-o"))
        names.insert(fs::path(words[i]).filename().string());
  }
  return names;
}

std::multiset<std::string> translated(const RunResult &build) {
  std::multiset<std::string> names;
  for (const Translation &translation : translations(build))
    names.insert(translation.input);
  return names;
}

// What shows that a file was written again: a new modification time, or a new inode where a
// rename put a fresh file in its place, which shows even where the file system's times are too
// coarse to differ.
struct Stamp {
  ino_t inode = 0;
  fs::file_time_type time;
  bool operator==(const Stamp &other) const { return inode == other.inode && time == other.time; }
};

// Every .cl.c file under root, by name, with its stamp.
std::map<std::string, Stamp> outputs_under(const fs::path &root) {
  std::map<std::string, Stamp> outputs;
  for (const auto &entry : fs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || !ends_with(name, ".cl.c"))
      continue;
    struct stat status {};
    EXPECT_EQ(stat(entry.path().string().c_str(), &status), 0) << entry.path();
    EXPECT_EQ(outputs.count(name), 0u) << "a second " << entry.path();
    outputs[name] = Stamp{status.st_ino, entry.last_write_time()};
  }
  return outputs;
}

std::set<std::string> names_of(const std::map<std::string, Stamp> &outputs) {
  std::set<std::string> names;
  for (const auto &output : outputs)
    names.insert(output.first);
  return names;
}

// The outputs that are new in after, or were written again since before; none may be older.
std::set<std::string> rewritten(const std::map<std::string, Stamp> &before,
                                const std::map<std::string, Stamp> &after) {
  std::set<std::string> names;
  for (const auto &output : after) {
    const auto old = before.find(output.first);
    if (old == before.end() || !(old->second == output.second))
      names.insert(output.first);
    if (old != before.end()) {
      EXPECT_GE(output.second.time, old->second.time) << output.first;
    }
  }
  return names;
}

// The temporary files clift-build writes before renaming them into place, left anywhere under
// root.
std::vector<std::string> temporaries_under(const fs::path &root) {
  std::vector<std::string> left;
  for (const auto &entry : fs::recursive_directory_iterator(root))
    if (entry.path().filename().string().rfind(".clift-", 0) == 0)
      left.push_back(entry.path().string());
  return left;
}

// Whether a line of the build's output is message, as it stands or with a folder in front.
bool has_message_line(const RunResult &build, const std::string &message) {
  for (const std::string &line : lines_of(build.out + "\n" + build.err))
    if (line == message || ends_with(line, "/" + message))
      return true;
  return false;
}

enum class System { CMakeMakefiles, CMakeNinja, Make, MakeOutOfTree, Meson };

struct BuildSystem {
  const char *name;
  System system;
};

void PrintTo(const BuildSystem &build_system, std::ostream *out) {
  *out << build_system.name;
}

const BuildSystem build_systems[] = {
    {"CMakeUnixMakefiles", System::CMakeMakefiles},
    {"CMakeNinja", System::CMakeNinja},
    {"GnuMake", System::Make},
    {"GnuMakeOutOfTree", System::MakeOutOfTree},
    {"Meson", System::Meson},
};

// A scratch folder holding the copy of the project in source/, and the build in build/ for the
// systems that build out of the source folder (make with -f ../source/Makefile srcdir=../source).
struct BuildSystemRun : testing::TestWithParam<BuildSystem> {
  clift_test::ScratchDir scratch;
  const fs::path source = scratch.path / "source";
  const fs::path build_dir = scratch.path / "build";
  const std::string cc = CLIFT_TEST_CC;
  const std::string make = CLIFT_TEST_MAKE;
  const std::string ninja = CLIFT_TEST_NINJA;
  const std::string meson = CLIFT_TEST_MESON;
  // The built clift-build's folder, then ninja's, in front of the search path.
  const std::string path = "PATH=" + in_quotes(fs::path(CLIFT_BUILD_BINARY).parent_path()) + ":" +
                           (found(ninja) ? in_quotes(fs::path(ninja).parent_path()) + ":" : "") +
                           "\"$PATH\" ";

  System system() const { return GetParam().system; }
  bool with_make() const { return system() == System::Make || system() == System::MakeOutOfTree; }
  // Where the build happens, and the built program is.
  fs::path build_folder() const { return system() == System::Make ? source : build_dir; }

  // What the build system needs that this machine lacks, or "".
  std::string missing() const {
    if (!found(cc))
      return "no C compiler was found (cc, gcc or clang)";
    if ((system() == System::CMakeMakefiles || with_make()) && !found(make))
      return "make was not found (install make)";
    if ((system() == System::CMakeNinja || system() == System::Meson) && !found(ninja))
      return "ninja was not found (install ninja-build)";
    if (system() == System::Meson && !found(meson))
      return "meson was not found (install meson)";
    // Before 3.20, CMake takes no depfile from a custom command, so an edited helper is not seen,
    // and the project's clift_target_sources() stops.
    if ((system() == System::CMakeMakefiles || system() == System::CMakeNinja) &&
        version_before(CLIFT_CMAKE_VERSION, {3, 20}))
      return std::string("CMake ") + CLIFT_CMAKE_VERSION + " reads no depfiles (3.20 does)";
    return "";
  }

  void SetUp() override {
    const std::string lacking = missing();
    if (!lacking.empty())
      GTEST_SKIP() << lacking;
    for (const char *file : project_files) {
      fs::create_directories((source / file).parent_path());
      fs::copy_file(project / file, source / file);
    }
    age_sources();
  }

  // Makes every file of the project an hour old, so that whatever a build makes is newer.
  void age_sources() {
    const fs::file_time_type old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const char *file : project_files)
      fs::last_write_time(source / file, old);
  }

  // Rewrites the copy's file at name with text, which makes it the one source newer than the
  // outputs.
  void edit(const std::string &name, const std::string &text) {
    age_sources();
    write_file(source / name, text);
    // File systems with coarse timestamps may give the edit the time of the last outputs.
    for (const auto &output : outputs())
      if (fs::last_write_time(source / name) <= output.second.time)
        fs::last_write_time(source / name, output.second.time + std::chrono::seconds(1));
  }

  std::map<std::string, Stamp> outputs() const { return outputs_under(scratch.path); }

  RunResult configure() const {
    const std::string cmake = std::string(CLIFT_CMAKE_COMMAND) + " -S source -B build" +
                              " -DCMAKE_C_COMPILER=" + in_quotes(cc) +
                              " -DCMAKE_PREFIX_PATH=" + in_quotes(CLIFT_BUILD_DIR);
    switch (system()) {
    case System::CMakeMakefiles:
      return run_shell(scratch.path,
                       cmake + " -G 'Unix Makefiles' -DCMAKE_MAKE_PROGRAM=" + in_quotes(make));
    case System::CMakeNinja:
      return run_shell(scratch.path, cmake + " -G Ninja -DCMAKE_MAKE_PROGRAM=" + in_quotes(ninja));
    case System::Make:
      return RunResult{"", "", 0};
    case System::MakeOutOfTree:
      fs::create_directories(build_dir);
      return RunResult{"", "", 0};
    case System::Meson:
      return run_shell(scratch.path, path + "CC=" + in_quotes(cc) + " " + in_quotes(meson) +
                                         " setup build source");
    }
    return RunResult{};
  }

  // make in the build folder, with the arguments, and the Makefile and srcdir of the source
  // folder when that is another one.
  RunResult run_make(const std::string &arguments) const {
    const std::string out_of_tree =
        system() == System::MakeOutOfTree ? " -f ../source/Makefile srcdir=../source" : "";
    return run_shell(build_folder(), path + in_quotes(make) + out_of_tree + " CC=" + in_quotes(cc) +
                                         " " + arguments);
  }

  RunResult build() const {
    switch (system()) {
    case System::CMakeMakefiles:
    case System::CMakeNinja:
      return run_shell(scratch.path,
                       std::string(CLIFT_CMAKE_COMMAND) + " --build build -j 8 --verbose");
    case System::Make:
    case System::MakeOutOfTree:
      return run_make("-j8");
    case System::Meson:
      return run_shell(scratch.path, path + in_quotes(meson) + " compile -C build -v");
    }
    return RunResult{};
  }

  // What the built program prints.
  std::string program_output() const {
    const RunResult ran = run_shell(build_folder(), "./app");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.err, "");
    return ran.out;
  }
};

TEST_P(BuildSystemRun, TranslatesExactlyWhatChangedAndReportsABrokenLambda) {
  {
    SCOPED_TRACE("build from clean");
    const RunResult configured = configure();
    ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
    const RunResult built = build();
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    EXPECT_EQ(translated(built), every_file) << built.out << built.err;
    // CMake runs the program its package names, Meson the one it found first on the path, and
    // make's rule names it as the path finds it.
    const std::string program = with_make() ? "clift-build" : CLIFT_BUILD_BINARY;
    for (const Translation &translation : translations(built))
      EXPECT_EQ(translation.program, program) << translation.input;
    // The generated code compiles without a warning under -Wall -Wextra.
    EXPECT_EQ((built.out + built.err).find("warning:"), std::string::npos)
        << built.out << built.err;
    EXPECT_EQ(program_output(), printed);
  }
  const std::set<std::string> every_output = {"app.cl.c", "sorting.cl.c", "stats.cl.c"};
  const std::map<std::string, Stamp> after_clean = outputs();
  EXPECT_EQ(names_of(after_clean), every_output);
  // Out of the source folder, the copy of the project is left as it was.
  if (system() != System::Make) {
    EXPECT_EQ(names_of(outputs_under(source)), std::set<std::string>{});
    EXPECT_FALSE(fs::exists(source / "clift.flags"));
  }

  {
    SCOPED_TRACE("rebuild with nothing changed");
    if (with_make()) {
      const RunResult question = run_make("-q");
      EXPECT_EQ(question.status, 0) << question.out << question.err;
    }
    const RunResult rebuilt = build();
    ASSERT_EQ(rebuilt.status, 0) << rebuilt.out << rebuilt.err;
    EXPECT_EQ(translated(rebuilt), std::multiset<std::string>{}) << rebuilt.out << rebuilt.err;
    EXPECT_EQ(rewritten(after_clean, outputs()), std::set<std::string>{});
    EXPECT_EQ(program_output(), printed);
  }

  {
    SCOPED_TRACE("edit of a comment in sorting.cl: translated again, its output left as it was");
    const std::map<std::string, Stamp> before_comment = outputs();
    const std::string sorting = read_file(project / "sorting.cl");
    edit("sorting.cl", replaced(sorting, "/* libsorting:", "/* libsorting, sorted:"));
    const RunResult rebuilt = build();
    ASSERT_EQ(rebuilt.status, 0) << rebuilt.out << rebuilt.err;
    EXPECT_EQ(translated(rebuilt), std::multiset<std::string>{"sorting.cl"})
        << rebuilt.out << rebuilt.err;
    // A tool that looks at an output again after its step (Ninja's restat) compiles nothing;
    // make is told by the rule's touch that the step is done.
    const bool restats = system() == System::CMakeNinja || system() == System::Meson;
    EXPECT_EQ(compiled(rebuilt), restats ? std::multiset<std::string>{}
                                         : std::multiset<std::string>{"sorting.cl.c"})
        << rebuilt.out << rebuilt.err;
    if (restats) {
      EXPECT_EQ(rewritten(before_comment, outputs()), std::set<std::string>{});
    }
    const RunResult again = build();
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(translated(again), std::multiset<std::string>{}) << again.out << again.err;
    EXPECT_EQ(compiled(again), std::multiset<std::string>{}) << again.out << again.err;
    EXPECT_EQ(program_output(), printed);
  }

  const std::map<std::string, Stamp> before_edit = outputs();
  {
    SCOPED_TRACE("edit of the nested helper, read by app.cl and stats.cl only");
    edit("lib/scale.clh",
         replaced(read_file(project / "lib" / "scale.clh"), "v * 10}", "v * 100}"));
    const RunResult rebuilt = build();
    ASSERT_EQ(rebuilt.status, 0) << rebuilt.out << rebuilt.err;
    EXPECT_EQ(translated(rebuilt), (std::multiset<std::string>{"app.cl", "stats.cl"}))
        << rebuilt.out << rebuilt.err;
    EXPECT_EQ(rewritten(before_edit, outputs()), (std::set<std::string>{"app.cl.c", "stats.cl.c"}));
    EXPECT_EQ(program_output(), printed_after_scale_edit);
  }

  const std::string sorting = read_file(project / "sorting.cl");
  {
    SCOPED_TRACE("sorting.cl's comparator without its ':'");
    edit("sorting.cl", replaced(sorting, "{(int:const void *a", "{(intconst void *a"));
    const RunResult broken = build();
    EXPECT_NE(broken.status, 0);
    EXPECT_TRUE(has_message_line(broken, broken_signature_message)) << broken.out << broken.err;
    EXPECT_EQ(names_of(outputs()), (std::set<std::string>{"app.cl.c", "stats.cl.c"}));
    EXPECT_EQ(temporaries_under(scratch.path), std::vector<std::string>{});
  }

  {
    SCOPED_TRACE("sorting.cl mended");
    const std::map<std::string, Stamp> before_mend = outputs();
    edit("sorting.cl", sorting);
    const RunResult mended = build();
    ASSERT_EQ(mended.status, 0) << mended.out << mended.err;
    EXPECT_EQ(translated(mended), std::multiset<std::string>{"sorting.cl"})
        << mended.out << mended.err;
    EXPECT_EQ(rewritten(before_mend, outputs()), std::set<std::string>{"sorting.cl.c"});
    EXPECT_EQ(program_output(), printed_after_scale_edit);
  }
}

INSTANTIATE_TEST_SUITE_P(Integration, BuildSystemRun, testing::ValuesIn(build_systems),
                         [](const testing::TestParamInfo<BuildSystem> &info) {
                           return std::string(info.param.name);
                         });

// The project's Makefile in the source folder and out of it.
struct MakeRun : BuildSystemRun {
  void build_from_clean() {
    const RunResult configured = configure();
    ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
    const RunResult built = build();
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    ASSERT_EQ(translated(built), every_file) << built.out << built.err;
  }
};

const BuildSystem make_systems[] = {
    {"GnuMake", System::Make},
    {"GnuMakeOutOfTree", System::MakeOutOfTree},
};

// make clean deletes the program, the objects and the translations but leaves the stamp that the
// default goal writes once the program ran; make builds all of them again, the stamp's program too.
TEST_P(MakeRun, BuildsEverythingAgainAfterCleanUnderAStamp) {
  ASSERT_NO_FATAL_FAILURE(build_from_clean());
  const fs::path stamp = build_folder() / "ran.stamp";
  ASSERT_TRUE(fs::exists(stamp));
  const RunResult cleaned = run_make("clean");
  ASSERT_EQ(cleaned.status, 0) << cleaned.out << cleaned.err;
  ASSERT_FALSE(fs::exists(build_folder() / "app"));
  ASSERT_EQ(names_of(outputs()), std::set<std::string>{});
  ASSERT_TRUE(fs::exists(stamp));

  const RunResult rebuilt = build();
  ASSERT_EQ(rebuilt.status, 0) << rebuilt.out << rebuilt.err;
  EXPECT_EQ(translated(rebuilt), every_file) << rebuilt.out << rebuilt.err;
  EXPECT_EQ(names_of(outputs()), (std::set<std::string>{"app.cl.c", "sorting.cl.c", "stats.cl.c"}));
  EXPECT_EQ(program_output(), printed);
  const RunResult question = run_make("-q");
  EXPECT_EQ(question.status, 0) << question.out << question.err;
}

// Each make, in order, with the CLIFT_FLAGS it is given (none: the Makefile's), and what it
// translates: every file when the flags differ from the last translation's, nothing when they
// are the same.
struct FlagsStep {
  const char *what;
  const char *flags;
  bool translates_all;
};

const FlagsStep flags_steps[] = {
    {"the Makefile's flags again", nullptr, false},
    {"-w added", "-I $(srcdir)/lib --include stddef.h -w", true},
    {"the same flags again", "-I $(srcdir)/lib --include stddef.h -w", false},
    {"the same flags spaced otherwise", "  -I $(srcdir)/lib   --include stddef.h -w ", false},
    {"--no-line added", "-I $(srcdir)/lib --include stddef.h -w --no-line", true},
    {"back to the Makefile's flags", nullptr, true},
    {"the Makefile's flags once more", nullptr, false},
};

TEST_P(MakeRun, TranslatesEveryFileAgainWhenTheFlagsChange) {
  ASSERT_NO_FATAL_FAILURE(build_from_clean());
  for (const FlagsStep &step : flags_steps) {
    SCOPED_TRACE(step.what);
    const std::string flags =
        step.flags == nullptr ? "" : std::string(" 'CLIFT_FLAGS=") + step.flags + "'";
    const std::map<std::string, Stamp> before = outputs();
    const RunResult built = run_make("-j8" + flags);
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    EXPECT_EQ(translated(built), step.translates_all ? every_file : std::multiset<std::string>{})
        << built.out << built.err;
    const std::set<std::string> every_output = {"app.cl.c", "sorting.cl.c", "stats.cl.c"};
    EXPECT_EQ(rewritten(before, outputs()),
              step.translates_all ? every_output : std::set<std::string>{});
    const RunResult question = run_make("-q" + flags);
    EXPECT_EQ(question.status, 0) << question.out << question.err;
    EXPECT_EQ(program_output(), printed);
  }
}

// The rule leaves Make's built-in rules on: a plain C file beside the .cl files compiles with the
// built-in %.o: %.c.
TEST_P(MakeRun, KeepsMakesBuiltInRules) {
  ASSERT_NO_FATAL_FAILURE(build_from_clean());
  write_file(source / "plain.c", "int plain(void) { return 1; }\n");
  const RunResult built = run_make("plain.o");
  ASSERT_EQ(built.status, 0) << built.out << built.err;
  EXPECT_TRUE(fs::exists(build_folder() / "plain.o"));
  EXPECT_EQ(translated(built), std::multiset<std::string>{}) << built.out << built.err;
}

INSTANTIATE_TEST_SUITE_P(Integration, MakeRun, testing::ValuesIn(make_systems),
                         [](const testing::TestParamInfo<BuildSystem> &info) {
                           return std::string(info.param.name);
                         });

// A project where clift_target_sources(), called in gen/, gives twice.cl to an INTERFACE library
// of iface/, and the program of use/ that links it compiles the output, with the include folder
// that the call names. Targets of a third directory see the output as generated only under
// CMP0118, which cmake_minimum_required(VERSION 3.20) sets.
const char *const interface_project[][2] = {
    {"CMakeLists.txt", "cmake_minimum_required(VERSION 3.20)\n"
                       "project(interface_sources C)\n"
                       "find_package(clift 1 REQUIRED)\n"
                       "add_subdirectory(iface)\n"
                       "add_subdirectory(use)\n"
                       "add_subdirectory(gen)\n"},
    {"iface/CMakeLists.txt", "add_library(twice INTERFACE)\n"},
    {"use/CMakeLists.txt", "add_executable(app main.c)\n"
                           "target_link_libraries(app PRIVATE twice)\n"},
    {"gen/CMakeLists.txt", "clift_target_sources(twice INTERFACE twice.cl INCLUDE_DIRS ../lib)\n"},
    {"lib/two.h", "#define TWO 2\n"},
    {"gen/twice.cl", "#include \"two.h\"\n"
                     "int twice(int x) { return {(int:int v) return TWO * v}(x); }\n"},
    {"use/main.c", "#include <stdio.h>\n"
                   "int twice(int);\n"
                   "int main(void) { printf(\"%d\\n\", twice(21)); return 0; }\n"},
};

struct Generator {
  const char *name;
  const char *cmake_name;
  bool ninja;
};

void PrintTo(const Generator &generator, std::ostream *out) {
  *out << generator.name;
}

const Generator generators[] = {
    {"UnixMakefiles", "Unix Makefiles", false},
    {"Ninja", "Ninja", true},
};

struct InterfaceSources : testing::TestWithParam<Generator> {
  clift_test::ScratchDir scratch;
};

TEST_P(InterfaceSources, ReachTheTargetsOfOtherDirectoriesThatLinkTheLibrary) {
  const std::string program = GetParam().ninja ? CLIFT_TEST_NINJA : CLIFT_TEST_MAKE;
  if (!found(CLIFT_TEST_CC) || !found(program))
    GTEST_SKIP() << "no C compiler or no " << GetParam().name;
  if (version_before(CLIFT_CMAKE_VERSION, {3, 20}))
    GTEST_SKIP() << "clift_target_sources needs CMake 3.20";
  for (const auto &file : interface_project) {
    fs::create_directories((scratch.path / "source" / file[0]).parent_path());
    write_file(scratch.path / "source" / file[0], file[1]);
  }
  const RunResult configured = run_shell(
      scratch.path, std::string(CLIFT_CMAKE_COMMAND) + " -S source -B build -G '" +
                        GetParam().cmake_name + "' -DCMAKE_MAKE_PROGRAM=" + in_quotes(program) +
                        " -DCMAKE_C_COMPILER=" + in_quotes(CLIFT_TEST_CC) +
                        " -DCMAKE_PREFIX_PATH=" + in_quotes(CLIFT_BUILD_DIR));
  ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
  const std::string build = std::string(CLIFT_CMAKE_COMMAND) + " --build build -j 8 --verbose";
  const RunResult built = run_shell(scratch.path, build);
  ASSERT_EQ(built.status, 0) << built.out << built.err;
  EXPECT_EQ(translated(built), std::multiset<std::string>{"twice.cl"}) << built.out << built.err;
  EXPECT_EQ(run_shell(scratch.path / "build" / "use", "./app").out, "42\n");

  // An edit of the .cl file reaches the program.
  const fs::path twice = scratch.path / "source" / "gen" / "twice.cl";
  const fs::file_time_type before = fs::last_write_time(scratch.path / "build" / "use" / "app");
  write_file(twice, "#include \"two.h\"\n"
                    "int twice(int x) { return {(int:int v) return TWO * v + 1}(x); }\n");
  fs::last_write_time(twice, before + std::chrono::seconds(1));
  const RunResult rebuilt = run_shell(scratch.path, build);
  ASSERT_EQ(rebuilt.status, 0) << rebuilt.out << rebuilt.err;
  EXPECT_EQ(translated(rebuilt), std::multiset<std::string>{"twice.cl"})
      << rebuilt.out << rebuilt.err;
  EXPECT_EQ(run_shell(scratch.path / "build" / "use", "./app").out, "43\n");
}

INSTANTIATE_TEST_SUITE_P(Integration, InterfaceSources, testing::ValuesIn(generators),
                         [](const testing::TestParamInfo<Generator> &info) {
                           return std::string(info.param.name);
                         });

// The lines of text that are neither blank nor comments, in order.
std::vector<std::string> statement_lines(const std::string &text) {
  std::vector<std::string> kept;
  for (const std::string &line : lines_of(text))
    if (!words_of(line).empty() && words_of(line)[0][0] != '#')
      kept.push_back(line);
  return kept;
}

// Whether every one of lines stands, in that order, among the lines of text.
bool holds_in_order(const std::string &text, const std::vector<std::string> &lines) {
  const std::vector<std::string> all = lines_of(text);
  std::size_t at = 0;
  for (const std::string &line : lines) {
    while (at < all.size() && all[at] != line)
      ++at;
    if (at == all.size())
      return false;
    ++at;
  }
  return true;
}

// The project's Makefile is the README's rule, what comes above the README's example program and
// what comes below it, with the example left out.
TEST(IntegrationProject, MakefileHoldsTheReadmeRule) {
  const std::string block = clift_test::readme_block("## Using clift-build from Make", "make");
  const std::size_t example = block.find("\nprog:");
  ASSERT_NE(example, std::string::npos) << block;
  const std::size_t after_example = block.find("\n\n", example + 1);
  ASSERT_NE(after_example, std::string::npos) << block;
  const std::vector<std::string> above = statement_lines(block.substr(0, example));
  const std::vector<std::string> below = statement_lines(block.substr(after_example));
  ASSERT_FALSE(above.empty());
  ASSERT_FALSE(below.empty());
  EXPECT_EQ(below.back().rfind("-include ", 0), 0u) << block;
  // The project's own depfiles stand in for the example's.
  const std::vector<std::string> tail(below.begin(), below.end() - 1);
  const std::string makefile = read_file(project / "Makefile");
  // The part above the example goes above the project's first target, the part below it below.
  const std::size_t first_target = makefile.find("\nran.stamp:");
  ASSERT_NE(first_target, std::string::npos);
  EXPECT_TRUE(holds_in_order(makefile.substr(0, first_target), above)) << block;
  EXPECT_TRUE(holds_in_order(makefile.substr(first_target), tail)) << block;
}

// The project's meson.build holds the README's clift-build and generator lines as they stand.
TEST(IntegrationProject, MesonBuildHoldsTheReadmeGenerator) {
  const std::string block = clift_test::readme_block("## Using clift-build from Meson", "meson");
  const std::size_t start = block.find("clift_build = ");
  ASSERT_NE(start, std::string::npos) << block;
  const std::size_t end = block.find("])\n", start);
  ASSERT_NE(end, std::string::npos) << block;
  const std::string generator = block.substr(start, end + 3 - start);
  const std::string meson_build = read_file(project / "meson.build");
  EXPECT_NE(meson_build.find(generator), std::string::npos) << generator;
  // And the README's include directories, which every one of its targets takes.
  const std::size_t includes = block.find("clift_includes = ");
  ASSERT_NE(includes, std::string::npos) << block;
  const std::string includes_line = block.substr(includes, block.find('\n', includes) - includes);
  EXPECT_NE(meson_build.find(includes_line + "\n"), std::string::npos) << includes_line;
  std::size_t targets = 0, taking = 0;
  for (const char *call : {"executable(", "shared_library(", "static_library("})
    for (std::size_t at = meson_build.find(call); at != std::string::npos;
         at = meson_build.find(call, at + 1))
      ++targets;
  for (std::size_t at = meson_build.find("include_directories: clift_includes");
       at != std::string::npos;
       at = meson_build.find("include_directories: clift_includes", at + 1))
    ++taking;
  EXPECT_EQ(targets, 3u);
  EXPECT_EQ(taking, targets);
}

// The README's meson.build, as printed there, builds its program: a library and the program, both
// translated, and a spliced file in lib/ that includes a header beside it.
TEST(ReadmeMeson, BuildsTheProgramAsPrinted) {
  const std::string meson = CLIFT_TEST_MESON;
  const std::string ninja = CLIFT_TEST_NINJA;
  if (!found(CLIFT_TEST_CC) || !found(meson) || !found(ninja))
    GTEST_SKIP() << "no C compiler, meson or ninja";
  clift_test::ScratchDir scratch;
  const fs::path source = scratch.path / "source";
  fs::create_directories(source / "lib");
  write_file(source / "meson.build",
             clift_test::readme_block("## Using clift-build from Meson", "meson"));
  write_file(source / "main.cl", "#include <stdio.h>\n"
                                 "#includefx \"helper.clh\"\n"
                                 "int util(size_t n);\n"
                                 "int main(void) {\n"
                                 "    printf(\"%d %d\\n\", twice(HALF), util(3));\n"
                                 "    return 0;\n"
                                 "}\n");
  write_file(source / "util.cl",
             "#include <stddef.h>\n"
             "int util(size_t n) { return {(int:size_t m) return (int)m + 1}(n); }\n");
  write_file(source / "lib" / "helper.clh",
             "#include \"half.h\"\n"
             "static int twice(int x) { return {(int:int v) return 2 * v}(x); }\n");
  write_file(source / "lib" / "half.h", "#define HALF 21\n");
  const std::string path = "PATH=" + in_quotes(fs::path(CLIFT_BUILD_BINARY).parent_path()) + ":" +
                           in_quotes(fs::path(ninja).parent_path()) + ":\"$PATH\" ";
  const RunResult configured =
      run_shell(scratch.path, path + "CC=" + in_quotes(CLIFT_TEST_CC) + " " + in_quotes(meson) +
                                  " setup build source");
  ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
  const RunResult built = run_shell(scratch.path, path + in_quotes(meson) + " compile -C build -v");
  ASSERT_EQ(built.status, 0) << built.out << built.err;
  EXPECT_EQ(translated(built), (std::multiset<std::string>{"main.cl", "util.cl"}))
      << built.out << built.err;
  EXPECT_EQ(run_shell(scratch.path / "build", "./app").out, "42 4\n");
}

} // namespace
