// The stream interface's file (tembra_file) and what its parts share: the
// index of the frames met, the reading through the frame driver and the
// opening (seek_index.cpp, stream_read.cpp, stream_open.cpp); the C
// functions are in stream_api.cpp.
//
// A tembra_file is a thin layer over the frame driver that reads a source
// in chunks, keeps an index of the frames it has met and hands out PCM of
// any size.
//
// The index is a table of seek points of bounded size: a point for every
// `stride`-th audio frame, from the first on, holding where the frame
// starts, the output position of its first sample and what the frame
// driver needs to decode it again exactly as the first time (the stream
// position within its gapless window, the information frame that set the
// window, the phase of the synthesis filters), and where to start decoding
// for it. When the table is full every other point goes and the stride
// doubles. Seeking starts the frame driver at the point before the target,
// parses on (no synthesis) to the frame that holds the target, remembering
// the last frames passed, then starts again a few frames before that frame
// (enough for the Layer III reservoir's reach-back, the filter bank's
// overlap and the synthesis history), decodes them for nothing, resumes the
// frame's own state and drops the samples before the target. The frames
// are found by decoding them or, ahead of the decoding, by parsing them.
//
// Memory: the file with its decoder, chunk buffer and the lists of recent
// frames is one allocation; the index (at most point_limit points), the
// list of information frames and the tags are the others.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decoder/decoder.h"
#include "frame/vbr_tag.h"
#include "stream/byte_source.h"
#include "tembra/tembra.h"

namespace tembra {

struct TagStore;

// The most seek points an index keeps.
constexpr size_t default_point_limit = 1024;

// What the frame driver needs to give an audio frame again as it did the
// first time, and where the frame is.
struct FrameState {
  uint64_t offset = 0;           // of its header in the source
  uint64_t output = 0;           // output position of its first sample
  uint64_t stream_position = 0;  // Decoder::stream_position() before it
  uint64_t frame = 0;            // its number: 0 for the stream's first audio frame
  uint32_t info_frame = 0;       // the information frame before it (1-based; 0 none)
  uint16_t bytes = 0;            // of the frame
  uint8_t phase = 0;             // Decoder::synthesis_phase() before it
  bool damaged = false;          // stepped over as damage: no place to start from
};

// A frame to seek to, and the frame to start decoding at for it.
struct SeekPoint {
  FrameState at;
  uint64_t preroll_offset = 0;
  uint64_t preroll_frame = 0;
  uint32_t preroll_info_frame = 0;
};

// The last frames passed, oldest first (a ring of fixed size).
class RecentFrames {
 public:
  static constexpr size_t capacity = 64;
  void clear() { first = count = 0; }
  size_t size() const { return count; }
  const FrameState& operator[](size_t i) const { return frames[(first + i) % capacity]; }
  void push(const FrameState& state) {
    if (count < capacity) {
      frames[(first + count++) % capacity] = state;
    } else {
      frames[first] = state;
      first = (first + 1) % capacity;
    }
  }

 private:
  FrameState frames[capacity];
  size_t first = 0;
  size_t count = 0;
};

// An information frame the file has met: the gapless window it sets for
// the frames after it.
struct InfoFrameRecord {
  uint64_t offset;  // where it ends (what it is known by)
  uint64_t start;   // of its header
  VbrTag tag;
  bool lsf;
};

// The sample format of the frame buffered for reading.
enum class Format : uint8_t { none, s16, f32 };

}  // namespace tembra

struct tembra_file {
  tembra_decoder handle;
  tembra::Decoder& decoder = handle.decoder;
  tembra::ByteSource source;
  tembra::ChunkReader reader;

  // Settings.
  tembra_channels channels = TEMBRA_CHANNELS_BOTH;
  float gain = tembra::Decoder::default_gain;
  bool gapless = true;

  // Facts of the first audio frame and of the source.
  tembra_frame_facts first{};
  long long size = -1;
  // The information frame's count of bytes does not end where the stream
  // does (another stream joined on, or the file cut short): its frame
  // count is no exact total.
  bool info_total_doubtful = false;
  int lead_junk = 0;  // junk and tag bytes before the first audio frame
  int lead_tags = 0;

  // The index: seek points for the frames 0, stride, 2 stride, ... met so
  // far, and the `frontier`: the state after the last frame met (where
  // parsing goes on past the index, the output position there...), with
  // the frames just before it.
  tembra::SeekPoint* points = nullptr;
  size_t point_count = 0;
  size_t point_capacity = 0;
  size_t point_limit = tembra::default_point_limit;
  uint64_t stride = 1;
  tembra::FrameState frontier{};
  tembra::RecentFrames frontier_recent;
  bool frontier_at_end = false;  // the frontier is the end of the stream
  bool index_stopped = false;    // no more points (out of memory)
  uint64_t indexed_bytes = 0;
  uint64_t indexed_frame_samples = 0;
  int indexed_bitrate = 0;
  bool indexed_vbr = false;
  tembra::InfoFrameRecord* info_frames = nullptr;
  uint32_t info_frame_count = 0;
  uint32_t info_frame_capacity = 0;
  // Frames passed on the way to a seek target.
  tembra::RecentFrames seek_recent;

  // Damage: frames that gave silence instead of their sound, each counted
  // once (frames below counted_until were counted).
  bool repairing = true;  // false while read frame by frame
  uint64_t concealed_frames = 0;
  uint64_t counted_until = 0;

  // Decoding: the frame the next decode gives, and where that leaves the output.
  bool synced = false;
  bool ended = false;
  uint64_t next_frame = 0;
  uint64_t next_output = 0;
  uint32_t info_frame = 0;  // the information frame governing the next frame
  bool lead_reported = false;
  uint64_t info_start = 0;  // of the information frame the last step met

  // The output position and the frame that holds it.
  uint64_t position = 0;
  tembra::Format frame_format = tembra::Format::none;
  uint32_t frame_count = 0;
  uint32_t frame_used = 0;
  int error = TEMBRA_ERROR_NONE;

  // Tags: the ID3v2 tag at the start, copied as it passes, and the store
  // of what the tags say.
  uint8_t* start_tag = nullptr;
  size_t start_tag_size = 0;
  tembra::TagStore* tags = nullptr;

  alignas(16) int16_t frame_s16[TEMBRA_MAX_SAMPLES_PER_FRAME];
  alignas(16) float frame_f32[TEMBRA_MAX_SAMPLES_PER_FRAME];
  alignas(16) uint8_t chunk[tembra::ChunkReader::buffer_size];
};

namespace tembra {

using File = tembra_file;

// ---- The index (seek_index.cpp) ------------------------------------------

// Main-data bytes a Layer III frame may reach back: MPEG-1 (9 bits);
// the lower sampling frequencies reach 255.
constexpr uint64_t reservoir_reach = 511;
// Bytes of a frame that are surely no main data: header, checksum and the
// longest side information.
constexpr uint64_t frame_overhead = 4 + 2 + 32;
constexpr uint32_t max_info_frames = 1u << 20;

// Adds the point for frame `at` (met at the frontier, a multiple of the
// stride), thinning the table when it is full; false when out of memory.
bool add_point(File& f, const SeekPoint& point);
// Forgets every point (the frontier is left to the caller).
void clear_points(File& f);
// The last point whose frame starts at or before output sample `sample`
// (null when there is none).
const SeekPoint* point_before(const File& f, uint64_t sample);
// The point for frame `at`, whose frames before it are the last of
// `recent` (oldest first, up to the one before it): where decoding starts
// so that it decodes as it did. `fallback` is a point at or before it for
// when `recent` does not reach back far enough.
SeekPoint point_for(const FrameState& at, const RecentFrames& recent, const SeekPoint& fallback);
// The last point of the index (the stream's start when there is none).
SeekPoint last_point(const File& f);
// The point for the frontier.
SeekPoint frontier_point(const File& f);
// The number of the information frame at offset, added when it is new (0
// when it cannot be).
uint32_t info_frame_of(File& f, uint64_t offset, const VbrTag& tag, bool lsf);

// ---- Reading (stream_read.cpp) -------------------------------------------

// One step of decoding (pcm set) or parsing (pcm empty) with the
// bookkeeping: the index grows by the frames met past the frontier, the
// output position moves on, the end (or a change of sampling frequency)
// ends the stream. The samples the frame gives; met, when given, receives
// the state of the audio frame passed (if one was).
int advance(File& f, Decoder::Pcm pcm, FrameInfo& info, FrameState* met = nullptr);
// Starts the frame driver again so that the next step gives the point's
// frame, decoding (or, parse, parsing) the frames before it that it needs.
bool restart_at(File& f, const SeekPoint& point, bool parse);
// Parses on past the frontier until it reaches past output sample
// `sample` or the end.
bool extend_index(File& f, uint64_t sample);
// Decodes on to the next frame that gives samples, into the frame buffer.
bool next_output_frame(File& f, Format format);
// Makes the frame buffer hold the samples from f.position on.
bool reposition(File& f, Format format);
// Whether reading can go on from output sample `sample` after the frame
// driver has to start again.
bool can_reposition(const File& f, uint64_t sample);
// tembra_read_s16 and tembra_read_f32.
size_t read_samples(File* f, void* out, size_t wanted, Format format);
// Starts the frame driver again at the frame that holds output sample
// `sample` (as the PCM reads count it).
bool restart_for_sample(File& f, uint64_t sample);
// The channels of the output for the file's setting and first frame.
uint32_t output_count(const File& f);
// Sets the way of reading: repairing (PCM: damage concealed, channel
// switches followed) or frame by frame as the frame driver gives them.
void set_repairing(File& f, bool on);

// ---- Opening (stream_open.cpp) -------------------------------------------

// The file over source (which it takes over, also on failure), read up to
// its first audio frame; null with *error set on failure.
File* open_source(const ByteSource& source, int* error);
void free_file(File* f);

}  // namespace tembra
