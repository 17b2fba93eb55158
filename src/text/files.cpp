// Reading and writing files through what every system offers: standard C streams and POSIX's
// open/read/write/stat family, which Windows's C library provides too.
#include "text/system.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <sys/types.h>
#ifdef CLIFT_HAVE_UNISTD_H
#include <unistd.h>
#else
#include <io.h> // where the C library declares the same calls without a POSIX header
#endif

#ifndef S_ISDIR
#define S_ISDIR(mode) (((mode)&S_IFMT) == S_IFDIR)
#endif
#ifndef S_ISREG
#define S_ISREG(mode) (((mode)&S_IFMT) == S_IFREG)
#endif

#include "text/text.h"

namespace clift {

namespace {

// Room on the stack for gathering small parts and for reading a file back in pieces.
constexpr std::size_t piece_size = 1 << 16;

// The most that one read of a text asks for (see read_stream_text): few enough calls for a file
// of any size, little enough memory past the end of a text that a NUL ends early.
constexpr std::size_t read_block = std::size_t{4} << 20;

// True when path names a folder.
bool names_folder(const char *path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

bool same_file(const FileId &a, const FileId &b) {
  const bool known = a.volume != 0 || a.index != 0; // all zero is no file, the same as none
  return known && a.volume == b.volume && a.index == b.index;
}

File open_text_file(const char *path) {
  File file(std::fopen(path, "rb"), &std::fclose);
  if (!file) {
    if (errno == EACCES && names_folder(path))
      errno = EISDIR; // where a folder does not open at all, as it is told elsewhere
    return file;
  }
  // A folder may open for reading, but it holds no text.
  struct stat info;
  if (fstat(fileno(file.get()), &info) != 0 || S_ISDIR(info.st_mode)) {
    file.reset();
    errno = EISDIR;
  }
  return file;
}

bool names_file(const char *path) {
  struct stat info;
  return stat(path, &info) == 0 && !S_ISDIR(info.st_mode);
}

std::string read_stream_text(std::FILE *stream, bool *held_nul) {
  struct stat info;
  std::size_t room_end = 1 << 16; // the text's room; + 1 past a file's size to meet its end at once
  if (fstat(fileno(stream), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    // A file larger than a text can be (on a 32-bit system, say) cannot be held.
    if (static_cast<std::uint64_t>(info.st_size) >= std::string().max_size())
      throw std::bad_alloc();
    room_end = static_cast<std::size_t>(info.st_size) + 1;
  }
  // Reads straight into the text a block at a time, each looked through for the end of the text
  // before the next is asked for: a NUL (or, in text mode, a Ctrl-Z) ends the reading too, so that
  // an endless stream of them (/dev/zero) is read no further than its first block.
  std::string text;
  reserve_room(text, room_end);
  std::size_t size = 0;
  bool nul = false;
  for (bool ended = false; !ended;) {
    if (size == room_end) {
      if (room_end > text.max_size() / 2)
        throw std::bad_alloc();
      room_end *= 2;
      reserve_room(text, room_end);
    }
    const std::size_t asked = std::min(read_block, room_end - size);
    text.resize(size + asked);
    char *const fresh = text.data() + size;
    std::size_t kept = std::fread(fresh, 1, asked, stream);
    ended = kept < asked;
    if (text_mode_transforms) {
      ended = ended || std::memchr(fresh, 26, kept) != nullptr;
      kept = read_as_text_mode(fresh, kept);
    }
    if (const void *at = std::memchr(fresh, '\0', kept)) {
      kept = static_cast<std::size_t>(static_cast<const char *>(at) - fresh);
      nul = ended = true;
    }
    size += kept;
  }
  text.resize(size);
  if (held_nul)
    *held_nul = nul;
  return text;
}

bool close_descriptor(int fd) {
  return ::close(fd) == 0;
}

std::string_view write_to_descriptor(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // One write takes at most what an int counts on some systems.
    const std::size_t step = std::min<std::size_t>(bytes.size(), 1 << 30);
    const auto written = ::write(fd, bytes.data(), static_cast<unsigned>(step));
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      break;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return bytes;
}

bool write_parts_to_descriptor(int fd, const std::vector<std::string_view> &parts,
                               LineEnds line_ends) {
  // Small parts are gathered first: the system copies many small pieces far slower than a few
  // large ones. With CR LF line ends every byte goes through the gathering.
  char gathered[piece_size];
  std::size_t used = 0;
  const auto flush = [&] {
    const bool ok = write_to_descriptor(fd, std::string_view(gathered, used)).empty();
    used = 0;
    return ok;
  };
  for (std::string_view part : parts) {
    if (line_ends == LineEnds::as_they_are && part.size() >= piece_size / 4) {
      if (!flush() || !write_to_descriptor(fd, part).empty())
        return false;
      continue;
    }
    while (!part.empty()) {
      if (piece_size - used < 3 && !flush()) // room for a byte and a CR LF
        return false;
      const std::size_t room = piece_size - used;
      if (line_ends == LineEnds::as_they_are) {
        const std::size_t step = std::min(part.size(), room);
        std::memcpy(gathered + used, part.data(), step);
        used += step;
        part.remove_prefix(step);
        continue;
      }
      // The bytes up to the next line end that fit, then the line end as CR LF.
      const std::size_t line = std::min(part.find('\n'), part.size());
      const std::size_t step = std::min(line, room - 2);
      std::memcpy(gathered + used, part.data(), step);
      used += step;
      part.remove_prefix(step);
      if (step == line && !part.empty()) {
        gathered[used++] = '\r';
        gathered[used++] = '\n';
        part.remove_prefix(1);
      }
    }
  }
  return flush();
}

int write_parts_and_close(int fd, const std::vector<std::string_view> &parts, LineEnds line_ends) {
  errno = 0;
  int error = write_parts_to_descriptor(fd, parts, line_ends) ? 0 : errno != 0 ? errno : EIO;
  if (!close_descriptor(fd) && error == 0)
    error = errno;
  return error;
}

bool descriptor_holds_parts(int fd, const std::vector<std::string_view> &parts) {
  struct stat info;
  std::size_t total = 0;
  for (const std::string_view part : parts)
    total += part.size();
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::size_t>(info.st_size) != total || ::lseek(fd, 0, SEEK_SET) != 0)
    return false;
  // The file is read a piece at a time, each compared with the parts it spans.
  char piece[piece_size];
  auto part = parts.begin();
  std::size_t into_part = 0; // bytes of *part compared so far
  for (std::size_t left = total; left > 0;) {
    const auto got = ::read(fd, piece, static_cast<unsigned>(std::min(left, sizeof piece)));
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return false;
    left -= static_cast<std::size_t>(got);
    for (std::string_view bytes(piece, static_cast<std::size_t>(got)); !bytes.empty();) {
      while (into_part == part->size())
        ++part, into_part = 0;
      const std::size_t step = std::min(bytes.size(), part->size() - into_part);
      if (std::memcmp(bytes.data(), part->data() + into_part, step) != 0)
        return false;
      bytes.remove_prefix(step);
      into_part += step;
    }
  }
  // A file that grew meanwhile holds more than the parts.
  return ::read(fd, piece, 1) == 0;
}

void write_stream(std::FILE *stream, std::string_view bytes) {
  constexpr std::size_t straight = 1 << 16;
  const int fd = bytes.size() >= straight ? fileno(stream) : -1;
  if (fd < 0 || std::fflush(stream) != 0) {
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    return;
  }
  const std::string_view left = write_to_descriptor(fd, bytes);
  if (!left.empty()) {
    // Let the stream meet the same failure, so that its error flag tells of it.
    std::fwrite(left.data(), 1, left.size(), stream);
    std::fflush(stream);
  }
}

} // namespace clift
