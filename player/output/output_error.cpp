/*
 * Holds at most one error in a mutex-guarded slot until a thread that may throw takes it out.
 */
#include "player/output/output_error.h"

#include <cstdio>
#include <mutex>

namespace tembra {

namespace {

std::mutex deferred_mutex;
std::optional<OutputError> deferred;

}  // namespace

void defer_output_error(OutputError error) {
  const std::lock_guard lock(deferred_mutex);
  if (!deferred) deferred = std::move(error);
}

std::optional<OutputError> take_deferred_output_error() {
  const std::lock_guard lock(deferred_mutex);
  std::optional<OutputError> error = std::move(deferred);
  // A moved-from optional still counts as filled, so without this reset defer_output_error would
  // drop every later error.
  deferred.reset();
  return error;
}

void raise_deferred_output_error() {
  if (std::optional<OutputError> error = take_deferred_output_error()) throw std::move(*error);
}

void print_output_error(const OutputError& error) {
  std::FILE* stream = error.stream == OutputError::Stream::standard_output ? stdout : stderr;
  std::fputs(error.message.c_str(), stream);
  std::fflush(stream);
}

}  // namespace tembra
