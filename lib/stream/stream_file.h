// The stream interface's file (tembra_file) and what its parts share: the
// index of the frames met, the reading through the frame driver and the
// opening (seek_index.cpp, stream_read.cpp, stream_open.cpp); the C
// functions are in stream_api.cpp.
//
// A tembra_file is a thin layer over the frame driver that reads a source
// in chunks, keeps an index of the frames it has met and hands out PCM of
// any size.
//
// The index holds, for every audio frame, where it starts, the output
// position of its first sample and what the frame driver needs to decode it
// again exactly as the first time: the stream position within its gapless
// window, the information frame that set the window and the phase of the
// synthesis filters. Seeking picks the frame that holds the sample, starts
// the frame driver again a few frames before it (enough for the Layer III
// reservoir's reach-back, the filter bank's overlap and the synthesis
// history), decodes them for nothing, resumes the frame's own state and
// drops the samples before the target. The frames are found by decoding
// them or, ahead of the decoding, by parsing them (no synthesis).
//
// Memory: the file with its decoder and chunk buffer is one allocation; the
// index, the list of information frames and the tags are the others.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decoder/decoder.h"
#include "frame/vbr_tag.h"
#include "stream/byte_source.h"
#include "tembra/tembra.h"

namespace tembra {

struct TagStore;

// A frame the file has met.
struct IndexEntry {
  uint64_t offset;           // of its header in the source
  uint64_t output;           // output position of its first sample
  uint64_t stream_position;  // Decoder::stream_position() before it
  uint32_t info_frame;       // the information frame before it (1-based; 0 none)
  uint16_t bytes;            // of the frame
  uint8_t phase;             // Decoder::synthesis_phase() before it
};

// An information frame the file has met: the gapless window it sets for
// the frames after it.
struct InfoFrameRecord {
  uint64_t offset;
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
  int lead_junk = 0;  // junk and tag bytes before the first audio frame
  int lead_tags = 0;

  // The index: entries for frames [0, count), and the `frontier`: the state
  // after the last frame met (where decoding goes on past the index, the
  // output position there...), in the same form.
  tembra::IndexEntry* index = nullptr;
  size_t count = 0;
  size_t capacity = 0;
  tembra::IndexEntry frontier{};
  bool frontier_at_end = false;  // the frontier is the end of the stream
  bool index_stopped = false;    // no more entries (out of memory)
  uint64_t indexed_bytes = 0;
  uint64_t indexed_frame_samples = 0;
  int indexed_bitrate = 0;
  bool indexed_vbr = false;
  tembra::InfoFrameRecord* info_frames = nullptr;
  uint32_t info_frame_count = 0;
  uint32_t info_frame_capacity = 0;

  // Decoding: the frame the next decode gives, and where that leaves the output.
  bool synced = false;
  bool ended = false;
  size_t next_frame = 0;
  uint64_t next_output = 0;
  uint32_t info_frame = 0;  // the information frame governing the next frame
  bool lead_reported = false;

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

// Entry k of the index, or the frontier for k == count.
const IndexEntry& entry(const File& f, size_t k);
// The output position after frame k.
uint64_t output_after(const File& f, size_t k);
// False when out of memory.
bool append_entry(File& f, const IndexEntry& e);
// The number of the information frame at offset, added when it is new (0
// when it cannot be).
uint32_t info_frame_of(File& f, uint64_t offset, const VbrTag& tag, bool lsf);
// The frame that holds output sample `sample` (< frontier.output).
size_t frame_holding(const File& f, uint64_t sample);
// The first frame to decode again so that frame k decodes as it did.
size_t preroll_start(const File& f, size_t k);

// ---- Reading (stream_read.cpp) -------------------------------------------

// One step of decoding (pcm set) or parsing (pcm empty) with the
// bookkeeping; the samples the frame gives.
int advance(File& f, Decoder::Pcm pcm, FrameInfo& info);
// Starts the frame driver again so that the next step gives frame k.
bool restart_at(File& f, size_t k, bool parse);
// Parses on past the indexed frames until the index reaches past output
// sample `sample` or the end.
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

// ---- Opening (stream_open.cpp) -------------------------------------------

// The file over source (which it takes over, also on failure), read up to
// its first audio frame; null with *error set on failure.
File* open_source(const ByteSource& source, int* error);
void free_file(File* f);

}  // namespace tembra
