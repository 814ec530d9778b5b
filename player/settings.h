// Run settings from the command line, and the list of files to play.
#pragma once

#include <cstdint>

#include "tembra/tembra.h"

namespace tembra {

struct PlayerSettings {
  bool verbose = false;
  bool quiet = false;
  bool write_raw_file = false;
  tembra_channels output_channels = TEMBRA_CHANNELS_BOTH;
  uint32_t priority_scheme = 0;
  uint32_t device_number = 0;
  bool share_device = true;
  bool synchronize_copies = false;
  uint32_t dart_buffer_size = 0;
  bool use_dart = true;
  bool custom_gain = false;
  float gain_value = 0.0f;
  bool shuffle = false;
  bool report_clipping = false;
};

class PlayList {
 public:
  static constexpr int max_entries = 1024;

  // Appends an entry; false when the list is full. The texts must outlive
  // the list (they point into argv or into the play list text store).
  // list_file: the play list file the entry was read from, or null.
  bool add(const char* file_name, const char* comment, const char* list_file = nullptr);

  int count() const { return count_; }
  const char* file_name(int i) const { return file_names[i]; }
  const char* comment(int i) const { return comments[i]; }
  bool has_comment(int i) const { return comments[i] != no_comment; }
  // The play list file that named entry i (null for the command line): a
  // name not found from the current directory is looked for beside it.
  const char* list_file(int i) const { return list_files[i]; }

  // Shuffles the entries with the generator below, seeded from seed.
  void shuffle(uint32_t seed);

  // The text of every entry without a comment.
  static const char no_comment[];

 private:
  const char* file_names[max_entries] = {};
  const char* comments[max_entries] = {};
  const char* list_files[max_entries] = {};
  int count_ = 0;
};

// Linear congruential generator: state = state * 1103515245 + 12345 (mod 2^32);
// each draw yields bits 16..30 of the new state.
class RandomGenerator {
 public:
  explicit RandomGenerator(uint32_t seed) : state(seed) {}
  uint32_t draw() {
    state = state * 1103515245u + 12345u;
    return (state >> 16) & 0x7FFF;
  }

 private:
  uint32_t state;
};

// Reads a play list file and appends its entries (see play_list.cpp). The
// entries keep list_file_name, which must outlive the list.
void load_play_list(const char* list_file_name, PlayList& play_list);

// Empties the process-wide store of names and comments read from play list
// files, so that one process can read lists again and again (tests, fuzzing).
// Entries read before then point into reused memory: clear every PlayList
// that holds them first.
void clear_play_list_texts();

// Scans the command line into settings and play list. Prints the usage text
// or an option error and ends the program where the command line asks for it.
void scan_command_line(int argc, char** argv, PlayerSettings& settings, PlayList& play_list);

[[noreturn]] void print_usage();

}  // namespace tembra
