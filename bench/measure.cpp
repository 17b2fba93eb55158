/*
 * Starts a child with fork and exec, waits for it with wait4, and turns the clock and the kernel's
 * resource usage into a Run. The repeating functions call run_child one child at a time and fold
 * the results into one Run, so its time and its peak may come from different runs. A child that
 * starts but fails is reported through its status, while a failure to set it up or start it
 * throws.
 */
#include "measure.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace clift_bench {

namespace {

int open_or_throw(const std::string &path, int flags) {
  // Close-on-exec keeps the benchmark's own descriptors out of the measured program; the mode
  // matters only when O_CREAT makes the file.
  const int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0)
    throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  return fd;
}

void make_pipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
}

// Reads the pipe to its end and returns how many bytes came through.
std::uint64_t drain(int fd) {
  // Small on purpose: the benchmark's own resident pages count in the peak of every later child.
  static char buffer[1 << 16];
  std::uint64_t total = 0;
  for (;;) {
    // A read cut short by a signal is tried again; any other error ends the count like the end of
    // the pipe.
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0)
      total += static_cast<std::uint64_t>(got);
    else if (got == 0 || errno != EINTR)
      return total;
  }
}

} // namespace

Run run_child(const std::vector<std::string> &argv, const std::string &dir, const Output &out,
              const std::string &err_path) {
  std::vector<char *> args;
  for (const std::string &arg : argv)
    args.push_back(const_cast<char *>(arg.c_str()));
  args.push_back(nullptr);

  int counted[2] = {-1, -1};
  if (out.counted)
    make_pipe(counted);
  const int in_fd = open_or_throw("/dev/null", O_RDONLY);
  const int out_fd =
      out.counted ? counted[1] : open_or_throw(out.path, O_WRONLY | O_CREAT | O_TRUNC);
  const int err_fd = open_or_throw(err_path, O_WRONLY | O_CREAT | O_TRUNC);
  // The child writes errno here when exec fails; exec closes it, so an empty read means started.
  int exec_report[2];
  make_pipe(exec_report);

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0)
    throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    int error = 0;
    // The copies that dup2 makes lack close-on-exec, so 0, 1 and 2 stay open in the program while
    // the originals close.
    if (dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0 || chdir(dir.c_str()) != 0)
      error = errno;
    else
      execvp(args[0], args.data());
    // execvp returns only on failure, so errno then holds its reason.
    error = error ? error : errno;
    (void)!write(exec_report[1], &error, sizeof error);
    // _exit skips the exit handlers and stdio buffers that fork copied from the parent.
    _exit(127);
  }
  // The parent must drop its write ends, or the reads below would never see the end of either
  // pipe.
  close(exec_report[1]);
  close(in_fd);
  close(out_fd);
  close(err_fd);
  Run run;
  if (out.counted) {
    // Draining comes before waiting: a child blocked on a full pipe would never exit.
    run.stdout_bytes = drain(counted[0]);
    close(counted[0]);
  }
  int status = 0;
  struct rusage usage {};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int error = 0;
  const ssize_t reported = read(exec_report[0], &error, sizeof error);
  close(exec_report[0]);
  if (reported == static_cast<ssize_t>(sizeof error))
    throw std::runtime_error("cannot run " + argv[0] + ": " + std::strerror(error));
  run.peak_bytes = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024; // Linux counts KiB
  // An exit with 3 gives 3; a kill by signal 9 gives 137.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

Run best_of(int reps, const std::vector<std::string> &argv, const std::string &dir,
            const Output &out, const std::string &err_path) {
  // The first run happens whatever reps is, so 0 acts like 1.
  Run best = run_child(argv, dir, out, err_path);
  for (int rep = 1; rep < reps; ++rep) {
    const Run run = run_child(argv, dir, out, err_path);
    // Runs of 1.2 s with 50 MiB and 1.0 s with 60 MiB give 1.0 s with 60 MiB.
    best.seconds = std::min(best.seconds, run.seconds);
    best.peak_bytes = std::max(best.peak_bytes, run.peak_bytes);
    best.status = run.status;
    best.stdout_bytes = run.stdout_bytes;
  }
  return best;
}

std::pair<Run, Run> paired_best_of(int reps, const std::vector<std::string> &first,
                                   const std::vector<std::string> &second, const std::string &dir,
                                   const Output &out, const std::string &err_path) {
  // Braces evaluate left to right, so first runs before second here, as in each later round.
  std::pair<Run, Run> best{best_of(1, first, dir, out, err_path),
                           best_of(1, second, dir, out, err_path)};
  for (int rep = 1; rep < reps; ++rep) {
    for (Run *kept : {&best.first, &best.second}) {
      const Run run = run_child(kept == &best.first ? first : second, dir, out, err_path);
      kept->seconds = std::min(kept->seconds, run.seconds);
      kept->peak_bytes = std::max(kept->peak_bytes, run.peak_bytes);
      kept->status = run.status;
    }
  }
  return best;
}

// An empty file gives 0 too, as does any failure of stat; a symbolic link is followed to its
// target.
std::uint64_t file_size(const std::string &path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

} // namespace clift_bench
