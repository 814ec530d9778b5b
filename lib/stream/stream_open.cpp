// Opening a tembra_file: the source's size, the tags at its end and its
// start, and the frames up to the first audio frame (stream_file.h).
#include <cstdlib>
#include <new>

#include "frame/frame_sync.h"
#include "stream/stream_file.h"
#include "tags/stream_tags.h"
#include "tags/tag_reader.h"

namespace tembra {
namespace {

// The longest ID3v2 tag at the start that is read for its contents.
constexpr size_t max_start_tag = 64u << 20;

// Reads exactly size bytes of the source into buffer; false when it ends
// first or fails.
bool read_exactly(ByteSource& source, uint8_t* buffer, size_t size) {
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

// Whether the information frame before the first audio frame counts the
// bytes the source holds: they end at the end of the source, or where tags
// follow. A frame header there is another stream joined on (files joined
// with cat), a source shorter than the count one cut short.
void check_info_total(File& f) {
  const uint32_t number = f.point_count > 0 ? f.points[0].at.info_frame : 0;
  if (number == 0 || f.size <= 0) return;
  const InfoFrameRecord& info = f.info_frames[number - 1];
  if (!info.tag.has_bytes || info.tag.bytes == 0 || !info.tag.has_frames) return;
  const uint64_t end = info.start + info.tag.bytes;
  const uint64_t size = static_cast<uint64_t>(f.size);
  if (end > size) {
    f.info_total_doubtful = true;
    return;
  }
  uint8_t word[4];
  if (end + 4 <= size && f.reader.peek(end, word, 4))
    f.info_total_doubtful = is_header_word(read_header_word({word, 4}, 0));
}

// The ReplayGain of a LAME extension, for the tags that give none.
EncoderGain encoder_gain(const VbrTag& tag) {
  EncoderGain gain;
  gain.has_track_gain = tag.has_track_gain;
  gain.track_gain_db = tag.track_gain_tenths / 10.0;
  gain.has_track_peak = tag.track_peak != 0;
  gain.track_peak = tag.track_peak / 8388608.0;
  gain.has_album_gain = tag.has_album_gain;
  gain.album_gain_db = tag.album_gain_tenths / 10.0;
  return gain;
}

// Reads the source up to its first audio frame: the tag at its start, the
// information frame and the frame's facts, which start the index.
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
  f.repairing = true;
  f.decoder.set_conceal(true);
  f.frontier = FrameState{};
  FrameInfo info;
  while (f.point_count == 0) {
    advance(f, Decoder::Pcm{}, info);
    if (f.ended) {
      if (f.reader.failed()) return TEMBRA_ERROR_READ;
      return f.index_stopped ? TEMBRA_ERROR_MEMORY : TEMBRA_ERROR_NO_AUDIO;
    }
    f.lead_junk += info.junk_bytes;
    f.lead_tags += info.tag_bytes;
  }
  f.first = frame_facts(f.decoder.header());
  check_info_total(f);
  // The output keeps the first frame's channels through switches.
  f.decoder.pin_outputs(output_count(f));
  if (f.reader.captured()) tag_store_read_id3v2(f.tags, f.start_tag, f.start_tag_size);
  if (const VbrTag* info_tag = f.decoder.info_tag(); info_tag != nullptr && info_tag->has_lame)
    tag_store_give_encoder_gain(f.tags, encoder_gain(*info_tag));
  std::free(f.start_tag);
  f.start_tag = nullptr;
  f.start_tag_size = 0;
  f.reader.capture_start(nullptr, 0);
  f.synced = false;
  return TEMBRA_ERROR_NONE;
}

}  // namespace

void free_file(File* f) {
  if (f == nullptr) return;
  close_source(f->source);
  std::free(f->points);
  std::free(f->info_frames);
  std::free(f->start_tag);
  tag_store_free(f->tags);
  f->~File();
  std::free(f);
}

File* open_source(const ByteSource& source, int* error) {
  int ignored;
  int& result = error != nullptr ? *error : ignored;
  // The decoder's filters and reservoir are aligned for vector loads.
  constexpr size_t alignment = alignof(File) > 16 ? alignof(File) : 16;
  void* memory = std::aligned_alloc(alignment, (sizeof(File) + alignment - 1) / alignment * alignment);
  if (memory == nullptr) {
    ByteSource owned = source;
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

}  // namespace tembra
