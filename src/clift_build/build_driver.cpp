#include "clift_build/build_driver.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "passes/line_marks.h"
#include "passes/passes.h"
#include "passes/pipeline.h"
#include "text/system.h"
#include "text/text.h"

#ifndef CLIFT_VERSION
#define CLIFT_VERSION "unknown"
#endif

namespace clift {

namespace {

// Escapes a path for the target or a prerequisite of a Make rule: what GNU make and Ninja read
// back as the same path.
void append_escaped(std::string &rule, const std::string &path) {
  std::size_t backslashes = 0;
  for (const char c : path) {
    if (c == ' ' || c == '\t') {
      rule.append(backslashes + 1, '\\'); // backslashes before a blank are doubled
    } else if (c == '#') {
      rule.push_back('\\');
    } else if (c == '$') {
      rule.push_back('$');
    }
    backslashes = c == '\\' ? backslashes + 1 : 0;
    rule.push_back(c);
  }
  // A name that ends in a backslash has no form that both make and Ninja read back: make takes a
  // doubled one before the line end literally, Ninja takes a doubled one literally anywhere.
}

// The files that include expansion read for the file in hand, each once, in the order read.
std::vector<std::string> files_read(const Run &run) {
  std::vector<std::string> names;
  const std::vector<SourceFile> &files = run.file.sources.files;
  for (std::size_t i = 1; i < files.size(); ++i) {
    bool seen = false;
    for (std::size_t j = 1; j < i && !seen; ++j)
      seen = same_file(files[j].id, files[i].id);
    if (!seen)
      names.push_back(files[i].name);
  }
  return names;
}

// True when both paths exist and name one file.
bool same_existing_file(const std::string &a, const std::string &b) {
  const std::optional<FileId> at_a = path_file_id(a.c_str());
  const std::optional<FileId> at_b = path_file_id(b.c_str());
  return at_a && at_b && same_file(*at_a, *at_b);
}

// Removes what an earlier run left at path, so that nothing looks up to date after a failure;
// never the input itself, which -o or --depfile may name, nor a device, pipe or descriptor.
void remove_stale(const std::string &path, const std::string &input) {
  if (!path.empty() && !same_existing_file(path, input) && !is_written_through(path))
    remove_file(path);
}

// Removes the output and the depfile that an earlier run left for input.
void remove_stale_outputs(const BuildOptions &options, const std::string &input) {
  remove_stale(output_path(options, input), input);
  remove_stale(options.depfile, input);
}

} // namespace

std::string depfile_rule(const std::string &output, const std::vector<std::string> &prerequisites) {
  std::string rule;
  append_escaped(rule, output);
  rule.push_back(':');
  for (const std::string &path : prerequisites) {
    rule.push_back(' ');
    append_escaped(rule, path);
  }
  rule.push_back('\n');
  return rule;
}

namespace {

// How one input went.
enum class Outcome { translated, failed, run_ends };

// Translates input to output, with the depfile when options ask for one; after a problem no
// output is left, and the depfile only when the input could be read.
Outcome build_one(Run &run, const BuildOptions &options, const std::string &header,
                  const std::string &input) {
  const std::string output = output_path(options, input);
  // As compilers do, a translation never replaces its own input.
  for (const std::string &made : {output, options.depfile}) {
    if (!made.empty() && same_existing_file(made, input)) {
      begin_file(run, input, FileId{});
      report(run, Problem::output_is_input, made, 0, nullptr);
      remove_stale_outputs(options, input);
      return Outcome::failed;
    }
  }
  // Each output names its functions after its input, from 0, so that outputs of one program
  // included into one file do not clash.
  run.options.lambda_name = name_prefix_of(options, input) + "_lambda";
  run.lambda_counter = 0;
  std::optional<PartedText> parted = translate_input(run, input);
  if (!parted) {
    remove_stale_outputs(options, input);
    return Outcome::run_ends; // an input that cannot be read ends the run, as in clift
  }
  // The rule is written even when the input has problems: a build that keeps no output still
  // learns which files to watch, so that the edit which mends one of them makes it run again.
  if (!options.depfile.empty()) {
    std::vector<std::string> prerequisites{input};
    for (std::string &name : files_read(run))
      prerequisites.push_back(std::move(name));
    const WriteResult rule =
        write_file_atomically(options.depfile, {depfile_rule(output, prerequisites)});
    if (rule.error != 0) {
      report(run, Problem::file_write, options.depfile, rule.error, nullptr);
      remove_stale_outputs(options, input); // without its rule, it would not be remade when due
      return Outcome::failed;
    }
  }
  if (run.diagnostics.problems > 0) {
    remove_stale(output, input);
    return Outcome::failed;
  }
  // The header goes in front of the parts, which are written as they stand. With #line
  // directives, their pass reads the whole text at once.
  if (run.options.mark_names)
    *parted = place_by_items(run, std::move(*parted));
  DirectedText directed;
  // A byte order mark stays the file's first bytes, before whatever the output puts on top.
  if (run.file.byte_order_mark)
    directed.parts.push_back(utf8_byte_order_mark);
  directed.parts.push_back(header);
  std::string joined;
  if (run.options.line_directives) {
    joined = joined_text(std::move(*parted));
    parted.reset();
    line_directive_parts(run, joined, directed);
  } else {
    // Each mark cuts a part in two; lifting puts each of its own marks in twice at most.
    reserve_room(directed.parts,
                 parted->parts.size() + 2 * run.file.sources.line_origins.size() + 1);
    append_unmarked_parts(parted->parts, directed.parts);
  }
  const WriteResult written = write_file_atomically(output, directed.parts);
  if (written.error != 0) {
    report(run, Problem::file_write, output, written.error, nullptr);
    remove_stale(output, input);
    // An output that cannot be made at all ends the run, as in clift.
    return written.created ? Outcome::failed : Outcome::run_ends;
  }
  return Outcome::translated;
}

} // namespace

void set_up_build_run(Run &run, const BuildOptions &options) {
  run.options.style = MessageStyle::compiler;
  run.options.messages = stderr;
  run.options.trace = nullptr;
  run.options.function_prefix = "static ";
  run.options.include_dirs = options.include_dirs;
  run.options.track_lines = true;
  run.options.line_directives = options.line_directives;
  run.options.mark_names = !options.clift_layout;
  run.options.report_losses = true;
  run.options.take_out_byte_order_marks = true;
  // As with compilers, -w silences even the warnings that -Werror would make errors.
  if (options.no_warnings)
    run.options.warning_action = WarningAction::ignore;
  else if (options.warnings_as_errors)
    run.options.warning_action = WarningAction::fail;
}

int build(const BuildOptions &options) {
  Run run;
  set_up_build_run(run, options);
  int status = 0;
  const std::string *input_in_hand = nullptr;
  try {
    std::string header;
    for (const std::string &include : options.includes)
      header += include_line(include);
    for (const std::string &input : options.inputs) {
      input_in_hand = &input;
      const Outcome outcome = build_one(run, options, header, input);
      if (outcome != Outcome::translated)
        status = 1;
      if (outcome == Outcome::run_ends)
        break;
    }
  } catch (const std::bad_alloc &) {
    tell_held_messages(run);
    if (input_in_hand)
      remove_stale_outputs(options, *input_in_hand);
    // The message names the input in hand, as every other message of a build names its file,
    // or the directive whose file was being spliced in.
    const std::vector<SourceFile> &files = run.file.sources.files;
    if (input_in_hand && run.file.splicing_file < files.size() &&
        files[run.file.splicing_file].parent < files.size()) {
      const SourceFile &spliced = files[run.file.splicing_file];
      std::fprintf(stderr, "%s:%zu: error: out of memory while splicing '%s'\n",
                   files[spliced.parent].name.c_str(), spliced.parent_line, spliced.name.c_str());
    } else if (input_in_hand) {
      std::fprintf(stderr, "%s: error: out of memory\n", input_in_hand->c_str());
    } else {
      std::fputs("clift-build: error: out of memory\n", stderr);
    }
    return 1;
  }
  return status;
}

int run_build(int argc, char **argv) {
  // A closed standard error or a file-size limit must fail a write, not kill the process, and an
  // interrupted build must not leave a temporary file behind.
  make_failed_writes_errors();
  remove_temporary_on_ending_signals();
  const ParsedCommandLine parsed = parse_command_line(argc, argv);
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "clift-build: error: %s\n%s%s", parsed.error.c_str(), build_synopsis,
                 "Try 'clift-build --help' for more information.\n");
    return 2;
  }
  if (parsed.options.help) {
    std::fputs(build_synopsis, stdout);
    std::fputs(build_help, stdout);
    return 0;
  }
  if (parsed.options.version) {
    std::fputs("clift-build " CLIFT_VERSION "\n", stdout);
    return 0;
  }
  return build(parsed.options);
}

} // namespace clift
