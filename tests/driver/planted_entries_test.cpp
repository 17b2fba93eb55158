// Outputs in a folder that others share (sticky and writable by all, as /tmp): what another user
// plants at an output's name (a pipe, a link to a pipe, a link to a file of the victim's) is never
// written through and never waited for, while the user's own pipe is written into as before. The
// entries are planted as another user by root; each run is made as root and as an unprivileged
// user, under a time limit, so that a run that waits fails instead of hanging.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

#ifdef CLIFT_TEST_HAVE_MKFIFO
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef CLIFT_TEST_HAVE_MKFIFO

namespace fs = std::filesystem;
using clift_test::read_file;
using clift_test::run_shell;
using clift_test::write_file;

constexpr uid_t planter = 65534; // nobody, the other user
constexpr uid_t victim = 12345;  // an unprivileged user with no entry of its own

// What another user plants at the output's name.
enum class Plant { pipe, link_to_pipe, link_to_file, link_to_descriptor };

struct Case {
  const char *label;
  Plant plant;
  bool depfile; // planted at the depfile's name rather than the output's
};

// A scratch folder holding shared/, sticky and writable by all, with a.cl in it, and a file of
// the victim's elsewhere that a planted link points to.
struct SharedFolder {
  clift_test::ScratchDir dir;
  fs::path shared = dir.path / "shared";
  fs::path secret = dir.path / "private" / "secret";
  SharedFolder() {
    fs::create_directory(shared);
    fs::create_directory(dir.path / "private");
    ::chmod(dir.path.string().c_str(), 0755);
    ::chmod(shared.string().c_str(), 01777);
    write_file(shared / "a.cl", "int (*f)(int) = {(int:int x) return x + 1};\n");
    write_file(secret, "the victim's own bytes\n");
    ::chmod(shared.string().c_str(), 01777);
    ::chmod((shared / "a.cl").string().c_str(), 0644);
    ::chmod(secret.string().c_str(), 0666);
  }
  // Plants at name, as the other user.
  void plant(const fs::path &name, Plant what) {
    const fs::path pipe = shared / "planted-pipe";
    if (what == Plant::pipe || what == Plant::link_to_pipe) {
      ASSERT_EQ(::mkfifo((what == Plant::pipe ? name : pipe).string().c_str(), 0666), 0);
      ASSERT_EQ(::chown((what == Plant::pipe ? name : pipe).string().c_str(), planter, planter), 0);
    }
    if (what == Plant::link_to_descriptor) {
      fs::create_symlink("/proc/self/fd/2", name); // the victim's standard error
      ASSERT_EQ(::lchown(name.string().c_str(), planter, planter), 0);
      return;
    }
    if (what != Plant::pipe) {
      fs::create_symlink(what == Plant::link_to_pipe ? pipe : secret, name);
      ASSERT_EQ(::lchown(name.string().c_str(), planter, planter), 0);
    }
  }
};

// The shell words that run binary with args in folder, as user (0: as root), for 20 s at most.
std::string command_as(uid_t user, const char *binary, const std::string &args) {
  std::string command = "timeout 20 ";
  if (user != 0)
    command += "setpriv --reuid=" + std::to_string(user) + " --regid=" + std::to_string(user) +
               " --clear-groups ";
  return command + "'" + binary + "' " + args;
}

bool is_pipe_entry(const fs::path &path) {
  struct stat info;
  return ::lstat(path.string().c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

bool can_plant() {
  return ::geteuid() == 0 && std::system("setpriv --reuid=12345 true 2>/dev/null") == 0;
}

TEST(PlantedEntries, NeitherProgramWritesThroughNorWaitsForWhatAnotherUserPlanted) {
  if (!can_plant())
    GTEST_SKIP() << "planting entries as another user needs root and setpriv";
  const std::vector<Case> cases = {
      {"a pipe at the output", Plant::pipe, false},
      {"a link to a pipe at the output", Plant::link_to_pipe, false},
      {"a link to the victim's file at the output", Plant::link_to_file, false},
      {"a link to the victim's standard error at the output", Plant::link_to_descriptor, false},
      {"a pipe at the depfile", Plant::pipe, true},
      {"a link to the victim's file at the depfile", Plant::link_to_file, true},
  };
  for (const Case &c : cases) {
    for (const uid_t user : {uid_t{0}, victim}) {
      SCOPED_TRACE(std::string(c.label) + (user == 0 ? ", run as root" : ", run unprivileged"));
      SharedFolder folder;
      const fs::path output = folder.shared / (c.depfile ? "a.c" : "a.cl.c");
      const fs::path planted = c.depfile ? folder.shared / "a.d" : output;
      folder.plant(planted, c.plant);
      // A reader on the planted pipe, which must receive nothing.
      const fs::path pipe = c.plant == Plant::pipe ? planted : folder.shared / "planted-pipe";
      const bool to_pipe = c.plant == Plant::pipe || c.plant == Plant::link_to_pipe;
      const int reader = to_pipe ? ::open(pipe.string().c_str(), O_RDONLY | O_NONBLOCK) : -1;
      const std::string args = c.depfile ? "--depfile a.d -o a.c a.cl" : "a.cl";
      const clift_test::RunResult build =
          run_shell(folder.shared, command_as(user, CLIFT_BUILD_BINARY, args));
      EXPECT_NE(build.status, 124) << "clift-build waited on the planted pipe";
      EXPECT_EQ(build.err.find("_lambda0"), std::string::npos) << "written to standard error";
      if (user == 0) {
        // Root may replace the planted entry by a file of its own.
        EXPECT_EQ(build.status, 0) << build.err;
        EXPECT_FALSE(is_pipe_entry(planted) || fs::is_symlink(planted));
      } else {
        EXPECT_EQ(build.status, 1);
        EXPECT_NE(build.err.find("Operation not permitted"), std::string::npos) << build.err;
      }
      if (reader >= 0) {
        char byte;
        EXPECT_LE(::read(reader, &byte, 1), 0) << "the planted pipe received the translation";
        ::close(reader);
      }
      EXPECT_EQ(read_file(folder.secret), "the victim's own bytes\n");
      if (c.depfile)
        continue;
      // clift, which writes its output where it stands, refuses what it may not write into with
      // its message for an output that cannot be opened.
      SharedFolder again;
      again.plant(again.shared / "a.cl.c", c.plant);
      const clift_test::RunResult clift =
          run_shell(again.shared, command_as(user, CLIFT_BINARY, "a.cl"));
      EXPECT_EQ(clift.status, 0);
      EXPECT_EQ(clift.out, "error:file open error:a.cl.c\n");
      EXPECT_TRUE(is_pipe_entry(again.shared / "a.cl.c") ||
                  fs::is_symlink(again.shared / "a.cl.c"));
      EXPECT_EQ(read_file(again.secret), "the victim's own bytes\n");
    }
  }
}

TEST(PlantedEntries, TheUsersOwnPipeAtTheOutputIsWrittenIntoOnceItsReaderComes) {
  clift_test::ScratchDir dir;
  write_file(dir.path / "a.cl", "int (*f)(int) = {(int:int x) return x + 1};\n");
  ASSERT_EQ(::mkfifo((dir.path / "out.c").string().c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir.path / "a.cl.c").string().c_str(), 0600), 0);
  // The reader comes a moment after the writer has begun to wait for it.
  const clift_test::RunResult build = run_shell(
      dir.path, "(sleep 1; cat out.c > got-build) & timeout 20 '" +
                    std::string(CLIFT_BUILD_BINARY) + "' -o out.c a.cl; s=$?; wait; exit $s");
  EXPECT_EQ(build.status, 0) << build.err;
  EXPECT_NE(read_file(dir.path / "got-build").find("a_lambda0"), std::string::npos);
  const clift_test::RunResult clift =
      run_shell(dir.path, "(sleep 1; cat a.cl.c > got-clift) & timeout 20 '" +
                              std::string(CLIFT_BINARY) + "' a.cl; s=$?; wait; exit $s");
  EXPECT_EQ(clift.status, 0) << clift.err;
  EXPECT_NE(read_file(dir.path / "got-clift").find("_lambda0"), std::string::npos);
}

#else

TEST(PlantedEntries, NeedPipesAndOwners) {
  GTEST_SKIP() << "pipes, owners and shared folders are those of POSIX systems";
}

#endif

} // namespace
