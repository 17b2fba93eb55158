#include <cstdio>
#include <sys/stat.h>
#include <vector>

#include "reference/read_whole_file.h"
#include "reference/reference_models.h"

namespace clift_reference {

namespace {

constexpr std::size_t no_file = static_cast<std::size_t>(-1);

// A file spliced into the text, or the input itself, and the one whose directive spliced it.
struct Spliced {
  FileKey key;
  std::size_t parent;
};

bool same(const FileKey &a, const FileKey &b) {
  return a.device == b.device && a.inode == b.inode;
}

// The text of the file named by the directive line, or nothing with the reason appended to
// printed; from is the file that holds the line.
bool load(const std::string &line, const std::vector<Spliced> &files, std::size_t from,
          std::string &printed, std::string &text, FileKey &key) {
  const std::size_t blank = line.find(' ');
  if (blank == std::string::npos || line.substr(0, blank) != "#includefx")
    return false;
  const std::size_t open_quote = line.find('"', blank);
  const std::size_t close_quote =
      open_quote == std::string::npos ? open_quote : line.find('"', open_quote + 1);
  if (close_quote == std::string::npos) {
    printed += "error:include syntax error:" + line + "\n";
    return false;
  }
  const std::string name = line.substr(open_quote + 1, close_quote - open_quote - 1);
  const ReadFile file = read_whole_file(name);
  if (!file.opened) {
    printed += "error:file open error:" + name + "\n";
    return false;
  }
  for (std::size_t at = from; at != no_file; at = files[at].parent)
    if (same(files[at].key, file.key)) {
      printed += "error:include cycle error:" + name + "\n";
      return false;
    }
  if (!file.read) {
    printed += "error:file read error:" + name + "\n";
    return false;
  }
  text = file.text;
  key = file.key;
  return true;
}

} // namespace

std::string expand_includes(std::string text, FileKey input, std::string &printed) {
  std::vector<Spliced> files{{input, no_file}};
  std::vector<std::size_t> file_of(text.size(), 0); // for every byte, the file it came from
  std::size_t mark = 0; // index of the line's latest '#' plus one; 0 while there is none
  for (std::size_t scan = 0; scan < text.size(); ++scan) {
    if (text[scan] == '#') {
      mark = scan + 1;
      continue;
    }
    if (text[scan] != '\n' || mark == 0)
      continue;
    const std::size_t first = mark - 1;
    const std::size_t last = scan - 1;
    mark = 0;
    std::string included;
    FileKey key;
    if (load(text.substr(first, last + 1 - first), files, file_of[first], printed, included, key)) {
      files.push_back({key, file_of[first]});
      file_of.erase(file_of.begin() + first, file_of.begin() + last + 1);
      file_of.insert(file_of.begin() + first, included.size(), files.size() - 1);
      text = text.substr(0, first) + included + text.substr(last + 1);
      scan = static_cast<std::size_t>(-1); // the next byte examined is the first
    }
    printed += "_include_file:\n" + text + "\n";
  }
  return text;
}

} // namespace clift_reference
