#include "player/decode_loop.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "layer12/band_reader.h"
#include "layer3/layer3_decoder.h"
#include "output/dart_sink.h"
#include "output/mci_wave_sink.h"
#include "output/output_error.h"
#include "output/raw_file_sink.h"
#include "synthesis/polyphase_filter.h"

namespace tembra {

SinkFactory default_sink_factory(const PlayerSettings& settings) {
  return [&settings](uint32_t channels, const FrameHeader& first) -> std::unique_ptr<PcmSink> {
    // The sink this one replaces may have failed as it closed.
    raise_deferred_output_error();
    if (settings.write_raw_file) return std::make_unique<RawFileSink>(channels);
    if (!settings.use_dart) return std::make_unique<MciWaveSink>(channels, first);
    DartSettings dart;
    dart.device_number = settings.device_number;
    dart.share_device = settings.share_device;
    dart.buffer_size = settings.dart_buffer_size;
    dart.synchronize_copies = settings.synchronize_copies;
    dart.priority_scheme = settings.priority_scheme;
    return std::make_unique<DartSink>(channels, first, dart);
  };
}

const char* display_name(const char* file_name) {
  if (const char* slash = std::strrchr(file_name, '/')) return slash + 1;
  if (const char* backslash = std::strrchr(file_name, '\\')) return backslash + 1;
  return file_name;
}

namespace {

// The band readers of one Layer I or II frame, built in place and released
// when the frame has been handled.
class FrameReaders {
 public:
  FrameReaders(uint32_t layer, const FrameHeader& header) : count(header.sblimit) {
    for (uint32_t sb = 0; sb < count; ++sb)
      readers[sb] = create_band_reader(&slots[sb], layer, header, sb);
  }
  ~FrameReaders() {
    for (uint32_t sb = 0; sb < count; ++sb) readers[sb]->~BandReader();
  }
  FrameReaders(const FrameReaders&) = delete;
  FrameReaders& operator=(const FrameReaders&) = delete;

  BandReader* const* begin() const { return readers; }
  BandReader* const* end() const { return readers + count; }

 private:
  uint32_t count;
  BandReader* readers[32];
  BandReaderSlot slots[32];
};

// The sink kept across files, with the format it was made for, to tell
// when the next file needs a new one.
struct KeptSink {
  std::unique_ptr<PcmSink> sink;
  int8_t sampling_frequency = -1;
  bool two_channels = false;
};

// Everything that lives for one file.
class FilePlayer {
 public:
  FilePlayer(PlayerSettings& run_settings, const char* name)
      : settings(run_settings), file_name(name), bitstream(name) {}

  // Reads the first frame; false when the file has none.
  bool open() { return header.parse_next_frame(bitstream, frame_crc); }

  void play(KeptSink& kept, const SinkFactory& make_sink, const PlayList& list,
            int entry, OutputChannels saved_channels);

 private:
  void describe() const;
  void decode_layer12_frame(PcmSink& sink);
  void start_layer3(PcmSink& sink);
  void report_play_time() const;
  void report_clipping() const;

  PlayerSettings& settings;
  const char* file_name;
  Ibitstream bitstream;
  FrameHeader header;
  FrameCrc* frame_crc = nullptr;
  std::unique_ptr<PolyphaseFilter> filter0;
  std::unique_ptr<PolyphaseFilter> filter1;
  std::unique_ptr<Layer3Decoder> layer3;
  uint32_t current_layer = 0;
  uint8_t stream_mode = 0;
  int8_t stream_frequency = 0;
  // In Hz. The header cannot tell it at the end: the word that ended the
  // stream may hold any sampling frequency, or none.
  uint32_t stream_sample_rate = 0;
};

void FilePlayer::play(KeptSink& kept, const SinkFactory& make_sink,
                      const PlayList& list, int entry, OutputChannels saved_channels) {
  current_layer = header.layer;
  stream_mode = header.mode;
  stream_frequency = header.sampling_frequency;
  stream_sample_rate = header.sample_rate();
  settings.output_channels = stream_mode == single_channel ? left_only : saved_channels;
  const bool two_channels = stream_mode != single_channel && settings.output_channels == both_channels;

  const float gain = settings.custom_gain ? settings.gain_value : 32768.0f;
  filter0 = std::make_unique<PolyphaseFilter>(0, gain);
  if (two_channels) filter1 = std::make_unique<PolyphaseFilter>(1, gain);

  std::unique_ptr<PcmSink>& sink = kept.sink;
  if (sink && (kept.sampling_frequency != stream_frequency || kept.two_channels != two_channels))
    sink.reset();
  kept.sampling_frequency = stream_frequency;
  kept.two_channels = two_channels;
  if (!sink) sink = make_sink(two_channels ? 2 : 1, header);

  if (!settings.quiet && list.count() > 1) {
    if (list.has_comment(entry))
      std::fprintf(stderr, "%s %s\n", display_name(file_name), list.comment(entry));
    else if (!settings.verbose)
      std::fprintf(stderr, "%s\n", display_name(file_name));
  }
  if (settings.verbose) describe();

  if (current_layer == 3) start_layer3(*sink);
  do {
    if (header.layer != current_layer) {
      if (header.layer == 3)
        start_layer3(*sink);
      else
        layer3.reset();
      if (settings.verbose) std::fprintf(stderr, "switching to layer %s.\n", header.layer_text());
      current_layer = header.layer;
    }
    if ((stream_mode == single_channel) != (header.mode == single_channel)) {
      std::fputs("illegal switch from single channel to stereo or vice versa!\n", stderr);
      exit_program(1);
    }
    if (header.sampling_frequency != stream_frequency) {
      std::fputs("sorry, can't switch the sample frequency in the middle of the stream!\n", stderr);
      exit_program(1);
    }
    if (current_layer == 3) {
      // Layer III frames are never checked; the next protected Layer I or II
      // frame is checked from a fresh start.
      if (frame_crc) frame_crc->reset();
      layer3->decode_frame();
    } else {
      decode_layer12_frame(*sink);
    }
  } while (header.parse_next_frame(bitstream, frame_crc));

  if (settings.verbose) report_play_time();
  if (settings.report_clipping) report_clipping();
}

void FilePlayer::describe() const {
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

void FilePlayer::start_layer3(PcmSink& sink) {
  PolyphaseFilter* second = stream_mode == single_channel ? nullptr : filter1.get();
  layer3.reset(new (std::nothrow) Layer3Decoder("./Huffdec", bitstream, header, filter0.get(),
                                                second, sink, settings.output_channels));
  if (!layer3) {
    std::fputs("not enough memory for the layer III decoder!\n", stderr);
    exit_program(1);
  }
}

void FilePlayer::decode_layer12_frame(PcmSink& sink) {
  const FrameReaders readers(current_layer, header);
  for (BandReader* r : readers) r->parse_allocation(bitstream, header, frame_crc);
  if (current_layer == 2)
    for (BandReader* r : readers) r->parse_scale_selection(bitstream, frame_crc);
  if (frame_crc != nullptr && frame_crc->take() != header.crc_check) {
    std::fputs("WARNING: frame contains wrong crc checksum! (throwing frame away)\n", stderr);
    return;
  }
  for (BandReader* r : readers) r->parse_scale_factors(bitstream, header);

  const OutputChannels channels = settings.output_channels;
  PolyphaseFilter& first = *filter0;
  PolyphaseFilter* second = filter1.get();
  bool frame_done = false;
  while (!frame_done) {
    for (BandReader* r : readers) frame_done = r->parse_sample_group(bitstream);
    bool group_done = false;
    while (!group_done) {
      for (BandReader* r : readers) group_done = r->feed_next_sample(channels, first, second);
      first.synthesize(sink);
      if (second) second->synthesize(sink);
    }
  }
  sink.write_frame();
}

void FilePlayer::report_play_time() const {
  const double t = static_cast<double>(filter0->samples_output()) / stream_sample_rate;
  const int m = static_cast<int>(t / 60);
  const int s = static_cast<int>(t) - 60 * m;
  const int h = static_cast<int>((t - 60 * m - s) * 100);
  std::fprintf(stderr, "end of stream, playtime: %02d:%02d:%02d\n", m, s, h);
}

void FilePlayer::report_clipping() const {
  uint32_t count = filter0->clip_count();
  double peak = filter0->clip_peak();
  if (filter1) {
    count += filter1->clip_count();
    if (filter1->clip_peak() > peak) peak = filter1->clip_peak();
  }
  if (count == 0) return;
  std::fprintf(stderr, "%d range violations have occured!\n", static_cast<int>(count));
  std::fputs(settings.write_raw_file ? "If you notice these violations,\n"
                                     : "If you have noticed these violations,\n",
             stderr);
  std::fputs("please use the -f option with the value ", stderr);
  double value = peak > 0.0 ? 32768.0 / peak : 32768.0;
  if (value > 4294967295.0) value = 4294967295.0;
  std::fprintf(stderr, "%g", static_cast<double>(static_cast<uint32_t>(value)));
  std::fputs("\nor a greater value up to 32768 and try again.\n", stderr);
}

}  // namespace

void play_files(PlayerSettings& settings, const PlayList& play_list, const SinkFactory& make_sink) {
  const OutputChannels saved_channels = settings.output_channels;
  KeptSink kept;
  for (int entry = 0; entry < play_list.count(); ++entry) {
    const char* file_name = play_list.file_name(entry);
    FilePlayer file(settings, file_name);
    if (!file.open()) {
      std::fprintf(stderr, "no header found! (in file %s)\n", file_name);
      exit_program(1);
    }
    file.play(kept, make_sink, play_list, entry, saved_channels);
  }
}

}  // namespace tembra
