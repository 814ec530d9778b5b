// Opening a file for reading.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

namespace tembra {

// Opens a file with fopen(). fopen() succeeds on a directory, which then
// cannot be read: a directory counts as a file that cannot be opened, with
// errno EISDIR. So does a file whose first byte cannot be read. Returns
// null with errno set to the reason.
inline std::FILE* open_readable_file(const char* name, const char* mode) {
  std::FILE* file = std::fopen(name, mode);
  if (file == nullptr) return nullptr;
  struct stat info {};
  if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
    std::fclose(file);
    errno = EISDIR;
    return nullptr;
  }
  const int first = std::getc(file);
  if (first != EOF) {
    std::ungetc(first, file);
  } else if (std::ferror(file)) {
    const int error = errno;
    std::fclose(file);
    errno = error;
    return nullptr;
  }
  return file;
}

}  // namespace tembra
