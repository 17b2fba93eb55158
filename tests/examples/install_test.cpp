// Installs the build into a fresh prefix and uses it as a user would: the installed programs and
// manual pages, consumer projects that find clift with find_package and translate through
// clift_translate() and through the imported clift::clift-build, and the README's Makefile for
// clift-build.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "examples/failing_inputs.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using clift_test::read_file;
using clift_test::run_shell;
using clift_test::write_file;

const std::string cmake = CLIFT_CMAKE_COMMAND;

std::string quoted(const fs::path &path) {
  return "'" + path.string() + "'";
}

// One installed tree shared by every test here; installing is the slow part.
struct Installed : testing::Test {
  static clift_test::ScratchDir *prefix;

  static void SetUpTestSuite() {
    prefix = new clift_test::ScratchDir;
    const clift_test::RunResult installed =
        run_shell(prefix->path, cmake + " --install " + quoted(CLIFT_BUILD_DIR) + " --prefix " +
                                    quoted(prefix->path));
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  }

  static void TearDownTestSuite() {
    delete prefix;
    prefix = nullptr;
  }

  // Configures the consumer project in source into build against the installed tree.
  static clift_test::RunResult configure(const fs::path &source, const fs::path &build) {
    return run_shell(source, cmake + " -S " + quoted(source) + " -B " + quoted(build) +
                                 " -DCMAKE_PREFIX_PATH=" + quoted(prefix->path));
  }

  static clift_test::RunResult build(const fs::path &build, const std::string &target = "") {
    return run_shell(build, cmake + " --build " + quoted(build) +
                                (target.empty() ? "" : " --target " + target));
  }
};

clift_test::ScratchDir *Installed::prefix = nullptr;

TEST_F(Installed, TreeHoldsTheProgramsTheirPagesAndThePackage) {
  std::set<std::string> installed;
  for (const auto &entry : fs::recursive_directory_iterator(prefix->path))
    if (!entry.is_directory()) {
      std::string name = fs::relative(entry.path(), prefix->path).string();
      // The per-configuration part of the exported targets is named after the build type.
      if (name.rfind("lib/cmake/clift/cliftTargets-", 0) == 0)
        name = "lib/cmake/clift/cliftTargets-CONFIG.cmake";
      installed.insert(name);
    }
  EXPECT_EQ(
      installed,
      (std::set<std::string>{
          "bin/clift", "bin/clift-build", "share/man/man1/clift.1", "share/man/man1/clift-build.1",
          "lib/cmake/clift/cliftConfig.cmake", "lib/cmake/clift/cliftConfigVersion.cmake",
          "lib/cmake/clift/cliftTargets.cmake", "lib/cmake/clift/cliftTargets-CONFIG.cmake",
          "lib/cmake/clift/clift_translate.cmake"}));

  const fs::path clift = prefix->path / "bin" / "clift";
  clift_test::ScratchDir work;
  write_file(work.path / "demo.cl", "int (*g)(int) = {(int:int x) return 2*x};\n");
  const clift_test::RunResult ran = run_shell(work.path, quoted(clift) + " demo.cl");
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(
      read_file(work.path / "demo.cl.c"),
      "int _lambda0(int x);\nint (*g)(int) = _lambda0;\n\nint _lambda0(int x){ return 2*x;}\n");
  const clift_test::RunResult built =
      run_shell(work.path, quoted(prefix->path / "bin" / "clift-build") + " -o built.c demo.cl");
  EXPECT_EQ(built.status, 0);
  EXPECT_EQ(built.out, "");
  EXPECT_EQ(built.err, "");
  // The prototype right before the declaration that holds the lambda, the definition right after
  // it, each line named as the lambda's.
  EXPECT_EQ(read_file(work.path / "built.c"),
            "#line 1 \"demo.cl\"\nstatic int demo_lambda0(int x);\n#line 1\n"
            "int (*g)(int) = demo_lambda0;\n#line 1\n"
            "static int demo_lambda0(int x){ return 2*x;}\n");
  for (const char *page : {"clift.1", "clift-build.1"}) {
    SCOPED_TRACE(page);
    EXPECT_EQ(read_file(prefix->path / "share" / "man" / "man1" / page),
              read_file(fs::path(CLIFT_SOURCE_DIR) / "docs" / page));
  }
}

const char consumer_cmake[] = R"(cmake_minimum_required(VERSION 3.16)
project(consumer C)
find_package(clift 1 REQUIRED)
clift_translate(app_sources src/main.cl DEPENDS src/helper.clh)
add_executable(app ${app_sources})
)";

const char helper_clh[] = R"(static int apply(int (*f)(int), int x) { return f(x); }
static int scaled(int x) { return apply({(int:int v) return FACTOR * v}, x); }
)";

// main.cl lives in src/ but names its helper from the project folder, where clift runs; the
// "error:" label at the start of a trace line, and a message further on in one, must not fail the
// build.
const char main_cl[] = R"(#include <stdio.h>
#includefx "src/helper.clh"
int main(void) {
    int (*twice)(int) = {(int:int x) return 2 * x};
    int status = 0;
    printf("%d %d\n", twice(LEFT), scaled(7));
    if (status)
        goto error;
    if (!twice(1))
        puts("not a memory error");
    return 0;
error:
    return 1;
}
)";

// The text with its one placeholder replaced by value.
std::string filled(std::string text, const std::string &placeholder, int value) {
  return text.replace(text.find(placeholder), placeholder.size(), std::to_string(value));
}

// Rewrites path, a file in the source folder, after making every other file there an hour old, so
// that path alone is newer than output, what the build made from them.
void change_alone(const fs::path &source, const fs::path &path, const std::string &text,
                  const fs::path &output) {
  const fs::file_time_type old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto &entry : fs::recursive_directory_iterator(source))
    if (entry.is_regular_file())
      fs::last_write_time(entry.path(), old);
  write_file(path, text);
  // File systems with coarse timestamps may give both the same time.
  if (fs::last_write_time(path) <= fs::last_write_time(output))
    fs::last_write_time(path, fs::last_write_time(output) + std::chrono::seconds(1));
}

TEST_F(Installed, ConsumerTranslatesInItsBuildTreeAndRebuildsOnChange) {
  clift_test::ScratchDir project;
  const fs::path source = project.path / "source";
  const fs::path build_dir = project.path / "build";
  const fs::path output = build_dir / "src" / "main.cl.c";
  fs::create_directories(source / "src");
  write_file(source / "CMakeLists.txt", consumer_cmake);
  write_file(source / "src" / "helper.clh", filled(helper_clh, "FACTOR", 3));
  write_file(source / "src" / "main.cl", filled(main_cl, "LEFT", 21));

  const clift_test::RunResult configured = configure(source, build_dir);
  ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
  const clift_test::RunResult built = build(build_dir);
  ASSERT_EQ(built.status, 0) << built.out << built.err;
  EXPECT_EQ(run_shell(build_dir, "./app").out, "42 21\n");
  EXPECT_TRUE(fs::exists(output));
  EXPECT_FALSE(fs::exists(source / "src" / "main.cl.c"));

  change_alone(source, source / "src" / "main.cl", filled(main_cl, "LEFT", 50), output);
  const clift_test::RunResult rebuilt = build(build_dir);
  ASSERT_EQ(rebuilt.status, 0) << rebuilt.out << rebuilt.err;
  EXPECT_EQ(run_shell(build_dir, "./app").out, "100 21\n");

  change_alone(source, source / "src" / "helper.clh", filled(helper_clh, "FACTOR", 4), output);
  const clift_test::RunResult rebuilt_for_helper = build(build_dir);
  ASSERT_EQ(rebuilt_for_helper.status, 0) << rebuilt_for_helper.out << rebuilt_for_helper.err;
  EXPECT_EQ(run_shell(build_dir, "./app").out, "100 28\n");
}

TEST_F(Installed, ErrorLinesFailTheBuildAndLeaveNoOutput) {
  clift_test::ScratchDir project;
  const fs::path source = project.path / "source";
  const fs::path build_dir = project.path / "build";
  fs::create_directories(source);
  std::string lists = "cmake_minimum_required(VERSION 3.16)\nproject(failing C)\n"
                      "find_package(clift REQUIRED)\n";
  for (const FailingInput &file : failing_inputs) {
    write_file(source / (std::string(file.name) + ".cl"), file.text);
    lists += "clift_translate(" + std::string(file.name) + "_sources " + file.name + ".cl)\n" +
             "add_executable(" + file.name + " ${" + file.name + "_sources})\n";
  }
  write_file(source / "cycle.clh", cycle_clh);
  write_file(source / "CMakeLists.txt", lists);
  const clift_test::RunResult configured = configure(source, build_dir);
  ASSERT_EQ(configured.status, 0) << configured.out << configured.err;

  for (const FailingInput &file : failing_inputs) {
    SCOPED_TRACE(file.name);
    const clift_test::RunResult built = build(build_dir, file.name);
    EXPECT_NE(built.status, 0);
    EXPECT_NE((built.out + built.err).find(file.reported), std::string::npos)
        << built.out << built.err;
    EXPECT_FALSE(fs::exists(build_dir / (std::string(file.name) + ".cl.c")));
    // The next build tries again, and fails again.
    EXPECT_NE(build(build_dir, file.name).status, 0);
  }
}

// Two files translated by the imported clift-build in separate runs, each output naming its
// functions after its input and numbering them from 0, each placed by the function that holds its
// lambda. count.cl's signature uses size_t, which --include declares on top of the output.
const char build_consumer_cmake[] = R"(cmake_minimum_required(VERSION 3.16)
project(build_consumer C)
find_package(clift 1 REQUIRED)
if(NOT TARGET clift::clift-build)
  message(FATAL_ERROR "the package gives no target clift::clift-build")
endif()
foreach(name tally count)
  add_custom_command(OUTPUT ${name}.cl.c
    COMMAND $<TARGET_FILE:clift::clift-build> --include stddef.h -o ${name}.cl.c
      ${CMAKE_CURRENT_SOURCE_DIR}/src/${name}.cl
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/${name}.cl VERBATIM)
endforeach()
add_executable(tally tally.cl.c count.cl.c)
)";

const char tally_cl[] = R"(#include <stdio.h>
size_t doubled(size_t n);
int main(void) {
    int (*next)(int) = {(int:int x) return x + 1};
    printf("%d %d\n", next(1), (int)doubled(21));
    return 0;
}
)";

const char count_cl[] = R"(static size_t apply(size_t (*f)(size_t), size_t n) { return f(n); }
size_t doubled(size_t n) { return apply({(size_t:size_t k) return 2 * k}, n); }
)";

TEST_F(Installed, ConsumerRunsTheImportedCliftBuild) {
  clift_test::ScratchDir project;
  const fs::path source = project.path / "source";
  const fs::path build_dir = project.path / "build";
  fs::create_directories(source / "src");
  write_file(source / "CMakeLists.txt", build_consumer_cmake);
  write_file(source / "src" / "tally.cl", tally_cl);
  write_file(source / "src" / "count.cl", count_cl);

  const clift_test::RunResult configured = configure(source, build_dir);
  ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
  const clift_test::RunResult built = build(build_dir);
  ASSERT_EQ(built.status, 0) << built.out << built.err;
  EXPECT_EQ(run_shell(build_dir, "./tally").out, "2 42\n");
  EXPECT_EQ(clift_test::without_line_directives(read_file(build_dir / "count.cl.c")),
            "#include \"stddef.h\"\n"
            "static size_t apply(size_t (*f)(size_t), size_t n) { return f(n); }\n"
            "static size_t count_lambda0(size_t k);\n"
            "size_t doubled(size_t n) { return apply(count_lambda0, n); }\n"
            "static size_t count_lambda0(size_t k){ return 2 * k;}\n");
}

// The first make block of the README's section on Make, without its fences.
std::string readme_build_makefile() {
  return clift_test::readme_block("## Using clift-build from Make", "make");
}

// A main.cl whose second line, an include line or a definition, gives FACTOR.
std::string make_main_cl(const std::string &factor_line) {
  return "#include <stdio.h>\n" + factor_line + R"(
int util(void);
int main(void) {
    int (*twice)(int) = {(int:int x) return 2 * x};
    printf("%d %d\n", twice(FACTOR), util());
    return 0;
}
)";
}

// The README's Makefile, as printed there, with the installed clift-build found on the path: it
// links two outputs, each with generated functions named after its input, translates again when
// the included file changes, and goes on when the included file is gone along with its include
// line.
TEST_F(Installed, ReadmeMakeRuleFollowsTheDepfile) {
  const std::string makefile = readme_build_makefile();
  ASSERT_NE(makefile.find("--depfile"), std::string::npos) << makefile;
  clift_test::ScratchDir project;
  const fs::path &dir = project.path;
  fs::create_directories(dir / "lib");
  write_file(dir / "Makefile", makefile);
  write_file(dir / "main.cl", make_main_cl("#includefx \"helper.clh\""));
  write_file(dir / "util.cl",
             "int util(void) { int (*one)(void) = {(int:void) return 1}; return one(); }\n");
  write_file(dir / "lib" / "helper.clh", "#define FACTOR 21\n");
  const auto make = [&] {
    return run_shell(dir, "PATH=" + quoted(prefix->path / "bin") + ":\"$PATH\" " + CLIFT_TEST_MAKE +
                              " CC='" + CLIFT_TEST_CC + "'");
  };

  const clift_test::RunResult made = make();
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  EXPECT_EQ(made.err, "");
  EXPECT_EQ(run_shell(dir, "./prog").out, "42 1\n");
  EXPECT_EQ(read_file(dir / "main.cl.c.d"), "main.cl.c: main.cl ./lib/helper.clh\n");

  change_alone(dir, dir / "lib" / "helper.clh", "#define FACTOR 50\n", dir / "main.cl.c");
  const clift_test::RunResult remade = make();
  ASSERT_EQ(remade.status, 0) << remade.out << remade.err;
  EXPECT_EQ(run_shell(dir, "./prog").out, "100 1\n");

  fs::remove(dir / "lib" / "helper.clh");
  change_alone(dir, dir / "main.cl", make_main_cl("#define FACTOR 4"), dir / "main.cl.c");
  const clift_test::RunResult without_helper = make();
  ASSERT_EQ(without_helper.status, 0) << without_helper.out << without_helper.err;
  EXPECT_EQ(run_shell(dir, "./prog").out, "8 1\n");
  EXPECT_EQ(read_file(dir / "main.cl.c.d"), "main.cl.c: main.cl\n");
}

} // namespace

namespace {

// On a machine without GoogleTest, configuring says so in one line and leaves the tests out; the
// programs are still there to build.
TEST(FreshMachine, WithoutGoogleTestTheTestsAreLeftOut) {
  clift_test::ScratchDir build_dir;
  const clift_test::RunResult configured =
      run_shell(build_dir.path, cmake + " -S " + quoted(CLIFT_SOURCE_DIR) +
                                    " -B . -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"
                                    " -DCLIFT_GTEST_SOURCE_DIR=/nonexistent -DCLIFT_BENCH=OFF");
  ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
  EXPECT_NE(configured.out.find(
                "-- GoogleTest not found: the tests are left out (install libgtest-dev)\n"),
            std::string::npos)
      << configured.out;
  EXPECT_EQ(configured.err, "");
  EXPECT_FALSE(fs::exists(build_dir.path / "tests" / "CMakeFiles" / "clift_unit_tests.dir"));
  EXPECT_TRUE(fs::exists(build_dir.path / "CMakeFiles" / "clift.dir"));
  EXPECT_TRUE(fs::exists(build_dir.path / "CMakeFiles" / "clift-build.dir"));
}

// The fuzz option is what decides: after a build tree had it on, turning it off leaves out the fuzz
// target, although the compiler's check for libFuzzer stays cached.
TEST(FreshMachine, FuzzTargetLeavesWithItsOption) {
  const clift_test::RunResult clang = run_shell(".", "command -v clang && command -v clang++");
  if (clang.status != 0)
    GTEST_SKIP() << "clang is needed to build a fuzz target";
  clift_test::ScratchDir build_dir;
  const std::string configure = "CC=clang CXX=clang++ " + cmake + " -S " +
                                quoted(CLIFT_SOURCE_DIR) +
                                " -B . -DCLIFT_TESTS=OFF -DCLIFT_BENCH=OFF -DCLIFT_FUZZ=";
  const std::string targets = cmake + " --build . --target help";
  ASSERT_EQ(run_shell(build_dir.path, configure + "ON").status, 0);
  if (run_shell(build_dir.path, targets).out.find("clift_fuzz") == std::string::npos)
    GTEST_SKIP() << "this clang cannot build a fuzz target (its libFuzzer runtime is missing)";
  ASSERT_EQ(run_shell(build_dir.path, configure + "OFF").status, 0);
  EXPECT_EQ(run_shell(build_dir.path, targets).out.find("clift_fuzz"), std::string::npos);
}

} // namespace
