// The system calls of Windows: files told apart by volume and file index, paths with drive
// letters and either slash, outputs replaced whole by moving a finished file over them, and the
// few signals its C library raises.
#include "text/system.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace clift {

bool same_file(const FileId &a, const FileId &b) {
  return a.volume == b.volume && a.index == b.index;
}

namespace {

// The identity of the file open at handle; all zero when the system cannot tell it.
FileId handle_file_id(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info))
    return {};
  return {info.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// The errno closest to what GetLastError tells.
int errno_of_last_error() {
  switch (GetLastError()) {
  case ERROR_FILE_NOT_FOUND:
  case ERROR_PATH_NOT_FOUND:
  case ERROR_INVALID_DRIVE:
    return ENOENT;
  case ERROR_ACCESS_DENIED:
  case ERROR_SHARING_VIOLATION:
  case ERROR_LOCK_VIOLATION:
    return EACCES;
  case ERROR_ALREADY_EXISTS:
  case ERROR_FILE_EXISTS:
    return EEXIST;
  case ERROR_DISK_FULL:
  case ERROR_HANDLE_DISK_FULL:
    return ENOSPC;
  case ERROR_NOT_ENOUGH_MEMORY:
  case ERROR_OUTOFMEMORY:
    return ENOMEM;
  default:
    return EIO;
  }
}

} // namespace

FileId stream_file_id(std::FILE *stream) {
  return handle_file_id(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
}

std::optional<FileId> path_file_id(const char *path) {
  // A folder opens only with backup semantics; nothing is read or written through the handle.
  const HANDLE handle = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return std::nullopt;
  const FileId id = handle_file_id(handle);
  CloseHandle(handle);
  return id;
}

bool is_absolute_path(std::string_view path) {
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return drive || (!path.empty() && (path[0] == '/' || path[0] == '\\'));
}

std::size_t folder_length(std::string_view path) {
  const std::size_t separator = path.find_last_of("/\\");
  if (separator != std::string_view::npos)
    return separator + 1;
  return path.size() >= 2 && path[1] == ':' ? 2 : 0; // "C:name" lies in drive C's folder
}

bool remove_file(const std::string &path) {
  return DeleteFileA(path.c_str()) != 0;
}

void advise_large_pages(const void *, std::size_t) {} // large pages here need a privilege

namespace {

// The temporary file being written, for the handler that removes it when a signal ends the
// process; a signal handler can reach nothing but globals.
char pending_temporary[MAX_PATH + 1];
volatile std::sig_atomic_t temporary_pending = 0;

// The signals that end the process here, as the C library raises them.
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGABRT,
#ifdef SIGBREAK
                                  SIGBREAK
#endif
};

extern "C" void remove_temporary_and_end(int signal_number) {
  if (temporary_pending)
    DeleteFileA(pending_temporary);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// Notes temporary as the file that a signal must not leave behind, or forgets it when null.
void set_pending_temporary(const std::string *temporary) {
  temporary_pending = 0;
  if (temporary && temporary->size() < sizeof pending_temporary) {
    std::memcpy(pending_temporary, temporary->c_str(), temporary->size() + 1);
    temporary_pending = 1;
  }
}

// True for the names of the console and of the null device, which are written into.
bool is_device_name(const std::string &path) {
  const std::string_view name = std::string_view(path).substr(folder_length(path));
  const auto is = [&](const char *device) {
    return name.size() >= 3 && _strnicmp(name.data(), device, 3) == 0 &&
           (name.size() == 3 || name[3] == '.' || name[3] == ':');
  };
  return is("NUL") || is("CON") || path.compare(0, 4, "\\\\.\\") == 0;
}

// Writes parts to fd and closes it; the error number of the first failure, or 0.
int write_and_close(int fd, const std::vector<std::string_view> &parts) {
  errno = 0; // a write that fails without telling why is an EIO
  int error = write_parts_to_descriptor(fd, parts) ? 0 : errno != 0 ? errno : EIO;
  if (_close(fd) != 0 && error == 0)
    error = errno;
  return error;
}

// True when path is a file that holds parts already.
bool holds_already(const std::string &path, const std::vector<std::string_view> &parts) {
  const int fd = _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0)
    return false;
  const bool same = descriptor_holds_parts(fd, parts);
  _close(fd);
  return same;
}

// Gives the last six characters of name, "XXXXXX", letters and digits that no other run is likely
// to pick at the same moment.
void fill_temporary_name(std::string &name) {
  static unsigned long long state = 0;
  state = state * 6364136223846793005ull + 1442695040888963407ull +
          static_cast<unsigned long long>(GetTickCount64()) +
          (static_cast<unsigned long long>(GetCurrentProcessId()) << 32);
  static const char symbols[] = "abcdefghijklmnopqrstuvwxyz0123456789"; // names ignore case
  unsigned long long bits = state;
  for (std::size_t i = name.size() - 6; i < name.size(); ++i, bits /= 36)
    name[i] = symbols[bits % 36];
}

} // namespace

bool is_written_through(const std::string &path) {
  return is_device_name(path);
}

WriteResult write_file_atomically(const std::string &path,
                                  const std::vector<std::string_view> &parts) {
  if (is_device_name(path)) {
    const int fd = _open(path.c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0)
      return {errno, false};
    return {write_and_close(fd, parts), true};
  }
  if (holds_already(path, parts))
    return {};
  std::string temporary = path.substr(0, folder_length(path)) + ".clift-XXXXXX";
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    fill_temporary_name(temporary);
    fd = _open(temporary.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
               _S_IREAD | _S_IWRITE);
    if (fd < 0 && errno != EEXIST)
      break;
  }
  if (fd < 0)
    return {errno, false};
  set_pending_temporary(&temporary);
  int error = write_and_close(fd, parts);
  bool created = true;
  // Moved over what stands at path, which is never missing meanwhile.
  if (error == 0 && !MoveFileExA(temporary.c_str(), path.c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = errno_of_last_error();
    struct _stat64 info;
    if (error == EACCES && _stat64(path.c_str(), &info) == 0 && (info.st_mode & _S_IFDIR))
      error = EISDIR; // as a folder in the way is told elsewhere
    created = false;
  }
  if (error != 0)
    DeleteFileA(temporary.c_str());
  set_pending_temporary(nullptr);
  return {error, error == 0 || created};
}

void make_failed_writes_errors() {} // a write here fails with an error already

void remove_temporary_on_ending_signals() {
  for (const int signal_number : ending_signals) {
    const auto before = std::signal(signal_number, remove_temporary_and_end);
    if (before == SIG_IGN)
      std::signal(signal_number, SIG_IGN); // ignored by the caller, it stays ignored
  }
}

} // namespace clift
