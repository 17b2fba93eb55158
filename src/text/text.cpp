#include "text/text.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <sys/mman.h>
#ifdef CLIFT_HAVE_MALLOPT
#include <malloc.h>
#endif
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

std::optional<FileId> path_file_id(const char *path) {
  struct stat info;
  if (stat(path, &info) != 0)
    return std::nullopt;
  return FileId{info.st_dev, info.st_ino};
}

namespace {

// While a window of a mapped file is copied: where SIGBUS jumps back to, and the window. Touching
// a page that the file no longer holds (another writer cut it short meanwhile) raises SIGBUS, and
// a signal handler can reach nothing but globals. One file is copied at a time: the programs run
// a single thread.
sigjmp_buf *volatile copy_escape = nullptr;
const char *volatile window_start = nullptr;
volatile std::size_t window_size = 0;
struct sigaction bus_action_before;

// Jumps back out of the copy when the fault lies in the window. Any other SIGBUS, a fault
// elsewhere or one sent, is given the action it had before, as though no handler were installed.
extern "C" void leave_mapped_copy(int signal_number, siginfo_t *info, void *) {
  const char *const at = static_cast<const char *>(info->si_addr);
  if (info->si_code > 0 && copy_escape && window_start && at >= window_start &&
      at < window_start + window_size)
    siglongjmp(*copy_escape, 1);
  sigaction(signal_number, &bus_action_before, nullptr);
  raise(signal_number); // delivered on return, with the action it had before
}

// Appends the size bytes of the regular file behind fd to text, up to the first NUL, through
// mappings of a window at a time: nothing is zero-filled first, the kernel copies nothing, and
// no more address space than a window is taken beside the text. False, with the text's block
// given back, when a window cannot be mapped or the file shrank meanwhile; the caller then reads
// the stream instead. held_nul tells whether the text ended at a NUL.
bool read_mapped(int fd, std::size_t size, std::string &text, bool &held_nul) {
  constexpr std::size_t window = 1 << 19; // a multiple of every page size
  reserve_block(text, size);
  sigjmp_buf escape;
  // Read again after a jump back, so kept in memory rather than in registers.
  void *volatile map = MAP_FAILED;
  volatile std::size_t mapped = 0;
  volatile bool whole = false;
  volatile bool guarded = false;
  if (sigsetjmp(escape, 1) == 0) {
    copy_escape = &escape;
    struct sigaction on_bus {};
    on_bus.sa_sigaction = leave_mapped_copy;
    on_bus.sa_flags = SA_SIGINFO;
    sigemptyset(&on_bus.sa_mask);
    guarded = sigaction(SIGBUS, &on_bus, &bus_action_before) == 0;
    for (std::size_t at = 0; guarded; at += window) {
      if (at >= size) {
        whole = true;
        break;
      }
      mapped = std::min(window, size - at);
#ifdef CLIFT_HAVE_MAP_POPULATE
      constexpr int read_ahead = MAP_POPULATE;
#else
      constexpr int read_ahead = 0;
#endif
      map = mmap(nullptr, mapped, PROT_READ, MAP_PRIVATE | read_ahead, fd, static_cast<off_t>(at));
      if (map == MAP_FAILED)
        break;
      window_size = mapped;
      window_start = static_cast<const char *>(map);
      // The room is reserved, so the append copies into place and sets the length after the
      // copy: a jump out of the copy leaves the text as it was before the window. The NUL is
      // looked for in the copy, since another writer may change the file under the mapping.
      const std::size_t before = text.size();
      text.append(static_cast<const char *>(map), mapped);
      window_start = nullptr;
      munmap(map, mapped);
      map = MAP_FAILED;
      if (const void *nul = std::memchr(text.data() + before, '\0', mapped)) {
        text.resize(static_cast<const char *>(nul) - text.data());
        held_nul = true;
        whole = true;
        break;
      }
    }
  }
  window_start = nullptr;
  if (map != MAP_FAILED)
    munmap(map, mapped);
  if (guarded)
    sigaction(SIGBUS, &bus_action_before, nullptr);
  copy_escape = nullptr;
  if (!whole)
    std::string().swap(text); // the stream is read into a block of its own
  return whole;
}

} // namespace

namespace {

#if defined(CLIFT_HAVE_MADV_HUGEPAGE) && defined(CLIFT_HAVE_MALLOPT)
constexpr std::size_t large_page = std::size_t{1} << 21;

// glibc gives a block of a mapping of its own a 16-byte header before it and maps the request
// plus 8 bytes, rounded up to 16 and then to whole pages: a request of whole large pages less this
// maps whole large pages (24 would just do), and recent Linux aligns a mapping of whole large
// pages to a large page.
constexpr std::size_t block_overhead = 32;

// True when the process may take only so much address space or data: blocks then take no more
// than they are asked for, so that what fits under the limit is what fitted before.
bool address_space_limited() {
  struct rlimit limit;
  return (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) ||
         (getrlimit(RLIMIT_DATA, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY);
}
#endif

} // namespace

std::size_t block_room(std::size_t size, std::size_t tail) {
#if defined(CLIFT_HAVE_MADV_HUGEPAGE) && defined(CLIFT_HAVE_MALLOPT)
  if (size >= large_page / 4 * 3 && size <= SIZE_MAX / 2 && !address_space_limited())
    return (size + tail + block_overhead + large_page - 1) / large_page * large_page -
           block_overhead - tail;
#endif
  (void)tail;
  return size;
}

void advise_large_pages(const void *data, std::size_t bytes) {
#if defined(CLIFT_HAVE_MADV_HUGEPAGE) && defined(CLIFT_HAVE_MALLOPT)
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t header = start - 16;
  if (header % large_page == 0) {
    // A mapping of its own, aligned: all its large pages. Writing the header gave the first a
    // small page already, which keeps the system from backing the rest of it with a large one;
    // collapsing it now costs a fraction of the small faults that would follow. (A heap block
    // that happens to start there is advised the same way, which does no harm.)
    const std::uintptr_t end = (start + bytes + large_page - 1) & ~(large_page - 1);
    madvise(reinterpret_cast<void *>(header), end - header, MADV_HUGEPAGE);
    constexpr int collapse = 25; // MADV_COLLAPSE, which older C library headers do not name
    madvise(reinterpret_cast<void *>(header), large_page, collapse);
    return;
  }
  // A block of the heap or of a mapping the system did not align: the large pages inside it.
  const std::uintptr_t first = (start + large_page - 1) & ~(large_page - 1);
  const std::uintptr_t last = (start + bytes) & ~(large_page - 1);
  if (last > first)
    madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

void map_large_blocks() {
#ifdef CLIFT_HAVE_MALLOPT
  mallopt(M_MMAP_THRESHOLD, 128 << 10); // a threshold set is never raised
#endif
}

constexpr std::size_t mapped_minimum = 1 << 16;

std::string read_stream_text(std::FILE *stream, bool *held_nul) {
  bool nul_met = false;
  if (!held_nul)
    held_nul = &nul_met;
  *held_nul = false;
  std::string text;
  struct stat info;
  std::size_t expected = 1 << 16;
  const int fd = fileno(stream);
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    // A file opened just now stands at its start, with nothing read ahead into the stream.
    // A small file costs fewer system calls read than mapped (an included file, say).
    if (static_cast<std::size_t>(info.st_size) >= mapped_minimum && std::ftell(stream) == 0 &&
        read_mapped(fd, static_cast<std::size_t>(info.st_size), text, *held_nul)) {
      std::fseek(stream, 0, SEEK_END);
      return text;
    }
    expected = static_cast<std::size_t>(info.st_size) + 1; // + 1 to meet end of file at once
  }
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
  if (const void *nul = std::memchr(text.data(), '\0', text.size())) {
    text.resize(static_cast<const char *>(nul) - text.data());
    *held_nul = true;
  }
  return text;
}

std::string replace_range(std::string text, std::string_view insert, std::size_t first,
                          std::size_t last) {
  text.replace(first, last + 1 - first, insert);
  return text;
}

std::string_view write_to_descriptor(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      break;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return bytes;
}

namespace {

// Where write_parts_to_descriptor gathers small parts. It is not allocated, so that writing
// cannot run out of memory once the file is opened and truncated: a run that does ends leaving
// a truncated file behind. The programs write from one thread.
char gathered_parts[1 << 18];

} // namespace

bool write_parts_to_descriptor(int fd, const std::vector<std::string_view> &parts) {
  // Small parts are gathered first: the kernel copies many small pieces far slower than a few
  // large ones.
  constexpr std::size_t gathered = sizeof gathered_parts;
  std::size_t used = 0;
  const auto flush = [&] {
    const bool ok = write_to_descriptor(fd, std::string_view(gathered_parts, used)).empty();
    used = 0;
    return ok;
  };
  for (const std::string_view part : parts) {
    if (part.size() >= gathered / 4) {
      if (!flush() || !write_to_descriptor(fd, part).empty())
        return false;
      continue;
    }
    if (used + part.size() > gathered && !flush())
      return false;
    std::memcpy(gathered_parts + used, part.data(), part.size());
    used += part.size();
  }
  return flush();
}

bool descriptor_holds_parts(int fd, const std::vector<std::string_view> &parts) {
  struct stat info;
  std::size_t total = 0;
  for (const std::string_view part : parts)
    total += part.size();
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::size_t>(info.st_size) != total)
    return false;
  // The file is read through the buffer that writing gathers in, at its offsets from the start.
  std::size_t offset = 0;
  for (std::string_view part : parts) {
    while (!part.empty()) {
      const std::size_t want = std::min(part.size(), sizeof gathered_parts);
      const ssize_t got = ::pread(fd, gathered_parts, want, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR)
        continue;
      if (got <= 0 || std::memcmp(gathered_parts, part.data(), static_cast<std::size_t>(got)) != 0)
        return false;
      part.remove_prefix(static_cast<std::size_t>(got));
      offset += static_cast<std::size_t>(got);
    }
  }
  // A file that grew meanwhile holds more than the parts.
  char beyond;
  return ::pread(fd, &beyond, 1, static_cast<off_t>(offset)) == 0;
}

void write_stream(std::FILE *stream, std::string_view bytes) {
  constexpr std::size_t straight = 1 << 16;
  const int fd = bytes.size() >= straight ? ::fileno(stream) : -1;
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

const char *find_last_byte(std::string_view bytes, char byte) {
#ifdef CLIFT_HAVE_MEMRCHR
  return static_cast<const char *>(memrchr(bytes.data(), byte, bytes.size()));
#else
  for (std::size_t at = bytes.size(); at > 0; --at)
    if (bytes[at - 1] == byte)
      return bytes.data() + at - 1;
  return nullptr;
#endif
}

std::size_t count_line_ends(std::string_view bytes) {
  // Eight bytes at a time. A byte of x is zero where a line end stood; the sum below sets the top
  // bit of every byte that is not, without a carry from one byte into the next. Each byte of
  // found counts the line ends in its lane, for at most 255 words before it is added up.
  constexpr std::uint64_t ones = 0x0101010101010101;
  constexpr std::uint64_t low7 = 0x7f * ones;
  constexpr std::uint64_t lanes16 = 0x00ff00ff00ff00ff;
  const char *p = bytes.data();
  const char *const end = p + bytes.size();
  std::size_t count = 0;
  if (bytes.size() < 64) {
    // Short stretches, such as most comments, hold a line end or two at most.
    while ((p = static_cast<const char *>(std::memchr(p, '\n', end - p))))
      ++count, ++p;
    return count;
  }
#ifdef __SSE2__
  // Sixteen bytes at a time: each lane of found counts its line ends for at most 255 loads.
  const __m128i line_end = _mm_set1_epi8('\n');
  while (end - p >= 16) {
    __m128i found = _mm_setzero_si128();
    for (int loads = 0; loads < 255 && end - p >= 16; ++loads, p += 16) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
      found = _mm_sub_epi8(found, _mm_cmpeq_epi8(chunk, line_end)); // a match is -1
    }
    const __m128i sums = _mm_sad_epu8(found, _mm_setzero_si128());
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
  }
#endif
  while (end - p >= 8) {
    std::uint64_t found = 0;
    for (int words = 0; words < 255 && end - p >= 8; ++words, p += 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      const std::uint64_t x = word ^ ('\n' * ones);
      const std::uint64_t nonzero = ((x & low7) + low7) | x;
      found += (~nonzero >> 7) & ones;
    }
    const std::uint64_t pairs = (found & lanes16) + ((found >> 8) & lanes16);
    count += static_cast<std::size_t>((pairs * 0x0001000100010001) >> 48);
  }
  for (; p != end; ++p)
    count += *p == '\n';
  return count;
}

void fail_out_of_memory() {
  std::fputs("memory error\n", stdout);
  std::fflush(stdout);
  std::exit(0);
}

} // namespace clift
