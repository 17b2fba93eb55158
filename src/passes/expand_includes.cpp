#include "passes/passes.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <unordered_map>

#include "text/scans.h"
#include "text/text.h"

namespace clift {

namespace {

// A file read for an include directive.
struct IncludedFile {
  std::string text;
  std::string name; // the name as written, or found in one of the run's include folders
  FileId id;
  bool held_nul = false; // the file went on after a NUL byte, where its text ends
};

constexpr std::string_view include_keyword = "#includefx";

// True when line, from its '#' on, is an include directive: the keyword, then a blank.
bool is_include_line(std::string_view line) {
  const std::size_t blank = line.find(' ');
  return blank != std::string_view::npos && line.substr(0, blank) == include_keyword;
}

// True when a comment is open at the end of text, as its last line tells: a "//", or a "/*" that
// no "*/" closes.
bool comment_open_at_end(std::string_view text) {
  const std::size_t newline = text.rfind('\n');
  const std::string_view before =
      newline == std::string_view::npos ? text : text.substr(newline + 1);
  for (std::size_t from = 0;;) {
    const std::size_t opens = before.find_first_of("/\"'", from);
    if (opens == std::string_view::npos || opens + 1 >= before.size())
      return false;
    if (before[opens] != '/') { // a literal, which holds no comment
      std::size_t close = opens + 1;
      while (close < before.size() && before[close] != before[opens])
        close += before[close] == '\\' ? 2 : 1;
      if (close >= before.size())
        return false;
      from = close + 1;
      continue;
    }
    if (before[opens + 1] == '/')
      return true;
    if (before[opens + 1] != '*') {
      from = opens + 1;
      continue;
    }
    const std::size_t closes = before.find("*/", opens + 2);
    if (closes == std::string_view::npos)
      return true;
    from = closes + 2;
  }
}

// The path under which the file name of a directive is opened: the name itself when it is
// absolute or the run has no include folders, else the name in the first of them that holds a
// file of that name (a folder of that name is passed over); empty when none does.
std::string resolve_include(const Run &run, const std::string &name) {
  if (run.options.include_dirs.empty() || name.empty() || is_absolute_path(name))
    return name;
  for (const std::string &dir : run.options.include_dirs) {
    std::string path = folder_length(dir) == dir.size() ? dir + name : dir + "/" + name;
    if (names_file(path.c_str()))
      return path;
  }
  return {};
}

// Hashes a file identity, for counting the files of a chain with each one.
struct FileIdHash {
  std::size_t operator()(const FileId &id) const {
    return std::hash<std::uint64_t>()(id.volume * 0x9e3779b97f4a7c15u ^ id.index);
  }
};

// True when both identities are the same, all zero included.
struct SameFileId {
  bool operator()(const FileId &a, const FileId &b) const {
    return a.volume == b.volume && a.index == b.index;
  }
};

// The chain of splicing files that the last search for a cycle went up, from a file to the input:
// how many of its files have each identity (those of no file, all zero, left out), and each
// file's depth in the tree of splices (the input's is 1). Successive searches start from files
// close to each other in that tree, mostly the same file or its child, so the chain is moved
// from one to the other, through the file that spliced both in, rather than walked whole: a
// chain thousands deep is not walked for every file it splices in.
struct SplicingChain {
  std::unordered_map<FileId, std::size_t, FileIdHash, SameFileId> count;
  std::vector<std::size_t> depth; // of run.file.sources.files[0..depth.size())
  std::size_t end = no_parent;    // the file the chain ends at, no_parent for none
};

// True when the file id is that of files[from] or of a file that spliced it in, at any depth;
// chain is moved to end at from.
bool includes_itself(Run &run, SplicingChain &chain, std::size_t from, const FileId &id) {
  const std::vector<SourceFile> &files = run.file.sources.files;
  for (std::size_t file = chain.depth.size(); file < files.size(); ++file)
    chain.depth.push_back(files[file].parent == no_parent ? 1
                                                          : chain.depth[files[file].parent] + 1);
  const auto depth = [&](std::size_t file) { return file == no_parent ? 0 : chain.depth[file]; };
  const auto step = [&](std::size_t &file, bool onto) {
    if (run.observer)
      ++run.observer->splicing.chain_steps;
    const FileId &its = files[file].id;
    if (its.volume != 0 || its.index != 0) {
      if (onto)
        ++chain.count[its];
      else if (--chain.count[its] == 0)
        chain.count.erase(its);
    }
    file = files[file].parent;
  };
  // Off the chain up to the file that spliced in both ends, then onto it down to from.
  std::size_t off = chain.end;
  std::size_t onto = from;
  while (depth(off) > depth(onto))
    step(off, false);
  while (depth(onto) > depth(off))
    step(onto, true);
  while (off != onto) {
    step(off, false);
    step(onto, true);
  }
  chain.end = from;
  return (id.volume != 0 || id.index != 0) && chain.count.count(id) != 0;
}

// Keeps the spans in step with replacing text[first..last] by inserted bytes of files[file]. The
// bytes after the directive line go on as they were, from the line end on.
void splice_spans(Run &run, std::string_view text, std::size_t first, std::size_t last,
                  std::size_t inserted, std::size_t file) {
  std::vector<Span> &spans = run.file.sources.spans;
  Span after = spans[span_at(spans, last + 1)];
  after.offset += last + 1 - after.start;
  after.line = run.options.track_lines ? span_line(run.file.sources, text, last + 1) : 0;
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

namespace {

// load_include for the directive line, after the text before it; place() gives the directive's
// place in the user's files, worked out only when there is a problem to report.
template <typename Place>
std::optional<IncludedFile> load_directive(Run &run, SplicingChain &chain, std::string_view before,
                                           std::string_view line, std::size_t from,
                                           const Place &place) {
  if (!is_include_line(line))
    return std::nullopt;
  const auto fail = [&](Problem problem, std::string_view detail, int error_number) {
    if (!run.options.track_lines)
      return report(run, problem, detail, error_number, nullptr);
    const Location where = place();
    report(run, problem, detail, error_number, &where);
  };
  // Spliced files keep their comments, and a directive in one of them is read all the same.
  if (run.options.report_losses && from != 0 && comment_open_at_end(before))
    fail(Problem::include_in_comment, "", 0);
  const std::size_t open_quote = line.find('"', line.find(' '));
  const std::size_t close_quote =
      open_quote == std::string_view::npos ? open_quote : line.find('"', open_quote + 1);
  if (close_quote == std::string_view::npos) {
    fail(Problem::include_syntax, line, 0);
    return std::nullopt;
  }
  const std::string name(line.substr(open_quote + 1, close_quote - open_quote - 1));
  if (run.observer)
    ++run.observer->splicing.files_sought;
  std::string path = resolve_include(run, name);
  File file = path.empty() ? File(nullptr, &std::fclose) : open_text_file(path.c_str());
  if (!file) {
    fail(Problem::include_open, name, path.empty() ? ENOENT : errno);
    return std::nullopt;
  }
  const FileId id = stream_file_id(file.get());
  if (includes_itself(run, chain, from, id)) {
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
  if (run.options.take_out_byte_order_marks)
    remove_byte_order_mark(included);
  return IncludedFile{std::move(included), std::move(path), id, held_nul};
}

// For the directive line text[first..last] (its '#' to the byte before its line end), which
// stands in run.file.sources.files[from], returns the named file, or nothing when the line is no
// include directive or the file cannot be used (the problem is reported).
std::optional<IncludedFile> load_include(Run &run, SplicingChain &chain, std::string_view text,
                                         std::size_t first, std::size_t last, std::size_t from) {
  return load_directive(run, chain, text.substr(0, first), text.substr(first, last + 1 - first),
                        from, [&] { return locate(run.file.sources, text, first); });
}

// Notes the file that a directive of file from, on line (0 where lines are not tracked), splices
// in, and reports the NUL that ended its text; returns its index in run.file.sources.files.
std::size_t add_spliced_file(Run &run, IncludedFile &included, std::size_t from, std::size_t line) {
  run.file.sources.files.push_back({std::move(included.name), included.id, from, line});
  const std::size_t file = run.file.sources.files.size() - 1;
  if (run.options.report_losses && included.held_nul) {
    const Location where{file, count_line_ends(included.text) + 1};
    report(run, Problem::nul_byte, "", 0, &where);
  }
  return file;
}

// Restarts the scan from the top after every splice, so that the trace shows every line holding a
// '#' that is examined, and copies the whole text with every splice.
std::string expand_with_trace(Run &run, std::string text) {
  SplicingChain chain;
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
      if (run.options.report_losses && is_include_line(std::string_view(text).substr(first))) {
        const Location where = locate(run.file.sources, text, first);
        report(run, Problem::include_without_line_end, "", 0, &where);
      }
      break;
    }
    const std::size_t first = text.rfind('#', line_end);
    const std::size_t last = line_end - 1;
    scan = line_end + 1;
    const std::size_t from = run.file.sources.spans[span_at(run.file.sources.spans, first)].file;
    if (std::optional<IncludedFile> included = load_include(run, chain, text, first, last, from)) {
      const std::size_t file = add_spliced_file(
          run, *included, from,
          run.options.track_lines ? locate(run.file.sources, text, first).line : 0);
      run.file.splicing_file = file;
      splice_spans(run, text, first, last, included->text.size(), file);
      text = replace_range(std::move(text), included->text, first, last);
      run.file.splicing_file = no_parent;
      if (run.observer)
        run.observer->splicing.bytes_copied += text.size();
      scan = 0; // the whole text is scanned again, earlier lines included
    }
    if (run.options.trace)
      write_trace(run.options.trace, text);
  }
  return text;
}

// A file whose text is being copied into the expanded text, from byte at on.
struct Frame {
  std::string text;
  std::size_t file; // index into run.file.sources.files
  std::size_t at;
  std::size_t line;    // the file's line of text[counted], not counting removed comments' ones
  std::size_t counted; // line ends are counted only up to where a place is asked for
};

// The same text as expand_with_trace, built in one pass. The scan goes on after a splice from the
// start of the directive's line, where the spliced text now stands: the lines before it are as
// they were, and so is what they do. Each names no file, or one that cannot be used still: a
// missing file stays missing, and a cycle depends only on the files that spliced in the line's
// own, which a splice after it does not change. The bytes of the line before its last '#' may
// still hold a directive, which the spliced text's first line now ends.
std::string expand_in_one_pass(Run &run, std::string text) {
  std::vector<Span> &spans = run.file.sources.spans;
  SplicingChain chain;
  // Up to the first splice, the input is its own output: out holds it, the input's frame reads it
  // in place, and the output ends where that frame has read to.
  std::string out = std::move(text);
  bool in_place = true;
  std::vector<Frame> frames;
  frames.push_back({std::string(), 0, 0, 1, 0});
  const auto out_end = [&] { return in_place ? frames.front().at : out.size(); };
  std::size_t line_ends = 0; // of out before counted
  std::size_t counted = 0;
  std::vector<std::size_t> ends_before{0}; // for each span, the line ends of out before its start
  std::vector<std::size_t> hashes; // the '#'s of the output's last line, which has no line end yet
  // Counts the line ends of out up to index.
  const auto count_to = [&](std::size_t index) {
    if (index > counted)
      line_ends += count_line_ends(std::string_view(out).substr(counted, index - counted));
    counted = std::max(counted, index);
  };
  // The frame's file's line of the byte at its at.
  const auto frame_line = [&](Frame &frame) {
    const std::string &source = in_place ? out : frame.text;
    frame.line +=
        count_line_ends(std::string_view(source).substr(frame.counted, frame.at - frame.counted));
    frame.counted = frame.at;
    return frame.line;
  };
  // The place of out[index], which stands on the output's last line.
  const auto place = [&](std::size_t index) {
    count_to(index);
    const std::size_t span = span_at(spans, index);
    return place_in_span(run.file.sources, spans[span], index, line_ends - ends_before[span]);
  };
  // A frame's bytes from its at on follow in out; a new file's from its line 1.
  const auto start_span = [&](Frame &frame) {
    const std::size_t line = frame.at == 0 || run.options.track_lines ? frame_line(frame) : 0;
    spans.push_back({out.size(), frame.file, frame.at, line});
    count_to(out.size());
    ends_before.push_back(line_ends);
  };
  // Copies the frame's bytes up to end into the output, and moves the frame on to end.
  const auto emit = [&](Frame &frame, std::size_t end) {
    if (!in_place) {
      run.file.splicing_file = frame.file == 0 ? no_parent : frame.file;
      out.append(frame.text, frame.at, end - frame.at);
      if (run.observer)
        run.observer->splicing.bytes_copied += end - frame.at;
    }
    frame.at = end;
  };
  while (!frames.empty()) {
    Frame &frame = frames.back();
    const std::string &source = in_place ? out : frame.text;
    // Up to a line's first '#', its line end matters to no directive; from there on, every '#'
    // up to the line end does.
    const std::size_t stop = source.find(hashes.empty() ? '#' : '\n', frame.at);
    const std::size_t end = stop == std::string::npos ? source.size() : stop;
    if (!hashes.empty()) {
      for (std::size_t hash = source.find('#', frame.at); hash < end;
           hash = source.find('#', hash + 1))
        hashes.push_back(out_end() + (hash - frame.at));
    }
    emit(frame, end);
    if (stop == std::string::npos) {
      frames.pop_back();
      if (!frames.empty())
        start_span(frames.back());
      continue;
    }
    if (source[stop] == '#') {
      hashes.push_back(out_end());
      emit(frame, stop + 1);
      continue;
    }
    // A line end with a '#' before it on its line.
    const std::size_t first = hashes.back();
    const std::size_t from = spans[span_at(spans, first)].file;
    std::optional<IncludedFile> included = load_directive(
        run, chain, std::string_view(out).substr(0, first),
        std::string_view(out).substr(first, out_end() - first), from, [&] { return place(first); });
    if (included) {
      const std::size_t file =
          add_spliced_file(run, *included, from, run.options.track_lines ? place(first).line : 0);
      hashes.pop_back();
      if (in_place) {
        // The output goes on in a text of its own; the input's frame reads on in the input.
        std::string kept;
        kept.reserve(out.size() + included->text.size());
        kept.assign(out, 0, first);
        if (run.observer)
          run.observer->splicing.bytes_copied += first;
        frame.text = std::move(out);
        out = std::move(kept);
        in_place = false;
      }
      out.resize(first);
      counted = std::min(counted, first); // the bytes cut off held no line end
      while (!spans.empty() && spans.back().start >= first) {
        spans.pop_back();
        ends_before.pop_back();
      }
      // The line end stays in frame, to follow the spliced text.
      frames.push_back({std::move(included->text), file, 0, 1, 0});
      if (!frames.back().text.empty())
        start_span(frames.back());
      continue;
    }
    hashes.clear();
    emit(frame, stop + 1);
  }
  run.file.splicing_file = no_parent;
  // Spliced text is always followed by its directive's line end: this line is the input's.
  if (!hashes.empty() && run.options.report_losses &&
      is_include_line(std::string_view(out).substr(hashes.back()))) {
    const Location where = place(hashes.back());
    report(run, Problem::include_without_line_end, "", 0, &where);
  }
  return out;
}

} // namespace

std::string expand_includes(Run &run, std::string text) {
  // The one-pass expansion starts from the one span that begin_file leaves.
  if (run.options.trace || run.file.sources.spans.size() != 1)
    return expand_with_trace(run, std::move(text));
  return expand_in_one_pass(run, std::move(text));
}

} // namespace clift
