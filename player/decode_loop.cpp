#include "player/decode_loop.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "output/dart_sink.h"
#include "output/mci_wave_sink.h"
#include "output/output_error.h"
#include "output/raw_file_sink.h"
#include "player/program_exit.h"
#include "player/readable_file.h"
#include "player/stream_reader.h"
#include "decoder/decoder.h"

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

// What the run needs for decoding, made once: the decoder, the chunk of
// the file being read and the PCM of one frame.
struct DecodeWork {
  Decoder decoder;
  uint8_t chunk[StreamReader::buffer_size];
  int16_t pcm[TEMBRA_MAX_SAMPLES_PER_FRAME];
};

// The sink kept across files, with the format it was made for, to tell
// when the next file needs a new one.
struct KeptSink {
  std::unique_ptr<PcmSink> sink;
  int8_t sampling_frequency = -1;
  bool two_channels = false;
};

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

bool is_end_of_stream(const FrameInfo& info) {
  return info.status == TEMBRA_NO_FRAME || info.status == TEMBRA_NEED_MORE_DATA;
}

// Everything that lives for one file.
class FilePlayer {
 public:
  // Takes over the open file.
  FilePlayer(PlayerSettings& run_settings, const char* name, std::FILE* file, DecodeWork& decode_work)
      : settings(run_settings),
        file_name(name),
        work(decode_work),
        decoder(decode_work.decoder),
        reader(file, decode_work.chunk) {}

  // False when the file holds no frame (after its message).
  bool play(KeptSink& kept, const SinkFactory& make_sink, const PlayList& list, int entry,
            OutputChannels saved_channels);

 private:
  int decode_next_frame();
  void start(KeptSink& kept, const SinkFactory& make_sink, const PlayList& list, int entry,
             OutputChannels saved_channels);
  void describe() const;
  void check_continuation();
  void output_frame(int samples, PcmSink& sink) const;
  void report_junk() const;
  void report_play_time() const;
  void report_clipping() const;

  PlayerSettings& settings;
  const char* file_name;
  DecodeWork& work;
  Decoder& decoder;
  StreamReader reader;
  FrameInfo info{};
  uint32_t current_layer = 0;
  // In Hz, of the first frame: the header that ended the stream may hold
  // any sampling frequency, or none.
  uint32_t stream_sample_rate = 0;
  // Junk the decoder skipped on its way to frames of this file, and junk
  // skipped since the last frame (counted once a frame follows it).
  unsigned long junk_bytes = 0;
  unsigned long pending_junk_bytes = 0;
};

// The next frame, past the tags, junk and information frames before it.
// The decoder asks for more data where it cannot decide yet; the stream
// ends where the file holds no further frame.
int FilePlayer::decode_next_frame() {
  size_t want = Decoder::max_frame_bytes;
  for (;;) {
    reader.consume(static_cast<size_t>(info.frame_bytes));
    const uint8_t* data = reader.data(want);
    decoder.set_end_of_input(reader.reached_end());
    const int samples = decoder.decode_frame(data, reader.size(), work.pcm, info);
    pending_junk_bytes += static_cast<unsigned long>(info.junk_bytes);
    if (info.status == TEMBRA_NEED_MORE_DATA) {
      if (info.frame_bytes > 0) {
        want = Decoder::max_frame_bytes;
        continue;
      }
      if (reader.reached_end() || reader.full()) return 0;
      want = reader.size() + 1;
      continue;
    }
    if (info.status == TEMBRA_NO_FRAME) return 0;
    junk_bytes += pending_junk_bytes;
    pending_junk_bytes = 0;
    if (info.status != TEMBRA_INFO_FRAME) return samples;
  }
}

bool FilePlayer::play(KeptSink& kept, const SinkFactory& make_sink, const PlayList& list, int entry,
                      OutputChannels saved_channels) {
  decoder.reset();
  decoder.set_gain(settings.custom_gain ? settings.gain_value : Decoder::default_gain);
  decoder.set_channels(saved_channels);
  int samples = decode_next_frame();
  if (is_end_of_stream(info)) {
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
                       OutputChannels saved_channels) {
  const FrameHeader& first = decoder.header();
  current_layer = first.layer;
  stream_sample_rate = first.sample_rate();
  settings.output_channels = first.single() ? left_only : saved_channels;
  const bool two_channels = decoder.output_count() == 2;

  std::unique_ptr<PcmSink>& sink = kept.sink;
  if (sink && (kept.sampling_frequency != first.frequency_index() || kept.two_channels != two_channels)) {
    sink.reset();
    // A new testout.raw replaces the one that holds the files before.
    if (settings.write_raw_file)
      std::fprintf(stderr,
                   "WARNING: %s has another sample rate or channel count; testout.raw starts over with it!\n",
                   file_name);
  }
  kept.sampling_frequency = first.frequency_index();
  kept.two_channels = two_channels;
  if (!sink) sink = make_sink(two_channels ? 2 : 1, stream_sample_rate);

  if (!settings.quiet && list.count() > 1) {
    if (list.has_comment(entry))
      std::fprintf(stderr, "%s %s\n", display_name(file_name), list.comment(entry));
    else if (!settings.verbose)
      std::fprintf(stderr, "%s\n", display_name(file_name));
  }
  if (settings.verbose) describe();
}

void FilePlayer::describe() const {
  const FrameHeader& header = decoder.header();
  std::fprintf(stderr, "%s is a layer %s %s MPEG audio stream with", display_name(file_name),
               header.layer_text(), header.mode_text());
  if (header.protection_bit == 1) std::fputs("out", stderr);
  std::fprintf(stderr, " checksums.\nThe sample frequency is %s at a bitrate of %s.\nThis stream is ",
               header.frequency_text(), header.bitrate_text());
  std::fputs(header.original_copy == 1 ? "an original" : "a copy", stderr);
  std::fputs(" and is ", stderr);
  if (header.copyright == 0) std::fputs("not ", stderr);
  std::fputs("copyright protected.\n", stderr);
}

// A change of layer is followed; a change between one and two channels or
// of the sample frequency ends the program.
void FilePlayer::check_continuation() {
  const FrameHeader& header = decoder.header();
  if (header.layer != current_layer) {
    if (settings.verbose) std::fprintf(stderr, "switching to layer %s.\n", header.layer_text());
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
  for (uint32_t i = 0; i < decoder.illegal_allocations(); ++i)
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
  const double t = static_cast<double>(decoder.samples_output()) / stream_sample_rate;
  const int m = static_cast<int>(t / 60);
  const int s = static_cast<int>(t) - 60 * m;
  const int h = static_cast<int>((t - 60 * m - s) * 100);
  std::fprintf(stderr, "end of stream, playtime: %02d:%02d:%02d\n", m, s, h);
}

void FilePlayer::report_clipping() const {
  unsigned long count = 0;
  double peak = 0.0;
  decoder.clip_stats(count, peak);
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
  const OutputChannels saved_channels = settings.output_channels;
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
