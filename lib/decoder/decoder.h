// The frame driver: one object that decodes a stream frame by frame from
// the caller's memory into interleaved 16-bit PCM.
//
// Each call first finds its frame: after a frame the next one is expected
// right where it ended (its header word checked and decoded once);
// anywhere else tags are stepped over and junk is searched for a header
// that the following one confirms (frame/frame_sync.h). An information
// frame (Xing, Info, VBRI) gives no sound; its LAME extension sets the
// gapless trimming of the samples that follow.
//
// Everything a stream needs lives inline in the object (header, checksum,
// Layer I/II readers, Layer III state, the subband samples of a frame, both
// synthesis filters), so a decoder is one allocation and decoding a frame
// allocates nothing. It prints nothing and never ends the process: every
// outcome is a tembra_status.
#pragma once

#include <cstddef>
#include <cstdint>

#include "layer12/layer12_decoder.h"
#include "layer3/layer3_decoder.h"
#include "frame/frame_crc.h"
#include "frame/frame_header.h"
#include "frame/frame_sync.h"
#include "frame/frame_bit_reader.h"
#include "frame/vbr_tag.h"
#include "frame/output_channels.h"
#include "synthesis/polyphase_filter.h"
#include "synthesis/subband_samples.h"
#include "tembra/tembra.h"

namespace tembra {

using FrameInfo = tembra_frame_info;

// What a frame's header says, for the C interface.
tembra_frame_facts frame_facts(const FrameHeader& header);

class Decoder {
 public:
  static constexpr float default_gain = 32768.0f;
  // Also the bound on free-format frames (padded): it takes in the
  // standard's highest free-format rates and lame's 640 kbit/s at 32 kHz.
  static constexpr uint32_t max_frame_bytes = 2881;  // Layer II, 160 kbit/s, 8 kHz, padded
  // Junk searched after the stream's frames before it is taken to have
  // ended: a file that turns into something else (or a hole of zeros) is
  // not read to its end. At the start of a stream the search has no limit.
  static constexpr size_t resync_limit = 1024 * 1024;
  // The most bytes one call looks at.
  static constexpr size_t max_call_bytes = size_t{1} << 30;
  // Bytes from a frame on that a caller reading in chunks should offer:
  // the first frame of a free-format stream is measured up to the header
  // two frames on.
  static constexpr uint32_t read_ahead_bytes = 2 * max_frame_bytes + 4;
  static_assert(read_ahead_bytes == TEMBRA_FREE_FORMAT_READ_AHEAD);

  Decoder() noexcept;
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Settings for the next stream: they take effect at its first frame.
  // A gain that is no number, infinite or negative is refused (false, the
  // setting unchanged).
  bool set_gain(float gain) {
    if (!valid_gain(gain)) return false;
    settings_gain = gain;
    return true;
  }
  static bool valid_gain(float gain) { return gain >= 0.0f && gain <= 3.40282347e38f; }
  void set_channels(OutputChannels channels) { settings_channels = channels; }
  // Two channels whatever the stream has (a single channel copied to both);
  // set_channels then says what a two-channel frame gives (both_channels).
  void set_always_two(bool on) { settings_always_two = on; }
  // The stream layer's settings. outputs: the channels of the PCM from the
  // stream's first frame on (1 or 2; 0: as the first frame and the
  // selection give), kept when the decoder starts again inside a stream.
  // conceal: a frame dropped for its checksum, for running out of bits or
  // for main data the reservoir does not hold (past the run's first frame)
  // gives silence of its length (its status still says why, and
  // frame_concealed() says so).
  void pin_outputs(uint32_t count) { pinned_outputs = count; }
  void set_conceal(bool on) { conceal = on; }
  // Trimming of the encoder delay and padding that an information frame
  // records (on by default); takes effect at the next information frame.
  void set_gapless(bool on) { settings_gapless = on; }
  // Whether the data of the following calls reaches the end of the input:
  // only then is a frame that ends exactly there confirmed, and a search
  // that finds nothing the end of the stream.
  void set_end_of_input(bool at_end) { end_of_input = at_end; }

  // Forgets the stream, so that the next frame starts a new one.
  void reset();

  // Where a frame's samples go: 16-bit or float PCM (room for
  // TEMBRA_MAX_SAMPLES_PER_FRAME values), or nowhere (both null: the frame
  // is parsed only).
  struct Pcm {
    int16_t* s16 = nullptr;
    float* f32 = nullptr;
  };

  // Decodes the next frame of data[0..size) (right at its start after a
  // frame, else past tags and junk) into pcm; returns the samples per
  // channel written (or, parsing, that would be written). info says how
  // many bytes the call took and what happened.
  //
  // Parsing finds, checks and measures the frame as decoding does and
  // keeps what the next frames need (the Layer III reservoir, the gapless
  // trimming, the counts below) but synthesises nothing, so that the
  // synthesis history and the Layer III overlap go stale: restart() or
  // reset() before decoding sound again.
  int decode_frame(const uint8_t* data, size_t size, Pcm pcm, FrameInfo& info);
  int decode_frame(const uint8_t* data, size_t size, int16_t* pcm, FrameInfo& info) {
    return decode_frame(data, size, Pcm{pcm, nullptr}, info);
  }

  // After a call refused a frame for a change between one and two
  // channels (TEMBRA_CHANNELS_CHANGED): takes the change, so that the next
  // call, given the same frame, decodes it and the following ones with the
  // new channel count, converted to the stream's outputs (a single channel
  // copied to both, two mixed to one). The Layer III reservoir and overlap
  // carry on.
  void follow_channel_switch();
  // After a call refused a frame for a change of channels or rate, whose
  // bytes the caller steps over: the frame is damage, and gives silence of
  // the stream's frame length (returned, gapless trimming applied, as
  // decode_frame would); the header is the stream's again.
  int conceal_refused_frame(Pcm pcm, FrameInfo& info);
  // The header of the last frame the stream took, after a call refused one
  // (header() is then the refused frame's).
  const FrameHeader& stream_header() const { return accepted_header; }

  // Starts the stream again at one of its frames, whose data the next call
  // begins with: forgets the filter history, the reservoir and the gapless
  // progress as reset() does, but keeps the free-format length measured.
  void restart();
  // Before decoding a frame again that was decoded (or parsed) before: the
  // gapless trimming of the information frame that preceded it (tag, null
  // for none), the stream position and the synthesis phase it had then
  // (stream_position() and synthesis_phase() before that frame). With them
  // and the frames before it decoded again (enough for the Layer III
  // reservoir, the overlap and the synthesis history) the frame gives the
  // same samples, bit for bit.
  void resume(const VbrTag* tag, bool lsf, uint64_t position, uint32_t phase);
  // Samples per channel the frames since the stream's start or its last
  // information frame gave before gapless trimming.
  uint64_t stream_position() const { return stream_position_; }
  // Slots synthesised since the stream began (parsed frames counted as if
  // synthesised), modulo 16: the phase of the synthesis filters.
  uint32_t synthesis_phase() const { return synthesis_slots & 15; }
  // Samples per channel of the last frame before gapless trimming.
  uint32_t frame_samples() const { return frame_samples_; }
  // Whether the last call gave silence in a frame's place: for side
  // information that cannot be, and (conceal) for the damage it covers.
  bool frame_concealed() const { return frame_concealed_; }
  // The tag of the last information frame, and whether its stream has the
  // lower sampling frequencies; null before the first.
  const VbrTag* info_tag() const { return info_tag_seen ? &info_tag_ : nullptr; }
  bool info_tag_lsf() const { return info_lsf; }
  // Whether a frame has been seen since the stream began.
  bool stream_started() const { return started; }

  // The header of the frame the last call looked at, also when it refused
  // the frame for a change of channels or rate (not after NO_FRAME,
  // NEED_MORE_DATA or INFO_FRAME, which leave it as it was).
  const FrameHeader& header() const { return frame_header; }
  // Subbands of the last frame whose allocation was illegal (a warning each).
  uint32_t illegal_allocations() const { return illegal_allocations_; }
  // Samples per channel synthesised and output since the stream began (not
  // counting silence put in for a frame that could not be decoded, nor
  // samples cut by gapless trimming).
  uint64_t samples_output() const { return started ? filters[0].samples_output() - trimmed_synthesized : 0; }
  // Samples of the stream clipped to 16 bits, and the largest magnitude
  // among them relative to full scale (the larger filter's on both channels).
  void clip_stats(uint64_t& count, double& peak) const;
  // Channels of the PCM (1 or 2), once the stream has begun.
  uint32_t output_count() const { return outputs; }

 private:
  // Which decoded samples are output after an information frame with a
  // LAME extension: positions count samples per channel from the first
  // audio frame after it. [skip, end_start) and [end_stop, ...) are kept:
  // the delay at the start and the padding where the frame count puts the
  // end (a longer stream goes on after it).
  struct GaplessWindow {
    bool active = false;
    uint64_t position = 0;
    uint64_t skip = 0;
    uint64_t end_start = 0;
    uint64_t end_stop = 0;
  };

  // Searches data from `settled` for a confirmed frame and decodes it.
  int search_and_decode(const uint8_t* data, size_t size, size_t settled, Pcm pcm, FrameInfo& info);
  // Decodes the frame at data[at..], whose header is `next` (with its
  // free-format length, if any) and has a frame size; the bytes before it
  // are tags or junk.
  int decode_at(const uint8_t* data, size_t size, size_t at, FrameHeader next, Pcm pcm, FrameInfo& info);
  // The frame at frame[0..] decoded into pcm; frame_header is set.
  int decode_body(const uint8_t* frame, uint32_t body_bytes, Pcm pcm, FrameInfo& info);
  void take_info_frame(const VbrTag& tag, bool lsf);
  // Drops the samples the gapless window cuts from the pcm of one frame
  // (values of value_bytes each; pcm null when parsing); returns the
  // samples per channel left.
  int trim(void* pcm, size_t value_bytes, int frame_samples, bool synthesized);
  void start_stream();
  void restart_layer3();
  // Steps over the RIFF/WAVE header and the chunks before the "data"
  // chunk at the start of a stream, as a tag; false when the call ends
  // there (info says why).
  bool step_over_riff(const uint8_t* data, size_t size, size_t& settled, FrameInfo& info);
  // Free format: measures the frame length at a stream's first free-format
  // header (at data[0..size)) unless it is known for this kind of header.
  // NEED_MORE_DATA while the data does not decide it (the header two frames
  // on not in reach), NO_FRAME when no usable length is found.
  tembra_status learn_free_format(uint32_t word, const uint8_t* data, size_t size);
  // Sets the known free-format length in header (decoded from word) when
  // it is this stream's kind of free-format header; whether the header then
  // has a frame size.
  bool take_free_format_length(FrameHeader& header, uint32_t word) const;
  // The same from the word alone: the search's length provider (context:
  // the decoder).
  static uint32_t known_free_format_length(uint32_t word, const void* decoder);
  // Refusal of a frame (header) that does not continue the stream, or OK.
  tembra_status check_continuation(const FrameHeader& header) const;
  // The channels of the PCM for a stream whose first frame has a single
  // channel or two.
  uint32_t planned_outputs(bool single) const;
  // How the frames of the current channel count reach the outputs.
  void route_channels();
  // Writes silence of `count` samples per channel into pcm in a frame's
  // place (frame_concealed) and counts it as the stream's; returns what
  // gapless trimming leaves. in_time: the synthesis
  // filters' phase moves on by the silence too, so that the frames after
  // it synthesise as they would after the frame it stands for.
  int silence(uint32_t count, Pcm pcm, bool in_time);
  // Whether the junk just searched past, between frames of the stream and
  // with no tag in it, is exactly one frame of the stream long: a frame
  // whose header was damaged. Concealing, it stands as that frame's
  // silence (consuming the junk up to the next frame at `used`), so the
  // frames after it keep their time.
  bool lost_frame_before(size_t tags) const;
  int conceal_lost_frame(size_t used, Pcm pcm, FrameInfo& info);
  // The silence of one frame of the stream (its current header) in a
  // frame's place, with that frame's facts in info; the next frame is due.
  int stand_in_silence(Pcm pcm, FrameInfo& info);
  // Runs slots of subband samples through the filters into pcm (parsing:
  // counts them only).
  int synthesize(uint32_t slots, OutputChannels routing, Pcm pcm);
  void synthesize_float(uint32_t slots, OutputChannels routing, float* out);

  float settings_gain = default_gain;
  OutputChannels settings_channels = both_channels;
  bool settings_gapless = true;
  bool settings_always_two = false;
  uint32_t pinned_outputs = 0;
  bool conceal = false;
  bool end_of_input = false;
  bool data_reaches_end = false;   // of the current call

  // Where the next frame is: right at the start of the next call's data
  // (at the start of a stream and after every frame), or to be searched.
  bool expect_frame = true;
  size_t tag_bytes_left = 0;   // of a tag longer than an earlier call's data
  size_t id3v2_left = 0;       // of an ID3v2 tag the search reads through
  bool id3v2_trusted = false;  // whose end has shown its size right
  size_t junk_run = 0;         // junk bytes searched since the last frame
  bool stream_over = false;    // after too much junk: no further frame
  // Nothing of the stream taken yet (a RIFF header may start it), and
  // inside its RIFF chunks.
  bool riff_possible = true;
  bool in_riff = false;
  GaplessWindow gapless;
  uint64_t trimmed_synthesized = 0;  // synthesised samples the window cut
  uint64_t stream_position_ = 0;
  uint32_t synthesis_slots = 0;
  uint32_t frame_samples_ = 0;
  bool frame_concealed_ = false;
  bool info_tag_seen = false;
  bool info_lsf = false;
  VbrTag info_tag_;
  SyncRules sync_rules;

  bool started = false;
  bool stream_single = false;
  int8_t stream_frequency = 0;
  uint32_t current_layer = 0;
  OutputChannels selection = both_channels;  // for the frames of the current channel count
  uint32_t outputs = 1;                      // channels of the PCM, for the stream
  bool copy_to_both = false;                 // a single channel output as two
  FrameHeader accepted_header;               // set when a frame is refused
  uint32_t illegal_allocations_ = 0;
  // The stream's free-format frame length (0 until measured) and the
  // header bits of the frames it was measured for.
  uint32_t free_format_length = 0;
  uint32_t free_format_pattern = 0;

  FrameHeader frame_header;
  FrameCrc crc;
  FrameBitReader bitstream;
  Layer12Decoder layer12;
  Layer3Decoder layer3;
  SubbandSamples samples;
  PolyphaseFilter filters[2];
  alignas(16) int16_t planar[2][32 * SubbandSamples::max_slots];  // PCM of each channel before interleaving
};

}  // namespace tembra

// The C interface's handle of a frame driver.
struct tembra_decoder {
  tembra::Decoder decoder;
};
