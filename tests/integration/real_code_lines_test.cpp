// clift-build on C written elsewhere: every file of a real project that compiles on its own,
// translated as it stands, gives gcc and clang (with -Wall -Wextra) the same diagnostics at the
// same file and line as the original, and an object whose DWARF line table (file, line and address,
// row by row) and whose code and data are those of the original's. Such code has no lambdas, so
// this is about the lines that comments, splices and #if groups span, in files of tens of thousands
// of lines.
//
// The files are those of tests/realcode, or, when CLIFT_REAL_CODE_LIST
// names a list, that list's (tests/tools/check_lines.sh writes one for a folder): one file a line,
// relative to the folder CLIFT_REAL_CODE_DIR names (by default the list's own), then a tab and the
// compiler flags it needs; blank lines and lines that begin with '#' are left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using clift_test::read_file;
using clift_test::run_shell;
using clift_test::RunResult;
using clift_test::write_file;

const fs::path real_code_dir = clift_test::real_code_folder();

// The files of tests/realcode with the flags each needs besides -c -g -Wall -Wextra: the
// single-file libraries compile their implementation when its macro is defined.
const std::pair<const char *, const char *> real_code_files[] = {
    {"chibicc/chibicc.h", ""},
    {"chibicc/codegen.c", ""},
    {"chibicc/hashmap.c", ""},
    {"chibicc/main.c", ""},
    {"chibicc/parse.c", ""},
    {"chibicc/preprocess.c", ""},
    {"chibicc/strings.c", ""},
    {"chibicc/tokenize.c", ""},
    {"chibicc/type.c", ""},
    {"chibicc/unicode.c", ""},
    {"cjson/cJSON.c", ""},
    {"cjson/cJSON.h", ""},
    {"cjson/cJSON_Utils.c", ""},
    {"cjson/cJSON_Utils.h", ""},
    {"inih/ini.c", ""},
    {"inih/ini.h", ""},
    {"kilo/kilo.c", ""},
    {"miniaudio/miniaudio.h", "-DMINIAUDIO_IMPLEMENTATION"},
    {"stb/stb_c_lexer.h", "-DSTB_C_LEXER_IMPLEMENTATION"},
    {"stb/stb_connected_components.h", "-DSTB_CONNECTED_COMPONENTS_IMPLEMENTATION"},
    {"stb/stb_divide.h", "-DSTB_DIVIDE_IMPLEMENTATION"},
    {"stb/stb_ds.h", "-DSTB_DS_IMPLEMENTATION"},
    {"stb/stb_dxt.h", "-DSTB_DXT_IMPLEMENTATION"},
    {"stb/stb_easy_font.h", ""},
    {"stb/stb_herringbone_wang_tile.h", "-DSTB_HERRINGBONE_WANG_TILE_IMPLEMENTATION"},
    {"stb/stb_hexwave.h", "-DSTB_HEXWAVE_IMPLEMENTATION"},
    {"stb/stb_image.h", "-DSTB_IMAGE_IMPLEMENTATION"},
    {"stb/stb_image_resize2.h", "-DSTB_IMAGE_RESIZE_IMPLEMENTATION"},
    {"stb/stb_image_write.h", "-DSTB_IMAGE_WRITE_IMPLEMENTATION"},
    {"stb/stb_include.h", "-DSTB_INCLUDE_IMPLEMENTATION"},
    {"stb/stb_leakcheck.h", "-DSTB_LEAKCHECK_IMPLEMENTATION"},
    {"stb/stb_perlin.h", "-DSTB_PERLIN_IMPLEMENTATION"},
    {"stb/stb_rect_pack.h", "-DSTB_RECT_PACK_IMPLEMENTATION"},
    {"stb/stb_sprintf.h", "-DSTB_SPRINTF_IMPLEMENTATION"},
    {"stb/stb_textedit.h", "-DSTB_TEXTEDIT_IMPLEMENTATION"},
    {"stb/stb_tilemap_editor.h", "-DSTB_TILEMAP_EDITOR_IMPLEMENTATION"},
    {"stb/stb_truetype.h", "-DSTB_TRUETYPE_IMPLEMENTATION"},
    {"stb/stb_vorbis.c", ""},
    {"stb/stb_voxel_render.h", "-DSTB_VOXEL_RENDER_IMPLEMENTATION"},
};

// A tool's path as CMake found it; empty when it was not.
std::string tool(const std::string &found) {
  const std::string missing = "-NOTFOUND";
  const bool not_found = found.size() >= missing.size() &&
                         found.compare(found.size() - missing.size(), missing.size(), missing) == 0;
  return not_found ? "" : found;
}

const std::string dwarfdump = tool(CLIFT_TEST_DWARFDUMP);

struct RealCase {
  std::string name;     // of the test: the compiler and the file's path
  std::string shown;    // the file's path as listed
  fs::path file;        // absolute
  std::string flags;    // shell words
  std::string compiler; // its path; empty when it was not found
  std::string compiler_name;
  std::string missing; // why there is no such file, when there is none
};

// What gtest shows of a case, in its list of tests and on failure.
void PrintTo(const RealCase &c, std::ostream *out) {
  *out << c.shown << " " << c.flags;
}

std::string quoted(const std::string &word) {
  std::string out = "'";
  for (const char c : word)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string identifier(const std::string &text) {
  std::string out;
  for (const char c : text)
    out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

// The files and their flags, from the list CLIFT_REAL_CODE_LIST names or the table above; each
// once per compiler.
std::vector<RealCase> real_cases() {
  struct Entry {
    std::string shown;
    fs::path file;
    std::string flags;
  };
  std::vector<Entry> entries;
  std::string missing;
  if (const char *list = std::getenv("CLIFT_REAL_CODE_LIST"); list && *list) {
    const fs::path list_path = fs::absolute(list);
    const char *base = std::getenv("CLIFT_REAL_CODE_DIR");
    const fs::path dir = base && *base ? fs::absolute(base) : list_path.parent_path();
    std::istringstream lines(read_file(list_path));
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line[0] == '#')
        continue;
      const std::size_t tab = line.find('\t');
      const std::string file = line.substr(0, tab);
      entries.push_back({file, (dir / file).lexically_normal(),
                         tab == std::string::npos ? "" : line.substr(tab + 1)});
    }
    if (entries.empty())
      missing = "the list " + list_path.string() + " names no file";
  } else {
    for (const auto &[file, flags] : real_code_files)
      entries.push_back({file, real_code_dir / file, flags});
    if (!fs::is_directory(real_code_dir))
      missing = "no real code at " + real_code_dir.string() + ", which the source tree holds";
  }
  std::vector<RealCase> cases;
  std::set<std::string> names;
  for (const auto &[compiler_name, compiler] :
       {std::pair<std::string, std::string>{"gcc", tool(CLIFT_TEST_GCC)},
        {"clang", tool(CLIFT_TEST_CLANG)}}) {
    for (const Entry &entry : entries) {
      std::string name = compiler_name + "_" + identifier(entry.shown);
      while (!names.insert(name).second)
        name += "_";
      std::string why = missing;
      if (why.empty() && !fs::is_regular_file(entry.file))
        why = "no file " + entry.file.string();
      cases.push_back({name, entry.shown, entry.file, entry.flags, compiler, compiler_name, why});
    }
  }
  return cases;
}

// --- Where clift reads a file otherwise than C does
// --------------------------------------------------

// The places, as "line N: what", where clift's comment removal, which knows no string literals
// and no splices, or its lifting, which takes every "{(" for a lambda, changes code that C reads
// otherwise. These are losses of the language itself (README, Traps), not of the lines: such a
// file is reported and left out.
std::vector<std::string> textual_losses(const std::string &text) {
  std::vector<std::string> losses;
  const auto lose = [&](long line, const std::string &what) {
    losses.push_back("line " + std::to_string(line) + ": " + what);
  };
  const std::size_t size = text.size();
  const auto at = [&](std::size_t i) { return i < size ? text[i] : '\0'; };
  // As C reads it.
  long line = 1;
  for (std::size_t i = 0; i < size;) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      ++i;
    } else if (c == '"' || c == '\'') {
      // A literal without its closing quote ends at the line's end, as in a skipped group.
      const long start = line;
      std::size_t j = i + 1;
      bool marker = false;
      while (j < size && text[j] != c && text[j] != '\n') {
        if (text[j] == '\\' && j + 1 < size) {
          if (text[j + 1] == '\n')
            ++line;
          j += 2;
          continue;
        }
        marker = marker || (text[j] == '/' && (at(j + 1) == '/' || at(j + 1) == '*'));
        ++j;
      }
      if (marker)
        lose(start, std::string("a comment marker in a ") +
                        (c == '"' ? "string literal" : "character literal"));
      i = j < size && text[j] == c ? j + 1 : j;
    } else if (c == '/' && at(i + 1) == '/') {
      // A backslash at its end continues the comment on the next line, which clift keeps but for
      // a line comment of its own.
      std::size_t end = text.find('\n', i);
      for (; end != std::string::npos && end > i + 2 && text[end - 1] == '\\';
           end = text.find('\n', end + 1)) {
        ++line;
        const std::size_t next = text.find_first_not_of(" \t", end + 1);
        if (next == std::string::npos || text.compare(next, 2, "//") != 0)
          lose(line - 1, "a line comment that a backslash continues");
      }
      i = end == std::string::npos ? size : end;
    } else if (c == '/' && at(i + 1) == '*') {
      if (at(i + 2) == '/')
        lose(line, "\"/*/\", which opens a comment");
      std::size_t end = text.find("*/", i + 2);
      end = end == std::string::npos ? size : end + 2;
      for (std::size_t j = i; j < end; ++j)
        line += text[j] == '\n';
      i = end;
    } else {
      ++i;
    }
  }
  // As clift reads it: a '{' right before a '(' once comments are gone.
  line = 1;
  char last_kept = '\0';
  for (std::size_t i = 0; i < size;) {
    if (text[i] == '/' && (at(i + 1) == '/' || at(i + 1) == '*')) {
      std::size_t end;
      if (at(i + 1) == '/') {
        end = text.find('\n', i);
        end = end == std::string::npos ? size : end;
      } else {
        end = text.find("*/", i + 1);
        end = end == std::string::npos ? size : end + 2;
      }
      for (std::size_t j = i; j < end; ++j)
        line += text[j] == '\n';
      i = end;
      continue;
    }
    if (text[i] == '(' && last_kept == '{')
      lose(line, "\"{(\", which starts a lambda");
    line += text[i] == '\n';
    last_kept = text[i++];
  }
  return losses;
}

// --- What the compilers make of a file
// ----------------------------------------------------------------

// The diagnostics, one a line as FILE:LINE: KIND and the warning's option; columns are left out,
// since removing a comment moves what follows it on its line.
std::string diagnostics(const std::string &messages) {
  std::string kept;
  std::istringstream lines(messages);
  for (std::string line; std::getline(lines, line);) {
    for (const char *kind : {"fatal error", "error", "warning", "note"}) {
      const std::size_t found = line.find(std::string(": ") + kind + ": ");
      if (found == std::string::npos)
        continue;
      std::string place = line.substr(0, found);
      // Back over ":COLUMN" when ":LINE" comes before it.
      const auto numeric_tail = [](const std::string &s) {
        const std::size_t colon = s.rfind(':');
        if (colon == std::string::npos || colon + 1 == s.size())
          return std::string::npos;
        for (std::size_t i = colon + 1; i < s.size(); ++i)
          if (!std::isdigit(static_cast<unsigned char>(s[i])))
            return std::string::npos;
        return colon;
      };
      const std::size_t column = numeric_tail(place);
      if (column != std::string::npos && numeric_tail(place.substr(0, column)) != std::string::npos)
        place.resize(column);
      std::string option;
      const std::size_t bracket = line.rfind(" [");
      if (bracket != std::string::npos && bracket > found && line.back() == ']')
        option = line.substr(bracket);
      kept += place + ": " + kind + option + "\n";
      break;
    }
  }
  return kept;
}

// The DWARF line table as llvm-dwarfdump decodes it, one row a line: the file's path (relative
// to the folder compiled in when it lies there), line, address, discriminator and flags. Columns
// are left out, as in the diagnostics; the unit's own name and the way a path is cut into a folder
// and a name are not compared, since the output is another file, and #line names are cut
// otherwise.
std::string line_table(const std::string &dump) {
  std::string kept;
  std::vector<std::string> dirs;
  std::vector<std::pair<std::string, std::size_t>> files; // name, folder's index
  const auto quoted_value = [](const std::string &line) {
    const std::size_t open = line.find('"');
    const std::size_t close = line.rfind('"');
    return open == std::string::npos || close <= open ? std::string()
                                                      : line.substr(open + 1, close - open - 1);
  };
  const auto index_in = [](const std::string &line) {
    return static_cast<std::size_t>(std::stoul(line.substr(line.find('[') + 1)));
  };
  std::istringstream lines(dump);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("debug_line[", 0) == 0) {
      dirs.clear();
      files.clear();
    } else if (line.rfind("include_directories[", 0) == 0) {
      dirs.resize(std::max(dirs.size(), index_in(line) + 1));
      dirs[index_in(line)] = quoted_value(line);
    } else if (line.rfind("file_names[", 0) == 0) {
      files.resize(std::max(files.size(), index_in(line) + 1));
      files.back() = {"", 0};
    } else if (line.find(" name: \"") != std::string::npos && !files.empty()) {
      files.back().first = quoted_value(line);
    } else if (line.find(" dir_index: ") != std::string::npos && !files.empty()) {
      files.back().second = std::stoul(line.substr(line.find(':') + 1));
    } else if (line.rfind("0x", 0) == 0) {
      std::istringstream words(line);
      std::string address, row_line, column, file, isa, discriminator, flag, flags;
      words >> address >> row_line >> column >> file >> isa >> discriminator;
      while (words >> flag)
        flags += " " + flag;
      const std::size_t index = std::stoul(file);
      fs::path path = "?" + file;
      if (index < files.size()) {
        const std::string &dir = files[index].second < dirs.size() ? dirs[files[index].second] : "";
        const fs::path comp_dir = dirs.empty() ? fs::path() : fs::path(dirs[0]);
        path = (fs::path(dir).is_absolute() ? fs::path(dir) : comp_dir / dir) / files[index].first;
        path = path.lexically_normal();
        const fs::path relative = path.lexically_relative(comp_dir);
        if (!relative.empty() && relative.begin()->string() != "..")
          path = relative;
      }
      address.erase(2, std::min(address.find_first_not_of('0', 2), address.size() - 1) - 2);
      kept += path.string() + " " + row_line + " " + address + " " + discriminator + flags + "\n";
    }
  }
  return kept;
}

// The object's code, data and relocations as objdump shows them, without its debugging sections
// and its file's name: __LINE__ and __FILE__ land here.
std::string code_and_data(const std::string &dump) {
  std::string kept;
  std::istringstream lines(dump);
  for (std::string line; std::getline(lines, line);)
    if (line.find("file format") == std::string::npos)
      kept += line + "\n";
  return kept;
}

struct Compiled {
  RunResult compiler;
  std::string diagnostics, line_table, code;
};

Compiled compile(const RealCase &c, const fs::path &dir, const std::string &input,
                 const std::string &object) {
  // Some warnings depend on more than the file and line; these settings make them the same on both
  // sides. clift removes comments by design (README, Traps), so what comments hold cannot be told
  // of the output: "/*" in a comment or a line comment that a backslash continues (-Wcomment), and
  // a comment that GCC takes for a fall-through marker, while at level 5 only the attribute
  // counts. And GCC tells an unused static const only in the main file, which for the output is
  // not the file its #line names, while at level 2 it tells it everywhere.
  const std::string levels =
      std::string(" -Wno-comment") +
      (c.compiler_name == "gcc" ? " -Wimplicit-fallthrough=5 -Wunused-const-variable=2" : "");
  Compiled compiled;
  compiled.compiler = run_shell(dir, quoted(c.compiler) + " -c -g -Wall -Wextra" + levels + " " +
                                         c.flags + " -I " + quoted(c.file.parent_path().string()) +
                                         " -x c " + quoted(input) + " -o " + object);
  compiled.diagnostics = diagnostics(compiled.compiler.err);
  if (compiled.compiler.status != 0)
    return compiled;
  if (!dwarfdump.empty())
    compiled.line_table =
        line_table(run_shell(dir, quoted(dwarfdump) + " --debug-line " + object).out);
  compiled.code =
      code_and_data(run_shell(dir, "objcopy --strip-debug -R .comment " + object + " " + object +
                                       ".code && objdump -d -r -s " + object + ".code")
                        .out);
  return compiled;
}

// Fails with the first lines of a unified diff and the count of lines that differ, when the two
// differ at all.
void expect_same(const fs::path &dir, const std::string &what, const std::string &original,
                 const std::string &translated) {
  if (original == translated)
    return;
  write_file(dir / "original.txt", original);
  write_file(dir / "translated.txt", translated);
  const std::string diff =
      run_shell(dir, "diff -U2 --label original --label clift-build original.txt translated.txt")
          .out;
  std::size_t removed = 0, added = 0, shown = 0;
  std::string head;
  std::istringstream lines(diff);
  for (std::string line; std::getline(lines, line);) {
    removed += line[0] == '-' && line.rfind("---", 0) != 0;
    added += line[0] == '+' && line.rfind("+++", 0) != 0;
    if (++shown <= 60)
      head += line + "\n";
  }
  ADD_FAILURE() << what << " differ: " << removed << " lines of the original's, " << added
                << " of the translation's\n"
                << head << (shown > 60 ? "...\n" : "");
}

class RealCodeLines : public testing::TestWithParam<RealCase> {};

TEST_P(RealCodeLines, SameDiagnosticsLineTableAndCodeAsTheOriginal) {
  const RealCase &c = GetParam();
  if (!c.missing.empty())
    GTEST_FAIL() << c.missing; // the source tree holds the files, or a list named them
  if (c.compiler.empty())
    GTEST_SKIP() << c.compiler_name << " not found";
  const std::string text = read_file(c.file);
  const std::vector<std::string> losses = textual_losses(text);
  if (!losses.empty()) {
    std::string places;
    for (std::size_t i = 0; i < losses.size() && i < 5; ++i)
      places += "\n  " + losses[i];
    GTEST_SKIP() << "left out, a loss of the language and not of the lines: " << c.file.string()
                 << " holds " << losses.size() << " places where clift changes code" << places
                 << (losses.size() > 5 ? "\n  ..." : "");
  }
  // In a folder of its own, named as the project's: a file that includes itself (the next pass of
  // a single-file library) is then found by the same name from the original and from the output,
  // where beside them compilers spell one "./NAME" and the other "NAME".
  clift_test::ScratchDir dir;
  const std::string name =
      (c.file.parent_path().filename() / c.file.filename()).lexically_normal().string();
  fs::create_directories((dir.path / name).parent_path());
  write_file(dir.path / name, text);
  const Compiled original = compile(c, dir.path, name, "original.o");
  if (original.compiler.status != 0) {
    std::string first_error;
    std::istringstream lines(original.compiler.err);
    for (std::string line; first_error.empty() && std::getline(lines, line);)
      if (line.find("error: ") != std::string::npos)
        first_error = line;
    GTEST_SKIP() << c.file.string() << " does not compile on its own with " << c.compiler_name
                 << " " << c.flags << ":\n"
                 << first_error;
  }
  const RunResult built = clift_test::run_clift_build(dir.path, {"--", name});
  ASSERT_EQ(built.status, 0) << built.err;
  const Compiled translated = compile(c, dir.path, name + ".c", "translated.o");
  EXPECT_EQ(translated.compiler.status, 0) << translated.compiler.err.substr(0, 4000);
  expect_same(dir.path, "the diagnostics", original.diagnostics, translated.diagnostics);
  if (translated.compiler.status != 0)
    return;
  // The output's own name stands in no row: each names the user's file it came from.
  const std::string output_row = name + ".c ";
  std::size_t naming_output = 0;
  for (std::size_t at = translated.line_table.find(output_row); at != std::string::npos;
       at = translated.line_table.find(output_row, at + 1))
    naming_output += at == 0 || translated.line_table[at - 1] == '\n';
  EXPECT_EQ(naming_output, 0u) << "rows of the line table name the output " << name << ".c";
  expect_same(dir.path, "the line tables", original.line_table, translated.line_table);
  expect_same(dir.path, "the code and data", original.code, translated.code);
  if (dwarfdump.empty())
    GTEST_SKIP() << "the line tables were not compared: no llvm-dwarfdump (Debian's package llvm)";
}

INSTANTIATE_TEST_SUITE_P(RealCode, RealCodeLines, testing::ValuesIn(real_cases()),
                         [](const testing::TestParamInfo<RealCase> &info) {
                           return info.param.name;
                         });

} // namespace
