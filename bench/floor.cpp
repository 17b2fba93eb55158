// clift_floor FILE: what any translator of FILE must at least do, for the benchmark to compare
// with: maps the file, looks for the bytes that begin a lambda, a comment or a directive ("{",
// "/", "#"), and writes the file out to FILE.c. Prints the number found.
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc != 2)
    return 2;
  const int in = open(argv[1], O_RDONLY);
  struct stat info;
  if (in < 0 || fstat(in, &info) != 0)
    return 1;
  const std::size_t size = static_cast<std::size_t>(info.st_size);
  const char *text = static_cast<const char *>(
      size ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, in, 0) : nullptr);
  if (size && text == MAP_FAILED)
    return 1;
  std::size_t found = 0;
  for (const char marker : {'{', '/', '#'})
    for (const char *at = text;
         size && (at = static_cast<const char *>(std::memchr(at, marker, text + size - at))); ++at)
      ++found;
  const int out = open((std::string(argv[1]) + ".c").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  for (std::size_t written = 0; written < size;) {
    const ssize_t step = write(out, text + written, size - written);
    if (step <= 0)
      return 1;
    written += static_cast<std::size_t>(step);
  }
  std::printf("%zu\n", found);
  return close(out) == 0 ? 0 : 1;
}
