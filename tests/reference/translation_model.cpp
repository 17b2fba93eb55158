#include <cstdio>
#include <sys/stat.h>

#include "reference/read_whole_file.h"
#include "reference/reference_models.h"

namespace clift_reference {

ReadFile read_whole_file(const std::string &path) {
  ReadFile file;
  std::FILE *stream = std::fopen(path.c_str(), "r");
  if (!stream)
    return file;
  struct stat info;
  if (fstat(fileno(stream), &info) != 0 || S_ISDIR(info.st_mode)) {
    std::fclose(stream);
    return file;
  }
  file.opened = true;
  file.key = {info.st_dev, info.st_ino};
  char block[4096];
  std::size_t got;
  while ((got = std::fread(block, 1, sizeof block, stream)) > 0)
    file.text.append(block, got);
  file.read = !std::ferror(stream);
  std::fclose(stream);
  file.text = file.text.substr(0, file.text.find('\0'));
  return file;
}

Translation translate_file(const std::string &path, std::uint64_t &counter) {
  Translation translation;
  const ReadFile input = read_whole_file(path);
  if (!input.opened || !input.read)
    return translation; // clift reports it and ends the run
  translation.opened = true;
  std::string text = strip_comments(input.text);
  text = expand_includes(std::move(text), input.key, translation.printed);
  translation.output = lift_lambdas(std::move(text), counter, translation.printed);
  return translation;
}

} // namespace clift_reference
