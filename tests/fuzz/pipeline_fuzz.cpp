// Feeds arbitrary bytes through the whole pipeline of one file: comment removal, include expansion
// and lambda lifting, with include names resolved in a small fixture folder. Besides what the
// sanitizers catch, it checks comment removal against the byte-by-byte scanner, and, for short
// inputs, the whole result and everything printed against the pipeline of reference models: the
// byte-by-byte passes and the step-by-step lifting.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "passes/lifting_invariants.h"
#include "passes/line_marks.h"
#include "passes/passes.h"
#include "reference/reference_models.h"

namespace {

// Lifting may grow without bound: a signature that holds lambdas is copied into both the
// prototype and the definition, and each copy is lifted again, so a hundred bytes can ask for
// gigabytes. The translator then stops with "memory error"; here an allocation budget per run
// stands in for the exhausted memory, so that such inputs end as they would and do not exhaust
// the fuzzer.
bool budget_active = false;
std::size_t budget_left = 0;

void *allocate(std::size_t size) {
  if (budget_active) {
    if (size > budget_left)
      throw std::bad_alloc();
    budget_left -= size;
  }
  if (void *block = std::malloc(size ? size : 1))
    return block;
  throw std::bad_alloc();
}

} // namespace

// Every form the program uses is replaced, so that each block is released the way it was taken.
void *operator new(std::size_t size) {
  return allocate(size);
}
void *operator new[](std::size_t size) {
  return allocate(size);
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}
void *operator new[](std::size_t size, const std::nothrow_t &tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void *block) noexcept {
  std::free(block);
}
void operator delete[](void *block) noexcept {
  std::free(block);
}
void operator delete(void *block, std::size_t) noexcept {
  std::free(block);
}
void operator delete[](void *block, std::size_t) noexcept {
  std::free(block);
}
void operator delete(void *block, const std::nothrow_t &) noexcept {
  std::free(block);
}
void operator delete[](void *block, const std::nothrow_t &) noexcept {
  std::free(block);
}

namespace {

constexpr std::size_t product_budget = 4u << 20;
constexpr std::size_t reference_budget = 1u << 30;
// Inputs up to this size are compared with the reference pipeline, when the reference model's
// work (one copy of the whole text per lambda) stays below reference_work.
constexpr std::size_t reference_input_limit = 512;
constexpr std::uint64_t reference_work = 8u << 20;

// What the passes print, in place of standard output: a file in memory.
int captured_fd = -1;
std::FILE *captured = nullptr;
int fixture_folder = -1;
int starting_folder = -1;
clift::FileId input_id{};
std::FILE *trace_sink = nullptr;

struct Outcome {
  std::string text;
  std::string printed;
  std::uint64_t counter = 0;
  bool out_of_memory = false;
};

void restart_capture() {
  std::fflush(captured);
  if (ftruncate(captured_fd, 0) != 0 || std::fseek(captured, 0, SEEK_SET) != 0)
    std::abort();
}

std::string read_capture() {
  std::fflush(captured);
  const off_t size = lseek(captured_fd, 0, SEEK_END);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  if (size > 0 && pread(captured_fd, bytes.data(), bytes.size(), 0) != size)
    std::abort();
  return bytes;
}

// Which passes run: the product's as clift runs them, the product's with the lines of every byte
// tracked and compiler messages, as clift-build runs them with --no-line and without, the same as
// --no-line but traced to a sink (which takes clift's way of splicing), or the reference models.
enum class Passes {
  product,
  product_tracking_lines,
  product_line_directives,
  product_traced_lines,
  product_placed,
  models
};

// Runs the three passes over text as the driver does.
Outcome run_pipeline(std::string_view text, Passes passes, std::uint64_t counter_start,
                     std::size_t budget, bool keep_printed) {
  const bool models = passes == Passes::models;
  Outcome outcome;
  clift::Run run;
  run.options.messages = run.options.trace = captured;
  // Nearly every lambda of the definitions goes to their rope, and lifting checks its invariants
  // after every round.
  run.options.long_lambda_bytes = 16;
  clift::PassObserver observer;
  observer.after_lifting_round = clift_test::check_lifting_invariants;
  run.observer = &observer;
  if (passes == Passes::product_tracking_lines || passes == Passes::product_line_directives ||
      passes == Passes::product_traced_lines || passes == Passes::product_placed) {
    run.options.track_lines = true;
    run.options.line_directives = passes == Passes::product_line_directives;
    run.options.style = clift::MessageStyle::compiler;
    run.options.trace = passes == Passes::product_traced_lines ? trace_sink : nullptr;
    run.options.mark_names = passes == Passes::product_placed;
  }
  run.lambda_counter = counter_start;
  clift::begin_file(run, "input", input_id);
  std::string lift_printed;
  restart_capture();
  // Include names are relative to the working directory; the fuzzer's own paths are relative to
  // the one it started in.
  if (fchdir(fixture_folder) != 0)
    std::abort();
  budget_left = budget;
  budget_active = true;
  try {
    std::string current(text);
    if (models) {
      current = clift_reference::strip_comments(current);
      current = clift_reference::expand_includes(std::move(current),
                                                 {input_id.volume, input_id.index}, lift_printed);
      outcome.counter = counter_start;
      outcome.text =
          clift_reference::lift_lambdas(std::move(current), outcome.counter, lift_printed);
    } else {
      current = clift::strip_comments(run, std::move(current));
      current = clift::expand_includes(run, std::move(current));
      if (run.options.track_lines)
        current = clift::mark_lines(run, current);
      clift::PartedText lifted = clift::lift_lambdas(run, std::move(current));
      // clift-build places the functions of a text without problems.
      if (run.options.mark_names) {
        if (run.diagnostics.problems > 0)
          outcome.out_of_memory = true; // nothing to compare
        else
          lifted = clift::place_by_items(run, std::move(lifted));
      }
      clift::DirectedText directed;
      if (run.options.line_directives) {
        outcome.text = clift::joined_text(lifted.parts);
        clift::line_directive_parts(run, outcome.text, directed);
      } else if (run.options.track_lines) {
        clift::append_unmarked_parts(lifted.parts, directed.parts);
      } else {
        directed.parts = lifted.parts;
      }
      outcome.text = clift::joined_text(directed.parts);
      outcome.counter = run.lambda_counter;
      clift::tell_held_messages(run);
    }
  } catch (const std::bad_alloc &) {
    outcome.out_of_memory = true;
  }
  budget_active = false;
  if (fchdir(starting_folder) != 0)
    std::abort();
  if (keep_printed)
    outcome.printed = read_capture() + lift_printed;
  return outcome;
}

[[noreturn]] void report(const char *what, std::string_view input, std::string_view product,
                         std::string_view model) {
  std::fprintf(stderr, "%s differs\ninput (%zu bytes):\n%.*s\nproduct:\n%.*s\nmodel:\n%.*s\n", what,
               input.size(), static_cast<int>(input.size()), input.data(),
               static_cast<int>(product.size()), product.data(), static_cast<int>(model.size()),
               model.data());
  std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fixture_folder = open(CLIFT_FUZZ_INCLUDES, O_RDONLY | O_DIRECTORY);
  starting_folder = open(".", O_RDONLY | O_DIRECTORY);
  // The input is none of the fixtures; the folder holding them stands for it.
  struct stat folder;
  if (fixture_folder < 0 || starting_folder < 0 || fstat(fixture_folder, &folder) != 0) {
    std::perror(CLIFT_FUZZ_INCLUDES);
    std::exit(1);
  }
  input_id = {folder.st_dev, folder.st_ino};
  trace_sink = std::fopen("/dev/null", "w");
  captured_fd = memfd_create("clift_printed", 0);
  captured = captured_fd < 0 ? nullptr : fdopen(captured_fd, "w+");
  if (!captured || !trace_sink) {
    std::perror("capturing what the passes print");
    std::exit(1);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char *>(data), size);
  // A text ends at its first NUL, as reading a file leaves it.
  input = input.substr(0, input.find('\0'));

  clift::Run plain;
  const std::string stripped = clift::strip_comments(plain, std::string(input));
  const std::string bytewise = clift_reference::strip_comments(input);
  if (stripped != bytewise)
    report("comment removal", input, stripped, bytewise);

  // Names of every width: the numbering runs on across files, so a run may start anywhere.
  const std::uint64_t counter_start = size % 2 ? 0 : 99990;
  const bool compare = input.size() <= reference_input_limit;
  const Outcome product =
      run_pipeline(input, Passes::product, counter_start, product_budget, compare);
  if (product.out_of_memory)
    return 0;
  // Keeping track of where every byte came from changes nothing in the text.
  const Outcome tracked =
      run_pipeline(input, Passes::product_tracking_lines, counter_start, 2 * product_budget, true);
  if (!tracked.out_of_memory &&
      (tracked.text != product.text || tracked.counter != product.counter))
    report("text with lines tracked", input, tracked.text, product.text);
  // Splicing in one pass, as clift-build does, leaves what restarting after every splice leaves.
  const Outcome traced =
      run_pipeline(input, Passes::product_traced_lines, counter_start, 2 * product_budget, true);
  if (!tracked.out_of_memory && !traced.out_of_memory) {
    if (traced.text != tracked.text)
      report("text spliced in one pass", input, tracked.text, traced.text);
    if (traced.printed != tracked.printed)
      report("messages spliced in one pass", input, tracked.printed, traced.printed);
  }
  // #line directives and the line ends put back change nothing else, nor what problems are told
  // where.
  const Outcome directed =
      run_pipeline(input, Passes::product_line_directives, counter_start, 4 * product_budget, true);
  if (!tracked.out_of_memory && !directed.out_of_memory) {
    if (!clift_reference::adds_only_line_mapping(directed.text, tracked.text))
      report("text with #line directives", input, directed.text, tracked.text);
    if (directed.printed != tracked.printed)
      report("messages with #line directives", input, directed.printed, tracked.printed);
  }
  // clift-build's placement is the model's placement of the text in clift's layout, for texts that
  // name no generated function themselves.
  if (!tracked.out_of_memory && input.find("_lambda") == std::string_view::npos) {
    const Outcome placed =
        run_pipeline(input, Passes::product_placed, counter_start, 4 * product_budget, false);
    if (!placed.out_of_memory) {
      const std::string model_placed = clift_reference::place_by_items(
          tracked.text, "_lambda", counter_start, tracked.counter - counter_start);
      if (placed.text != model_placed)
        report("placed text", input, placed.text, model_placed);
    }
  }
  if (!compare)
    return 0;
  const std::uint64_t lambdas = product.counter - counter_start;
  if (lambdas > 0 && product.text.size() > reference_work / lambdas)
    return 0;
  const Outcome model = run_pipeline(input, Passes::models, counter_start, reference_budget, true);
  if (model.out_of_memory)
    return 0;
  if (product.text != model.text)
    report("text", input, product.text, model.text);
  if (product.printed != model.printed)
    report("standard output", input, product.printed, model.printed);
  if (product.counter != model.counter)
    report("lambda numbering", input, std::to_string(product.counter),
           std::to_string(model.counter));
  return 0;
}
