// Reading a tembra_file: frames through the chunk reader and the frame
// driver, the index growing by the frames met, restarts for seeking, and
// PCM of the caller's size (stream_file.h).
#include <cstring>

#include "stream/stream_file.h"

namespace tembra {
namespace {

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

}  // namespace

// One step of decoding (or parsing) with the bookkeeping: the index grows
// by the frames met past its end, the output position moves on, the end
// or a change of format ends the stream.
int advance(File& f, Decoder::Pcm pcm, FrameInfo& info) {
  const uint64_t stream_position = f.decoder.stream_position();
  const uint32_t phase = f.decoder.synthesis_phase();
  uint64_t offset = 0;
  const int samples = decode_next(f, pcm, info, offset);
  const bool at_frontier = f.next_frame == f.count && !f.frontier_at_end;
  switch (info.status) {
    case TEMBRA_NO_FRAME:
    case TEMBRA_CHANNELS_CHANGED:
    case TEMBRA_RATE_CHANGED:
      f.ended = true;
      if (f.reader.failed()) f.error = TEMBRA_ERROR_READ;
      else if (info.status != TEMBRA_NO_FRAME) f.error = TEMBRA_ERROR_FORMAT_CHANGED;
      if (at_frontier && !f.index_stopped) f.frontier_at_end = true;
      return 0;
    case TEMBRA_INFO_FRAME:
      if (const VbrTag* tag = f.decoder.info_tag()) f.info_frame = info_frame_of(f, offset, *tag, f.decoder.info_tag_lsf());
      if (at_frontier) {
        f.frontier.stream_position = 0;
        f.frontier.info_frame = f.info_frame;
        f.frontier.offset = f.reader.position();
      }
      return 0;
    default: break;
  }
  if (at_frontier && !f.index_stopped) {
    const tembra_frame_facts facts = frame_facts(f.decoder.header());
    const IndexEntry e{offset, f.next_output, stream_position, f.info_frame, static_cast<uint16_t>(facts.frame_bytes),
                       static_cast<uint8_t>(phase)};
    if (append_entry(f, e)) {
      f.indexed_bytes += static_cast<uint64_t>(facts.frame_bytes);
      f.indexed_frame_samples += static_cast<uint64_t>(facts.samples_per_frame);
      if (f.count == 1) f.indexed_bitrate = facts.bitrate_kbps;
      if (facts.bitrate_kbps != f.indexed_bitrate) f.indexed_vbr = true;
      f.frontier = IndexEntry{f.reader.position(), f.next_output + static_cast<uint64_t>(samples),
                          f.decoder.stream_position(), f.info_frame, 0,
                          static_cast<uint8_t>(f.decoder.synthesis_phase())};
    } else {
      f.index_stopped = true;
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
  const uint64_t offset = r < f.count ? f.index[r].offset : f.frontier.offset;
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
  f.info_frame = entry(f, r).info_frame;
  FrameInfo info;
  while (f.next_frame < k) {
    const Decoder::Pcm pcm = parse ? Decoder::Pcm{} : Decoder::Pcm{f.frame_s16, nullptr};
    advance(f, pcm, info);
    if (f.ended) return false;
  }
  const IndexEntry& e = entry(f, k);
  const InfoFrameRecord* governing = e.info_frame > 0 ? &f.info_frames[e.info_frame - 1] : nullptr;
  f.decoder.resume(governing ? &governing->tag : nullptr, governing ? governing->lsf : false, e.stream_position,
                   e.phase);
  f.next_frame = k;
  f.next_output = e.output;
  f.info_frame = e.info_frame;
  f.ended = false;
  return true;
}

// Parses on past the indexed frames until the index reaches past output
// sample `sample` or the end. The decoder is left stale.
bool extend_index(File& f, uint64_t sample) {
  if (f.frontier_at_end || f.frontier.output > sample) return true;
  if (f.index_stopped || f.source.io.seek == nullptr) return false;
  f.synced = false;
  if (!restart_at(f, f.count, true)) return false;
  FrameInfo info;
  while (!f.ended && !f.frontier_at_end && f.frontier.output <= sample && !f.index_stopped) advance(f, Decoder::Pcm{}, info);
  return !f.reader.failed();
}

namespace {

Decoder::Pcm frame_pcm(File& f, Format format) {
  return format == Format::f32 ? Decoder::Pcm{nullptr, f.frame_f32} : Decoder::Pcm{f.frame_s16, nullptr};
}

}  // namespace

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
  if (f.frontier_at_end && target >= f.frontier.output) {
    f.synced = f.ended = true;
    f.frame_format = Format::none;
    f.frame_count = f.frame_used = 0;
    return target == f.frontier.output;
  }
  // The frame that holds the target, or past the index (a source that
  // cannot seek) its last frames, to decode on from.
  if (!restart_at(f, target < f.frontier.output ? frame_holding(f, target) : f.count, false)) return false;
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
  const size_t k = sample < f.frontier.output ? frame_holding(f, sample) : f.count;
  const size_t r = k == 0 ? 0 : preroll_start(f, k);
  return f.reader.reachable(r < f.count ? f.index[r].offset : f.frontier.offset);
}

namespace {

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

}  // namespace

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

}  // namespace tembra
