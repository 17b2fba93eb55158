// clift-build's command line and the lines it writes for options: what each argument list reads
// as, which are usage errors, how a depfile rule escapes paths and how --include is spelled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clift_build/build_driver.h"
#include "clift_build/command_line.h"

namespace {

using clift::BuildOptions;
using clift::ParsedCommandLine;

using Strings = std::vector<std::string>;

ParsedCommandLine parse(const Strings &args) {
  std::vector<const char *> argv{"clift-build"};
  for (const std::string &arg : args)
    argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  return clift::parse_command_line(static_cast<int>(argv.size() - 1), argv.data());
}

// What the options say, one field after the other, so that a difference shows its field.
std::string describe(const BuildOptions &options) {
  auto list = [](const Strings &items) {
    std::string text = "[";
    for (const std::string &item : items)
      text += "<" + item + ">";
    return text + "]";
  };
  return "output <" + options.output + "> depfile <" + options.depfile + "> dirs " +
         list(options.include_dirs) + " includes " + list(options.includes) + " inputs " +
         list(options.inputs) + (options.help ? " help" : "") +
         (options.version ? " version" : "") + (options.line_directives ? "" : " no-line") +
         (options.no_warnings ? " -w" : "") + (options.warnings_as_errors ? " -Werror" : "") +
         " name-prefix <" + options.name_prefix + ">" +
         (options.clift_layout ? " clift-layout" : "");
}

struct SoundLine {
  Strings args;
  BuildOptions expected;
};

TEST(BuildCommandLine, SoundLinesReadAsTheirOptions) {
  const SoundLine cases[] = {
      {{"a.cl"}, {"", "", {}, {}, {"a.cl"}, false, false}},
      {{"a.cl", "b.cl", "c.cl"}, {"", "", {}, {}, {"a.cl", "b.cl", "c.cl"}, false, false}},
      {{"-o", "out.c", "--depfile", "out.d", "a.cl"},
       {"out.c", "out.d", {}, {}, {"a.cl"}, false, false}},
      // Values attached to their option, the way compilers take them.
      {{"-oout.c", "--depfile=out.d", "-Iinc", "--include=<stdio.h>", "a.cl"},
       {"out.c", "out.d", {"inc"}, {"<stdio.h>"}, {"a.cl"}, false, false}},
      // -I and --include keep their order, and mix with inputs.
      {{"-I", "b", "x.cl", "-I", "a", "--include", "z.h", "--include", "y.h", "-Ib"},
       {"", "", {"b", "a", "b"}, {"z.h", "y.h"}, {"x.cl"}, false, false}},
      // A value that looks like an option is still a value.
      {{"-o", "-x", "--include", "--help", "a.cl"},
       {"-x", "", {}, {"--help"}, {"a.cl"}, false, false}},
      // "-" is a file name; after "--" everything is.
      {{"-", "--", "-o", "--help", "--"},
       {"", "", {}, {}, {"-", "-o", "--help", "--"}, false, false}},
      // Line directives are on unless --no-line is given, anywhere before "--".
      {{"a.cl", "--no-line"}, {"", "", {}, {}, {"a.cl"}, false, false, false}},
      {{"--no-line", "--", "--no-line"}, {"", "", {}, {}, {"--no-line"}, false, false, false}},
      // Warnings are printed, and leave the status alone, unless -w or -Werror says otherwise.
      {{"-w", "a.cl"}, {"", "", {}, {}, {"a.cl"}, false, false, true, true, false}},
      {{"a.cl", "-Werror"}, {"", "", {}, {}, {"a.cl"}, false, false, true, false, true}},
      {{"-Werror", "-w", "a.cl", "-w"}, {"", "", {}, {}, {"a.cl"}, false, false, true, true, true}},
      {{"--", "-w", "-Werror"}, {"", "", {}, {}, {"-w", "-Werror"}, false, false}},
      // A name prefix, given apart or attached; any C identifier will do.
      {{"--name-prefix", "sorting", "a.cl", "b.cl"},
       {"", "", {}, {}, {"a.cl", "b.cl"}, false, false, true, false, false, "sorting"}},
      {{"--name-prefix=_X9_", "a.cl"},
       {"", "", {}, {}, {"a.cl"}, false, false, true, false, false, "_X9_"}},
      // Each end of each range of identifier bytes.
      {{"--name-prefix", "fooZ", "a.cl"},
       {"", "", {}, {}, {"a.cl"}, false, false, true, false, false, "fooZ"}},
      {{"--name-prefix=_azAZ09", "a.cl"},
       {"", "", {}, {}, {"a.cl"}, false, false, true, false, false, "_azAZ09"}},
      // clift's layout only when asked for.
      {{"a.cl", "--clift-layout"},
       {"", "", {}, {}, {"a.cl"}, false, false, true, false, false, "", true}},
      {{"--", "--clift-layout"}, {"", "", {}, {}, {"--clift-layout"}, false, false}},
      // --help and --version need no input.
      {{"--help"}, {"", "", {}, {}, {}, true, false}},
      {{"--version"}, {"", "", {}, {}, {}, false, true}},
      // ... and do not care about what only inputs would make wrong.
      {{"--version", "-o", "x.c", "a.cl", "b.cl"},
       {"x.c", "", {}, {}, {"a.cl", "b.cl"}, false, true}},
  };
  for (const SoundLine &line : cases) {
    const ParsedCommandLine parsed = parse(line.args);
    EXPECT_EQ(parsed.error, "") << describe(line.expected);
    EXPECT_EQ(describe(parsed.options), describe(line.expected));
  }
}

struct WrongLine {
  Strings args;
  const char *error;
};

TEST(BuildCommandLine, UsageErrorsAreNamed) {
  const WrongLine cases[] = {
      {{}, "no input file"},
      {{"-o", "x.c"}, "no input file"},
      {{"--"}, "no input file"},
      {{"--bogus", "a.cl"}, "unknown option '--bogus'"},
      {{"a.cl", "-x"}, "unknown option '-x'"},
      // Long options are whole words: a longer one that only starts the same is unknown.
      {{"--depfiles", "a.d", "a.cl"}, "unknown option '--depfiles'"},
      {{"--includes", "a.cl"}, "unknown option '--includes'"},
      {{"--help=yes"}, "unknown option '--help=yes'"},
      // Of the compilers' warning options, only these two.
      {{"-W", "a.cl"}, "unknown option '-W'"},
      {{"-Wall", "a.cl"}, "unknown option '-Wall'"},
      {{"-Werror=all", "a.cl"}, "unknown option '-Werror=all'"},
      {{"-wW", "a.cl"}, "unknown option '-wW'"},
      {{"a.cl", "-o"}, "missing value after '-o'"},
      {{"a.cl", "--depfile"}, "missing value after '--depfile'"},
      {{"a.cl", "-I"}, "missing value after '-I'"},
      {{"a.cl", "--include"}, "missing value after '--include'"},
      {{"a.cl", "--name-prefix"}, "missing value after '--name-prefix'"},
      {{"--name-prefixes=a", "a.cl"}, "unknown option '--name-prefixes=a'"},
      {{"-o", "", "a.cl"}, "empty value after '-o'"},
      {{"--name-prefix=", "a.cl"}, "empty value after '--name-prefix'"},
      {{"--name-prefix", "a", "--name-prefix=b", "a.cl"}, "more than one '--name-prefix'"},
      // Only a C identifier makes C names.
      {{"--name-prefix", "my-lib", "a.cl"}, "'--name-prefix' takes a C identifier, not 'my-lib'"},
      {{"--name-prefix", "0x", "a.cl"}, "'--name-prefix' takes a C identifier, not '0x'"},
      {{"--name-prefix", "a b", "a.cl"}, "'--name-prefix' takes a C identifier, not 'a b'"},
      {{"--name-prefix", "a.b", "a.cl"}, "'--name-prefix' takes a C identifier, not 'a.b'"},
      {{"--name-prefix", "caf\xc3\xa9", "a.cl"},
       "'--name-prefix' takes a C identifier, not 'caf\xc3\xa9'"},
      {{"--depfile=", "a.cl"}, "empty value after '--depfile'"},
      {{"-o", "x.c", "-oy.c", "a.cl"}, "more than one '-o'"},
      {{"--depfile", "x.d", "--depfile=y.d", "a.cl"}, "more than one '--depfile'"},
      {{"-o", "x.c", "a.cl", "b.cl"}, "'-o' takes exactly one input"},
      {{"a.cl", "--depfile", "x.d", "b.cl"}, "'--depfile' takes exactly one input"},
      // The first thing wrong is the one told, even before --help.
      {{"--bogus", "--help"}, "unknown option '--bogus'"},
  };
  for (const WrongLine &line : cases) {
    std::string args;
    for (const std::string &arg : line.args)
      args += " <" + arg + ">";
    EXPECT_EQ(parse(line.args).error, line.error) << "arguments:" << args;
  }
}

struct Prefix {
  std::string input;
  std::string name_prefix; // --name-prefix, or empty
  const char *expected;
};

TEST(BuildNamePrefix, NamesComeFromTheInputsBaseNameUnlessGiven) {
  const Prefix cases[] = {
      {"a.cl", "", "a"},
      {"my-lib.cl", "", "my_lib"},
      // Up to the first '.' of the base name: a folder's dots and the later ones do not count.
      {"src/v1.2/util.test.cl", "", "util"},
      {"../x/y", "", "y"},
      {"sort+merge two.c.cl", "", "sort_merge_two"},
      // A name that would start with a digit, or be empty, gets a '_' in front.
      {"2d.cl", "", "_2d"},
      {"9", "", "_9"},
      {".hidden.cl", "", "_"},
      {"dir/.cl", "", "_"},
      {"-", "", "_"},
      {"_ok9.cl", "", "_ok9"},
      {"caf\xc3\xa9.cl", "", "caf__"},
      {"Tab\tName.cl", "", "Tab_Name"},
      // The option names every input alike.
      {"my-lib.cl", "lib", "lib"},
      {"2d.cl", "_", "_"},
  // Where a backslash and a drive letter end folders, the name after them is the base name.
#ifdef _WIN32
      {"C:\\my.dir\\a.cl", "", "a"},
      {"c:b.cl", "", "b"},
      {"Z:\\tmp/x\\main.cl", "", "main"},
#else
      {"C:\\my.dir\\a.cl", "", "C__my"},
      {"c:b.cl", "", "c_b"},
#endif
  };
  for (const Prefix &c : cases) {
    BuildOptions options;
    options.name_prefix = c.name_prefix;
    EXPECT_EQ(clift::name_prefix_of(options, c.input), c.expected)
        << c.input << " --name-prefix <" << c.name_prefix << ">";
  }
}

struct Rule {
  std::string output;
  Strings prerequisites;
  const char *rule;
};

TEST(BuildDepfileRule, PathsAreEscapedForMake) {
  const Rule cases[] = {
      {"a.cl.c", {"a.cl"}, "a.cl.c: a.cl\n"},
      {"out/a.c", {"a.cl", "inc/x.h", "/abs/y.h"}, "out/a.c: a.cl inc/x.h /abs/y.h\n"},
      {"a b.c", {"my dir/x y.h"}, "a\\ b.c: my\\ dir/x\\ y.h\n"},
      {"t.c", {"tab\there.h"}, "t.c: tab\\\there.h\n"},
      {"h.c", {"x#1.h", "#"}, "h.c: x\\#1.h \\#\n"},
      {"d.c", {"$x.h", "a$$b"}, "d.c: $$x.h a$$$$b\n"},
      // Backslashes right before a blank are doubled, so that the blank stays escaped; elsewhere
      // they stand as they are.
      {"s.c", {"a\\ b", "a\\\\ b", "a\\b", "a\\\\b"}, "s.c: a\\\\\\ b a\\\\\\\\\\ b a\\b a\\\\b\n"},
      {"n.c", {}, "n.c:\n"},
  };
  for (const Rule &rule : cases)
    EXPECT_EQ(clift::depfile_rule(rule.output, rule.prerequisites), rule.rule);
}

TEST(BuildIncludeLine, BareNamesAreQuotedOthersKept) {
  EXPECT_EQ(clift::include_line("<stddef.h>"), "#include <stddef.h>\n");
  EXPECT_EQ(clift::include_line("\"local.h\""), "#include \"local.h\"\n");
  EXPECT_EQ(clift::include_line("local.h"), "#include \"local.h\"\n");
  EXPECT_EQ(clift::include_line("sub dir/x.h"), "#include \"sub dir/x.h\"\n");
}

} // namespace
