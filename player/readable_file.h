// Opening a file for reading.
#pragma once

#include <cstdio>

namespace tembra {

// Opens a file with fopen() and reads one byte ahead, so that a file that
// opens but cannot be read (a directory) counts as one that cannot be
// opened. Returns null in both cases.
inline std::FILE* open_readable_file(const char* name, const char* mode) {
  std::FILE* file = std::fopen(name, mode);
  if (file == nullptr) return nullptr;
  const int first = std::getc(file);
  if (first != EOF) {
    std::ungetc(first, file);
  } else if (std::ferror(file)) {
    std::fclose(file);
    return nullptr;
  }
  return file;
}

}  // namespace tembra
