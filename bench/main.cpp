// clift_bench: generates inputs, runs clift and the system preprocessor `cpp -P` on each, and
// prints wall time, throughput and peak memory side by side, then the speed and memory goals as
// measured ratios. It only prints; it never fails.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "inputs.h"
#include "measure.h"

namespace clift_bench {

namespace {

constexpr double mb = 1e6; // sizes and rates are in decimal megabytes
// Shared by the seeded generators, so the dense file that goal (f) writes anew matches the 10 MB
// one measured earlier; with another value, figures no longer compare with those of older runs.
constexpr std::uint64_t seed = 20261221;
// Nominal sizes in MB, before --scale. print_goals looks up 2, 10 and 20 by value and measure
// pairs runs on 10, so dropping one of these makes its goal lines vanish without an error.
const double dense_sizes[] = {1, 2, 5, 10, 20, 50, 100};

// The CLIFT_BENCH_ defaults are macros that the build must define. scratch and the three program
// paths are made absolute in run before they are used; scale multiplies input sizes and must be
// above 0.
struct Options {
  std::string clift = CLIFT_BENCH_CLIFT;
  std::string clift_build = CLIFT_BENCH_CLIFT_BUILD;
  std::string floor_program = CLIFT_BENCH_FLOOR;
  std::string scratch = "/tmp/clift-bench";
  double scale = 1;
  bool keep = false;
};

// One input, both tools run on it.
struct Row {
  Input input;
  // The size asked for before scaling, which find_row uses as a key; 0 for an input sized by its
  // lines.
  double nominal_mb = 0;
  Run clift;
  Run build; // clift-build
  // For the inputs on which clift-build is held to clift's time: both run in turn, many times.
  bool paired = false;
  Run clift_paired;
  Run build_paired;         // clift-build --no-line, in turn with clift
  Run build_no_line_paired; // clift-build --no-line, in turn with clift-build
  Run build_lines_paired;
  Run cpp;
  // clift and clift-build write the same FILE.c, so each size is taken right after that tool's own
  // runs, before the other overwrites it.
  std::uint64_t clift_out = 0;
  std::uint64_t build_out = 0;
  std::uint64_t cpp_out = 0;
  std::uint64_t trace = 0;
  int cpp_err_lines = 0;
  // True only if the outputs of both clift and clift-build passed the check.
  bool translated = false;
};

constexpr int paired_reps = 15;

int reps_for(std::uint64_t bytes) {
  // The limit is inclusive at 5,000,000 bytes. The size-driven generators stop at or just past
  // their target, so a nominal 5 MB file gets 3 runs unless it meets the size exactly.
  return bytes <= 5 * mb ? 5 : 3;
}

// The first line of the file that is no #line directive.
std::string first_line(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  // The condition does the work: it reads on while the line just read starts with "#line ", and
  // stops at the first other line. A file that cannot be opened gives an empty string.
  while (std::getline(in, line) && line.rfind("#line ", 0) == 0) {
  }
  return line;
}

int count_lines(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  int lines = 0;
  for (std::string line; std::getline(in, line);)
    ++lines;
  return lines;
}

// A complete translation puts the prototype of the last lambda lifted on its first line.
bool translation_looks_complete(const std::string &output, std::uint64_t lambdas) {
  // With no lambdas there is no prototype to look for, so a non-empty output is all that is asked.
  if (lambdas == 0)
    return file_size(output) > 0;
  // Numbering starts at 0, so 3 lambdas mean looking for _lambda2( on that line. The '(' keeps
  // _lambda2 from matching inside _lambda20.
  const std::string name = "_lambda" + std::to_string(lambdas - 1) + "(";
  return first_line(output).find(name) != std::string::npos;
}

std::string machine_line(const char *key) {
  std::ifstream in("/proc/cpuinfo");
  // Processors repeat the same keys, so the first match is enough; the value starts two characters
  // past the colon, after its space.
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0 && line.find(':') != std::string::npos)
      return line.substr(line.find(':') + 2);
  return "unknown";
}

// Other work on the machine slows both tools; the load average tells how much there was.
std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five;
  in >> one >> five;
  return one.empty() ? "unknown" : one + " (1 min), " + five + " (5 min)";
}

std::string command_first_line(const char *command) {
  std::string line;
  // Reads at most 255 characters of the first line; a command that prints nothing ends up as
  // "unknown".
  if (std::FILE *pipe = popen(command, "r")) {
    char buffer[256];
    if (std::fgets(buffer, sizeof buffer, pipe))
      line = buffer;
    pclose(pipe);
  }
  while (!line.empty() && line.back() == '\n')
    line.pop_back();
  return line.empty() ? "unknown" : line;
}

// The result of remove is ignored, since a file that a failed tool never wrote is no reason to
// stop.
void remove_files(const std::vector<std::string> &paths) {
  for (const std::string &path : paths)
    std::remove(path.c_str());
}

// Runs each tool once untimed (which warms the page cache, and counts clift's standard output),
// then takes the best of a few timed runs with standard output on the null device.
Row measure(const Options &options, Input input, double nominal_mb, bool count_trace = true) {
  Row row;
  row.nominal_mb = nominal_mb;
  const std::string &dir = options.scratch;
  const std::string err = dir + "/stderr.txt";
  const int reps = reps_for(input.bytes);

  const std::vector<std::string> clift = {options.clift, input.path};
  // Without count_trace, this run still warms the cache, but its output goes to the null device
  // too.
  row.trace =
      run_child(clift, dir, count_trace ? Output{"", true} : Output{"/dev/null"}, err).stdout_bytes;
  row.clift = best_of(reps, clift, dir, Output{"/dev/null"}, err);
  row.clift_out = file_size(input.path + ".c");
  row.translated = translation_looks_complete(input.path + ".c", input.lambdas);

  const std::vector<std::string> build = {options.clift_build, input.path};
  run_child(build, dir, Output{"/dev/null"}, err);
  row.build = best_of(reps, build, dir, Output{"/dev/null"}, err);
  row.build_out = file_size(input.path + ".c");
  row.translated = row.translated && translation_looks_complete(input.path + ".c", input.lambdas);
  // The 10 here is the nominal size, so the choice holds at any --scale. Rows not chosen keep
  // default Runs, which the goal printers must skip.
  row.paired = (input.label == "lambda-dense" && nominal_mb == 10) || input.label == "directives";
  if (row.paired) {
    // clift-build --no-line does what clift does, without the trace; #line is measured apart.
    const std::vector<std::string> no_line = {options.clift_build, "--no-line", input.path};
    // The results follow argument order: the first command's best run lands in the first Run.
    // Swapping one side only would turn the ratios of goals (d) and (e) upside down.
    std::tie(row.clift_paired, row.build_paired) =
        paired_best_of(paired_reps, clift, no_line, dir, Output{"/dev/null"}, err);
    std::tie(row.build_lines_paired, row.build_no_line_paired) =
        paired_best_of(paired_reps, build, no_line, dir, Output{"/dev/null"}, err);
  }

  const std::vector<std::string> cpp = {"cpp", "-P", input.path};
  // cpp -P prints its result, so its standard output goes to FILE.i: timed on the null device it
  // would be spared the file writing that clift's time includes.
  const Output cpp_out{input.path + ".i"};
  run_child(cpp, dir, cpp_out, err);
  row.cpp = best_of(reps, cpp, dir, cpp_out, err);
  row.cpp_out = file_size(cpp_out.path);
  row.cpp_err_lines = count_lines(err);

  if (!options.keep) {
    remove_files({input.path, input.path + ".c", cpp_out.path, err});
    remove_files(input.companions);
  }
  // Moved last, because the steps above still read the path, the size, the label and the
  // companions.
  row.input = std::move(input);
  return row;
}

// One of the shapes that nest everything in everything: clift and cpp -P, best of two runs.
struct ShapeRow {
  std::string shape;
  std::uint64_t n = 0;
  std::uint64_t bytes = 0;
  Run clift;
  Run cpp;
  std::uint64_t clift_out = 0;
};

// Writes, times and removes one shape. Only a scale below 1 changes n: at 0.1, 5,000 becomes 500,
// and at least 1 is kept. run looks up its goal rows by the unscaled n, so a scaled run can leave
// goal lines out.
ShapeRow measure_shape(const Options &options, const std::string &shape, std::uint64_t n) {
  const std::string &dir = options.scratch;
  // The doubling shape doubles with every pair; the collapsing ones are fixed inputs.
  if (options.scale < 1 && shape != "doubling" && shape != "collapsing")
    n = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(n * options.scale));
  const Input input = write_hostile_shape(dir + "/" + shape + ".cl", shape, n);
  ShapeRow row{shape, n, input.bytes, {}, {}, 0};
  const std::string err = dir + "/stderr.txt";
  // The goals compare shapes of two sizes, run in a noisy machine: the short runs get more tries.
  const int runs = n < 700000 ? 7 : 2;
  row.clift = best_of(runs, {options.clift, input.path}, dir, Output{"/dev/null"}, err);
  row.clift_out = file_size(input.path + ".c");
  row.cpp = best_of(2, {"cpp", "-P", input.path}, dir, Output{"/dev/null"}, err);
  remove_files({input.path, input.path + ".c", err});
  return row;
}

void print_shape(const ShapeRow &row) {
  std::printf("  %-9s n = %-6llu %8.3f MB in %8.2f MB out: clift %8.4f s, peak %7.1f MB;  cpp -P "
              "%7.4f s\n",
              row.shape.c_str(), static_cast<unsigned long long>(row.n), row.bytes / mb,
              row.clift_out / mb, row.clift.seconds, row.clift.peak_bytes / mb, row.cpp.seconds);
  std::fflush(stdout);
}

// The number of lambdas a shape makes clift lift.
std::uint64_t lambdas_of(const ShapeRow &row) {
  // For k = 14 that is 2^15 - 1 = 32,767 lambdas. The shift needs n below 63. For the other shapes
  // n is the count itself.
  if (row.shape == "doubling") // each of the k + 1 openers of the signature lifts twice as many
    return (std::uint64_t{1} << (row.n + 1)) - 1;
  return row.n;
}

// The pointer leads into rows and holds only while the vector is not changed; callers must test
// for null, which means the shape was not measured at that n.
const ShapeRow *find_shape(const std::vector<ShapeRow> &rows, const char *shape, std::uint64_t n) {
  for (const ShapeRow &row : rows)
    if (row.shape == shape && row.n == n)
      return &row;
  return nullptr;
}

// The rate is input bytes over time, whatever the output's size: 10 MB in 0.05 s prints as 200.0.
// The widths match the header that run prints, so change both together.
void print_run(const char *tool, const Run &run, std::uint64_t in_bytes, std::uint64_t out_bytes,
               const std::string &notes) {
  std::printf("  %-11s %9.4f %9.1f %9.1f %8.1f %5d  %s\n", tool, run.seconds,
              in_bytes / mb / run.seconds, run.peak_bytes / mb, out_bytes / mb, run.status,
              notes.c_str());
}

void print_row(const Row &row) {
  std::printf("%s, %.2f MB\n", row.input.label.c_str(), row.input.bytes / mb);
  std::string notes = std::to_string(row.input.lambdas) + " lambdas, translation " +
                      (row.translated ? "complete" : "INCOMPLETE");
  // Inputs with '#' lines make clift print its trace; for the rest, the size of what it printed is
  // noted only when above 0.
  if (row.input.hash_lines > 0) {
    char trace[128];
    std::snprintf(trace, sizeof trace, "; %llu # lines, trace %.2f GB",
                  static_cast<unsigned long long>(row.input.hash_lines), row.trace / 1e9);
    notes += trace;
  } else if (row.trace > 0) {
    notes += "; printed " + std::to_string(row.trace) + " bytes";
  }
  print_run("clift", row.clift, row.input.bytes, row.clift_out, notes);
  print_run("clift-build", row.build, row.input.bytes, row.build_out, "no trace");
  print_run("cpp -P", row.cpp, row.input.bytes, row.cpp_out,
            std::to_string(row.cpp_err_lines) + " lines on stderr");
  std::fflush(stdout);
}

const char *verdict(bool pass) {
  return pass ? "PASS" : "FAIL";
}

// Comparing doubles with == works because nominal_mb is handed over unscaled, as the same
// constants the callers ask for.
const Row *find_row(const std::vector<Row> &rows, const char *label, double nominal_mb) {
  for (const Row &row : rows)
    if (row.input.label == label && row.nominal_mb == nominal_mb)
      return &row;
  return nullptr;
}

// Ends a line of the memory goal. On small inputs the process's own floor outweighs the text: when
// the goal fails, says how much of the peak is the text's.
void print_beyond_floor(double ratio, std::uint64_t peak_bytes, std::uint64_t out_bytes,
                        const Run &floor) {
  // A peak of 9 MB, an output of 2 MB and a floor of 3 MB give a ratio of 4.5, so the line adds (9
  // - 3) / 2 = 3.00x. The subtraction is done in double, so a peak below the floor comes out
  // negative instead of wrapping.
  if (ratio > 4)
    std::printf(" (less the %.1f MB floor: %.2fx)", floor.peak_bytes / mb,
                (static_cast<double>(peak_bytes) - floor.peak_bytes) / out_bytes);
  std::printf("\n");
}

void print_goals(const std::vector<Row> &rows, const Run &floor) {
  std::printf("\ngoals\n");
  if (const Row *row = find_row(rows, "lambda-dense", 10)) {
    // How many times clift's time fits in cpp's: 2.0 s against 0.08 s is 25, printed as 1/25.0,
    // which passes because larger is better here.
    const double ratio = row->cpp.seconds / row->clift.seconds;
    std::printf(
        "(a) lambda-dense %.1f MB: clift %.4f s, cpp -P %.4f s: clift takes 1/%.1f of cpp's "
        "time (goal: at most 1/20)  %s\n",
        row->input.bytes / mb, row->clift.seconds, row->cpp.seconds, ratio, verdict(ratio >= 20));
  }
  const Row *small = find_row(rows, "lambda-dense", 2);
  const Row *large = find_row(rows, "lambda-dense", 20);
  if (small && large) {
    // Ten times the text may cost up to twelve times the time, which leaves some room above linear
    // growth.
    const double growth = large->clift.seconds / small->clift.seconds;
    std::printf("(b) lambda-dense %.1f MB -> %.1f MB (x%.1f in size): clift %.4f s -> %.4f s, "
                "x%.2f (goal: at most x12)  %s;  cpp -P x%.2f\n",
                small->input.bytes / mb, large->input.bytes / mb,
                static_cast<double>(large->input.bytes) / small->input.bytes, small->clift.seconds,
                large->clift.seconds, growth, verdict(growth <= 12),
                large->cpp.seconds / small->cpp.seconds);
  }
  std::printf("(c) clift peak memory against its output file (goal: at most 4x)\n");
  for (const Row &row : rows) {
    const double ratio = static_cast<double>(row.clift.peak_bytes) / row.clift_out;
    std::printf("    %-13s %7.2f MB in: peak %7.1f MB / output %7.1f MB = %5.2fx  %s",
                row.input.label.c_str(), row.input.bytes / mb, row.clift.peak_bytes / mb,
                row.clift_out / mb, ratio, verdict(ratio <= 4));
    print_beyond_floor(ratio, row.clift.peak_bytes, row.clift_out, floor);
  }
  std::printf("(d) clift-build --no-line against clift with standard output on /dev/null, both run "
              "in turn, "
              "best of %d each (goal: at most its time, at most 4x its output in memory)\n",
              paired_reps);
  for (const Row &row : rows) {
    // Unpaired rows hold no paired times to divide.
    if (!row.paired)
      continue;
    const double time_ratio = row.build_paired.seconds / row.clift_paired.seconds;
    // Memory comes from the ordinary clift-build runs, because build_out was measured on their
    // output; the time above comes from the paired runs.
    const double memory_ratio = static_cast<double>(row.build.peak_bytes) / row.build_out;
    std::printf("    %-13s %7.2f MB in: time %.4f s / %.4f s = %.2fx  %s;  peak %.1f MB / output "
                "%.1f MB = %.2fx  %s",
                row.input.label.c_str(), row.input.bytes / mb, row.build_paired.seconds,
                row.clift_paired.seconds, time_ratio, verdict(time_ratio <= 1),
                row.build.peak_bytes / mb, row.build_out / mb, memory_ratio,
                verdict(memory_ratio <= 4));
    print_beyond_floor(memory_ratio, row.build.peak_bytes, row.build_out, floor);
  }
}

void print_line_directive_goal(const std::vector<Row> &rows) {
  std::printf("(e) clift-build with #line against clift-build --no-line, both run in turn, best of "
              "%d each (goal: at most 1.5x its time)\n",
              paired_reps);
  for (const Row &row : rows) {
    if (!row.paired)
      continue;
    // Both times come from the same alternating series, so load on the machine weighs on both much
    // alike: 0.028 s against 0.020 s is 1.40x and passes.
    const double ratio = row.build_lines_paired.seconds / row.build_no_line_paired.seconds;
    std::printf("    %-13s %7.2f MB in: time %.4f s / %.4f s = %.2fx  %s\n",
                row.input.label.c_str(), row.input.bytes / mb, row.build_lines_paired.seconds,
                row.build_no_line_paired.seconds, ratio, verdict(ratio <= 1.5));
  }
}

// clift-build on inputs made of include lines, at two sizes each: the time per include stays level
// when splicing is linear. clift's trace (the whole text after every line) is not measured here.
void print_splicing(const Options &options) {
  const std::string &dir = options.scratch;
  const std::string err = dir + "/stderr.txt";
  std::printf("\nsplicing in clift-build (goals: 16,000 includes of a small file at most 0.2 s; "
              "2,000 missing and 2,000 good includes at most 0.3 s)\n");
  struct Shape {
    std::uint64_t includes;
    bool with_missing;
    double goal_seconds; // 0: no goal at this size
  };
  // Each setting comes at two sizes, the larger four times the smaller, so the times per include
  // can be compared; only the larger has a goal.
  const Shape shapes[] = {{4000, false, 0}, {16000, false, 0.2}, {500, true, 0}, {2000, true, 0.3}};
  for (const Shape &shape : shapes) {
    const std::uint64_t includes = shape.includes; // unscaled: the goals name these sizes
    const Input input = write_splicing(dir, "splicing.cl", includes, shape.with_missing);
    const Run build = best_of(3, {options.clift_build, input.path}, dir, Output{"/dev/null"}, err);
    // hash_lines counts the missing names too, so 2,000 pairs taking 0.2 s print as 0.2 s / 4,000
    // = 50.00 us per include.
    std::printf("  %6llu includes of leaf.clh%-26s %8.4f s, %6.2f us per include, exit %d",
                static_cast<unsigned long long>(includes),
                shape.with_missing ? ", each after a missing one" : "", build.seconds,
                build.seconds * 1e6 / static_cast<double>(input.hash_lines), build.status);
    if (shape.goal_seconds > 0)
      std::printf("  %s", verdict(build.seconds <= shape.goal_seconds));
    std::printf("\n");
    std::fflush(stdout);
    if (!options.keep) {
      remove_files({input.path, input.path + ".c", err});
      remove_files(input.companions);
    }
  }
  // A chain of files, each splicing in the next: the time per file stays level when the search
  // for cycles does not walk the chain again for every file.
  double seconds[2] = {0, 0};
  // Not scaled either; the deeper chain puts 100,000 small files in the scratch directory, which
  // are removed again unless --keep is set.
  const std::uint64_t depths[2] = {10000, 100000};
  for (int i = 0; i < 2; ++i) {
    const Input input = write_include_chain(dir, "chain.cl", depths[i]);
    const Run build = best_of(3, {options.clift_build, input.path}, dir, Output{"/dev/null"}, err);
    seconds[i] = build.seconds;
    std::printf("  chain of %6llu files, each splicing in the next %8.4f s, %6.2f us per file, "
                "%6.1f MB peak, exit %d\n",
                static_cast<unsigned long long>(depths[i]), build.seconds,
                build.seconds * 1e6 / static_cast<double>(depths[i]), build.peak_bytes / mb,
                build.status);
    std::fflush(stdout);
    if (!options.keep) {
      remove_files({input.path, input.path + ".c", err});
      remove_files(input.companions);
    }
  }
  // A first time of 0 gives ratio 0 instead of a division by zero. Ten times the files in at most
  // ten times the time passes: 0.10 s and 0.90 s print as 9.0x.
  const double ratio = seconds[0] > 0 ? seconds[1] / seconds[0] : 0;
  std::printf("  chain 100,000 deep against 10,000 deep: %.1fx (goal: at most 10x)  %s\n", ratio,
              verdict(ratio <= 10));
}

// The figures that bench/plot.gp draws, in dir: lambda_dense.dat, one line per lambda-dense
// input; others.dat, blocks of lines apart from each other by two blank lines (gnuplot's index):
// the floor program on the 10 MB file, the code with '#' lines, then each shape by its lambdas.
void write_plot_data(const std::vector<Row> &rows, const std::vector<ShapeRow> &shapes,
                     double floor_mb, const Run &floor_run, const std::string &dir) {
  std::ofstream dense(dir + "/lambda_dense.dat");
  dense << "# size_MB clift_s cpp_s (lambda-dense inputs, best of the timed runs)\n";
  for (const Row &row : rows)
    if (row.input.label == "lambda-dense")
      dense << row.input.bytes / mb << ' ' << row.clift.seconds << ' ' << row.cpp.seconds << '\n';
  std::ofstream others(dir + "/others.dat");
  // The three newlines end the data line and add the two blank ones that start gnuplot's next
  // index.
  others << "# index 0: size_MB floor_s (clift_floor on the 10 MB lambda-dense file)\n"
         << floor_mb << ' ' << floor_run.seconds << "\n\n\n";
  others << "# index 1: size_MB clift_s cpp_s (code with # lines)\n";
  for (const Row &row : rows)
    if (row.input.label == "code with #")
      others << row.input.bytes / mb << ' ' << row.clift.seconds << ' ' << row.cpp.seconds << '\n';
  int index = 2;
  // The order fixes the index numbers, from doubling at 2 to collapsing at 5, so the plot script
  // depends on it.
  for (const char *shape : {"doubling", "unclosed", "deep", "collapsing"}) {
    others << "\n\n# index " << index++ << ": " << shape << ": lambdas clift_s cpp_s output_MB\n";
    for (const ShapeRow &row : shapes)
      if (row.shape == shape)
        others << lambdas_of(row) << ' ' << row.clift.seconds << ' ' << row.cpp.seconds << ' '
               << row.clift_out / mb << '\n';
  }
}

bool parse_options(int argc, char **argv, Options &options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that needs a value but comes last fails its test, reaches the final else and so
    // brings up the usage text. Whatever follows such an option is taken as its value, even
    // another option.
    const bool has_value = i + 1 < argc;
    if (arg == "--clift" && has_value)
      options.clift = argv[++i];
    else if (arg == "--floor" && has_value)
      options.floor_program = argv[++i];
    else if (arg == "--clift-build" && has_value)
      options.clift_build = argv[++i];
    else if (arg == "--scratch" && has_value)
      options.scratch = argv[++i];
    else if (arg == "--scale" && has_value)
      options.scale = std::stod(argv[++i]);
    else if (arg == "--keep")
      options.keep = true;
    else
      return false;
  }
  // Rejects zero and negative factors, and NaN as well, since it compares false. Text that is no
  // number makes stod throw, which main reports.
  return options.scale > 0;
}

int run(int argc, char **argv) {
  Options options;
  if (!parse_options(argc, argv, options)) {
    std::fprintf(
        stderr,
        "usage: clift_bench [--clift PATH] [--clift-build PATH] [--floor PATH] [--scratch DIR] "
        "[--scale FACTOR] "
        "[--keep]\n");
    return 2;
  }
  // canonical needs an existing path, so the directory is created first.
  std::filesystem::create_directories(options.scratch);
  options.scratch = std::filesystem::canonical(options.scratch).string();
  // Made absolute here because the tools run in the scratch directory, where a relative path would
  // lead elsewhere. A bare name is joined to the current directory, not searched for in PATH.
  options.clift = std::filesystem::absolute(options.clift).string();
  options.clift_build = std::filesystem::absolute(options.clift_build).string();
  options.floor_program = std::filesystem::absolute(options.floor_program).string();
  const std::string &dir = options.scratch;

  std::printf("clift benchmark\n");
  std::printf("machine:  %ld cores, %s\n", sysconf(_SC_NPROCESSORS_ONLN),
              machine_line("model name").c_str());
  std::printf("compiler: %s, %s build\n", CLIFT_BENCH_COMPILER, CLIFT_BENCH_BUILD_TYPE);
  std::printf("cpp:      %s\n", command_first_line("cpp --version 2>/dev/null").c_str());
  std::printf("clift:    %s\nclift-build: %s\nscratch:  %s\n", options.clift.c_str(),
              options.clift_build.c_str(), dir.c_str());
  std::printf("load:     %s\n", load_average().c_str());
  // This peak is what print_beyond_floor takes off when a memory ratio is above 4.
  const Run floor = run_child({options.clift}, dir, Output{"/dev/null"}, "/dev/null");
  std::printf("clift with no file to translate: peak memory %.1f MB, the floor of every run\n",
              floor.peak_bytes / mb);
  std::printf("MB = 10^6 bytes; time is wall time, best of 5 runs up to 5 MB, else of 3, after "
              "one untimed run; peak = max resident set of the child (cpp: with its cc1)\n");
  std::printf("timed runs send standard output to /dev/null; the untimed one counts clift's (the "
              "trace)\n\n");
  std::printf("  %-11s %9s %9s %9s %8s %5s\n", "tool", "time s", "MB/s", "peak MB", "out MB",
              "exit");

  std::vector<Row> rows;
  for (const double size : dense_sizes) {
    Input input = write_lambda_dense(dir + "/dense.cl", size * mb * options.scale, seed);
    // The labels are keys: measure, print_goals and write_plot_data compare them with fixed
    // strings, so a renamed label drops out of goals and plots silently.
    input.label = "lambda-dense";
    // Passes size, not the scaled figure, so the lookups in print_goals work at any --scale.
    rows.push_back(measure(options, std::move(input), size));
    print_row(rows.back());
  }
  Input nested = write_nested_lambdas(dir + "/nested.cl", 10 * mb * options.scale, seed);
  nested.label = "nested x3";
  rows.push_back(measure(options, std::move(nested), 10));
  print_row(rows.back());
  // Every line holding a '#' prints the whole text: the trace is about lines x size.
  Input directives = write_directives(dir, "directives.cl", 5000 * options.scale + 5, 4, seed);
  directives.label = "directives";
  rows.push_back(measure(options, std::move(directives), 0));
  print_row(rows.back());
  // Shaped like real code: a few thousand '#' lines in 5 MB, whose trace (13 GB) is not counted.
  Input code = write_code_with_directives(dir + "/code.cl", 5 * mb * options.scale, seed);
  code.label = "code with #";
  rows.push_back(measure(options, std::move(code), 5, false));
  print_row(rows.back());

  // Shapes that nest everything in everything.
  std::printf("\nshapes that nest everything in everything\n");
  std::vector<ShapeRow> shapes;
  // emplace_back returns a reference that the next growth may invalidate, so each row is printed
  // at once and not kept by address.
  for (const std::uint64_t k : {8, 10, 12, 13, 14})
    print_shape(shapes.emplace_back(measure_shape(options, "doubling", k)));
  for (const std::uint64_t n : {5000, 10000, 20000, 80000})
    print_shape(shapes.emplace_back(measure_shape(options, "unclosed", n)));
  for (const std::uint64_t n : {2500, 5000, 10000, 40000})
    print_shape(shapes.emplace_back(measure_shape(options, "deep", n)));
  // Here n also selects the text: 65537 picks the first of the two fixed strings in
  // write_hostile_shape, another value the second.
  for (const std::uint64_t n : {65537, 720146})
    print_shape(shapes.emplace_back(measure_shape(options, "collapsing", n)));

  print_splicing(options);
  print_goals(rows, floor);
  print_line_directive_goal(rows);
  double floor_mb = 0;
  Run floor_run;
  {
    const Input dense = write_lambda_dense(dir + "/floor.cl", 10 * mb * options.scale, seed);
    std::printf("(f) lambda-dense %.1f MB: clift against clift_floor (map, look for '{' '/' '#', "
                "write out), both run in turn, best of %d (goal: at most 2.5x)\n",
                dense.bytes / mb, paired_reps);
    Run clift_run;
    // Both programs write to the same FILE.c, each over the other's. The floor program is the
    // first command, so its run is the first of the pair.
    std::tie(floor_run, clift_run) =
        paired_best_of(paired_reps, {options.floor_program, dense.path},
                       {options.clift, dense.path}, dir, Output{"/dev/null"}, dir + "/stderr.txt");
    floor_mb = dense.bytes / mb;
    const double ratio = clift_run.seconds / floor_run.seconds;
    std::printf("    clift %.4f s / floor %.4f s = %.2fx  %s\n", clift_run.seconds,
                floor_run.seconds, ratio, verdict(ratio <= 2.5));
    remove_files({dense.path, dense.path + ".c", dir + "/stderr.txt"});
  }
  if (const Row *row = find_row(rows, "code with #", 5)) {
    const double ratio = row->cpp.seconds / row->clift.seconds;
    std::printf("(g) code with # lines %.1f MB (%llu # lines): clift %.4f s, cpp -P %.4f s: 1/%.1f "
                "(goal: at most 1/5)  %s\n",
                row->input.bytes / mb, static_cast<unsigned long long>(row->input.hash_lines),
                row->clift.seconds, row->cpp.seconds, ratio, verdict(ratio >= 5));
  }
  std::printf("(h) the shapes (goals: doubling k = 14 under 1 s; unclosed 20,000 under 0.2 s and "
              "80,000 at most 6x that; deep 10,000 under 0.1 s; peak memory at most 4x the output "
              "from 2 MB of output up)\n");
  if (const ShapeRow *doubling = find_shape(shapes, "doubling", 14))
    std::printf("    doubling k = 14: %.3f s  %s\n", doubling->clift.seconds,
                verdict(doubling->clift.seconds < 1));
  // Four times the openers may take up to six times as long: 0.05 s for 20,000 allows 0.30 s for
  // 80,000. Both rows are needed, or the line is left out.
  const ShapeRow *unclosed = find_shape(shapes, "unclosed", 20000);
  const ShapeRow *unclosed4 = find_shape(shapes, "unclosed", 80000);
  if (unclosed && unclosed4)
    std::printf("    unclosed 20,000: %.3f s  %s;  80,000: %.3f s = %.1fx  %s\n",
                unclosed->clift.seconds, verdict(unclosed->clift.seconds < 0.2),
                unclosed4->clift.seconds, unclosed4->clift.seconds / unclosed->clift.seconds,
                verdict(unclosed4->clift.seconds <= 6 * unclosed->clift.seconds));
  if (const ShapeRow *deep = find_shape(shapes, "deep", 10000))
    std::printf("    deep 10,000: %.3f s  %s\n", deep->clift.seconds,
                verdict(deep->clift.seconds < 0.1));
  for (const char *shape : {"doubling", "unclosed", "deep", "collapsing"}) {
    // Lifting's time per lambda: it stays level when lifting is linear in what it lifts.
    std::printf("    %s, microseconds per lambda lifted:", shape);
    // For doubling k = 14, 0.4 s over 32,767 lambdas prints as 12.21.
    for (const ShapeRow &row : shapes)
      if (row.shape == shape)
        std::printf(" %.2f", row.clift.seconds * 1e6 / static_cast<double>(lambdas_of(row)));
    std::printf("\n");
  }
  // With less than 2 MB of output the process's own memory can outweigh the text, so those shapes
  // are not judged.
  for (const ShapeRow &row : shapes)
    if (row.clift_out >= 2 * mb)
      std::printf("    %s n = %llu: peak %.1f MB / output %.1f MB = %.2fx  %s\n", row.shape.c_str(),
                  static_cast<unsigned long long>(row.n), row.clift.peak_bytes / mb,
                  row.clift_out / mb, row.clift.peak_bytes / static_cast<double>(row.clift_out),
                  verdict(row.clift.peak_bytes <= 4 * row.clift_out));
  write_plot_data(rows, shapes, floor_mb, floor_run, dir);
  std::printf("\nplot data: %s/lambda_dense.dat, %s/others.dat\nplot:      gnuplot -e \"dir='%s'; "
              "out='docs/performance.png'\" %s\n",
              dir.c_str(), dir.c_str(), dir.c_str(), CLIFT_BENCH_PLOT_SCRIPT);
  std::printf("load at the end: %s\n", load_average().c_str());
  struct rusage self {};
  // ru_maxrss is in kibibytes on Linux, hence the factor of 1024 before dividing by decimal
  // megabytes.
  getrusage(RUSAGE_SELF, &self);
  std::printf("the benchmark itself peaked at %.1f MB resident (children start with its pages)\n",
              self.ru_maxrss * 1024 / mb);
  return 0;
}

} // namespace

} // namespace clift_bench

// Exit status 2 means bad arguments, 1 an exception such as an input that could not be written, 0
// a finished run whatever the goals said.
int main(int argc, char **argv) {
  try {
    return clift_bench::run(argc, argv);
  } catch (const std::exception &error) {
    std::fprintf(stderr, "clift_bench: %s\n", error.what());
    return 1;
  }
}
