#include "passes/passes.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

namespace clift {

namespace {

constexpr std::string_view include_keyword = "#includefx";

// True when line, from its '#' on, is an include directive: the keyword, then a blank.
bool is_include_line(std::string_view line) {
  const std::size_t blank = line.find(' ');
  return blank != std::string_view::npos && line.substr(0, blank) == include_keyword;
}

// The path under which the file name of a directive is opened: the name itself when it is
// absolute or the run has no include folders, else the name in the first of them that holds a
// file of that name (a folder of that name is passed over); empty when none does.
std::string resolve_include(const Run &run, const std::string &name) {
  if (run.include_dirs.empty() || name.empty() || name.front() == '/')
    return name;
  for (const std::string &dir : run.include_dirs) {
    std::string path = dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode))
      return path;
  }
  return {};
}

// True when the file id is that of files[from] or of a file that spliced it in, at any depth.
bool includes_itself(const std::vector<SourceFile> &files, std::size_t from, const FileId &id) {
  for (; from != no_parent; from = files[from].parent)
    if (same_file(files[from].id, id))
      return true;
  return false;
}

// Keeps the spans in step with replacing text[first..last] by inserted bytes of files[file]. The
// bytes after the directive line go on as they were, from the line end on.
void splice_spans(Run &run, std::string_view text, std::size_t first, std::size_t last,
                  std::size_t inserted, std::size_t file) {
  std::vector<Span> &spans = run.sources.spans;
  Span after = spans[span_at(spans, last + 1)];
  after.offset += last + 1 - after.start;
  after.line = run.track_lines ? span_line(run.sources, text, last + 1) : 0;
  after.start = first + inserted;
  const std::size_t removed = last + 1 - first;
  std::vector<Span> next;
  next.reserve(spans.size() + 2);
  for (const Span &span : spans)
    if (span.start < first)
      next.push_back(span);
  if (inserted > 0)
    next.push_back({first, file, 0, 1});
  next.push_back(after);
  for (const Span &span : spans)
    if (span.start > last + 1)
      next.push_back({span.start - removed + inserted, span.file, span.offset, span.line});
  spans = std::move(next);
}

void write_trace(std::FILE *trace, const std::string &text) {
  std::fwrite("_include_file:\n", 1, 15, trace);
  write_stream(trace, text); // the whole text on every '#' line: the bulk of the output
  std::fputc('\n', trace);
}

} // namespace

std::optional<IncludedFile> load_include(Run &run, std::string_view text, std::size_t first,
                                         std::size_t last, std::size_t from) {
  const std::string_view line = text.substr(first, last + 1 - first);
  if (!is_include_line(line))
    return std::nullopt;
  // The directive's place is worked out only when there is a problem to report.
  const auto fail = [&](Problem problem, std::string_view detail, int error_number) {
    if (!run.track_lines)
      return report(run, problem, detail, error_number, nullptr);
    const Location where = locate(run.sources, text, first);
    report(run, problem, detail, error_number, &where);
  };
  const std::size_t open_quote = line.find('"', line.find(' '));
  const std::size_t close_quote =
      open_quote == std::string_view::npos ? open_quote : line.find('"', open_quote + 1);
  if (close_quote == std::string_view::npos) {
    fail(Problem::include_syntax, line, 0);
    return std::nullopt;
  }
  const std::string name(line.substr(open_quote + 1, close_quote - open_quote - 1));
  std::string path = resolve_include(run, name);
  File file = path.empty() ? File(nullptr, &std::fclose) : open_text_file(path.c_str());
  if (!file) {
    fail(Problem::include_open, name, path.empty() ? ENOENT : errno);
    return std::nullopt;
  }
  const FileId id = stream_file_id(file.get());
  if (includes_itself(run.sources.files, from, id)) {
    fail(Problem::include_cycle, name, 0);
    return std::nullopt;
  }
  errno = 0;
  bool held_nul = false;
  std::string included = read_stream_text(file.get(), &held_nul);
  if (std::ferror(file.get())) {
    fail(Problem::include_read, name, errno);
    return std::nullopt;
  }
  return IncludedFile{std::move(included), std::move(path), id, held_nul};
}

std::string expand_includes(Run &run, std::string text) {
  std::size_t scan = 0;
  // Each round takes the next line that holds a '#' and ends in a line end; its directive line
  // starts at its last '#'.
  for (;;) {
    const std::size_t hash = text.find('#', scan);
    if (hash == std::string::npos)
      break;
    const std::size_t line_end = text.find('\n', hash);
    if (line_end == std::string::npos) {
      // Spliced text is always followed by its directive's line end: this line is the input's.
      const std::size_t first = text.rfind('#');
      if (run.report_losses && is_include_line(std::string_view(text).substr(first))) {
        const Location where = locate(run.sources, text, first);
        report(run, Problem::include_without_line_end, "", 0, &where);
      }
      break;
    }
    const std::size_t first = text.rfind('#', line_end);
    const std::size_t last = line_end - 1;
    scan = line_end + 1;
    const std::size_t from = run.sources.spans[span_at(run.sources.spans, first)].file;
    if (std::optional<IncludedFile> included = load_include(run, text, first, last, from)) {
      run.sources.files.push_back({std::move(included->name), included->id, from,
                                   run.track_lines ? locate(run.sources, text, first).line : 0});
      if (run.report_losses && included->held_nul) {
        const Location where{run.sources.files.size() - 1, count_line_ends(included->text) + 1};
        report(run, Problem::nul_byte, "", 0, &where);
      }
      run.splicing = run.sources.files.size() - 1;
      splice_spans(run, text, first, last, included->text.size(), run.sources.files.size() - 1);
      text = replace_range(std::move(text), included->text, first, last);
      run.splicing = no_parent;
      scan = 0; // the whole text is scanned again, earlier lines included
    }
    if (run.trace)
      write_trace(run.trace, text);
  }
  return text;
}

} // namespace clift
