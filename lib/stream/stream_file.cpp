// Whole streams (the tembra_file functions of include/tembra/tembra.h): a
// thin layer over the frame driver that reads a source in chunks, keeps an
// index of the frames it has met and hands out PCM of any size.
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
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "decoder/decoder.h"
#include "stream/source.h"
#include "tags/stream_tags.h"
#include "tags/tag_reader.h"
#include "frame/vbr_tag.h"
#include "tembra/tembra.h"

namespace tembra {
namespace {

// A frame the file has met.
struct IndexEntry {
  uint64_t offset;           // of its header in the source
  uint64_t output;           // output position of its first sample
  uint64_t stream_position;  // Decoder::stream_position() before it
  uint32_t epoch;            // the information frame before it (1-based; 0 none)
  uint16_t bytes;            // of the frame
  uint8_t phase;             // Decoder::synthesis_phase() before it
};

// An information frame: the gapless window of the frames after it.
struct Epoch {
  uint64_t offset;
  VbrTag tag;
  bool lsf;
};

// Main-data bytes a Layer III frame may reach back: MPEG-1 (9 bits);
// the lower sampling frequencies reach 255.
constexpr uint64_t reservoir_reach = 511;
// Bytes of a frame that are surely no main data: header, checksum and the
// longest side information.
constexpr uint64_t frame_overhead = 4 + 2 + 32;
// The longest ID3v2 tag at the start that is read for its contents.
constexpr size_t max_start_tag = 64u << 20;
constexpr uint32_t max_epochs = 1u << 20;

enum class Format : uint8_t { none, s16, f32 };

}  // namespace
}  // namespace tembra

using tembra::Decoder;
using tembra::Epoch;
using tembra::Format;
using tembra::IndexEntry;

struct tembra_file {
  tembra_decoder handle;
  Decoder& decoder = handle.decoder;
  tembra::Source source;
  tembra::ChunkReader reader;

  // Settings.
  tembra_channels channels = TEMBRA_CHANNELS_BOTH;
  float gain = Decoder::default_gain;
  bool gapless = true;

  // Facts of the first audio frame and of the source.
  tembra_frame_facts first{};
  long long size = -1;
  int lead_junk = 0;  // junk and tag bytes before the first audio frame
  int lead_tags = 0;

  // The index: entries for frames [0, count), and the state after the last
  // one (`tail`: where decoding goes on, the output position there...).
  IndexEntry* index = nullptr;
  size_t count = 0;
  size_t capacity = 0;
  IndexEntry tail{};
  bool complete = false;  // tail is the end of the stream
  bool frozen = false;    // no more entries (out of memory)
  uint64_t indexed_bytes = 0;
  uint64_t indexed_frame_samples = 0;
  int indexed_bitrate = 0;
  bool indexed_vbr = false;
  Epoch* epochs = nullptr;
  uint32_t epoch_count = 0;
  uint32_t epoch_capacity = 0;

  // Decoding: the frame the next decode gives, and where that leaves the output.
  bool synced = false;
  bool ended = false;
  size_t next_frame = 0;
  uint64_t next_output = 0;
  uint32_t epoch = 0;
  bool lead_reported = false;

  // The output position and the frame that holds it.
  uint64_t position = 0;
  Format frame_format = Format::none;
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
namespace {

using File = tembra_file;

// ---- The index ----------------------------------------------------------

const IndexEntry& entry(const File& f, size_t k) { return k < f.count ? f.index[k] : f.tail; }

uint64_t output_after(const File& f, size_t k) { return k + 1 < f.count ? f.index[k + 1].output : f.tail.output; }

bool append_entry(File& f, const IndexEntry& e) {
  if (f.count == f.capacity) {
    const size_t capacity = f.capacity == 0 ? 1024 : 2 * f.capacity;
    void* grown = std::realloc(f.index, capacity * sizeof(IndexEntry));
    if (grown == nullptr) return false;
    f.index = static_cast<IndexEntry*>(grown);
    f.capacity = capacity;
  }
  f.index[f.count++] = e;
  return true;
}

// The epoch of the information frame at offset, added when it is new.
uint32_t epoch_of(File& f, uint64_t offset, const VbrTag& tag, bool lsf) {
  // Information frames are met in order; one met before is looked up.
  size_t low = 0, high = f.epoch_count;
  while (low < high) {
    const size_t mid = (low + high) / 2;
    if (f.epochs[mid].offset < offset) low = mid + 1; else high = mid;
  }
  if (low < f.epoch_count && f.epochs[low].offset == offset) return static_cast<uint32_t>(low + 1);
  if (low != f.epoch_count || f.epoch_count >= max_epochs) return 0;
  if (f.epoch_count == f.epoch_capacity) {
    const uint32_t capacity = f.epoch_capacity == 0 ? 4 : 2 * f.epoch_capacity;
    void* grown = std::realloc(f.epochs, capacity * sizeof(Epoch));
    if (grown == nullptr) return 0;
    f.epochs = static_cast<Epoch*>(grown);
    f.epoch_capacity = capacity;
  }
  f.epochs[f.epoch_count] = Epoch{offset, tag, lsf};
  return ++f.epoch_count;
}

// The frame that holds output sample `sample` (< tail.output).
size_t frame_holding(const File& f, uint64_t sample) {
  size_t low = 0, high = f.count;
  while (low < high) {
    const size_t mid = (low + high) / 2;
    if (output_after(f, mid) <= sample) low = mid + 1; else high = mid;
  }
  return low;
}

// The first frame to decode again so that frame k decodes as it did: the
// two before it in full, and before those enough main data for the
// reservoir's reach-back, and one more.
size_t preroll_start(const File& f, size_t k) {
  size_t r = k >= 2 ? k - 2 : 0;
  uint64_t main_data = 0;
  while (r > 0 && main_data < reservoir_reach) {
    --r;
    const uint64_t bytes = f.index[r].bytes;
    main_data += bytes > frame_overhead ? bytes - frame_overhead : 0;
  }
  return r > 0 ? r - 1 : 0;
}

// ---- Reading frames -----------------------------------------------------

// The next frame through the chunk reader, past the tags and junk before
// it, and the source offset of its header. The frame driver asks for more
// data where it cannot decide yet; the stream ends where the source holds
// no further frame. info sums the junk and tags of every call.
int decode_next(File& f, Decoder::Pcm pcm, FrameInfo& info, uint64_t& frame_offset) {
  size_t want = Decoder::max_frame_bytes;
  int junk = 0, tags = 0;
  for (;;) {
    const uint8_t* data = f.reader.data(want);
    f.decoder.set_end_of_input(f.reader.reached_end());
    const int samples = f.decoder.decode_frame(data, f.reader.size(), pcm, info);
    junk += info.junk_bytes;
    tags += info.tag_bytes;
    if (info.status == TEMBRA_NEED_MORE_DATA) {
      f.reader.consume(static_cast<size_t>(info.frame_bytes));
      if (info.frame_bytes > 0) {
        want = Decoder::max_frame_bytes;
        continue;
      }
      if (!f.reader.reached_end() && !f.reader.full()) {
        want = f.reader.size() + 1;
        continue;
      }
      info = FrameInfo{};
      info.status = TEMBRA_NO_FRAME;
    }
    info.junk_bytes = junk;
    info.tag_bytes = tags;
    if (info.status == TEMBRA_NO_FRAME) return 0;
    // An information frame is known by where it ends.
    frame_offset = f.reader.position() + static_cast<uint64_t>(info.frame_bytes);
    if (info.status == TEMBRA_CHANNELS_CHANGED || info.status == TEMBRA_RATE_CHANGED) return 0;
    f.reader.consume(static_cast<size_t>(info.frame_bytes));
    if (info.status != TEMBRA_INFO_FRAME)
      frame_offset -= static_cast<uint64_t>(frame_facts(f.decoder.header()).frame_bytes);
    return samples;
  }
}

// One step of decoding (or parsing) with the bookkeeping: the index grows
// by the frames met past its end, the output position moves on, the end
// or a change of format ends the stream.
int advance(File& f, Decoder::Pcm pcm, FrameInfo& info) {
  const uint64_t stream_position = f.decoder.stream_position();
  const uint32_t phase = f.decoder.synthesis_phase();
  uint64_t offset = 0;
  const int samples = decode_next(f, pcm, info, offset);
  const bool at_tail = f.next_frame == f.count && !f.complete;
  switch (info.status) {
    case TEMBRA_NO_FRAME:
    case TEMBRA_CHANNELS_CHANGED:
    case TEMBRA_RATE_CHANGED:
      f.ended = true;
      if (f.reader.failed()) f.error = TEMBRA_ERROR_READ;
      else if (info.status != TEMBRA_NO_FRAME) f.error = TEMBRA_ERROR_FORMAT_CHANGED;
      if (at_tail && !f.frozen) f.complete = true;
      return 0;
    case TEMBRA_INFO_FRAME:
      if (const VbrTag* tag = f.decoder.info_tag()) f.epoch = epoch_of(f, offset, *tag, f.decoder.info_tag_lsf());
      if (at_tail) {
        f.tail.stream_position = 0;
        f.tail.epoch = f.epoch;
        f.tail.offset = f.reader.position();
      }
      return 0;
    default: break;
  }
  if (at_tail && !f.frozen) {
    const tembra_frame_facts facts = frame_facts(f.decoder.header());
    const IndexEntry e{offset, f.next_output, stream_position, f.epoch, static_cast<uint16_t>(facts.frame_bytes),
                       static_cast<uint8_t>(phase)};
    if (append_entry(f, e)) {
      f.indexed_bytes += static_cast<uint64_t>(facts.frame_bytes);
      f.indexed_frame_samples += static_cast<uint64_t>(facts.samples_per_frame);
      if (f.count == 1) f.indexed_bitrate = facts.bitrate_kbps;
      if (facts.bitrate_kbps != f.indexed_bitrate) f.indexed_vbr = true;
      f.tail = IndexEntry{f.reader.position(), f.next_output + static_cast<uint64_t>(samples),
                          f.decoder.stream_position(), f.epoch, 0,
                          static_cast<uint8_t>(f.decoder.synthesis_phase())};
    } else {
      f.frozen = true;
    }
  }
  ++f.next_frame;
  f.next_output += static_cast<uint64_t>(samples);
  return samples;
}

// Starts the frame driver again so that the next step gives frame k (k ==
// count: the frame after the indexed ones), decoding the frames before it
// that it needs (parse: parsing them, which is enough to parse on).
bool restart_at(File& f, size_t k, bool parse) {
  const size_t r = k == 0 ? 0 : preroll_start(f, k);
  const uint64_t offset = r < f.count ? f.index[r].offset : f.tail.offset;
  f.synced = false;
  f.frame_format = Format::none;
  f.frame_count = f.frame_used = 0;
  if (!f.reader.move_to(offset)) {
    f.error = TEMBRA_ERROR_READ;
    return false;
  }
  f.decoder.restart();
  f.ended = false;
  f.next_frame = r;
  f.next_output = entry(f, r).output;
  f.epoch = entry(f, r).epoch;
  FrameInfo info;
  while (f.next_frame < k) {
    const Decoder::Pcm pcm = parse ? Decoder::Pcm{} : Decoder::Pcm{f.frame_s16, nullptr};
    advance(f, pcm, info);
    if (f.ended) return false;
  }
  const IndexEntry& e = entry(f, k);
  const Epoch* governing = e.epoch > 0 ? &f.epochs[e.epoch - 1] : nullptr;
  f.decoder.resume(governing ? &governing->tag : nullptr, governing ? governing->lsf : false, e.stream_position,
                   e.phase);
  f.next_frame = k;
  f.next_output = e.output;
  f.epoch = e.epoch;
  f.ended = false;
  return true;
}

// Parses on past the indexed frames until the index reaches past output
// sample `sample` or the end. The decoder is left stale.
bool extend_index(File& f, uint64_t sample) {
  if (f.complete || f.tail.output > sample) return true;
  if (f.frozen || f.source.io.seek == nullptr) return false;
  f.synced = false;
  if (!restart_at(f, f.count, true)) return false;
  FrameInfo info;
  while (!f.ended && !f.complete && f.tail.output <= sample && !f.frozen) advance(f, Decoder::Pcm{}, info);
  return !f.reader.failed();
}

Decoder::Pcm frame_pcm(File& f, Format format) {
  return format == Format::f32 ? Decoder::Pcm{nullptr, f.frame_f32} : Decoder::Pcm{f.frame_s16, nullptr};
}

// Decodes on to the next frame that gives samples, into the frame buffer.
bool next_output_frame(File& f, Format format) {
  FrameInfo info;
  while (!f.ended) {
    const int samples = advance(f, frame_pcm(f, format), info);
    if (samples > 0) {
      f.frame_format = format;
      f.frame_count = static_cast<uint32_t>(samples);
      f.frame_used = 0;
      return true;
    }
  }
  f.frame_format = Format::none;
  f.frame_count = f.frame_used = 0;
  return false;
}

// Makes the frame buffer hold the samples from f.position on, decoded in
// `format`.
bool reposition(File& f, Format format) {
  const uint64_t target = f.position;
  if (f.source.io.seek != nullptr && !extend_index(f, target)) {
    if (f.error == TEMBRA_ERROR_NONE) f.error = TEMBRA_ERROR_READ;
    return false;
  }
  if (f.complete && target >= f.tail.output) {
    f.synced = f.ended = true;
    f.frame_format = Format::none;
    f.frame_count = f.frame_used = 0;
    return target == f.tail.output;
  }
  // The frame that holds the target, or past the index (a source that
  // cannot seek) its last frames, to decode on from.
  if (!restart_at(f, target < f.tail.output ? frame_holding(f, target) : f.count, false)) return false;
  f.synced = true;
  while (next_output_frame(f, format)) {
    if (target < f.next_output) {
      // (A damaged stream may decode to other lengths the second time: the
      // frame is taken from where it starts then.)
      const uint64_t frame_start = f.next_output - f.frame_count;
      f.frame_used = target > frame_start ? static_cast<uint32_t>(target - frame_start) : 0;
      f.position = frame_start + f.frame_used;
      return true;
    }
  }
  return target == f.next_output && f.error == TEMBRA_ERROR_NONE;
}

// Whether reading can go on from output sample `sample` after the frame
// driver has to start again.
bool can_reposition(const File& f, uint64_t sample) {
  if (f.source.io.seek != nullptr) return true;
  const size_t k = sample < f.tail.output ? frame_holding(f, sample) : f.count;
  const size_t r = k == 0 ? 0 : preroll_start(f, k);
  return f.reader.reachable(r < f.count ? f.index[r].offset : f.tail.offset);
}

void copy_samples(File& f, void* out, size_t done, uint32_t n, Format format) {
  const size_t channels = static_cast<size_t>(f.decoder.output_count());
  const size_t from = static_cast<size_t>(f.frame_used) * channels;
  const size_t values = static_cast<size_t>(n) * channels;
  if (format == Format::s16) {
    short* pcm = static_cast<short*>(out) + done * channels;
    if (f.frame_format == Format::s16) {
      std::memcpy(pcm, f.frame_s16 + from, values * sizeof(short));
    } else {
      for (size_t i = 0; i < values; ++i) {
        const float v = f.frame_f32[from + i] * 32768.0f;
        pcm[i] = static_cast<short>(v >= 32767.0f ? 32767 : v <= -32768.0f ? -32768 : static_cast<int>(v));
      }
    }
  } else {
    float* pcm = static_cast<float*>(out) + done * channels;
    if (f.frame_format == Format::f32) {
      std::memcpy(pcm, f.frame_f32 + from, values * sizeof(float));
    } else {
      for (size_t i = 0; i < values; ++i) pcm[i] = static_cast<float>(f.frame_s16[from + i]) / 32768.0f;
    }
  }
}

size_t read_samples(File* f, void* out, size_t wanted, Format format) {
  if (f == nullptr || (out == nullptr && wanted > 0)) return 0;
  f->error = TEMBRA_ERROR_NONE;
  if (wanted == 0) return 0;
  // Another format than the buffered frame's: that frame again, where the
  // source allows (else its samples are converted).
  if (f->synced && f->frame_used < f->frame_count && f->frame_format != format && can_reposition(*f, f->position))
    f->synced = false;
  if (!f->synced && !reposition(*f, format)) {
    if (f->error == TEMBRA_ERROR_NONE && !f->ended) f->error = TEMBRA_ERROR_READ;
    return 0;
  }
  size_t done = 0;
  while (done < wanted) {
    if (f->frame_used == f->frame_count && !next_output_frame(*f, format)) break;
    const size_t left = f->frame_count - f->frame_used;
    const uint32_t n = static_cast<uint32_t>(wanted - done < left ? wanted - done : left);
    copy_samples(*f, out, done, n, format);
    f->frame_used += n;
    done += n;
  }
  f->position += done;
  return done;
}

// ---- Opening ------------------------------------------------------------

void free_file(File* f) {
  if (f == nullptr) return;
  close_source(f->source);
  std::free(f->index);
  std::free(f->epochs);
  std::free(f->start_tag);
  tag_store_free(f->tags);
  f->~File();
  std::free(f);
}

// Reads the source up to its first audio frame: the tag at its start, the
// information frame and the frame's facts, which start the index.
// Reads exactly size bytes of the source into buffer; false when it ends
// first or fails.
bool read_exactly(Source& source, uint8_t* buffer, size_t size) {
  while (size > 0) {
    const long long n = source.io.read(source.user, buffer, size);
    if (n <= 0 || static_cast<unsigned long long>(n) > size) return false;
    buffer += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The tags at the end of a source that can seek and knows its size (APEv2,
// ID3v1); the source is left at its start. False when it cannot go back.
bool read_tail_tags(File& f) {
  if (f.source.io.seek == nullptr || f.size <= 0) return true;
  const uint64_t size = static_cast<uint64_t>(f.size);
  uint64_t offered = size < tag_tail_bytes ? size : tag_tail_bytes;
  // At most twice: the footers first, then the whole of the tags they announce.
  for (int round = 0; round < 2; ++round) {
    auto* tail = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(offered)));
    if (tail == nullptr) break;
    size_t length = 0;
    const bool read = f.source.io.seek(f.source.user, static_cast<long long>(size - offered)) == 0 &&
                      read_exactly(f.source, tail, static_cast<size_t>(offered));
    if (read) length = tag_store_read_tail(f.tags, tail, static_cast<size_t>(offered));
    std::free(tail);
    if (!read || length <= offered || length > size || length > max_start_tag) break;
    offered = length;
  }
  return f.source.io.seek(f.source.user, 0) == 0;
}

int probe(File& f) {
  f.size = source_size(f.source);
  f.tags = tag_store_new();
  if (f.tags == nullptr) return TEMBRA_ERROR_MEMORY;
  if (!read_tail_tags(f)) return TEMBRA_ERROR_READ;
  f.reader.start(f.source, f.chunk);
  const uint8_t* head = f.reader.data(10);
  if (f.reader.size() >= 10) {
    const TagBlock tag = tag_block_at({head, f.reader.size()}, 0);
    if (tag.kind == TagKind::id3v2 && tag.length <= max_start_tag) {
      f.start_tag = static_cast<uint8_t*>(std::malloc(tag.length));
      if (f.start_tag == nullptr) return TEMBRA_ERROR_MEMORY;
      f.start_tag_size = tag.length;
      f.reader.capture_start(f.start_tag, tag.length);
    }
  }
  f.decoder.reset();
  f.tail = IndexEntry{};
  FrameInfo info;
  while (f.count == 0) {
    advance(f, Decoder::Pcm{}, info);
    if (f.ended) {
      if (f.reader.failed()) return TEMBRA_ERROR_READ;
      return f.frozen ? TEMBRA_ERROR_MEMORY : TEMBRA_ERROR_NO_AUDIO;
    }
    f.lead_junk += info.junk_bytes;
    f.lead_tags += info.tag_bytes;
  }
  f.first = frame_facts(f.decoder.header());
  if (f.reader.captured()) tag_store_read_id3v2(f.tags, f.start_tag, f.start_tag_size);
  std::free(f.start_tag);
  f.start_tag = nullptr;
  f.start_tag_size = 0;
  f.reader.capture_start(nullptr, 0);
  f.synced = false;
  return TEMBRA_ERROR_NONE;
}

File* open_source(const Source& source, int* error) {
  int ignored;
  int& result = error != nullptr ? *error : ignored;
  // The decoder's filters and reservoir are aligned for vector loads.
  constexpr size_t alignment = alignof(File) > 16 ? alignof(File) : 16;
  void* memory = std::aligned_alloc(alignment, (sizeof(File) + alignment - 1) / alignment * alignment);
  if (memory == nullptr) {
    Source owned = source;
    close_source(owned);
    result = TEMBRA_ERROR_MEMORY;
    return nullptr;
  }
  File* f = new (memory) File;
  f->source = source;
  // A file's or memory's callbacks find the source at its new place.
  if (source.own_callbacks) f->source.user = &f->source;
  result = probe(*f);
  if (result != TEMBRA_ERROR_NONE) {
    free_file(f);
    return nullptr;
  }
  return f;
}

int setting_changed(File* f) {
  f->synced = false;
  f->frame_format = Format::none;
  f->frame_count = f->frame_used = 0;
  return TEMBRA_ERROR_NONE;
}

}  // namespace
}  // namespace tembra

using tembra::File;

extern "C" {

tembra_file* tembra_open_path(const char* path, int* error) {
  if (error != nullptr) *error = TEMBRA_ERROR_NONE;
  if (path == nullptr) {
    if (error != nullptr) *error = TEMBRA_ERROR_ARGUMENT;
    return nullptr;
  }
  tembra::Source source;
  if (!tembra::open_file_source(source, path)) {
    if (error != nullptr) *error = TEMBRA_ERROR_OPEN;
    return nullptr;
  }
  return tembra::open_source(source, error);
}

tembra_file* tembra_open_memory(const void* data, size_t size, int* error) {
  if (data == nullptr && size > 0) {
    if (error != nullptr) *error = TEMBRA_ERROR_ARGUMENT;
    return nullptr;
  }
  tembra::Source source;
  tembra::open_memory_source(source, data, size);
  return tembra::open_source(source, error);
}

tembra_file* tembra_open_callbacks(const tembra_io* io, void* user, int* error) {
  if (io == nullptr || io->read == nullptr) {
    if (error != nullptr) *error = TEMBRA_ERROR_ARGUMENT;
    return nullptr;
  }
  tembra::Source source;
  tembra::open_callback_source(source, *io, user);
  return tembra::open_source(source, error);
}

void tembra_close(tembra_file* f) { tembra::free_file(f); }

int tembra_set_channels(tembra_file* f, tembra_channels channels) {
  if (f == nullptr || static_cast<unsigned>(channels) > TEMBRA_CHANNELS_MONO_MIX) return TEMBRA_ERROR_ARGUMENT;
  if (channels == f->channels) return TEMBRA_ERROR_NONE;
  if (!tembra::can_reposition(*f, f->position)) return TEMBRA_ERROR_SEEK;
  f->channels = channels;
  f->decoder.set_channels(static_cast<tembra::OutputChannels>(channels));
  return tembra::setting_changed(f);
}

int tembra_set_gain(tembra_file* f, float gain) {
  if (f == nullptr) return TEMBRA_ERROR_ARGUMENT;
  // Any gain the frame driver takes (one that is no number gives silence).
  if (std::memcmp(&gain, &f->gain, sizeof gain) == 0) return TEMBRA_ERROR_NONE;
  if (!tembra::can_reposition(*f, f->position)) return TEMBRA_ERROR_SEEK;
  f->gain = gain;
  f->decoder.set_gain(gain);
  return tembra::setting_changed(f);
}

int tembra_set_gapless(tembra_file* f, int on) {
  if (f == nullptr) return TEMBRA_ERROR_ARGUMENT;
  if ((on != 0) == f->gapless) return TEMBRA_ERROR_NONE;
  if (!tembra::can_reposition(*f, 0)) return TEMBRA_ERROR_SEEK;
  f->gapless = on != 0;
  f->decoder.set_gapless(f->gapless);
  // Output positions change with the trimming: the index keeps only its
  // first frame, which starts at 0 either way, to decode on from.
  if (f->count > 0) f->tail = f->index[0];
  f->count = 0;
  f->complete = false;
  f->frozen = false;
  f->indexed_bytes = f->indexed_frame_samples = 0;
  f->indexed_vbr = false;
  f->position = 0;
  return tembra::setting_changed(f);
}

int tembra_get_info(tembra_file* f, tembra_stream_info* info) {
  if (f == nullptr || info == nullptr) return TEMBRA_ERROR_ARGUMENT;
  const tembra_frame_facts& first = f->first;
  *info = tembra_stream_info{};
  info->sample_rate = first.sample_rate;
  info->stream_channels = first.channels;
  info->channels = first.channels == 2 && f->channels == TEMBRA_CHANNELS_BOTH ? 2 : 1;
  info->layer = first.layer;
  info->version = first.version;
  info->mode = first.mode;
  info->emphasis = first.emphasis;
  info->copyright = first.copyright;
  info->original = first.original;
  info->crc = first.crc;
  info->bitrate_kbps = first.bitrate_kbps;
  const size_t first_epoch = f->count > 0 ? f->index[0].epoch : f->tail.epoch;
  const Epoch* epoch = first_epoch > 0 ? &f->epochs[first_epoch - 1] : nullptr;
  const uint64_t frame_samples = static_cast<uint64_t>(first.samples_per_frame);
  if (epoch != nullptr) {
    const tembra::VbrTag& tag = epoch->tag;
    info->has_info_frame = 1;
    info->vbr = tag.kind == tembra::VbrTagKind::xing || tag.kind == tembra::VbrTagKind::vbri;
    if (tag.has_lame) {
      info->encoder_delay = tag.encoder_delay;
      info->encoder_padding = tag.encoder_padding;
    }
    if (tag.has_frames && tag.frames > 0) {
      // The announced frames, less the delay and the padding that gapless
      // trimming cuts from them.
      const uint64_t decoded = tag.frames * frame_samples;
      info->total_samples = decoded;
      if (f->gapless && tag.has_lame) {
        const tembra::GaplessRange range =
            tembra::gapless_range(tag.encoder_delay, tag.encoder_padding, tag.frames,
                                  static_cast<uint32_t>(frame_samples), tembra::layer3_decoder_delay);
        const uint64_t available = decoded > range.skip ? decoded - range.skip : 0;
        info->total_samples = range.total < available ? range.total : available;
      }
      info->total_samples_exact = 1;
      if (tag.has_bytes && tag.bytes > 0 && first.sample_rate > 0)
        info->bitrate_kbps = static_cast<int>(static_cast<double>(tag.bytes) * 8.0 * first.sample_rate /
                                              (static_cast<double>(tag.frames) * static_cast<double>(frame_samples)) / 1000.0 + 0.5);
    }
  }
  if (f->complete) {
    info->total_samples = f->tail.output;
    info->total_samples_exact = 1;
    info->vbr = f->indexed_vbr;
    if (f->indexed_frame_samples > 0 && first.sample_rate > 0)
      info->bitrate_kbps = static_cast<int>(static_cast<double>(f->indexed_bytes) * 8.0 * first.sample_rate /
                                            static_cast<double>(f->indexed_frame_samples) / 1000.0 + 0.5);
  } else if (!info->total_samples_exact && f->size > 0 && first.bitrate_kbps > 0 && f->count > 0) {
    // From the bytes of audio and the first frame's bit rate.
    const double bytes = static_cast<double>(f->size) - static_cast<double>(f->index[0].offset);
    if (bytes > 0)
      info->total_samples = static_cast<unsigned long long>(bytes * 8.0 * first.sample_rate /
                                                            (first.bitrate_kbps * 1000.0));
  }
  if (first.sample_rate > 0)
    info->duration = static_cast<double>(info->total_samples) / first.sample_rate;
  return TEMBRA_ERROR_NONE;
}

int tembra_scan(tembra_file* f) {
  if (f == nullptr) return TEMBRA_ERROR_ARGUMENT;
  if (f->complete) return TEMBRA_ERROR_NONE;
  if (f->source.io.seek == nullptr) return TEMBRA_ERROR_SEEK;
  if (!tembra::extend_index(*f, UINT64_MAX)) return f->frozen ? TEMBRA_ERROR_MEMORY : TEMBRA_ERROR_READ;
  f->synced = false;
  return TEMBRA_ERROR_NONE;
}

size_t tembra_read_s16(tembra_file* f, short* pcm, size_t samples_per_channel) {
  return tembra::read_samples(f, pcm, samples_per_channel, Format::s16);
}

size_t tembra_read_f32(tembra_file* f, float* pcm, size_t samples_per_channel) {
  return tembra::read_samples(f, pcm, samples_per_channel, Format::f32);
}

int tembra_read_frame(tembra_file* f, short* pcm, tembra_frame_info* info) {
  tembra_frame_info ignored;
  tembra_frame_info& out = info != nullptr ? *info : ignored;
  out = tembra_frame_info{};
  out.status = TEMBRA_NO_FRAME;
  if (f == nullptr || pcm == nullptr) return 0;
  f->error = TEMBRA_ERROR_NONE;
  if (!f->synced) {
    const size_t k = f->position == 0                ? 0
                     : f->position < f->tail.output ? tembra::frame_holding(*f, f->position)
                                                     : f->count;
    if (!tembra::restart_at(*f, k, false)) return 0;
    f->synced = true;
    f->lead_reported = k > 0;
  }
  f->frame_format = tembra::Format::none;
  f->frame_count = f->frame_used = 0;
  if (f->ended) return 0;
  const int samples = tembra::advance(*f, tembra::Decoder::Pcm{pcm, nullptr}, out);
  if (!f->lead_reported && out.status != TEMBRA_NO_FRAME) {
    // The first frame's report takes in what opening stepped over.
    out.junk_bytes += f->lead_junk;
    out.tag_bytes += f->lead_tags;
    f->lead_reported = true;
  }
  f->position += static_cast<uint64_t>(samples);
  return samples;
}

const tembra_decoder* tembra_file_decoder(const tembra_file* f) {
  return f != nullptr ? &f->handle : nullptr;
}

int tembra_file_error(const tembra_file* f) { return f != nullptr ? f->error : TEMBRA_ERROR_ARGUMENT; }

int tembra_seek(tembra_file* f, unsigned long long sample) {
  if (f == nullptr) return TEMBRA_ERROR_ARGUMENT;
  f->error = TEMBRA_ERROR_NONE;
  // Within the frame at hand.
  if (f->synced && f->frame_format != tembra::Format::none && sample + f->frame_used >= f->position &&
      sample - f->position + f->frame_used < f->frame_count) {
    f->frame_used = static_cast<uint32_t>(f->frame_used + sample - f->position);
    f->position = sample;
    return TEMBRA_ERROR_NONE;
  }
  if (f->source.io.seek != nullptr) {
    if (!tembra::extend_index(*f, sample)) return TEMBRA_ERROR_READ;
    if (f->complete && sample > f->tail.output) return TEMBRA_ERROR_SEEK;
    f->position = sample;
    f->synced = false;
    return TEMBRA_ERROR_NONE;
  }
  // A source that cannot seek: forward by decoding and dropping.
  if (sample < f->position) {
    if (!f->synced && tembra::can_reposition(*f, sample)) {
      f->position = sample;
      return TEMBRA_ERROR_NONE;
    }
    return TEMBRA_ERROR_SEEK;
  }
  if (f->complete && sample > f->tail.output) return TEMBRA_ERROR_SEEK;
  if (!f->synced) {
    if (!tembra::can_reposition(*f, f->position)) return TEMBRA_ERROR_SEEK;
    if (!tembra::reposition(*f, tembra::Format::s16)) return TEMBRA_ERROR_SEEK;
  }
  while (f->position < sample) {
    if (f->frame_used == f->frame_count && !tembra::next_output_frame(*f, tembra::Format::s16))
      return TEMBRA_ERROR_SEEK;
    const uint64_t left = f->frame_count - f->frame_used;
    const uint64_t n = sample - f->position < left ? sample - f->position : left;
    f->frame_used += static_cast<uint32_t>(n);
    f->position += n;
  }
  return TEMBRA_ERROR_NONE;
}

unsigned long long tembra_tell(const tembra_file* f) { return f != nullptr ? f->position : 0; }

const tembra_tags* tembra_get_tags(tembra_file* f) { return f != nullptr ? tembra::tag_store_tags(f->tags) : nullptr; }

const char* tembra_error_text(int error) {
  switch (error) {
    case TEMBRA_ERROR_NONE: return "no error";
    case TEMBRA_ERROR_ARGUMENT: return "invalid argument";
    case TEMBRA_ERROR_OPEN: return "the file cannot be opened";
    case TEMBRA_ERROR_READ: return "the source failed to read or seek";
    case TEMBRA_ERROR_NO_AUDIO: return "no MPEG audio frame in the source";
    case TEMBRA_ERROR_MEMORY: return "out of memory";
    case TEMBRA_ERROR_SEEK: return "cannot seek there";
    case TEMBRA_ERROR_FORMAT_CHANGED: return "the stream changes its sampling frequency or channel count";
    default: return "unknown error";
  }
}

}  // extern "C"
