// The system calls of POSIX systems, and what Linux adds where CMake's checks found it: files
// without a name (O_TMPFILE), linked in once whole, and the names /proc gives open descriptors.
#include "text/system.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#ifdef CLIFT_HAVE_MADV_HUGEPAGE
#include <sys/mman.h>
#endif
#include <unistd.h>

namespace clift {

namespace {

FileId id_of(const struct stat &info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

} // namespace

FileId stream_file_id(std::FILE *stream) {
  struct stat info {};
  if (fstat(fileno(stream), &info) != 0)
    return {};
  return id_of(info);
}

std::optional<FileId> path_file_id(const char *path) {
  struct stat info;
  if (stat(path, &info) != 0)
    return std::nullopt;
  return id_of(info);
}

const char *const null_device_name = "/dev/null";

bool is_absolute_path(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

bool same_spelled_path(std::string_view a, std::string_view b) {
  return a == b;
}

std::size_t folder_length(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

bool remove_file(const std::string &path) {
  return ::unlink(path.c_str()) == 0;
}

void advise_large_pages(const void *data, std::size_t bytes) {
#ifdef CLIFT_HAVE_MADV_HUGEPAGE
  // Only whole large pages inside the block: nothing is assumed of how the allocator lays it out.
  constexpr std::uintptr_t large_page = std::uintptr_t{1} << 21;
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + large_page - 1) & ~(large_page - 1);
  const std::uintptr_t last = (start + bytes) & ~(large_page - 1);
  if (last > first)
    ::madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

namespace {

// The temporary file being written, for the handler that a driver installs to remove it when a
// signal ends the process (see remove_temporary_on_ending_signals): a signal handler can reach
// nothing but globals. The only state of this layer outside the calls; the programs write their
// outputs from one thread.
char pending_temporary[4096];
volatile std::sig_atomic_t temporary_pending = 0;

// The signals whose default action ends the process, besides SIGPIPE and SIGXFSZ, which are
// ignored so that they fail a write instead; the real-time ones, where the system has them, are
// added at run time.
constexpr int ending_signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,  SIGABRT,
                                  SIGBUS,  SIGFPE,  SIGSEGV, SIGUSR1, SIGUSR2,  SIGALRM,
                                  SIGTERM, SIGXCPU, SIGSYS,  SIGPROF, SIGVTALRM};

// The ending signals, real-time ones included.
const sigset_t &ending_signal_set() {
  static const sigset_t set = [] {
    sigset_t made;
    sigemptyset(&made);
    for (const int signal_number : ending_signals)
      sigaddset(&made, signal_number);
#ifdef CLIFT_HAVE_SIGRTMIN
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
      sigaddset(&made, signal_number);
#endif
    return made;
  }();
  return set;
}

extern "C" void remove_temporary_and_end(int signal_number) {
  if (temporary_pending)
    ::unlink(pending_temporary);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number); // delivered once the handler returns, the signal then unblocked
}

// Notes temporary as the file that a signal must not leave behind, or forgets it when null.
void set_pending_temporary(const std::string *temporary) {
  temporary_pending = 0;
  if (temporary && temporary->size() < sizeof pending_temporary) {
    std::memcpy(pending_temporary, temporary->c_str(), temporary->size() + 1);
    temporary_pending = 1;
  }
}

// The descriptor that name names as one of this process's, N of /dev/fd/N, /proc/self/fd/N or
// /proc/PID/fd/N with its own PID; -1 for one of another process; nothing for any other name.
std::optional<int> descriptor_in_name(const std::string &name) {
  const std::string own = "/proc/" + std::to_string(::getpid()) + "/fd/";
  std::size_t digits = std::string::npos;
  bool ours = true;
  for (const std::string &folder : {std::string("/dev/fd/"), std::string("/proc/self/fd/"),
                                    std::string("/proc/thread-self/fd/"), own})
    if (name.compare(0, folder.size(), folder) == 0)
      digits = folder.size();
  if (digits == std::string::npos && name.compare(0, 6, "/proc/") == 0) {
    const std::size_t fd = name.find("/fd/", 6);
    if (fd != std::string::npos && fd > 6 && name.find_first_not_of("0123456789", 6) == fd) {
      digits = fd + 4;
      ours = false;
    }
  }
  if (digits == std::string::npos || digits == name.size() || name.size() - digits > 9 ||
      name.find_first_not_of("0123456789", digits) != std::string::npos)
    return std::nullopt;
  return ours ? std::stoi(name.substr(digits)) : -1;
}

// Where path leads to a name of an open descriptor (/dev/stdout links to /proc/self/fd/1), the
// descriptor as descriptor_in_name tells it; nothing for any other path. An output there goes into
// what the descriptor holds, which replacing the link would take away.
std::optional<int> descriptor_link(const std::string &path) {
  std::string name = path;
  for (int links = 0; links < 40; ++links) {
    if (const std::optional<int> fd = descriptor_in_name(name))
      return fd;
    char target[4096];
    const ssize_t length = ::readlink(name.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) == sizeof target)
      return std::nullopt;
    std::string next(target, static_cast<std::size_t>(length));
    const std::size_t slash = name.rfind('/');
    if (next[0] != '/' && slash != std::string::npos)
      next.insert(0, name, 0, slash + 1);
    name = std::move(next);
  }
  return std::nullopt;
}

bool is_file_or_folder(const struct stat &info) {
  return S_ISREG(info.st_mode) || S_ISDIR(info.st_mode);
}

// True when the entry at path, whose own status is entry, may have been put there by another
// user: it stands in a folder where others may add entries but remove only their own (sticky,
// writable by its group or by all, as /tmp), and neither this process's user nor the folder's
// owner owns it. The rule by which the system itself may protect such folders, applied to the
// entry at the name (the last component of its path) whether or not the system applies it.
bool may_be_planted(const std::string &path, const struct stat &entry) {
  if (entry.st_uid == ::geteuid())
    return false;
  const std::string folder = path.substr(0, folder_length(path));
  struct stat holder;
  if (::stat(folder.empty() ? "." : folder.c_str(), &holder) != 0)
    return true; // a folder that cannot be told is not trusted
  return entry.st_uid != holder.st_uid && (holder.st_mode & S_ISVTX) != 0 &&
         (holder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// True when the entry at path, the last component, is something other than a file or folder
// that another user may have planted: never followed nor written into.
bool is_planted_entry(const std::string &path) {
  struct stat entry;
  return ::lstat(path.c_str(), &entry) == 0 && !is_file_or_folder(entry) &&
         may_be_planted(path, entry);
}

// True when path names, or links to, something that is no file or folder: a device such as
// /dev/null, a pipe or a socket, which an output is written into, never replaced or removed.
bool is_special_file(const std::string &path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && !is_file_or_folder(info);
}

// True for the error with which open refuses, under O_NOFOLLOW, a path whose last component is a
// link: ELOOP, as POSIX has it, or what some systems give instead.
bool refused_as_link(int error) {
#ifdef EFTYPE
  if (error == EFTYPE)
    return true;
#endif
  return error == ELOOP || error == EMLINK;
}

// Opens for writing what stands at path, a special file that is written into: the descriptor, or
// -1 with errno telling why, or nothing when path is to be replaced instead. Opened first and
// checked after, so that nothing swapped in between is written into; an entry that may be planted
// is never waited for nor written into.
std::optional<int> open_special_file(const std::string &path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  int error = fd < 0 ? errno : 0;
  const auto replaced = [&]() -> std::optional<int> {
    if (fd >= 0)
      ::close(fd);
    return std::nullopt;
  };
  struct stat entry;
  if (::lstat(path.c_str(), &entry) != 0 || is_file_or_folder(entry) || may_be_planted(path, entry))
    return replaced();
  struct stat info;
  if (fd < 0 && error == ENXIO && ::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) {
    // A pipe of the user's without a reader is waited for, as any writer waits.
    fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    error = fd < 0 ? errno : 0;
  }
  if (fd < 0) {
    errno = error;
    return -1;
  }
  // What the entry leads to now is what was opened, and is no file.
  struct stat opened;
  if (::fstat(fd, &opened) != 0 || is_file_or_folder(opened) || ::stat(path.c_str(), &info) != 0 ||
      info.st_dev != opened.st_dev || info.st_ino != opened.st_ino)
    return replaced();
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) != 0)
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

} // namespace

int create_file_for_writing(const char *path) {
  // Opened without following a link, waiting for a reader, or emptying anything, until what was
  // opened is known not to have been planted by another user.
  constexpr int flags = O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC;
  int fd = ::open(path, flags | O_NOFOLLOW | O_NONBLOCK, 0666);
  struct stat entry;
  if (fd < 0 && (refused_as_link(errno) || errno == ENXIO)) {
    const int error = refused_as_link(errno) ? ELOOP : errno;
    if (::lstat(path, &entry) != 0)
      return -1;
    if (may_be_planted(path, entry)) {
      errno = EPERM;
      return -1;
    }
    // A link of the user's is followed; a pipe of the user's is waited for, as any writer waits.
    fd = ::open(path, error == ELOOP ? flags | O_NONBLOCK : flags, 0666);
    if (fd < 0 && errno == ENXIO && S_ISLNK(entry.st_mode))
      fd = ::open(path, flags, 0666);
  }
  if (fd < 0) {
    if (errno == EACCES && ::stat(path, &entry) == 0 && S_ISDIR(entry.st_mode))
      errno = EISDIR; // as a folder in the way is told elsewhere
    return -1;
  }
  struct stat opened;
  if (::fstat(fd, &opened) != 0 ||
      (::lstat(path, &entry) == 0 && !S_ISLNK(entry.st_mode) && may_be_planted(path, opened))) {
    ::close(fd);
    errno = EPERM;
    return -1;
  }
  if (S_ISREG(opened.st_mode) && ::ftruncate(fd, 0) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  const int status = ::fcntl(fd, F_GETFL);
  if (status >= 0 && (status & O_NONBLOCK) != 0)
    ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  return fd;
}

bool is_written_through(const std::string &path) {
  return !is_planted_entry(path) && (descriptor_link(path) || is_special_file(path));
}

namespace {

// Writes parts to fd, which stays open; the error number of the failure, EIO when a write failed
// without one, or 0.
int write_all(int fd, const std::vector<std::string_view> &parts) {
  errno = 0;
  if (!write_parts_to_descriptor(fd, parts))
    return errno != 0 ? errno : EIO;
  return 0;
}

// Writes parts into what stands at path: the descriptor it names, at that descriptor's offset, as
// a redirection of standard output expects, or the device, pipe or socket there (which is checked
// again once open, see open_special_file); nothing when what stands there is to be replaced after
// all. Called for a path that is_written_through takes.
std::optional<WriteResult> write_through(const std::string &path,
                                         const std::vector<std::string_view> &parts) {
  const std::optional<int> own = descriptor_link(path);
  if (own && *own >= 0) {
    if (::fcntl(*own, F_GETFD) < 0)
      return WriteResult{errno, false};
    return WriteResult{write_all(*own, parts), true};
  }
  const std::optional<int> fd = open_special_file(path);
  if (!fd)
    return std::nullopt;
  if (*fd < 0)
    return WriteResult{errno, false};
  return WriteResult{write_parts_and_close(*fd, parts), true};
}

// Gives the last six characters of name, "XXXXXX", letters and digits that no other run is likely
// to pick at the same moment: from the time, the process and the attempt.
void fill_temporary_name(std::string &name, unsigned attempt) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  unsigned long long bits =
      (static_cast<unsigned long long>(now.tv_nsec) * 6364136223846793005ull) ^
      (static_cast<unsigned long long>(::getpid()) << 20) ^ (attempt * 1442695040888963407ull);
  static const char symbols[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (std::size_t i = name.size() - 6; i < name.size(); ++i, bits /= 62)
    name[i] = symbols[bits % 62];
}

// True when path is a file, not a link, that holds parts already.
bool holds_already(const std::string &path, const std::vector<std::string_view> &parts) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool same = descriptor_holds_parts(fd, parts);
  ::close(fd);
  return same;
}

#ifdef CLIFT_HAVE_O_TMPFILE
// Links the file without a name open at fd in at name; the error number, or 0.
int link_unnamed(int fd, const std::string &name) {
  const std::string by_descriptor = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, by_descriptor.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
    return 0;
  int error = errno;
#ifdef CLIFT_HAVE_AT_EMPTY_PATH
  // Without /proc mounted, this way is left, which wants a privilege.
  if (error != EEXIST && ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0)
    return 0;
  if (error != EEXIST)
    error = errno;
#endif
  return error;
}

// Writes parts to a file without a name in folder, then links it in at path: directly where
// nothing stands there, else at a temporary name renamed over path. A run killed before the link
// leaves nothing; the temporary name lives only from the link to the rename, with the ending
// signals held. Nothing when the file cannot be made or linked that way, for a named one.
std::optional<WriteResult> write_unnamed_in_place(const std::string &path,
                                                  const std::string &folder,
                                                  const std::vector<std::string_view> &parts) {
  const int fd =
      ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0)
    return std::nullopt;
  const int error = write_all(fd, parts);
  if (error != 0) {
    ::close(fd);
    return WriteResult{error, true};
  }
  struct stat info;
  const bool absent = ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
  int linked = absent ? link_unnamed(fd, path) : EEXIST;
  std::optional<WriteResult> result;
  if (linked == 0) {
    result = WriteResult{};
  } else if (linked == EEXIST) {
    std::string temporary = folder + ".clift-XXXXXX";
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &ending_signal_set(), &before);
    for (unsigned attempt = 0; attempt < 100 && linked == EEXIST; ++attempt) {
      fill_temporary_name(temporary, attempt);
      linked = link_unnamed(fd, temporary);
    }
    if (linked == 0) {
      result = WriteResult{};
      if (::rename(temporary.c_str(), path.c_str()) != 0) {
        result = WriteResult{errno, false}; // nothing can be made at path, a folder say
        ::unlink(temporary.c_str());
      }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  if (::close(fd) != 0 && result && result->error == 0)
    result = WriteResult{errno, true};
  return result;
}
#endif

// Writes parts to a named temporary file in folder, then renames it over path; a signal that
// ends the run meanwhile removes it first.
WriteResult write_named_in_place(const std::string &path, const std::string &folder,
                                 const std::vector<std::string_view> &parts) {
  // A short name of its own, since path may already be as long as a name can be.
  std::string temporary = folder + ".clift-XXXXXX";
  // A signal between making the file and noting it would leave it behind: they wait for both.
  // Made new, with the mode the process's umask leaves of rw for everyone.
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &ending_signal_set(), &before);
  int fd = -1;
  for (unsigned attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    fill_temporary_name(temporary, attempt);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST)
      break;
  }
  const int made = errno;
  if (fd >= 0)
    set_pending_temporary(&temporary);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (fd < 0)
    return {made, false};
  int error = write_parts_and_close(fd, parts);
  bool created = true;
  // Renamed over what stands at path, which is never missing meanwhile.
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) {
    error = errno != 0 ? errno : EIO;
    created = false; // nothing can be made at path, a folder say
  }
  if (error != 0)
    ::unlink(temporary.c_str());
  set_pending_temporary(nullptr);
  return {error, error == 0 || created};
}

} // namespace

WriteResult write_file_atomically(const std::string &path,
                                  const std::vector<std::string_view> &parts) {
  if (is_written_through(path))
    if (const std::optional<WriteResult> through = write_through(path, parts))
      return *through;
  // Bytes that stand there already are left as they are, their time with them, so that what
  // depends on them need not be made again.
  if (holds_already(path, parts))
    return {};
  const std::string folder = path.substr(0, folder_length(path));
#ifdef CLIFT_HAVE_O_TMPFILE
  if (const std::optional<WriteResult> written = write_unnamed_in_place(path, folder, parts))
    return *written;
#endif
  return write_named_in_place(path, folder, parts);
}

void make_failed_writes_errors() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

void remove_temporary_on_ending_signals() {
  // A signal the caller has the process ignore (nohup, a background job) stays ignored.
  const auto handle = [](int signal_number) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
      std::signal(signal_number, remove_temporary_and_end);
  };
  for (const int signal_number : ending_signals)
    handle(signal_number);
#ifdef CLIFT_HAVE_SIGRTMIN
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
    handle(signal_number);
#endif
}

} // namespace clift
