// The parts of the system layer whose answers differ between platforms: paths and file identity.
#include "text/system.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

struct PathCase {
  const char *path;
  bool absolute;
  std::size_t folder; // length of the folder part, its separator included
};

// Paths as both kinds of system read them; the Windows forms only count as such on Windows.
TEST(Paths, AbsoluteAndFolderPart) {
  const PathCase everywhere[] = {
      {"", false, 0},         {"a.cl", false, 0}, {"/a.cl", true, 1},   {"d/a.cl", false, 2},
      {"/x/y/a.cl", true, 5}, {"d/", false, 2},   {"./a.cl", false, 2}, {"d.x/a", false, 4},
  };
#ifdef _WIN32
  const PathCase here[] = {
      {"C:\\d\\a.cl", true, 5}, {"c:a.cl", true, 2},      {"\\a.cl", true, 1},
      {"d\\a.cl", false, 2},    {"Z:/tmp/a.cl", true, 7}, {"\\\\server\\s\\a", true, 11},
  };
#else
  const PathCase here[] = {
      {"C:\\d\\a.cl", false, 0}, {"c:a.cl", false, 0}, {"\\a.cl", false, 0},
      {"d\\a.cl", false, 0},     {"a\\/b", false, 3},
  };
#endif
  std::vector<PathCase> cases(std::begin(everywhere), std::end(everywhere));
  cases.insert(cases.end(), std::begin(here), std::end(here));
  for (const PathCase &c : cases) {
    EXPECT_EQ(clift::is_absolute_path(c.path), c.absolute) << c.path;
    EXPECT_EQ(clift::folder_length(c.path), c.folder) << c.path;
  }
}

// Two names of one file are one identity, and two files two; a missing file has none.
TEST(FileIds, TellFilesApart) {
  clift_test::ScratchDir dir;
  clift_test::write_file(dir.path / "a", "a");
  clift_test::write_file(dir.path / "b", "b");
  const auto a = clift::path_file_id((dir.path / "a").string().c_str());
  const auto a_again = clift::path_file_id((dir.path / "." / "a").string().c_str());
  const auto b = clift::path_file_id((dir.path / "b").string().c_str());
  ASSERT_TRUE(a && a_again && b);
  EXPECT_TRUE(clift::same_file(*a, *a_again));
  EXPECT_FALSE(clift::same_file(*a, *b));
  EXPECT_FALSE(clift::path_file_id((dir.path / "missing").string().c_str()));
  const clift::File open = clift::open_text_file((dir.path / "a").string().c_str());
  ASSERT_TRUE(open);
  EXPECT_TRUE(clift::same_file(clift::stream_file_id(open.get()), *a));
  EXPECT_FALSE(clift::same_file(clift::stream_file_id(open.get()), *b));
}

} // namespace
