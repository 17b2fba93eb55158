// The operating system, in one place: opening, reading and writing files, telling files apart,
// replacing a file whole, and the signals that end a run. What every system shares, through
// standard C and POSIX's open/read/write/stat family, is in files.cpp; what differs is in
// system_posix.cpp or system_windows.cpp, one of which a build compiles. Nothing here changes
// process-wide state unless its name says so, and only the drivers call those.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clift {

/// True where the platform's text mode transforms files (its line end is CR LF): text read loses
/// every CR byte and ends at the first byte 26, and each line end written becomes CR LF.
#ifdef CLIFT_TEXT_MODE_CRLF
constexpr bool text_mode_transforms = true;
#else
constexpr bool text_mode_transforms = false;
#endif

/// An open file stream that closes itself.
using File = std::unique_ptr<std::FILE, int (*)(std::FILE *)>;

/// Identity of a file on its system, so that two names for one file compare equal: device and
/// inode on POSIX systems, volume serial number and file index on Windows. All zero is no file.
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
};

/// True when both identities name the same file; never for all zero, which names none.
bool same_file(const FileId &a, const FileId &b);

/// Identity of the file open as stream.
FileId stream_file_id(std::FILE *stream);

/// Identity of the file at path; nothing when there is none.
std::optional<FileId> path_file_id(const char *path);

/// The name of the device that takes any bytes written to it and keeps none.
extern const char *const null_device_name;

/// True when path begins at a root (or, on Windows, a drive) rather than at the working folder.
bool is_absolute_path(std::string_view path);

/// True when two paths, each made absolute and normal, name one place as the platform compares file
/// names: byte for byte on POSIX systems; on Windows, ASCII letters of either case alike.
bool same_spelled_path(std::string_view a, std::string_view b);

/// The length of the folder part of path, its last separator included; 0 when there is none.
std::size_t folder_length(std::string_view path);

/// Opens path for reading its bytes, which read_stream_text then reads as text; empty when it
/// cannot be opened or names a folder (errno tells why).
File open_text_file(const char *path);

/// True when path names something that exists and is not a folder.
bool names_file(const char *path);

/// Reads the stream from its position and returns what it read as the platform's text mode reads
/// it (see text_mode_transforms), up to the first NUL byte, where a text ends: the stream is read
/// to its end, or in blocks of at most 4 MiB up to the block that holds the end of the text (a
/// NUL, or in text mode a Ctrl-Z), so that what follows it is neither read further nor kept.
/// *held_nul, when given, tells whether a NUL ended the text. The caller closes the stream and
/// checks its error flag. Throws std::bad_alloc for a file larger than a string can hold.
std::string read_stream_text(std::FILE *stream, bool *held_nul = nullptr);

/// Creates the file at path, or empties the one there, for writing; its descriptor, or -1 with
/// errno telling why.
int create_file_for_writing(const char *path);

/// Closes the descriptor; false when closing reports a failure (errno tells which).
bool close_descriptor(int fd);

/// Writes bytes to the file descriptor, going on after interrupted and partial writes; returns
/// what could not be written, empty when all was.
std::string_view write_to_descriptor(int fd, std::string_view bytes);

/// How write_parts_to_descriptor writes line ends.
enum class LineEnds {
  as_they_are, ///< every byte as it stands
  crlf,        ///< each LF as CR LF, as text mode writes where text_mode_transforms
};

/// Writes parts, one after the other, to the file descriptor fd: small ones gathered into few
/// writes, large ones straight from where they stand; false when a write fails (errno tells why)
/// or writes nothing. Allocates nothing, so that a file opened and emptied is never left short
/// for want of memory.
bool write_parts_to_descriptor(int fd, const std::vector<std::string_view> &parts,
                               LineEnds line_ends = LineEnds::as_they_are);

/// Writes parts to fd as write_parts_to_descriptor does, then closes fd; the errno of the first
/// failure (EIO for a write that failed without telling why), or 0.
int write_parts_and_close(int fd, const std::vector<std::string_view> &parts,
                          LineEnds line_ends = LineEnds::as_they_are);

/// True when the file open for reading at fd holds exactly parts, one after the other: its size
/// first, then its bytes, read a piece at a time from the start. Allocates nothing.
bool descriptor_holds_parts(int fd, const std::vector<std::string_view> &parts);

/// Writes bytes to stream after what it holds. Long stretches go straight to its file descriptor,
/// when it has one, rather than being copied through its buffer; a failed write is left for the
/// caller to find as it would find one of fwrite (the stream's error flag is set).
void write_stream(std::FILE *stream, std::string_view bytes);

/// How writing a file went: error is 0, or the errno of what failed; created is false when
/// nothing could be made at the path at all (its folder is missing, or it names a folder).
struct WriteResult {
  int error = 0;
  bool created = true;
};

/// Writes parts, one after the other, to path, which holds the old whole file or the new one at
/// every moment: a file without a name in path's folder, or where the system has none a temporary
/// one removed on an ending signal (see remove_temporary_on_ending_signals), replaces it once
/// complete; no failed or killed run leaves a file that was not there, but for a kill that cannot
/// be held back (SIGKILL) between linking a finished file at a temporary name and renaming it,
/// which leaves that name holding the new bytes. A file at path that holds
/// parts already is left untouched. A device, pipe or socket at path, or a link to an open
/// descriptor (/dev/stdout), is written into instead and stays what it is.
WriteResult write_file_atomically(const std::string &path,
                                  const std::vector<std::string_view> &parts);

/// True when an output at path is written into what stands there rather than replacing it: a
/// device, pipe or socket, or a link to an open descriptor.
bool is_written_through(const std::string &path);

/// Removes the file at path; false when it cannot.
bool remove_file(const std::string &path);

/// Asks the system to back the 2 MB-aligned stretches inside the block of bytes at data with large
/// pages, so that filling it takes a few faults instead of one per page; a hint, which systems
/// without large pages on request ignore.
void advise_large_pages(const void *data, std::size_t bytes);

/// Process-wide, for a driver: has a write to a reader that went away, or past a file-size limit,
/// fail with an error rather than end the process, where the system would end it.
void make_failed_writes_errors();

/// Process-wide, for a driver: has every signal that would end the process, and that it does not
/// ignore already, first remove the temporary file that write_file_atomically is writing, if any.
void remove_temporary_on_ending_signals();

} // namespace clift
