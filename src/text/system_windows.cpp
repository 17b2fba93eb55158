// The system calls of Windows: files told apart by volume and file index, paths with drive
// letters and either slash, outputs replaced whole by moving a finished file over them, and the
// few signals its C library raises.
#include "text/system.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace clift {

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
  case ERROR_FILENAME_EXCED_RANGE:
  case ERROR_BUFFER_OVERFLOW:
    return ENAMETOOLONG;
  case ERROR_INVALID_NAME:
    return EINVAL;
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

const char *const null_device_name = "NUL";

bool is_absolute_path(std::string_view path) {
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return drive || (!path.empty() && (path[0] == '/' || path[0] == '\\'));
}

bool same_spelled_path(std::string_view a, std::string_view b) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

std::size_t folder_length(std::string_view path) {
  const std::size_t separator = path.find_last_of("/\\");
  if (separator != std::string_view::npos)
    return separator + 1;
  return path.size() >= 2 && path[1] == ':' ? 2 : 0; // "C:name" lies in drive C's folder
}

bool remove_file(const std::string &path) {
  if (DeleteFileA(path.c_str()))
    return true;
  // A read-only file goes as it would elsewhere, where its folder decides.
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
         !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         SetFileAttributesA(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY) &&
         DeleteFileA(path.c_str());
}

void advise_large_pages(const void *, std::size_t) {} // large pages here need a privilege

namespace {

// The temporary file being written, for the handler that a driver installs to remove it when a
// signal ends the process (see remove_temporary_on_ending_signals): a signal handler can reach
// nothing but globals. The only state of this layer outside the calls. As long as the longest
// path the system takes (32,767 UTF-16 units, each at most three bytes of UTF-8 here).
char pending_temporary[3 * 32767 + 1];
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

// True for the names of devices, which are written into: the null device, the console and the
// serial and parallel ports, with or without an extension, and names in the device space.
bool is_device_name(const std::string &path) {
  if (path.compare(0, 4, "\\\\.\\") == 0)
    return true;
  std::string_view name = std::string_view(path).substr(folder_length(path));
  name = name.substr(0, name.find_first_of(".:"));
  const auto is = [&](const char *device) {
    return name.size() == std::strlen(device) && _strnicmp(name.data(), device, name.size()) == 0;
  };
  if (is("NUL") || is("CON") || is("AUX") || is("PRN") || is("CONIN$") || is("CONOUT$"))
    return true;
  return name.size() == 4 &&
         (_strnicmp(name.data(), "COM", 3) == 0 || _strnicmp(name.data(), "LPT", 3) == 0) &&
         name[3] >= '1' && name[3] <= '9';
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
// to pick at the same moment: from the time, the process and the attempt.
void fill_temporary_name(std::string &name, unsigned attempt) {
  unsigned long long bits = (GetTickCount64() * 6364136223846793005ull) ^
                            (static_cast<unsigned long long>(GetCurrentProcessId()) << 20) ^
                            (attempt * 1442695040888963407ull);
  static const char symbols[] = "abcdefghijklmnopqrstuvwxyz0123456789"; // names ignore case
  for (std::size_t i = name.size() - 6; i < name.size(); ++i, bits /= 36)
    name[i] = symbols[bits % 36];
}

// Opens a new file at name for writing bytes, one that may be deleted while it is open (so that
// the signal handler can remove it); -1 with errno set when it cannot be made.
int create_deletable(const std::string &name) {
  const HANDLE handle =
      CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = errno_of_last_error();
    return -1;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    DeleteFileA(name.c_str());
    errno = EIO;
  }
  return fd;
}

// Moves the file from over the one at to, which a read-only flag does not keep, as a rename would
// not on other systems; false with errno set when it cannot.
bool move_over(const std::string &from, const std::string &to) {
  constexpr DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (MoveFileExA(from.c_str(), to.c_str(), flags))
    return true;
  errno = errno_of_last_error();
  const DWORD attributes = GetFileAttributesA(to.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return false;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    errno = EISDIR; // as a folder in the way is told elsewhere
    return false;
  }
  if (!(attributes & FILE_ATTRIBUTE_READONLY) ||
      !SetFileAttributesA(to.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY))
    return false;
  if (MoveFileExA(from.c_str(), to.c_str(), flags))
    return true;
  errno = errno_of_last_error();
  SetFileAttributesA(to.c_str(), attributes);
  return false;
}

} // namespace

bool is_written_through(const std::string &path) {
  return is_device_name(path);
}

int create_file_for_writing(const char *path) {
  const int fd =
      _open(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  struct _stat64 info;
  if (fd < 0 && errno == EACCES && _stat64(path, &info) == 0 && (info.st_mode & _S_IFDIR) != 0)
    errno = EISDIR; // as a folder in the way is told elsewhere
  return fd;
}

WriteResult write_file_atomically(const std::string &path,
                                  const std::vector<std::string_view> &parts) {
  if (is_device_name(path)) {
    const int fd = _open(path.c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0)
      return {errno, false};
    return {write_parts_and_close(fd, parts), true};
  }
  if (holds_already(path, parts))
    return {};
  std::string temporary = path.substr(0, folder_length(path)) + ".clift-XXXXXX";
  int fd = -1;
  for (unsigned attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    fill_temporary_name(temporary, attempt);
    fd = create_deletable(temporary);
    if (fd < 0 && errno != EEXIST)
      break;
  }
  if (fd < 0)
    return {errno, false};
  set_pending_temporary(&temporary);
  int error = write_parts_and_close(fd, parts);
  bool created = true;
  // Moved over what stands at path, which is never missing meanwhile.
  if (error == 0 && !move_over(temporary, path)) {
    error = errno;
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
