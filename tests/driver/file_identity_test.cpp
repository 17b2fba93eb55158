// Files are told apart by their whole identity: two files with one inode number on two file
// systems are two files, for cycles and for the depfile alike.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using clift_test::read_file;
using clift_test::write_file;

// Two fresh memory file systems mounted at one/ and two/ of a scratch folder, each holding h.clh
// as its first file, so that both files get the same inode number; unmounted on destruction.
struct TwoFileSystems {
  TwoFileSystems() {
    for (const char *name : {"one", "two"}) {
      fs::create_directory(dir.path / name);
      const std::string mount =
          "mount -t tmpfs -o size=1m clift-test '" + (dir.path / name).string() + "' 2>/dev/null";
      if (std::system(mount.c_str()) != 0)
        return;
      mounted.push_back(dir.path / name);
    }
    write_file(dir.path / "one" / "h.clh", "#includefx \"two/h.clh\"\nint one;\n");
    write_file(dir.path / "two" / "h.clh", "int two;\n");
    struct stat a {
    }, b{};
    same_inode = stat((dir.path / "one" / "h.clh").string().c_str(), &a) == 0 &&
                 stat((dir.path / "two" / "h.clh").string().c_str(), &b) == 0 &&
                 a.st_ino == b.st_ino && a.st_dev != b.st_dev;
  }
  ~TwoFileSystems() {
    for (const fs::path &path : mounted)
      std::system(("umount '" + path.string() + "'").c_str());
  }
  clift_test::ScratchDir dir;
  std::vector<fs::path> mounted;
  bool same_inode = false;
};

TEST(FileIdentity, OneInodeNumberOnTwoFileSystemsIsTwoFiles) {
  TwoFileSystems systems;
  if (!systems.same_inode)
    GTEST_SKIP() << "needs two memory file systems mounted (root) whose first files share an "
                    "inode number";
  const fs::path &dir = systems.dir.path;
  write_file(dir / "main.cl", "#includefx \"one/h.clh\"\nint main_;\n");
  const clift_test::RunResult clift = clift_test::run_clift(dir, {"main.cl"});
  EXPECT_EQ(clift.out.find("cycle"), std::string::npos) << clift.out;
  EXPECT_EQ(read_file(dir / "main.cl.c"), "int two;\n\nint one;\n\nint main_;\n");
  const clift_test::RunResult build = clift_test::run_clift_build(
      dir, {"--no-line", "-o", "main.c", "--depfile", "main.d", "main.cl"});
  EXPECT_EQ(build.status, 0) << build.err;
  EXPECT_EQ(read_file(dir / "main.c"), "int two;\n\nint one;\n\nint main_;\n");
  EXPECT_EQ(read_file(dir / "main.d"), "main.c: main.cl one/h.clh two/h.clh\n");
}

} // namespace
