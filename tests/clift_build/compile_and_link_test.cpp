// clift-build's outputs handed to the C compiler: headers from --include make library types usable
// in lambda signatures, static generated functions let separately translated files with the same
// names live in one process, and names made from each input let one file include several outputs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using clift_test::read_file;
using clift_test::RunResult;
using clift_test::write_file;

const std::string c_compiler = CLIFT_TEST_CC;

struct BuildEndToEndCompiled : testing::Test {
  clift_test::ScratchDir dir;

  void SetUp() override {
    if (c_compiler.empty())
      GTEST_SKIP() << "no C compiler";
  }

  void translate(const std::vector<std::string> &args) {
    const RunResult result = clift_test::run_clift_build(dir.path, args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
  }

  // Runs the C compiler with flags in the scratch folder; it must succeed without a word.
  void compile(const std::string &flags) {
    const RunResult compiled = clift_test::run_shell(
        dir.path, "'" + c_compiler + "' -std=c99 -Wall -Wextra -Werror " + flags);
    EXPECT_EQ(compiled.status, 0) << compiled.err;
    EXPECT_EQ(compiled.out + compiled.err, "");
  }
};

TEST_F(BuildEndToEndCompiled, IncludedHeadersDeclareTheTypesOfSignatures) {
  write_file(dir.path / "local.h", "typedef struct { int n; } local_t;\n");
  write_file(dir.path / "bare.h", "#define LIMIT 100\n");
  write_file(dir.path / "count.cl",
             "#include <stdio.h>\n"
             "\n"
             "size_t count_bytes(FILE *f) {\n"
             "    size_t (*measure)(FILE *, size_t) = {(size_t:FILE *in, size_t limit)\n"
             "        size_t n = 0;\n"
             "        while (n < limit && fgetc(in) != EOF)\n"
             "            ++n;\n"
             "        return n};\n"
             "    return measure(f, LIMIT);\n"
             "}\n"
             "\n"
             "int first(const local_t *l) {\n"
             "    return {(int:const local_t *p) return p->n}(l);\n"
             "}\n");
  // The program counts 150 bytes up to LIMIT and reads a local_t.
  write_file(dir.path / "main.c", "#include <stdio.h>\n"
                                  "#include \"local.h\"\n"
                                  "size_t count_bytes(FILE *f);\n"
                                  "int first(const local_t *l);\n"
                                  "int main(void) {\n"
                                  "    FILE *f = tmpfile();\n"
                                  "    const local_t l = {7};\n"
                                  "    int i;\n"
                                  "    if (!f)\n"
                                  "        return 1;\n"
                                  "    for (i = 0; i < 150; ++i)\n"
                                  "        fputc('x', f);\n"
                                  "    rewind(f);\n"
                                  "    printf(\"%zu %d\\n\", count_bytes(f), first(&l));\n"
                                  "    return 0;\n"
                                  "}\n");
  translate({"--include", "<stddef.h>", "--include", "<stdio.h>", "--include", "\"local.h\"",
             "--include", "bare.h", "count.cl"});
  // The include lines come first, in order, above everything of the input and every generated
  // function.
  const std::string header = "#include <stddef.h>\n#include <stdio.h>\n#include \"local.h\"\n"
                             "#include \"bare.h\"\n";
  EXPECT_EQ(read_file(dir.path / "count.cl.c").substr(0, header.size()), header);
  compile("-o count count.cl.c main.c");
  const RunResult ran = clift_test::run_shell(dir.path, "./count");
  EXPECT_EQ(ran.out, "100 7\n");
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(ran.status, 0);
}

// A library and a program translated by runs of their own with one name prefix both define a
// lib_lambda0, one sorting up and one down. Were they not static, the program's would stand in for
// the library's.
TEST_F(BuildEndToEndCompiled, LibraryAndProgramKeepTheirOwnLambdas) {
  write_file(dir.path / "sorter.h",
             "#include <stddef.h>\nvoid sort_ascending(int *values, size_t count);\n");
  write_file(dir.path / "sorter.cl",
             "#include <stdlib.h>\n"
             "#include \"sorter.h\"\n"
             "\n"
             "void sort_ascending(int *values, size_t count) {\n"
             "    qsort(values, count, sizeof *values, {(int:const void *a, const void *b)\n"
             "        const int x = *(const int *)a;\n"
             "        const int y = *(const int *)b;\n"
             "        return (x > y) - (x < y)});\n"
             "}\n");
  write_file(dir.path / "main.cl",
             "#include <stdio.h>\n"
             "#include <stdlib.h>\n"
             "#include \"sorter.h\"\n"
             "\n"
             "int main(void) {\n"
             "    int values[] = {3, 1, 2};\n"
             "    int others[] = {7, 9, 8};\n"
             "    qsort(others, 3, sizeof *others, {(int:const void *a, const void *b)\n"
             "        const int x = *(const int *)a;\n"
             "        const int y = *(const int *)b;\n"
             "        return (x < y) - (x > y)});\n"
             "    sort_ascending(values, 3);\n"
             "    printf(\"%d %d %d\\n\", values[0], values[1], values[2]);\n"
             "    return others[0] == 9 && others[1] == 8 && others[2] == 7 ? 0 : 1;\n"
             "}\n");
  translate({"--name-prefix", "lib", "sorter.cl"});
  translate({"--name-prefix=lib", "main.cl"});
  for (const char *output : {"sorter.cl.c", "main.cl.c"})
    EXPECT_NE(read_file(dir.path / output)
                  .find("\nstatic int lib_lambda0(const void *a, const void *b){"),
              std::string::npos)
        << output;
  compile("-fPIC -shared -o libsorter.so sorter.cl.c");
  compile("-o prog main.cl.c -L. -lsorter");
  const RunResult ran = clift_test::run_shell(dir.path, "LD_LIBRARY_PATH=. ./prog");
  EXPECT_EQ(ran.out, "1 2 3\n");
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(ran.status, 0);
}

// Two inputs of one run, each with two lambdas, whose outputs one file includes: each output
// names its functions after its input, so the file compiles; with one prefix for both it would
// define each function twice.
TEST_F(BuildEndToEndCompiled, AmalgamationOfTwoOutputsCompilesAndRuns) {
  write_file(dir.path / "a.cl", "int twice(int n) { return {(int:int x) return 2 * x}(n); }\n"
                                "int (*a_more)(int) = {(int:int x) return x + 1};\n");
  write_file(dir.path / "b.cl", "int thrice(int n) { return {(int:int x) return 3 * x}(n); }\n"
                                "int (*b_less)(int) = {(int:int x) return x - 1};\n");
  write_file(dir.path / "all.c", "#include <stdio.h>\n"
                                 "#include \"a.cl.c\"\n"
                                 "#include \"b.cl.c\"\n"
                                 "int main(void) {\n"
                                 "  printf(\"%d %d %d %d\\n\", twice(5), thrice(5), a_more(5), "
                                 "b_less(5));\n"
                                 "  return 0;\n"
                                 "}\n");
  translate({"a.cl", "b.cl"});
  compile("-o all all.c");
  const RunResult ran = clift_test::run_shell(dir.path, "./all");
  EXPECT_EQ(ran.out, "10 15 6 4\n");
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(ran.status, 0);
  // The same outputs with one prefix clash: the names are what keeps them apart.
  translate({"--name-prefix", "same", "a.cl", "b.cl"});
  const RunResult clash = clift_test::run_shell(
      dir.path, "'" + c_compiler + "' -std=c99 -Wall -Wextra -Werror -o all all.c");
  EXPECT_NE(clash.status, 0);
  EXPECT_NE(clash.err.find("same_lambda0"), std::string::npos) << clash.err;
}

// A test written with lambdas includes the output it tests and calls its static functions, the
// generated one too, by the name its input gives it; its own lambdas take the test's name.
TEST_F(BuildEndToEndCompiled, TestIncludingTheOutputItTestsCompilesAndRuns) {
  write_file(dir.path / "counter.cl",
             "#include <stddef.h>\n"
             "static size_t count_if(const int *v, size_t n, int (*keep)(int)) {\n"
             "  size_t k = 0;\n"
             "  for (size_t i = 0; i < n; ++i)\n"
             "    k += keep(v[i]) != 0;\n"
             "  return k;\n"
             "}\n"
             "static size_t count_even(const int *v, size_t n) {\n"
             "  return count_if(v, n, {(int:int x) return x % 2 == 0});\n"
             "}\n");
  write_file(dir.path / "counter_test.cl",
             "#include <stdio.h>\n"
             "#include \"counter.cl.c\"\n"
             "int main(void) {\n"
             "  const int v[] = {1, 2, 3, 4, 6};\n"
             "  printf(\"%zu %zu %d%d\\n\", count_even(v, 5),\n"
             "         count_if(v, 5, {(int:int x) return x > 2}), counter_lambda0(4),\n"
             "         counter_test_lambda0(1));\n"
             "  return 0;\n"
             "}\n");
  translate({"counter.cl", "counter_test.cl"});
  compile("-o counter_test counter_test.cl.c");
  const RunResult ran = clift_test::run_shell(dir.path, "./counter_test");
  EXPECT_EQ(ran.out, "3 3 10\n");
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(ran.status, 0);
}

} // namespace
