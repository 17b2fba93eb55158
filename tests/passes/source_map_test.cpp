// Where each byte of an expanded text came from: the source map that comment removal and include
// expansion keep, read back with locate(), against a model that carries the file and line of
// every single byte through both passes (the reference models of placed texts).
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "passes/passes.h"
#include "reference/reference_models.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

using clift_reference::Place;
using clift_reference::PlacedText;

// Runs the product's passes over input with lines tracked and compares the place of every byte.
void expect_every_byte_placed(const std::string &input,
                              const std::map<std::string, std::string> &fixtures,
                              const fs::path &folder) {
  clift::Run run;
  run.options.trace = nullptr;
  run.options.track_lines = true;
  run.options.include_dirs = {folder.string()};
  run.options.messages = std::fopen(clift_test::null_device(), "w");
  clift::begin_file(run, "main.cl", clift::FileId{});
  std::string text = clift::strip_comments(run, input);
  text = clift::expand_includes(run, std::move(text));
  std::fclose(run.options.messages);

  const PlacedText model = clift_reference::expand_includes_placed(
      clift_reference::strip_comments_placed(clift_reference::placed(input, "main.cl")), fixtures,
      folder.string());
  ASSERT_EQ(text, model.bytes) << input;
  const clift::LineIndex lines = clift::index_lines(text);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const clift::Location at = clift::locate(run.file.sources, text, i);
    const Place got{run.file.sources.files[at.file].name, at.line};
    ASSERT_EQ(got, model.places[i]) << "byte " << i << " of\n" << text << "\nfrom\n" << input;
    const clift::Location indexed = clift::locate(run.file.sources, lines, i);
    ASSERT_EQ(indexed.file, at.file);
    ASSERT_EQ(indexed.line, at.line) << "by the index of lines, byte " << i;
  }
}

struct SourceMap : testing::Test {
  clift_test::ScratchDir dir;
  std::map<std::string, std::string> fixtures;

  void add(const std::string &name, const std::string &text) {
    fixtures[name] = text;
    clift_test::write_file(dir.path / name, text);
  }
};

TEST_F(SourceMap, HandWrittenShapes) {
  add("one.h", "int one;\n");
  add("two.h", "a\n#includefx \"one.h\"\nb\n");
  add("bare.h", "x");
  add("empty.h", "");
  const char *const inputs[] = {
      "a\n/* one\ntwo */b\nc\n",                       // lines after a comment move up
      "/*\n\n*/x /* \n */ y\nz\n",                     // at the very start, and twice on a line
      "#includefx \"one.h\"\nafter\n",                 // back to the input after a splice
      "p\n#includefx \"two.h\"\nq\n",                  // two levels down and back
      "/* c\n */ #includefx \"one.h\"\nr\n",           // a directive after a removed comment
      "#includefx \"bare.h\"\n#includefx \"one.h\"\n", // a file without a final line end
      "s #includefx \"empty.h\"\nt\n",                 // an empty file leaves the line end
      "#includefx \"missing.h\"\nu /*\n*/\n",          // a directive that stays
      "v // w\n/* x\ny */ // z\n",
  };
  for (const char *input : inputs)
    expect_every_byte_placed(input, fixtures, dir.path);
}

TEST_F(SourceMap, GeneratedTexts) {
  add("one.h", "int one;\n/* kept */\n");
  add("two.h", "#includefx \"one.h\"\ntwo\n");
  add("tail.h", "t");
  const char *const pieces[] = {"a",
                                "b ",
                                "\n",
                                "\n",
                                "/* c\nd */",
                                "/*\n*/",
                                "// e\n",
                                "*/",
                                "#",
                                "#includefx \"one.h\"\n",
                                "#includefx \"two.h\"\n",
                                "#includefx \"tail.h\"\n",
                                "#includefx \"none.h\"\n",
                                "/"};
  std::mt19937 rng(11);
  for (int round = 0; round < 400; ++round) {
    std::string input;
    const int count = 1 + static_cast<int>(rng() % 16);
    for (int i = 0; i < count; ++i)
      input += pieces[rng() % (sizeof pieces / sizeof *pieces)];
    expect_every_byte_placed(input, fixtures, dir.path);
  }
}

} // namespace
