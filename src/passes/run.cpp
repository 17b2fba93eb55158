/*
 * Words the problems a run meets, counts them as errors or warnings, and maps indexes in the
 * spliced text back to a file and line. begin_file resets this state for a new input; report then
 * builds each message and either writes it at once or holds it. Held messages come out, sorted by
 * place in the source, when tell_held_messages is called, which must happen before the next
 * begin_file drops them. Locations come from the spans: a binary search finds the one around an
 * index, and the line ends since its start give the line.
 */
#include "passes/run.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "text/scans.h"
#include "text/system.h"

namespace clift {

namespace {

// Gives the phrase for the console style; related problems share one, since report appends the
// detail that tells them apart. Without a default, a compiler that checks switches can point out a
// Problem added later and not placed here.
std::string_view console_words(Problem problem) {
  switch (problem) {
  case Problem::file_open:
  case Problem::include_open:
    return "file open";
  case Problem::file_read:
  case Problem::include_read:
    return "file read";
  case Problem::file_write:
  case Problem::output_is_input:
    return "file write";
  case Problem::include_syntax:
    return "include syntax";
  case Problem::include_cycle:
    return "include cycle";
  case Problem::lambda_without_parenthesis:
  case Problem::lambda_without_colon:
    return "lambda signature";
  case Problem::lambda_unclosed: // clift lifts such a lambda without a word
  case Problem::nul_byte:        // reported only by clift-build, which words them as compilers do
  case Problem::include_without_line_end:
  case Problem::line_comment_in_literal:
  case Problem::block_comment_in_literal:
  case Problem::bracket_literal_in_lambda:
  case Problem::quote_literal_in_lambda:
  case Problem::short_block_comment:
  case Problem::continued_line_comment:
  case Problem::comment_joins_tokens:
  case Problem::escaped_quote_in_lambda:
  case Problem::include_in_comment:
    break;
  }
  return "";
}

// For an included file that is not there, where it was looked for: the folders of -I, or the
// working folder alone; nothing for a name from the root.
std::string where_looked_for(const Options &options, std::string_view name) {
  // An absolute path is not searched for in folders, so a list of them would mislead.
  if (name.empty() || is_absolute_path(name))
    return "";
  if (options.include_dirs.empty())
    return " (looked for in the working folder; -I adds others)";
  std::string folders = " (looked for in";
  // With folders a and b the result is " (looked for in 'a', 'b')".
  for (std::size_t k = 0; k < options.include_dirs.size(); ++k)
    folders.append(k == 0 ? " '" : ", '").append(options.include_dirs[k]).append("'");
  return folders + ")";
}

// What is wrong, in words; detail and error_number as report() takes them, options those of the
// run.
std::string compiler_words(Problem problem, std::string_view detail, int error_number,
                           const Options &options) {
  // The file at fault is not named for problems of the file itself, such as file_open: report puts
  // the name in front.
  std::string words;
  switch (problem) {
  case Problem::file_open:
    words = "cannot open";
    break;
  case Problem::file_read:
    words = "cannot read";
    break;
  case Problem::include_open:
    words = "cannot open included file '" + std::string(detail) + "'";
    break;
  case Problem::include_read:
    words = "cannot read included file '" + std::string(detail) + "'";
    break;
  case Problem::file_write:
    words = "cannot write";
    break;
  case Problem::output_is_input:
    words = "an output of the input may not replace the input itself";
    break;
  case Problem::include_syntax:
    words = "expected a file name in double quotes after '#includefx'";
    break;
  case Problem::include_cycle:
    words = "include cycle: '" + std::string(detail) + "' is already being included";
    break;
  case Problem::lambda_without_parenthesis:
    words = "no ')' ends the lambda's signature";
    break;
  case Problem::lambda_without_colon:
    words = "no ':' before the first ')' in the lambda's signature";
    break;
  case Problem::lambda_unclosed:
    words =
        "the lambda's brackets never balance: its '{(' is not closed before the end of the input";
    break;
  case Problem::nul_byte:
    words = "NUL byte: the rest of the file would be lost (is it UTF-16?)";
    break;
  case Problem::include_without_line_end:
    words = "'#includefx' line without a line end: it would not be expanded";
    break;
  case Problem::line_comment_in_literal:
    words = "'//' inside a " + std::string(detail) +
            " literal starts a comment here: the rest of the line is removed";
    break;
  case Problem::block_comment_in_literal:
    words = "'/*' inside a " + std::string(detail) +
            " literal starts a comment here: all up to the next '*/' is removed";
    break;
  case Problem::bracket_literal_in_lambda: {
    // Room for three octal digits and the final NUL. The cast keeps a negative char from widening
    // into a far longer number. For '(' (40) this gives 050, so the advice reads '\050'. An empty
    // detail makes at(0) throw.
    char octal[8];
    std::snprintf(octal, sizeof octal, "%03o", static_cast<unsigned char>(detail.at(0)));
    words = "character literal '" + std::string(detail) +
            "' inside a lambda counts as a bracket: the lambda may end early or run on; write '\\" +
            octal + "'";
    break;
  }
  case Problem::quote_literal_in_lambda:
    words = "character literal '\"' inside a lambda hides the brackets up to the next '\"': the "
            "lambda may run on; write '\\042'";
    break;
  case Problem::short_block_comment:
    words = "'/*/' is a whole comment here, where C reads all up to the next '*/' as one; write "
            "'/* /'";
    break;
  case Problem::continued_line_comment:
    words = "'//' comment ends at its line end here, where C goes on into the next line after its "
            "backslash: that line stays code";
    break;
  case Problem::comment_joins_tokens:
    words = "removing this comment joins the code on either side of it into one token; put a blank "
            "beside it";
    break;
  case Problem::include_in_comment:
    words = "'#includefx' inside a comment of a spliced file, which keeps its comments: it is read "
            "as a directive all the same";
    break;
  case Problem::escaped_quote_in_lambda:
    words =
        "'\\\"' inside a string literal of a lambda counts as a quote: the lambda ends elsewhere "
        "than C reads it; write '\\042'";
    break;
  }
  // Zero means that no system call failed, so there is no reason to add.
  if (error_number != 0) {
    words += ": ";
    words += std::strerror(error_number);
  }
  // Only a file that is not there raises the question of where it was sought; one refused for
  // another reason, such as its permissions, was found.
  if (problem == Problem::include_open && error_number == ENOENT)
    words += where_looked_for(options, detail);
  return words;
}

} // namespace

// Sorts problems by kind alone. What a warning leads to depends on the run's warning_action, which
// report applies: it may be dropped, counted apart or treated as an error.
bool is_warning(Problem problem) {
  switch (problem) {
  case Problem::line_comment_in_literal:
  case Problem::block_comment_in_literal:
  case Problem::bracket_literal_in_lambda:
  case Problem::quote_literal_in_lambda:
  case Problem::short_block_comment:
  case Problem::continued_line_comment:
  case Problem::comment_joins_tokens:
  case Problem::escaped_quote_in_lambda:
  case Problem::include_in_comment:
    return true;
  case Problem::file_open:
  case Problem::file_read:
  case Problem::file_write:
  case Problem::include_open:
  case Problem::include_read:
  case Problem::output_is_input:
  case Problem::include_syntax:
  case Problem::include_cycle:
  case Problem::lambda_without_parenthesis:
  case Problem::lambda_without_colon:
  case Problem::lambda_unclosed:
  case Problem::nul_byte:
  case Problem::include_without_line_end:
    break;
  }
  return false;
}

void begin_file(Run &run, std::string_view path, const FileId &id) {
  run.file.sources.files.assign(1, SourceFile{std::string(path), id, no_parent});
  run.file.sources.spans.assign(1, Span{0, 0, 0, 1});
  run.file.sources.cuts.clear();
  run.file.sources.line_origins.clear();
  // The counts are per file, so a caller that wants them must read them before the next file
  // begins.
  run.diagnostics.problems = 0;
  run.diagnostics.warnings = 0;
  run.diagnostics.printed.clear();
  run.diagnostics.held.clear();
  run.file.splicing_file = no_parent;
  run.file.byte_order_mark = false;
}

// detail fills in the wording, and also stands as the message's prefix when where is null or names
// a file outside the source map.
void report(Run &run, Problem problem, std::string_view detail, int error_number,
            const Location *where) {
  // Under WarningAction::fail this is false even for a warning, which is then worded and counted
  // as an error.
  const bool warning = is_warning(problem) && run.options.warning_action != WarningAction::fail;
  if (is_warning(problem) && run.options.warning_action == WarningAction::ignore)
    return;
  // Counted before repeats are filtered out below, so a message reported twice counts twice though
  // it shows once.
  ++(warning ? run.diagnostics.warnings : run.diagnostics.problems);
  std::string message;
  if (run.options.style == MessageStyle::console) {
    // This style has no location, and its messages are neither checked for repeats nor held.
    message.append("error:").append(console_words(problem)).append(" error:").append(detail);
  } else {
    if (where && where->file < run.file.sources.files.size()) {
      message = run.file.sources.files[where->file].name;
      if (where->line != 0)
        message.append(":").append(std::to_string(where->line));
    } else {
      message = detail;
    }
    message.append(warning ? ": warning: " : ": error: ")
        .append(compiler_words(problem, detail, error_number, run.options));
    // A failed include is tried again after every later splice; a compiler says it once.
    if (!run.diagnostics.printed.insert(message).second)
      return;
    if (where && run.options.track_lines && where->file < run.file.sources.files.size()) {
      // The passes find problems pass after pass, and nested lambdas after those around them.
      HeldMessage held{{where->line}, std::move(message)};
      for (std::size_t file = where->file; file != 0 && file < run.file.sources.files.size();
           file = run.file.sources.files[file].parent)
        held.order.push_back(run.file.sources.files[file].parent_line);
      std::reverse(held.order.begin(), held.order.end());
      held.text.push_back('\n');
      run.diagnostics.held.push_back(std::move(held));
      return;
    }
  }
  message.push_back('\n');
  std::fwrite(message.data(), 1, message.size(), run.options.messages);
}

void tell_held_messages(Run &run) {
  // Orders compare number by number from the input's line on: {12} comes before {12, 3, 7}, and
  // that before {13}. The stable sort keeps messages for the same place in the order reported.
  std::stable_sort(run.diagnostics.held.begin(), run.diagnostics.held.end(),
                   [](const HeldMessage &a, const HeldMessage &b) { return a.order < b.order; });
  for (const HeldMessage &held : run.diagnostics.held)
    std::fwrite(held.text.data(), 1, held.text.size(), run.options.messages);
  run.diagnostics.held.clear();
}

// Finds the first span that starts after index and takes the one before it. With starts 0, 40 and
// 90, index 39 gives span 0 and index 40 gives span 1. The spans must be sorted by start and the
// first may not start after index, or the subtraction wraps around.
std::size_t span_at(const std::vector<Span> &spans, std::size_t index) {
  const auto after =
      std::upper_bound(spans.begin(), spans.end(), index,
                       [](std::size_t i, const Span &span) { return i < span.start; });
  return static_cast<std::size_t>(after - spans.begin()) - 1;
}

// Leaves out the lines of removed comments, which locate adds for the input. A line end at index
// itself is not counted: it belongs to the line it ends.
std::size_t span_line(const SourceMap &map, std::string_view text, std::size_t index) {
  const Span &span = map.spans[span_at(map.spans, index)];
  return span.line + count_line_ends(text.substr(span.start, index - span.start));
}

// One pass over the text yields the line ends in ascending order, which lets locate search them
// instead of reading the text again for every index.
LineIndex index_lines(std::string_view text) {
  LineIndex lines;
  for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1))
    lines.ends.push_back(at);
  return lines;
}

namespace {

// The line ends held by the removed comments that stood at or before input offset through.
std::size_t cut_lines_through(const std::vector<Cut> &cuts, std::size_t through) {
  // lines_through is a running total, so the last cut at or before through suffices. With totals 2
  // at offset 10 and 5 at offset 50, offset 9 gives 0, while 10 and 49 both give 2.
  const auto after = std::upper_bound(cuts.begin(), cuts.end(), through,
                                      [](std::size_t at, const Cut &cut) { return at < cut.at; });
  return after == cuts.begin() ? 0 : std::prev(after)->lines_through;
}

} // namespace

// The step both forms of locate share; line_ends is the number of line ends from the span's start
// up to index, without one at index.
Location place_in_span(const SourceMap &map, const Span &span, std::size_t index,
                       std::size_t line_ends) {
  std::size_t line = span.line + line_ends;
  // Cuts are kept by offset in the input, so they apply to file 0 only. A span at 100 with offset
  // 300 puts index 120 at input offset 320. The total runs from the input's start, so span.line
  // must not include removed lines already, or they would count twice.
  if (span.file == 0)
    line += cut_lines_through(map.cuts, span.offset + (index - span.start));
  return {span.file, line};
}

// Reads the text from the span's start to index, so its cost grows with that distance; the form
// below suits many lookups in one text.
Location locate(const SourceMap &map, std::string_view text, std::size_t index) {
  const Span &span = map.spans[span_at(map.spans, index)];
  return place_in_span(map, span, index,
                       count_line_ends(text.substr(span.start, index - span.start)));
}

// lines must be made from the same text that the map's spans describe, and made anew once that
// text changes.
Location locate(const SourceMap &map, const LineIndex &lines, std::size_t index) {
  const Span &span = map.spans[span_at(map.spans, index)];
  const auto ends_before = [&](std::size_t at) {
    // Counts the line ends strictly before at, to agree with the form that reads the text. With
    // ends at 4 and 9 and a span from 5, index 9 gives 1 - 1 = 0 and index 10 gives 2 - 1 = 1.
    return static_cast<std::size_t>(std::lower_bound(lines.ends.begin(), lines.ends.end(), at) -
                                    lines.ends.begin());
  };
  return place_in_span(map, span, index, ends_before(index) - ends_before(span.start));
}

} // namespace clift
