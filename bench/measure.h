// Running a program as a child process and measuring its wall time and peak memory.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace clift_bench {

/// Where a child's standard output goes: to a file (the null device included), or through a pipe
/// whose bytes the benchmark counts and drops.
struct Output {
  std::string path;
  bool counted = false;
};

/// What one run of a child took.
struct Run {
  double seconds = 0;             // wall time from fork to reaping
  std::uint64_t peak_bytes = 0;   // maximum resident set, from wait4
  int status = -1;                // exit status, or 128 + signal when it was killed
  std::uint64_t stdout_bytes = 0; // counted only for a counted output
};

/// Runs argv[0] (looked up in PATH) with argv in folder dir, standard input from the null
/// device, standard output to out and standard error to err_path; throws when it cannot start.
Run run_child(const std::vector<std::string> &argv, const std::string &dir, const Output &out,
              const std::string &err_path);

/// Runs the child reps times and returns the shortest time with the highest peak memory and the
/// last status seen.
Run best_of(int reps, const std::vector<std::string> &argv, const std::string &dir,
            const Output &out, const std::string &err_path);

/// Runs the two children in turn, reps times each, so that both meet the same load on the machine;
/// returns the best of each as best_of() does.
std::pair<Run, Run> paired_best_of(int reps, const std::vector<std::string> &first,
                                   const std::vector<std::string> &second, const std::string &dir,
                                   const Output &out, const std::string &err_path);

/// Size of the file at path, or 0 when there is none.
std::uint64_t file_size(const std::string &path);

} // namespace clift_bench
