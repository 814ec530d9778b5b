// The command line: options and file names in any order.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "player/output/dart_sink.h"
#include "player/settings.h"
#include "player/program_exit.h"

namespace tembra {

// The -z limit checked in this file and the sink's own limit are separate constants. The build
// stops when they differ, so the option cannot accept a size by one limit that the sink measures
// by another.
static_assert(PlayerSettings::max_buffer_size == DartSink::max_buffer_size);

const char PlayList::no_comment[] = "";

// The three arrays run in parallel: one index describes one entry. A full list returns false
// before anything is stored, and the caller decides what to report.
bool PlayList::add(const char* file_name, const char* comment, const char* list_file) {
  if (count_ >= max_entries) return false;
  file_names[count_] = file_name;
  comments[count_] = comment;
  list_files[count_] = list_file;
  ++count_;
  return true;
}

// Walks forward and swaps each position with one drawn from itself to the end, moving name,
// comment and list file together so that an entry stays whole. With 4 entries, k = 1 and a draw of
// 11, 11 % 3 = 2 gives j = 3. An empty list or a single entry is left as it is. The first draw is
// discarded; without that line the later draws would shift by one and a seed would give another
// order.
void PlayList::shuffle(uint32_t seed) {
  RandomGenerator random(seed);
  random.draw();
  for (int k = 0; k + 1 < count_; ++k) {
    const int j = k + static_cast<int>(random.draw() % static_cast<uint32_t>(count_ - k));
    std::swap(file_names[k], file_names[j]);
    std::swap(comments[k], comments[j]);
    std::swap(list_files[k], list_files[j]);
  }
}

namespace {

// The compiler's build date with the day in two digits: "Dec 02 1997"
// where __DATE__ gives "Dec  2 1997".
struct BuildDate {
  // The size of __DATE__ counts its terminating NUL, and the loop below copies that too, so text
  // can be printed with %s.
  char text[sizeof __DATE__];
  constexpr BuildDate() : text{} {
    for (size_t i = 0; i < sizeof text; ++i) text[i] = __DATE__[i];
    if (text[4] == ' ') text[4] = '0';
  }
};
constexpr BuildDate build_date;

}  // namespace

void print_usage() {
  std::printf(
      "\n"
      "usage: tembra [option(s)] [filename(s)]\n"
      "  filename   filename of a MPEG audio stream\n"
      "  -v         verbose mode\n"
      "  -q         quiet mode (don't print filenames, when playing multiple files)\n"
      "  -s         write pcm samples to 'testout.raw'\n"
      "  -l         decode only the left channel\n"
      "  -r         decode only the right channel\n"
      "  -m         mix both channels to monaural sound\n"
      "  -p prio    use priority:\n"
      "               0 (default) - dynamic priority scheme\n"
      "               1           - idle priority (for testing purposes)\n"
      "               2           - regular priority\n"
      "               3           - timecritical priority (USE WITH CAUTIONS)\n"
      "  -n         audio device to use; 0 (default) - use system default device\n"
      "  -t         do not share audio device\n"
      "  -b         synchronize all copies of tembra\n"
      "  -z bytes   use DART buffers with specified length, 0 or omited means use\n"
      "             system recommended. DO NOT MODIFY IF YOU ARE NOT SURE!\n"
      "  -M         use MMPM playback (DART playback is default)\n"
      "  -f ushort  use this scalefactor instead of the default value 32768\n"
      "  -@ list    get files (and comments) from file 'list'\n"
      "  -a         randomize order\n"
      "\n"
      "@(#) MPEG Audio Player tembra/2 1.3.5 (OS/2 version)\n"
      "@(#) Compiled %s %s.\n",
      __TIME__, build_date.text);
  // Flushed here so that the text is out whatever exit_program does with open streams.
  std::fflush(stdout);
  exit_program(0);
}

namespace {

// The value of an option that takes one; a missing value ends the program.
const char* option_value(int& i, int argc, char** argv, const char* missing_message) {
  // The index is the caller's own loop counter, so advancing it keeps the value from being scanned
  // again as an option or file name. The next argument is taken whatever it looks like: "-z -v"
  // hands "-v" to the number check, which refuses it.
  if (i + 1 >= argc) {
    std::fputs(missing_message, stderr);
    exit_program(1);
  }
  return argv[++i];
}

// What the values of -p, -n and -z may be.
const char priority_range[] = "the priority scheme must be 0, 1, 2 or 3";
// These texts spell out limits that the checks take from PlayerSettings, so both have to change
// together.
const char device_range[] = "the device number must be a whole number from 0 to 32";
const char buffer_range[] = "the DART buffer size must be 0 or a number of bytes from 1 to 1048576";

// An option's value out of its range, or no number at all, ends the
// program with a message that names the option and its range.
[[noreturn]] void bad_value(char option, const char* value, const char* range) {
  std::fprintf(stderr, "-%c %s: %s!\n", option, value, range);
  exit_program(1);
}

// A whole number in decimal digits only (no sign, no blanks), up to maximum.
uint32_t scan_unsigned(char option, const char* text, uint32_t maximum, const char* range) {
  if (*text == '\0') bad_value(option, text, range);
  uint64_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') bad_value(option, text, range);
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    // Checked after each digit, which keeps value within 32 bits before the next multiplication,
    // so the 64-bit sum cannot overflow however long the text is. With a maximum of 32, "33"
    // passes at 3 and is refused at 33; "032" is accepted as 32.
    if (value > maximum) bad_value(option, text, range);
  }
  return static_cast<uint32_t>(value);
}

// The gain: a finite number from 0 (silence) to max_gain.
float scan_gain(const char* text) {
  static const char range[] = "the scalefactor must be a number from 0 to 33554432";
  char* end = nullptr;
  // strtod sets errno only on failure, so an older ERANGE would otherwise reject a good number.
  errno = 0;
  const double value = std::strtod(text, &end);
  // strtod itself skips leading blanks and accepts "inf" and "nan", hence the separate tests; *end
  // catches trailing text such as "100x".
  if (end == text || *end != '\0' || errno == ERANGE || !std::isfinite(value) || value < 0.0 ||
      value > PlayerSettings::max_gain || std::isspace(static_cast<unsigned char>(text[0])))
    bad_value('f', text, range);
  return static_cast<float>(value);
}

}  // namespace

void scan_command_line(int argc, char** argv, PlayerSettings& settings, PlayList& play_list) {
  // The argc test comes first so that argv[1] is read only when it exists.
  if (argc < 2 || std::strncmp(argv[1], "-h", 2) == 0) print_usage();

  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // A lone "-" counts as a file name. For options only the second character is looked at, so
    // "-vq" acts as "-v".
    if (arg[0] != '-' || arg[1] == '\0') {
      if (!play_list.add(arg, PlayList::no_comment)) {
        std::fprintf(stderr, "Too many files! Maximum is %d\n", PlayList::max_entries);
        exit_program(1);
      }
      continue;
    }
    switch (arg[1]) {
      case 'v':
        settings.verbose = true;
        settings.quiet = false;
        break;
      case 'q':
        settings.quiet = true;
        settings.verbose = false;
        break;
      // default_sink_factory tests this flag before use_dart, so -s wins over -M in either order.
      case 's': settings.write_raw_file = true; break;
      // -l, -r and -m share one setting, so the last one given counts.
      case 'l': settings.output_channels = TEMBRA_CHANNELS_LEFT; break;
      case 'r': settings.output_channels = TEMBRA_CHANNELS_RIGHT; break;
      case 'm': settings.output_channels = TEMBRA_CHANNELS_MONO_MIX; break;
      case 'p': {
        const char* value =
            option_value(i, argc, argv, "please specify priority scheme after the -p option!\n");
        settings.priority_scheme =
            scan_unsigned('p', value, PlayerSettings::max_priority_scheme, priority_range);
        break;
      }
      case 'n': {
        const char* value =
            option_value(i, argc, argv, "please specify device number after the -n option!\n");
        settings.device_number = scan_unsigned('n', value, PlayerSettings::max_device_number, device_range);
        break;
      }
      case 't': settings.share_device = false; break;
      case 'b': settings.synchronize_copies = true; break;
      case 'z': {
        const char* value = option_value(i, argc, argv, "please specify DART buffer size the -z option!\n");
        settings.dart_buffer_size = scan_unsigned('z', value, PlayerSettings::max_buffer_size, buffer_range);
        break;
      }
      case 'M': settings.use_dart = false; break;
      case 'f': {
        const char* value =
            option_value(i, argc, argv, "please specify a new scalefactor after the -f option!\n");
        settings.gain_value = scan_gain(value);
        // FilePlayer::play uses gain_value only when this flag is set, and 32768 otherwise.
        settings.custom_gain = true;
        break;
      }
      case '@':
        load_play_list(option_value(i, argc, argv, "please specify a filename after the -@ option!\n"),
                       play_list);
        break;
      // Only noted here, as more file names may follow this option.
      case 'a': settings.shuffle = true; break;
      case 'c': settings.report_clipping = true; break;
      default: print_usage();
    }
  }
  // Reached with options alone, or when the lists given added no entry.
  if (play_list.count() == 0) print_usage();
}

}  // namespace tembra
