/*
 * Translates one file by reading it whole and passing its text through comment removal, include
 * expansion and lambda lifting. The last two add their messages to one string, and the caller owns
 * the lambda counter, so numbering can run on from file to file. Reading also yields the file's
 * key, by which include cycles are noticed.
 */
#include <algorithm>
#include <cstdio>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

#include "reference/read_whole_file.h"
#include "reference/reference_models.h"

namespace clift_reference {

namespace {

// The key of the file open as stream, whose status is info.
FileKey key_of([[maybe_unused]] std::FILE *stream, [[maybe_unused]] const struct stat &info) {
#ifdef _WIN32
  BY_HANDLE_FILE_INFORMATION handle_info;
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fileno(stream)));
  if (!GetFileInformationByHandle(handle, &handle_info))
    return {};
  return {handle_info.dwVolumeSerialNumber,
          (std::uint64_t{handle_info.nFileIndexHigh} << 32) | handle_info.nFileIndexLow};
#else
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
#endif
}

} // namespace

ReadFile read_whole_file(const std::string &path) {
  ReadFile file;
  std::FILE *stream = std::fopen(path.c_str(), "rb");
  if (!stream)
    return file;
  struct stat info;
  // On some systems fopen opens a directory for reading, so the status has to rule that out.
  if (fstat(fileno(stream), &info) != 0 || S_ISDIR(info.st_mode)) {
    std::fclose(stream);
    return file;
  }
  // Flag and key are set before any byte is read, so a file that fails midway can still be checked
  // for a cycle.
  file.opened = true;
  file.key = key_of(stream, info);
  char block[4096];
  std::size_t got;
  while ((got = std::fread(block, 1, sizeof block, stream)) > 0)
    file.text.append(block, got);
  file.read = !std::ferror(stream);
  std::fclose(stream);
#ifdef _WIN32
  // As clift reads in text mode here: every CR dropped, the text ended at the first Ctrl-Z.
  file.text = file.text.substr(0, file.text.find('\x1a'));
  file.text.erase(std::remove(file.text.begin(), file.text.end(), '\r'), file.text.end());
#endif
  file.text = file.text.substr(0, file.text.find('\0'));
  return file;
}

Translation translate_file(const std::string &path, std::uint64_t &counter) {
  Translation translation;
  const ReadFile input = read_whole_file(path);
  if (!input.opened || !input.read)
    return translation; // clift reports it and ends the run
  translation.opened = true;
  // Comments go first, so a directive inside one splices nothing. The text of a spliced file does
  // not pass through this step.
  std::string text = strip_comments(input.text);
  text = expand_includes(std::move(text), input.key, translation.printed);
  translation.output = lift_lambdas(std::move(text), counter, translation.printed);
  return translation;
}

} // namespace clift_reference
