#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "passes/passes.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using clift_test::write_file;

std::string trace(const std::string &text) {
  return "_include_file:\n" + text + "\n";
}

// Runs the pass inside a scratch folder, where include names resolve, and keeps what it printed.
struct ExpandIncludes : testing::Test {
  clift_test::ScratchDir dir;
  fs::path previous = fs::current_path();
  std::string printed;

  void SetUp() override { fs::current_path(dir.path); }
  void TearDown() override { fs::current_path(previous); }

  // Expands text as though read from the file main.cl, which is written first.
  std::string expand(const std::string &text) {
    write_file("main.cl", text);
    clift::File input = clift::open_text_file("main.cl");
    clift_test::CapturedRun captured;
    clift::begin_file(captured.run, "main.cl", clift::stream_file_id(input.get()));
    std::string result = clift::expand_includes(captured.run, text);
    printed = captured.take_printed();
    return result;
  }

  // What expanding text (as main.cl) leaves when clift-build runs the pass: no trace, lines
  // tracked, messages worded as compilers word them and told once the file is done.
  struct Built {
    std::string text;
    std::string messages;
    clift::SourceMap sources;
    clift::SplicingCounts counts;
  };

  // With traced, the run traces to a sink, which takes the path on which clift traces.
  void expand_built(const std::string &text, bool traced, Built &built) {
    write_file("main.cl", text);
    clift::File input = clift::open_text_file("main.cl");
    clift_test::CapturedRun captured;
    clift::Run &run = captured.run;
    run.options.style = clift::MessageStyle::compiler;
    run.options.track_lines = true;
    run.options.report_losses = true;
    std::FILE *sink = traced ? std::fopen(clift_test::null_device(), "w") : nullptr;
    run.options.trace = sink;
    clift::PassObserver counts;
    run.observer = &counts;
    clift::begin_file(run, "main.cl", clift::stream_file_id(input.get()));
    built.text = clift::expand_includes(run, text);
    clift::tell_held_messages(run);
    built.messages = captured.take_printed();
    built.sources = run.file.sources;
    built.counts = counts.splicing;
    if (sink)
      std::fclose(sink);
  }
};

// Start, file, offset and line of every span.
std::string describe_spans(const clift::SourceMap &map) {
  std::string described;
  for (const clift::Span &span : map.spans)
    described += std::to_string(span.start) + " " + std::to_string(span.file) + " " +
                 std::to_string(span.offset) + " " + std::to_string(span.line) + "\n";
  return described;
}

// Name, parent and parent line of every file that a run read.
std::string describe_files(const clift::SourceMap &map) {
  std::string described;
  for (const clift::SourceFile &file : map.files)
    described += file.name + " " + std::to_string(file.parent) + " " +
                 std::to_string(file.parent_line) + "\n";
  return described;
}

TEST_F(ExpandIncludes, TextWithoutHashIsUnchangedAndSilent) {
  EXPECT_EQ(expand("int x;\nint y;\n"), "int x;\nint y;\n");
  EXPECT_EQ(printed, "");
}

TEST_F(ExpandIncludes, SplicesAndTracesAfterEveryDirectiveLine) {
  write_file("a.h", "int a;\n");
  const std::string before = "#include <stdio.h>\n#includefx \"a.h\"\nint x;\n";
  const std::string after = "#include <stdio.h>\nint a;\n\nint x;\n";
  EXPECT_EQ(expand(before), after);
  EXPECT_EQ(printed, trace(before) + trace(after) + trace(after));
}

TEST_F(ExpandIncludes, LinesThatAreNoIncludeDirective) {
  write_file("a.h", "A");
  struct Case {
    const char *text;
  };
  const Case cases[] = {
      {"#includefx \"a.h\""},      // last line without a line end is never examined
      {"#includefx \"a#b.h\"\n"},  // the '#' in the name starts the directive line
      {"#includefx \"a.h\" #x\n"}, // a later '#' defeats the directive
      {"#includefx\t\"a.h\"\n"},   // the keyword needs a blank after it
      {"#includefx\n"},            // even when nothing follows it
      {"#includefx\"a.h\" x\n"},   // the word up to the blank is not the keyword
      {"#INCLUDEFX \"a.h\"\n"},    // case matters
      {"#includefxx \"a.h\"\n"},
      {"puts(\"#\");\n"}, // a '#' in a literal is traced like any other
  };
  for (const Case &c : cases) {
    EXPECT_EQ(expand(c.text), c.text);
    const bool traced = std::string(c.text).back() == '\n';
    EXPECT_EQ(printed, traced ? trace(c.text) : "") << c.text;
  }
}

TEST_F(ExpandIncludes, SpliceKeepsBytesBeforeHashAndDropsRestOfLine) {
  write_file("a.h", "A\n");
  write_file("empty.h", "");
  struct Case {
    const char *text, *expected;
  };
  const Case cases[] = {
      {"x #includefx junk \"a.h\" tail\ny\n", "x A\n\ny\n"},
      {"c = '#'; #includefx \"a.h\"\n", "c = '#'; A\n\n"}, // the last '#' starts the line
      {"[#includefx \"empty.h\"]\n", "[\n"},
      {"#includefx \"a.h\"\r\n", "A\n\n"}, // the carriage return belongs to the name's line
  };
  for (const Case &c : cases)
    EXPECT_EQ(expand(c.text), c.expected) << c.text;
}

TEST_F(ExpandIncludes, IncludedTextKeepsCommentsAndEndsAtNul) {
  write_file("c.h", "/* kept */ int c; // too\n");
  // Not nul.h: Windows takes NUL with any extension for its null device.
  write_file("nul_byte.h", std::string("int n;\0lost\n", 12));
  EXPECT_EQ(expand("#includefx \"c.h\"\n#includefx \"nul_byte.h\"\nend\n"),
            "/* kept */ int c; // too\n\nint n;\nend\n");
}

TEST_F(ExpandIncludes, NestedIncludesExpandInnermostLast) {
  write_file("b.h", "#includefx \"c.h\"\nB\n");
  write_file("c.h", "C\n");
  const std::string t1 = "#includefx \"c.h\"\nB\n\n";
  const std::string t2 = "C\n\nB\n\n";
  EXPECT_EQ(expand("#includefx \"b.h\"\n"), t2);
  EXPECT_EQ(printed, trace(t1) + trace(t2));
}

TEST_F(ExpandIncludes, FailedOpenIsReportedAgainAfterEveryLaterSplice) {
  write_file("a.h", "A\n");
  fs::create_directory("folder.h");
  const std::string t0 = "#includefx \"missing.h\"\n#includefx \"folder.h\"\n#includefx \"a.h\"\n";
  const std::string t1 = "#includefx \"missing.h\"\n#includefx \"folder.h\"\nA\n\n";
  EXPECT_EQ(expand(t0), t1);
  const std::string missing = "error:file open error:missing.h\n";
  const std::string folder = "error:file open error:folder.h\n";
  EXPECT_EQ(printed, missing + trace(t0) + folder + trace(t0) + trace(t1) + missing + trace(t1) +
                         folder + trace(t1));
}

TEST_F(ExpandIncludes, UnreadableFileIsReportedAndLineStays) {
  const std::string text = "#includefx \"/proc/self/mem\"\n";
  EXPECT_EQ(expand(text), text);
  EXPECT_EQ(printed, "error:file read error:/proc/self/mem\n" + trace(text));
}

TEST_F(ExpandIncludes, DirectiveWithoutQuotedNameIsSyntaxError) {
  struct Case {
    const char *text, *line;
  };
  const Case cases[] = {
      {"#includefx a.h\n", "#includefx a.h"},
      {"#includefx \"a.h\n", "#includefx \"a.h"},
      {"#includefx \"a.h\nb\"\n", "#includefx \"a.h"}, // a name never runs past the line end
      {"x #includefx \r\n", "#includefx \r"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(expand(c.text), c.text);
    EXPECT_EQ(printed, "error:include syntax error:" + std::string(c.line) + "\n" + trace(c.text))
        << c.text;
  }
}

TEST_F(ExpandIncludes, FileThatIncludesItselfIsACycle) {
  write_file("a.h", "#includefx \"./a.h\"\n");
  const std::string t1 = "#includefx \"./a.h\"\n\n";
  EXPECT_EQ(expand("#includefx \"a.h\"\n"), t1);
  EXPECT_EQ(printed, trace(t1) + "error:include cycle error:./a.h\n" + trace(t1));
}

TEST_F(ExpandIncludes, InputThatIncludesItselfIsACycle) {
  const std::string text = "x\n#includefx \"main.cl\"\n";
  EXPECT_EQ(expand(text), text);
  EXPECT_EQ(printed, "error:include cycle error:main.cl\n" + trace(text));
}

TEST_F(ExpandIncludes, PairThatIncludeEachOtherIsACycle) {
  write_file("a.h", "#includefx \"b.h\"\n");
  write_file("b.h", "#includefx \"a.h\"\n");
  const std::string t1 = "#includefx \"b.h\"\n\n";
  const std::string t2 = "#includefx \"a.h\"\n\n\n";
  EXPECT_EQ(expand("#includefx \"a.h\"\n"), t2);
  EXPECT_EQ(printed, trace(t1) + trace(t2) + "error:include cycle error:a.h\n" + trace(t2));
}

TEST_F(ExpandIncludes, RepeatedAndDiamondIncludesAreNoCycle) {
  write_file("a.h", "#includefx \"c.h\"\n");
  write_file("b.h", "#includefx \"c.h\"\n");
  write_file("c.h", "C\n");
  EXPECT_EQ(expand("#includefx \"a.h\"\n#includefx \"b.h\"\n#includefx \"c.h\"\n"),
            "C\n\n\nC\n\n\nC\n\n");
  EXPECT_EQ(printed.find("error:"), std::string::npos) << printed;
}

TEST_F(ExpandIncludes, SameFileTwiceInARowIsNoCycle) {
  // The second directive line is still the input's own, not text of the file spliced before it.
  write_file("a2.h", "A\n");
  const std::string t1 = "A\n\n#includefx \"a2.h\"\n";
  const std::string t2 = "A\n\nA\n\n";
  EXPECT_EQ(expand("#includefx \"a2.h\"\n#includefx \"a2.h\"\n"), t2);
  EXPECT_EQ(printed, trace(t1) + trace(t2));
}

TEST_F(ExpandIncludes, CycleSeenThroughTextSplicedOnTheSameLine) {
  // a.h has no line end, so the including line's tail holds a directive that came from a.h.
  write_file("a.h", "#includefx \"a.h\"");
  const std::string t1 = "x #includefx \"a.h\"\n";
  EXPECT_EQ(expand("x #includefx \"a.h\"\n"), t1);
  EXPECT_EQ(printed, trace(t1) + "error:include cycle error:a.h\n" + trace(t1));
}

// The one pass that clift-build takes goes on after a splice from the start of the directive's
// line; clift restarts from the top. Both leave the same text, messages, files and spans.
TEST_F(ExpandIncludes, OnePassLeavesWhatRestartingFromTheTopLeaves) {
  write_file("a.h", "A\n");
  write_file("b.h", "#includefx \"a.h\"\nB\n");
  write_file("empty.h", "");
  write_file("noeol.h", "N");
  write_file("hashfirst.h", "x #y\nz\n");
  write_file("selfnoeol.h", "#includefx \"selfnoeol.h\"");
  write_file("deep.h", "\n#includefx \"gone.h\"\n#includefx \"deep.h\"\n");
  write_file("nul_byte.h", std::string("n\0lost\n", 8));
  const std::string gone = ": error: cannot open included file 'gone.h': No such file or directory "
                           "(looked for in the working folder; -I adds others)\n";
  struct Case {
    std::string text, expected, messages;
  };
  const Case cases[] = {
      {"#includefx \"gone.h\"\n#includefx \"a.h\"\n#includefx \"gone.h\"\n",
       "#includefx \"gone.h\"\nA\n\n#includefx \"gone.h\"\n",
       "main.cl:1" + gone + "main.cl:3" + gone},
      {"#includefx \"b.h\"\n", "A\n\nB\n\n", ""},
      {"[#includefx \"empty.h\"]\n#includefx \"empty.h\"\n", "[\n\n", ""},
      // The spliced text's first line ends the line of an earlier '#' of the directive's line.
      {"#includefx \"a.h\" #includefx \"noeol.h\"\nend\n#includefx \"gone.h\"\n",
       "A\n\nend\n#includefx \"gone.h\"\n", "main.cl:3" + gone},
      {"#includefx \"gone.h\" #includefx \"noeol.h\"\n", "#includefx \"gone.h\" N\n",
       "main.cl:1" + gone},
      {"#includefx \"a.h\" #includefx \"hashfirst.h\"\n", "#includefx \"a.h\" x #y\nz\n\n", ""},
      {"x #includefx \"selfnoeol.h\"\n", "x #includefx \"selfnoeol.h\"\n",
       "selfnoeol.h:1: error: include cycle: 'selfnoeol.h' is already being included\n"},
      {"\n#includefx \"deep.h\"\n", "\n\n#includefx \"gone.h\"\n#includefx \"deep.h\"\n\n",
       "deep.h:2" + gone + "deep.h:3: error: include cycle: 'deep.h' is already being included\n"},
      {"#includefx \"nul_byte.h\"\n#includefx \"a.h\"", "n\n#includefx \"a.h\"",
       "nul_byte.h:1: error: NUL byte: the rest of the file would be lost (is it UTF-16?)\n"
       "main.cl:2: error: '#includefx' line without a line end: it would not be expanded\n"},
      {"#includefx gone.h\n#includefx \"a.h\"\n", "#includefx gone.h\nA\n\n",
       "main.cl:1: error: expected a file name in double quotes after '#includefx'\n"},
  };
  for (const Case &c : cases) {
    Built one_pass, restarting;
    expand_built(c.text, false, one_pass);
    expand_built(c.text, true, restarting);
    const std::string &messages = c.messages;
    EXPECT_EQ(one_pass.text, c.expected) << c.text;
    EXPECT_EQ(one_pass.messages, messages) << c.text;
    EXPECT_EQ(restarting.text, c.expected) << c.text;
    EXPECT_EQ(restarting.messages, messages) << c.text;
    EXPECT_EQ(describe_files(one_pass.sources), describe_files(restarting.sources)) << c.text;
    EXPECT_EQ(describe_spans(one_pass.sources), describe_spans(restarting.sources)) << c.text;
  }
}

// Each directive's file is looked for once, and each byte of the input and of the spliced files
// is copied at most once: the work grows with the input, at any size. A text in which nothing is
// spliced is not copied at all.
TEST_F(ExpandIncludes, OnePassLooksForEachFileOnceAndCopiesEachByteOnce) {
  write_file("leaf.clh", "int leaf;\n");
  for (const std::size_t pairs : {500, 4000}) {
    std::string text, expected, messages, unspliced_text;
    for (std::size_t i = 0; i < pairs; ++i) {
      const std::string missing = "#includefx \"missing" + std::to_string(i) + ".clh\"\n";
      text += missing + "#includefx \"leaf.clh\"\n";
      unspliced_text += missing;
      expected += missing + "int leaf;\n\n";
      messages +=
          "main.cl:" + std::to_string(2 * i + 1) + ": error: cannot open included file 'missing" +
          std::to_string(i) +
          ".clh': No such file or directory (looked for in the working folder; -I adds others)\n";
    }
    Built built;
    expand_built(text, false, built);
    EXPECT_EQ(built.text, expected);
    EXPECT_EQ(built.messages, messages);
    EXPECT_EQ(built.counts.files_sought, 2 * pairs);
    EXPECT_LE(built.counts.bytes_copied, text.size() + pairs * 10);
    EXPECT_GE(built.counts.bytes_copied, expected.size() - 100);
    Built unspliced;
    expand_built(unspliced_text, false, unspliced);
    EXPECT_EQ(unspliced.text, unspliced_text);
    EXPECT_EQ(unspliced.counts.files_sought, pairs);
    EXPECT_EQ(unspliced.counts.bytes_copied, 0u);
  }
}

// A chain of files, each splicing in the next, costs work in step with its depth in the search for
// cycles: each file's chain of splicing files is not walked whole again. Beside the chain, each
// file may splice in a common leaf, and the last may splice in the first, a cycle found at the
// bottom.
TEST_F(ExpandIncludes, DeepChainsAreSearchedForCyclesInStepWithTheirDepth) {
  write_file("leaf.h", "int leaf;\n");
  struct Case {
    bool leaves, cycle;
  };
  for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}}) {
    constexpr std::size_t depth = 2000;
    std::string expected;
    for (std::size_t i = 0; i < depth; ++i) {
      std::string text = "int f" + std::to_string(i) + ";\n";
      expected += text;
      if (c.leaves) {
        text += "#includefx \"leaf.h\"\n";
        expected += "int leaf;\n\n";
      }
      if (i + 1 < depth)
        text += "#includefx \"f" + std::to_string(i + 1) + ".h\"\n";
      else if (c.cycle)
        text += "#includefx \"f0.h\"\n";
      write_file("f" + std::to_string(i) + ".h", text);
    }
    if (c.cycle)
      expected += "#includefx \"f0.h\"\n";
    expected += std::string(depth, '\n');
    const std::string what = std::string(c.leaves ? "with leaves" : "") + (c.cycle ? "cycle" : "");
    for (const bool traced : {false, true}) {
      if (traced && c.leaves)
        continue; // the trace of every line holds the whole text: quadratic by design
      Built built;
      expand_built("#includefx \"f0.h\"\n", traced, built);
      EXPECT_EQ(built.text, expected) << what;
      EXPECT_EQ(built.messages,
                c.cycle ? "f" + std::to_string(depth - 1) +
                              ".h:2: error: include cycle: 'f0.h' is already being included\n"
                        : "")
          << what;
      EXPECT_LE(built.counts.chain_steps, 4 * depth) << what << (traced ? ", traced" : "");
    }
  }
}

} // namespace
