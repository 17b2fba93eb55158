#include "text/text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace clift {

bool same_file(const FileId &a, const FileId &b) {
  return a.device == b.device && a.inode == b.inode;
}

File open_text_file(const char *path) {
  File file(std::fopen(path, "r"), &std::fclose);
  if (!file)
    return file;
  // A directory opens for reading on this platform but holds no text.
  struct stat info;
  if (fstat(fileno(file.get()), &info) != 0 || S_ISDIR(info.st_mode)) {
    file.reset();
    errno = EISDIR;
  }
  return file;
}

FileId stream_file_id(std::FILE *stream) {
  struct stat info {};
  fstat(fileno(stream), &info);
  return {info.st_dev, info.st_ino};
}

std::string read_stream_text(std::FILE *stream) {
  std::string text;
  struct stat info;
  std::size_t expected = 1 << 16;
  if (fstat(fileno(stream), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
    expected = static_cast<std::size_t>(info.st_size) + 1; // + 1 to meet end of file at once
  // Reads straight into the text, which grows by doubling when the stream holds more.
  std::size_t size = 0;
  text.resize(expected);
  for (;;) {
    size += std::fread(text.data() + size, 1, text.size() - size, stream);
    if (size < text.size())
      break;
    text.resize(2 * text.size());
  }
  text.resize(size);
  if (const void *nul = std::memchr(text.data(), '\0', text.size()))
    text.resize(static_cast<const char *>(nul) - text.data());
  return text;
}

std::string copy_range(std::string_view src, std::size_t first, std::size_t last) {
  if (last + 1 <= first)
    return {};
  return std::string(src.substr(first, last - first + 1));
}

std::string replace_range(std::string text, std::string_view insert, std::size_t first,
                          std::size_t last) {
  text.replace(first, last + 1 - first, insert);
  return text;
}

void fail_out_of_memory() {
  std::fputs("memory error\n", stdout);
  std::fflush(stdout);
  std::exit(0);
}

} // namespace clift
