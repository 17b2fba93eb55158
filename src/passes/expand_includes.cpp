#include "passes/passes.h"

#include <algorithm>
#include <cstdio>

namespace clift {

namespace {

constexpr std::string_view include_keyword = "#includefx";

// Where a stretch of the text came from: the file, and the origin of the directive line that
// spliced it in (none for the input file itself).
struct Origin {
  FileId file;
  std::size_t parent;
};
constexpr std::size_t no_parent = static_cast<std::size_t>(-1);

// From start on, up to the next span, the text's bytes came from origin.
struct Span {
  std::size_t start;
  std::size_t origin;
};

std::size_t origin_at(const std::vector<Span> &spans, std::size_t index) {
  auto after = std::upper_bound(spans.begin(), spans.end(), index,
                                [](std::size_t i, const Span &span) { return i < span.start; });
  return std::prev(after)->origin;
}

// The file a byte came from, then the file that included that one, and so on to the input.
std::vector<FileId> chain_of(const std::vector<Origin> &origins, std::size_t origin) {
  std::vector<FileId> chain;
  for (; origin != no_parent; origin = origins[origin].parent)
    chain.push_back(origins[origin].file);
  return chain;
}

// Keeps spans in step with replacing text[first..last] by inserted bytes from origin.
void splice_spans(std::vector<Span> &spans, std::size_t first, std::size_t last,
                  std::size_t inserted, std::size_t origin) {
  const std::size_t after = origin_at(spans, last + 1);
  const std::size_t removed = last + 1 - first;
  std::vector<Span> next;
  next.reserve(spans.size() + 2);
  for (const Span &span : spans)
    if (span.start < first)
      next.push_back(span);
  if (inserted > 0)
    next.push_back({first, origin});
  next.push_back({first + inserted, after});
  for (const Span &span : spans)
    if (span.start > last + 1)
      next.push_back({span.start - removed + inserted, span.origin});
  spans = std::move(next);
}

void write_trace(const std::string &text) {
  std::fwrite("_include_file:\n", 1, 15, stdout);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

} // namespace

std::optional<IncludedFile> load_include(std::string_view text, std::size_t first, std::size_t last,
                                         const std::vector<FileId> &chain) {
  const std::string_view line = text.substr(first, last + 1 - first);
  const std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos || line.substr(0, blank) != include_keyword)
    return std::nullopt;
  const std::size_t open_quote = line.find('"', blank);
  const std::size_t close_quote =
      open_quote == std::string_view::npos ? open_quote : line.find('"', open_quote + 1);
  if (close_quote == std::string_view::npos) {
    print_error("include syntax", line);
    return std::nullopt;
  }
  const std::string name(line.substr(open_quote + 1, close_quote - open_quote - 1));
  File file = open_text_file(name.c_str());
  if (!file) {
    print_error("file open", name);
    return std::nullopt;
  }
  const FileId id = stream_file_id(file.get());
  for (const FileId &outer : chain) {
    if (same_file(outer, id)) {
      print_error("include cycle", name);
      return std::nullopt;
    }
  }
  std::string included = read_stream_text(file.get());
  if (std::ferror(file.get())) {
    print_error("file read", name);
    return std::nullopt;
  }
  return IncludedFile{std::move(included), id};
}

std::string expand_includes(std::string text, const FileId &input) {
  std::vector<Origin> origins{{input, no_parent}};
  std::vector<Span> spans{{0, 0}};
  std::size_t scan = 0;
  // Each round takes the next line that holds a '#' and ends in a line end; its directive line
  // starts at its last '#'.
  for (;;) {
    const std::size_t hash = text.find('#', scan);
    if (hash == std::string::npos)
      break;
    const std::size_t line_end = text.find('\n', hash);
    if (line_end == std::string::npos)
      break;
    const std::size_t first = text.rfind('#', line_end);
    const std::size_t last = line_end - 1;
    scan = line_end + 1;
    const std::size_t origin = origin_at(spans, first);
    if (std::optional<IncludedFile> included =
            load_include(text, first, last, chain_of(origins, origin))) {
      origins.push_back({included->id, origin});
      splice_spans(spans, first, last, included->text.size(), origins.size() - 1);
      text = replace_range(std::move(text), included->text, first, last);
      scan = 0; // the whole text is scanned again, earlier lines included
    }
    write_trace(text);
  }
  return text;
}

} // namespace clift
