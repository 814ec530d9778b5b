// Errors of the audio output.
//
// The output never ends the process itself: a failure becomes an
// OutputError carrying the exact message and the exit code, thrown on the
// decoding thread, and the program's main decides how to end. A failure
// found where nothing may be thrown (a sink's destructor, which runs while
// the sink is replaced or while the stack unwinds) is kept instead, and
// raised or reported by the decoding thread afterwards.
#pragma once

#include <optional>
#include <string>

namespace tembra {

struct OutputError {
  enum class Stream { standard_error, standard_output };

  std::string message;  // printed as it is: line ends are part of it
  int exit_code = 1;
  Stream stream = Stream::standard_error;
};

[[noreturn]] inline void throw_output_error(std::string message, int exit_code,
                                            OutputError::Stream stream = OutputError::Stream::standard_error) {
  throw OutputError{std::move(message), exit_code, stream};
}

// Keeps an error found where it cannot be thrown; the first one kept wins.
void defer_output_error(OutputError error);
// Takes the kept error, if any.
std::optional<OutputError> take_deferred_output_error();
// Throws the kept error, if any.
void raise_deferred_output_error();

// Prints the message on its stream.
void print_output_error(const OutputError& error);

}  // namespace tembra
