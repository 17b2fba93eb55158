// Where each byte of an expanded text came from: the source map that comment removal and include
// expansion keep, read back with locate(), against a model that carries the file and line of
// every single byte through both passes.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "passes/passes.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

struct Place {
  std::string file;
  std::size_t line;
  bool operator==(const Place &other) const { return file == other.file && line == other.line; }
};

std::ostream &operator<<(std::ostream &out, const Place &place) {
  return out << place.file << ":" << place.line;
}

// A text with the place of each of its bytes.
struct PlacedText {
  std::string bytes;
  std::vector<Place> places;
};

// Places every byte of text in file, counting lines from 1.
PlacedText placed(const std::string &text, const std::string &file) {
  PlacedText out{text, {}};
  std::size_t line = 1;
  for (const char c : text) {
    out.places.push_back({file, line});
    line += c == '\n';
  }
  return out;
}

// Comment removal one byte at a time; a kept byte keeps its place.
PlacedText model_strip(const PlacedText &in) {
  enum { code, line_comment, block_comment } state = code;
  PlacedText out;
  const std::string &t = in.bytes;
  for (std::size_t i = 0; i < t.size();) {
    const char next = i + 1 < t.size() ? t[i + 1] : '\0';
    if (state == code && t[i] == '/' && (next == '/' || next == '*')) {
      state = next == '/' ? line_comment : block_comment;
      ++i;
    } else if (state == code || (state == line_comment && t[i] == '\n')) {
      state = code;
      out.bytes += t[i];
      out.places.push_back(in.places[i]);
      ++i;
    } else if (state == block_comment && t[i] == '*' && next == '/') {
      state = code;
      i += 2;
    } else {
      ++i;
    }
  }
  return out;
}

// Include expansion of well-formed directives naming files of fixtures; other lines stay.
PlacedText model_expand(PlacedText text, const std::map<std::string, std::string> &fixtures,
                        const std::string &folder) {
  std::size_t mark = 0;
  for (std::size_t scan = 0; scan < text.bytes.size(); ++scan) {
    if (text.bytes[scan] == '#') {
      mark = scan + 1;
      continue;
    }
    if (text.bytes[scan] != '\n' || mark == 0)
      continue;
    const std::size_t first = mark - 1;
    mark = 0;
    const std::string line = text.bytes.substr(first, scan - first);
    const std::string keyword = "#includefx \"";
    if (line.compare(0, keyword.size(), keyword) != 0)
      continue;
    const std::size_t close = line.find('"', keyword.size());
    if (close == std::string::npos)
      continue;
    const auto fixture = fixtures.find(line.substr(keyword.size(), close - keyword.size()));
    if (fixture == fixtures.end())
      continue;
    const PlacedText included = placed(fixture->second, folder + "/" + fixture->first);
    text.bytes.replace(first, scan - first, included.bytes);
    text.places.erase(text.places.begin() + first, text.places.begin() + scan);
    text.places.insert(text.places.begin() + first, included.places.begin(), included.places.end());
    scan = static_cast<std::size_t>(-1);
  }
  return text;
}

// Runs the product's passes over input with lines tracked and compares the place of every byte.
void expect_every_byte_placed(const std::string &input,
                              const std::map<std::string, std::string> &fixtures,
                              const fs::path &folder) {
  clift::Run run;
  run.trace = nullptr;
  run.track_lines = true;
  run.include_dirs = {folder.string()};
  run.messages = std::fopen("/dev/null", "w");
  clift::begin_file(run, "main.cl", clift::FileId{});
  std::string text = clift::strip_comments(run, input);
  text = clift::expand_includes(run, std::move(text));
  std::fclose(run.messages);

  const PlacedText model =
      model_expand(model_strip(placed(input, "main.cl")), fixtures, folder.string());
  ASSERT_EQ(text, model.bytes) << input;
  const clift::LineIndex lines = clift::index_lines(text);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const clift::Location at = clift::locate(run.sources, text, i);
    const Place got{run.sources.files[at.file].name, at.line};
    ASSERT_EQ(got, model.places[i]) << "byte " << i << " of\n" << text << "\nfrom\n" << input;
    const clift::Location indexed = clift::locate(run.sources, lines, i);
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
