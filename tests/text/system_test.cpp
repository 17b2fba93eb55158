// The parts of the system layer whose answers differ between platforms: paths and file identity.
#include "text/system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>
#ifndef _WIN32
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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

#ifndef _WIN32
// A folder is told as a folder, also where it does not open at all: unreadable to a user without
// privileges (a privileged one opens it, and the folder is found after).
TEST(FolderPaths, AreFoldersWhetherOrNotTheyOpen) {
  clift_test::ScratchDir dir;
  const std::filesystem::path folders[] = {dir.path / "open", dir.path / "shut"};
  for (const auto &folder : folders)
    std::filesystem::create_directory(folder);
  std::filesystem::permissions(folders[1], std::filesystem::perms::none);
  for (const auto &folder : folders) {
    errno = 0;
    EXPECT_FALSE(clift::open_text_file(folder.string().c_str())) << folder;
    EXPECT_EQ(errno, EISDIR) << folder << ": " << std::strerror(errno);
  }
  std::filesystem::permissions(folders[1], std::filesystem::perms::owner_all);
}

// A file made for writing gets all that the umask leaves of read and write for everyone, and no
// execute bit.
TEST(FileModes, MadeFilesTakeReadAndWriteTheUmaskLeaves) {
  clift_test::ScratchDir dir;
  const mode_t masks[] = {0, 022, 077, 0111};
  for (const mode_t mask : masks) {
    const mode_t before = ::umask(mask);
    const std::string created = (dir.path / ("c" + std::to_string(mask))).string();
    const int fd = clift::create_file_for_writing(created.c_str());
    const std::string replaced = (dir.path / ("r" + std::to_string(mask))).string();
    const clift::WriteResult written = clift::write_file_atomically(replaced, {"bytes\n"});
    ::umask(before);
    ASSERT_GE(fd, 0) << created;
    struct stat info {};
    ASSERT_EQ(::fstat(fd, &info), 0);
    ::close(fd);
    EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask) << "umask " << mask;
    ASSERT_EQ(written.error, 0) << replaced;
    ASSERT_EQ(::stat(replaced.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask) << "umask " << mask;
  }
}

// The signals a write holds back are let through again once it is done, whichever way it went:
// a new file, one replaced, one left as it was, one that could not be made.
TEST(AtomicWrites, LeaveTheSignalMaskAsTheyFoundIt) {
  clift_test::ScratchDir dir;
  clift_test::write_file(dir.path / "old", "old\n");
  clift_test::write_file(dir.path / "same", "same\n");
  const std::pair<std::string, std::string> writes[] = {
      {"new", "new\n"},
      {"old", "new\n"},
      {"same", "same\n"},
      {"missing/new", "new\n"},
  };
  const int ending[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGALRM};
  for (const auto &[name, bytes] : writes) {
    sigset_t before;
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    clift::write_file_atomically((dir.path / name).string(), {bytes});
    sigset_t after;
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    for (const int signal_number : ending)
      EXPECT_EQ(sigismember(&after, signal_number), sigismember(&before, signal_number))
          << name << ", signal " << signal_number;
  }
  EXPECT_EQ(clift_test::read_file(dir.path / "old"), "new\n");
}

// A link to a descriptor of another process, /proc/PID/fd/N, is written through, whether or not
// that process can be seen (the PID below is beyond what any system hands out); other names under
// /proc are not.
TEST(WrittenThrough, DescriptorsOfOtherProcessesToo) {
  const std::pair<const char *, bool> names[] = {
      {"/proc/4194305/fd/3", true},   {"/proc/4194305/fd/12", true}, {"/proc/4194305/fdx/3", false},
      {"/proc/x4194305/fd/3", false}, {"/proc/4194305/fd/", false},  {"/proc/4194305/fd/3x", false},
  };
  for (const auto &[name, through] : names)
    EXPECT_EQ(clift::is_written_through(name), through) << name;
}
#endif

} // namespace
