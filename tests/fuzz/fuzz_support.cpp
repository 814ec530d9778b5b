/*
 * Gives fuzz targets a scratch directory for their input files and ends the process when setup, a
 * write or a sample count fails.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace tembra::fuzz {
namespace {

std::filesystem::path private_directory;

void remove_private_directory() {
  std::error_code ignored;
  // The error_code overload reports failure without throwing; an exception leaving an atexit
  // handler would terminate the process.
  std::filesystem::remove_all(private_directory, ignored);
}

}  // namespace

void enter_private_directory(const char* label) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tembra-" + label + "-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern then holds the real name.
  if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0) {
    std::perror("tembra fuzz: private directory");
    std::abort();
  }
  private_directory = pattern;
  std::atexit(remove_private_directory);
}

void write_whole_file(const char* path, const uint8_t* data, size_t size) {
  std::FILE* file = std::fopen(path, "wb");
  // Empty input skips fwrite and leaves an empty file.
  if (file == nullptr || (size > 0 && std::fwrite(data, 1, size, file) != size)) {
    std::perror(path);
    std::abort();
  }
  std::fclose(file);
}

void DiscardSink::write(const int16_t* samples, size_t count) {
  // With two channels, 3 samples leave remainder 1 and trap.
  if (samples == nullptr || count == 0 || count > frame_samples || count % channels != 0) __builtin_trap();
}

}  // namespace tembra::fuzz
