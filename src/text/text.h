// Texts and the primitives through which every stage reads, cuts and splices them.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <type_traits>
#include <vector>

namespace clift {

/// An open file stream that closes itself.
using File = std::unique_ptr<std::FILE, int (*)(std::FILE *)>;

/// Identity of an open file on its file system, so that two names for one file compare equal.
struct FileId {
  dev_t device;
  ino_t inode;
};

/// True when both identities name the same file.
bool same_file(const FileId &a, const FileId &b);

/// Opens path for reading in text mode; empty when it cannot be opened or names a directory
/// (errno tells why).
File open_text_file(const char *path);

/// Device and inode of an open stream.
FileId stream_file_id(std::FILE *stream);

/// Device and inode of the file at path; nothing when there is none.
std::optional<FileId> path_file_id(const char *path);

/// Reads the stream from its position to end of file and returns what it read, up to the first
/// NUL byte (the whole stream is consumed; a text ends at its first NUL, and *held_nul, when
/// given, tells whether there was one). A regular file opened
/// just now is copied from mappings of it, a window at a time, under a SIGBUS handler of its own
/// (single-threaded use only); anything else, or a file that cannot be mapped or that another
/// writer cuts short while it is copied, is read. The caller closes the stream and checks its
/// error flag.
std::string read_stream_text(std::FILE *stream, bool *held_nul = nullptr);

/// Returns text with the range first..last (both included) replaced by insert. Callers
/// guarantee first <= last + 1 <= text.size().
std::string replace_range(std::string text, std::string_view insert, std::size_t first,
                          std::size_t last);

/// Writes bytes to the file descriptor, going on after interrupted and partial writes; returns
/// what could not be written, empty when all was.
std::string_view write_to_descriptor(int fd, std::string_view bytes);

/// The room that reserve_block gives a block asked for size bytes, tail more bytes (a string's
/// NUL) behind them aside: from 1.5 MB up, unless address space is limited, a whole number of large
/// pages less what malloc and the tail take of them; else size.
std::size_t block_room(std::size_t size, std::size_t tail);

/// Asks the system to back the block of bytes at data with large pages where it lies on them; a
/// hint, which may be ignored.
void advise_large_pages(const void *data, std::size_t bytes);

/// Reserves room for at least count values in block, a string or a vector of plain values, for a
/// block that will be filled: block_room's, backed by large pages, so that filling it takes a few
/// faults instead of one per page (in a virtual machine each fault costs microseconds). The block
/// never shrinks.
template <typename Block> void reserve_block(Block &block, std::size_t count) {
  using Value = typename Block::value_type;
  constexpr std::size_t tail = std::is_same_v<Block, std::string> ? 1 : 0; // a string's NUL
  if (count <= block.capacity())
    return;
  const std::size_t room = block_room(count * sizeof(Value), tail) / sizeof(Value);
  if (room == count) {
    block.reserve(count);
    return;
  }
  try {
    block.reserve(room);
  } catch (const std::bad_alloc &) {
    block.reserve(count); // memory is short: no more than asked for
    return;
  }
  advise_large_pages(block.data(), block.capacity() * sizeof(Value) + tail);
}

/// Has every block of 128 kB or more be a mapping of its own, as glibc does only until the first
/// such block is freed (it then serves larger and larger ones from the heap): a large block is
/// then whole large pages (see reserve_block), where a stretch of the heap seldom covers one.
void map_large_blocks();

/// Writes parts, one after the other, to the file descriptor fd: small ones gathered into few
/// writes, large ones straight from where they stand; false when a write fails (errno tells why)
/// or writes nothing. Allocates nothing (single-threaded use only).
bool write_parts_to_descriptor(int fd, const std::vector<std::string_view> &parts);

/// True when the file open for reading at fd holds exactly parts, one after the other: its size,
/// told by fstat, first, then its bytes, read a piece at a time from the start. Allocates nothing
/// (single-threaded use only).
bool descriptor_holds_parts(int fd, const std::vector<std::string_view> &parts);

/// Writes bytes to stream after what it holds. Long stretches go straight to its file descriptor,
/// when it has one, rather than being copied through its buffer; a failed write is left for the
/// caller to find as it would find one of fwrite (the stream's error flag is set).
void write_stream(std::FILE *stream, std::string_view bytes);

/// The number of line ends (bytes 10) in bytes.
std::size_t count_line_ends(std::string_view bytes);

/// The last byte of bytes that equals byte, or null when there is none.
const char *find_last_byte(std::string_view bytes, char byte);

/// Writes "memory error" to standard output and ends the process with status 0.
[[noreturn]] void fail_out_of_memory();

} // namespace clift
