#include "player/decode_loop.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "player/output/dart_sink.h"
#include "player/output/mci_wave_sink.h"
#include "player/output/output_error.h"
#include "player/output/raw_file_sink.h"
#include "player/program_exit.h"
#include "player/readable_file.h"
#include "tembra/tembra.h"

namespace tembra {

SinkFactory default_sink_factory(const PlayerSettings& settings) {
  return [&settings](uint32_t channels, uint32_t sample_rate) -> std::unique_ptr<PcmSink> {
    // The sink this one replaces may have failed as it closed.
    raise_deferred_output_error();
    if (settings.write_raw_file) return std::make_unique<RawFileSink>(channels);
    if (!settings.use_dart) return std::make_unique<MciWaveSink>(channels, sample_rate);
    DartSettings dart;
    dart.device_number = settings.device_number;
    dart.share_device = settings.share_device;
    dart.buffer_size = settings.dart_buffer_size;
    dart.synchronize_copies = settings.synchronize_copies;
    dart.priority_scheme = settings.priority_scheme;
    return std::make_unique<DartSink>(channels, sample_rate, dart);
  };
}

const char* display_name(const char* file_name) {
  if (const char* slash = std::strrchr(file_name, '/')) return slash + 1;
  if (const char* backslash = std::strrchr(file_name, '\\')) return backslash + 1;
  return file_name;
}

namespace {

// The PCM of one frame, for the whole run.
struct DecodeWork {
  int16_t pcm[TEMBRA_MAX_SAMPLES_PER_FRAME];
};

// The sink kept across files, with the format it was made for, to tell
// when the next file needs a new one.
struct KeptSink {
  std::unique_ptr<PcmSink> sink;
  int sample_rate = -1;
  bool two_channels = false;
};

// The library reads the open file front to back through these (it never
// seeks, as for a pipe).
long long read_file(void* file, void* buffer, size_t size) {
  const size_t n = std::fread(buffer, 1, size, static_cast<std::FILE*>(file));
  return n == 0 && std::ferror(static_cast<std::FILE*>(file)) ? -1 : static_cast<long long>(n);
}

constexpr tembra_io file_io = {read_file, nullptr, nullptr};

// The texts the description of a stream gives its first frame.
const char* layer_text(int layer) {
  static const char* const texts[] = {"I", "II", "III"};
  return texts[(layer - 1) % 3];
}

const char* mode_text(int mode) {
  static const char* const texts[] = {"stereo", "joint stereo", "dual channel", "single channel"};
  return texts[mode & 3];
}

// Opens an entry's file. A name from a play list that is not found from
// the current directory is looked for in the play list's own directory.
std::FILE* open_stream(const PlayList& list, int entry) {
  const char* file_name = list.file_name(entry);
  std::FILE* file = open_readable_file(file_name, "rb");
  int error = errno;
  const char* list_file = list.list_file(entry);
  if (file == nullptr && error == ENOENT && list_file != nullptr && file_name[0] != '/') {
    if (const char* slash = std::strrchr(list_file, '/')) {
      const std::string beside_list = std::string(list_file, slash + 1) + file_name;
      file = open_readable_file(beside_list.c_str(), "rb");
      // The name's own reason stands unless a file of that name is there.
      if (file == nullptr && errno != ENOENT) error = errno;
    }
  }
  if (file == nullptr)
    std::fprintf(stderr, "can't open file '%s' for reading!\n%s\n", file_name, std::strerror(error));
  return file;
}

bool is_end_of_stream(const tembra_frame_info& info) { return info.status == TEMBRA_NO_FRAME; }

// Everything that lives for one file.
class FilePlayer {
 public:
  // Takes over the open file.
  FilePlayer(PlayerSettings& run_settings, const char* name, std::FILE* open_file, DecodeWork& decode_work)
      : settings(run_settings), file_name(name), work(decode_work), file(open_file) {}
  ~FilePlayer() {
    tembra_close(stream);
    std::fclose(file);
  }
  FilePlayer(const FilePlayer&) = delete;
  FilePlayer& operator=(const FilePlayer&) = delete;

  // False when the file holds no frame (after its message).
  bool play(KeptSink& kept, const SinkFactory& make_sink, const PlayList& list, int entry,
            tembra_channels saved_channels);

 private:
  int decode_next_frame();
  // The facts of the frame the last call read.
  tembra_frame_facts frame_facts() const;
  void start(KeptSink& kept, const SinkFactory& make_sink, const PlayList& list, int entry,
             tembra_channels saved_channels);
  void describe() const;
  void check_continuation();
  void output_frame(int samples, PcmSink& sink) const;
  void report_junk() const;
  void report_play_time() const;
  void report_clipping() const;

  PlayerSettings& settings;
  const char* file_name;
  DecodeWork& work;
  std::FILE* file;
  tembra_file* stream = nullptr;
  const tembra_decoder* decoder = nullptr;
  tembra_frame_info info{};
  int current_layer = 0;
  // In Hz, of the first frame: the header that ended the stream may hold
  // any sampling frequency, or none.
  int stream_sample_rate = 0;
  // Junk the decoder skipped on its way to frames of this file, and junk
  // skipped since the last frame (counted once a frame follows it).
  unsigned long junk_bytes = 0;
  unsigned long pending_junk_bytes = 0;
};

// The next frame, past the tags, junk and information frames before it;
// the stream ends where the file holds no further frame.
int FilePlayer::decode_next_frame() {
  for (;;) {
    const int samples = tembra_read_frame(stream, work.pcm, &info);
    pending_junk_bytes += static_cast<unsigned long>(info.junk_bytes);
    if (info.status == TEMBRA_NO_FRAME) return 0;
    junk_bytes += pending_junk_bytes;
    pending_junk_bytes = 0;
    if (info.status != TEMBRA_INFO_FRAME) return samples;
  }
}

tembra_frame_facts FilePlayer::frame_facts() const {
  tembra_frame_facts facts{};
  tembra_decoder_frame_facts(decoder, &facts);
  return facts;
}

bool FilePlayer::play(KeptSink& kept, const SinkFactory& make_sink, const PlayList& list, int entry,
                      tembra_channels saved_channels) {
  int error = TEMBRA_ERROR_NONE;
  stream = tembra_open_callbacks(&file_io, file, &error);
  if (error == TEMBRA_ERROR_MEMORY) {
    std::fputs("not enough memory for the decoder!\n", stderr);
    exit_program(1);
  }
  int samples = 0;
  if (stream != nullptr) {
    decoder = tembra_file_decoder(stream);
    tembra_set_gain(stream, settings.custom_gain ? settings.gain_value : 32768.0f);
    tembra_set_channels(stream, saved_channels);
    samples = decode_next_frame();
  }
  if (stream == nullptr || is_end_of_stream(info)) {
    std::fprintf(stderr, "no header found! (in file %s)\n", file_name);
    return false;
  }
  start(kept, make_sink, list, entry, saved_channels);
  for (;;) {
    output_frame(samples, *kept.sink);
    samples = decode_next_frame();
    if (is_end_of_stream(info)) break;
    // What was decoded before a fatal change of format reaches the file
    // before the message, and a write that fails is reported first.
    if (info.status == TEMBRA_CHANNELS_CHANGED || info.status == TEMBRA_RATE_CHANGED) kept.sink->flush();
    check_continuation();
  }
  // A write that fails is reported with the file it belongs to.
  kept.sink->flush();
  report_junk();
  if (settings.verbose) report_play_time();
  if (settings.report_clipping) report_clipping();
  return true;
}

// The first frame sets the stream's format, the sink and the description.
void FilePlayer::start(KeptSink& kept, const SinkFactory& make_sink, const PlayList& list, int entry,
                       tembra_channels saved_channels) {
  const tembra_frame_facts first = frame_facts();
  current_layer = first.layer;
  stream_sample_rate = first.sample_rate;
  settings.output_channels = first.channels == 1 ? TEMBRA_CHANNELS_LEFT : saved_channels;
  const bool two_channels = info.channels == 2;

  std::unique_ptr<PcmSink>& sink = kept.sink;
  if (sink && (kept.sample_rate != first.sample_rate || kept.two_channels != two_channels)) {
    sink.reset();
    // A new testout.raw replaces the one that holds the files before.
    if (settings.write_raw_file)
      std::fprintf(stderr,
                   "WARNING: %s has another sample rate or channel count; testout.raw starts over with it!\n",
                   file_name);
  }
  kept.sample_rate = first.sample_rate;
  kept.two_channels = two_channels;
  if (!sink) sink = make_sink(two_channels ? 2 : 1, static_cast<uint32_t>(stream_sample_rate));

  if (!settings.quiet && list.count() > 1) {
    if (list.has_comment(entry))
      std::fprintf(stderr, "%s %s\n", display_name(file_name), list.comment(entry));
    else if (!settings.verbose)
      std::fprintf(stderr, "%s\n", display_name(file_name));
  }
  if (settings.verbose) describe();
}

void FilePlayer::describe() const {
  const tembra_frame_facts header = frame_facts();
  std::fprintf(stderr, "%s is a layer %s %s MPEG audio stream with", display_name(file_name),
               layer_text(header.layer), mode_text(header.mode));
  if (header.crc == 0) std::fputs("out", stderr);
  // 44.1, 22.05 and 11.025 kHz in as many digits as they need.
  char frequency[32];
  std::snprintf(frequency, sizeof frequency, "%g kHz", header.sample_rate / 1000.0);
  char bitrate[24] = "free format";
  if (header.free_format == 0) std::snprintf(bitrate, sizeof bitrate, "%d kbit/s", header.bitrate_kbps);
  std::fprintf(stderr, " checksums.\nThe sample frequency is %s at a bitrate of %s.\nThis stream is ", frequency,
               bitrate);
  std::fputs(header.original == 1 ? "an original" : "a copy", stderr);
  std::fputs(" and is ", stderr);
  if (header.copyright == 0) std::fputs("not ", stderr);
  std::fputs("copyright protected.\n", stderr);
}

// A change of layer is followed; a change between one and two channels or
// of the sample frequency ends the program.
void FilePlayer::check_continuation() {
  const tembra_frame_facts header = frame_facts();
  if (header.layer != current_layer) {
    if (settings.verbose) std::fprintf(stderr, "switching to layer %s.\n", layer_text(header.layer));
    current_layer = header.layer;
  }
  if (info.status == TEMBRA_CHANNELS_CHANGED) {
    std::fputs("illegal switch from single channel to stereo or vice versa!\n", stderr);
    exit_program(1);
  }
  if (info.status == TEMBRA_RATE_CHANGED) {
    std::fputs("sorry, can't switch the sample frequency in the middle of the stream!\n", stderr);
    exit_program(1);
  }
}

// The frame's warnings, then its PCM. A frame that fails its checksum or
// whose contents run past its end is dropped, and the stream goes on.
void FilePlayer::output_frame(int samples, PcmSink& sink) const {
  for (unsigned long i = 0; i < tembra_decoder_illegal_allocations(decoder); ++i)
    std::fputs("WARNING: stream contains an illegal allocation!\n", stderr);
  if (info.status == TEMBRA_CRC_MISMATCH) {
    std::fputs("WARNING: frame contains wrong crc checksum! (throwing frame away)\n", stderr);
    return;
  }
  if (info.status == TEMBRA_OUT_OF_BITS) {
    std::fputs("WARNING: frame is too short for its contents! (throwing frame away)\n", stderr);
    return;
  }
  if (samples > 0) sink.write(work.pcm, static_cast<size_t>(samples) * static_cast<size_t>(info.channels));
}

// One line per file, after its last frame, with all the junk skipped in it.
void FilePlayer::report_junk() const {
  if (junk_bytes > 0) std::fprintf(stderr, "WARNING: stream contains junk! (skipped %lu bytes)\n", junk_bytes);
}

void FilePlayer::report_play_time() const {
  const double t = static_cast<double>(tembra_decoder_samples_output(decoder)) / stream_sample_rate;
  const int m = static_cast<int>(t / 60);
  const int s = static_cast<int>(t) - 60 * m;
  const int h = static_cast<int>((t - 60 * m - s) * 100);
  std::fprintf(stderr, "end of stream, playtime: %02d:%02d:%02d\n", m, s, h);
}

void FilePlayer::report_clipping() const {
  unsigned long count = 0;
  double peak = 0.0;
  tembra_decoder_clip_stats(decoder, &count, &peak);
  if (count == 0) return;
  std::fprintf(stderr, "%d range violations have occured!\n", static_cast<int>(static_cast<uint32_t>(count)));
  std::fputs(settings.write_raw_file ? "If you notice these violations,\n"
                                     : "If you have noticed these violations,\n",
             stderr);
  std::fputs("please use the -f option with the value ", stderr);
  double value = peak > 0.0 ? 32768.0 / peak : 32768.0;
  if (value > 4294967295.0) value = 4294967295.0;
  std::fprintf(stderr, "%g", static_cast<double>(static_cast<uint32_t>(value)));
  std::fputs("\nor a smaller value and try again.\n", stderr);
}

}  // namespace

void play_files(PlayerSettings& settings, const PlayList& play_list, const SinkFactory& make_sink) {
  const tembra_channels saved_channels = settings.output_channels;
  std::unique_ptr<DecodeWork> work(new (std::nothrow) DecodeWork);
  if (!work) {
    std::fputs("not enough memory for the decoder!\n", stderr);
    exit_program(1);
  }
  KeptSink kept;
  // A file that cannot be opened or holds no frame is skipped after its
  // message; the run then ends with exit code 1 once the rest has played.
  bool any_failed = false;
  for (int entry = 0; entry < play_list.count(); ++entry) {
    std::FILE* file = open_stream(play_list, entry);
    if (file == nullptr) {
      any_failed = true;
      continue;
    }
    FilePlayer player(settings, play_list.file_name(entry), file, *work);
    if (!player.play(kept, make_sink, play_list, entry, saved_channels)) any_failed = true;
  }
  if (any_failed) exit_program(1);
}

}  // namespace tembra
