// Reading a tembra_file: frames through the chunk reader and the frame
// driver, the index growing by the frames met, restarts for seeking, and
// PCM of the caller's size (stream_file.h).
#include <cstring>

#include "frame/frame_sync.h"
#include "stream/stream_file.h"

namespace tembra {
namespace {

// What a frame that the frame driver refused for another channel count or
// sampling frequency is: a change only when the frame after it confirms
// it, else damage.
struct Refusal {
  enum class Kind : uint8_t { damage, channel_switch, format_change, cut_short } kind;
  size_t bytes = 0;  // damage: the bytes to step over
};

bool same_kind(const FrameHeader& a, const FrameHeader& b) {
  return a.single() == b.single() && a.frequency_index() == b.frequency_index();
}

// The refused frame is at the reader's position.
Refusal judge_refusal(File& f) {
  using Kind = Refusal::Kind;
  FrameHeader refused = f.decoder.header();
  FrameHeader stream = f.decoder.stream_header();
  // A free-format frame of another kind cannot be measured: a change.
  if (!refused.has_frame_size()) return {Kind::format_change};
  const size_t own = refused.frame_body_size() + 4;
  const size_t usual = stream.has_frame_size() ? stream.frame_body_size() + 4 : own;
  const size_t longest = own > usual ? own : usual;
  const uint8_t* data = f.reader.data(longest + 4);
  const size_t size = f.reader.size();
  // A read failure decides nothing.
  if (size < longest + 4 && f.reader.failed()) return {Kind::cut_short};
  auto header_at = [&](size_t at, FrameHeader& header) {
    if (at + 4 > size) return false;
    const uint32_t word = read_header_word({data, size}, at);
    if (!is_header_word(word)) return false;
    header.decode_word(word);
    return true;
  };
  FrameHeader next;
  if (header_at(own, next) && same_kind(next, refused))
    return {refused.frequency_index() != stream.frequency_index() ? Kind::format_change : Kind::channel_switch};
  // Damage: stepped over up to where the stream goes on, where a header of
  // the stream's kind says so; else by the shorter of the lengths, the
  // search finding the stream after it.
  for (const size_t length : {usual, own})
    if (header_at(length, next) && same_kind(next, stream)) return {Kind::damage, length};
  size_t length = own < usual ? own : usual;
  if (length > size) length = size;
  return {Kind::damage, length};
}

// The next frame through the chunk reader, past the tags and junk before
// it, and the source offset of its header. The frame driver asks for more
// data where it cannot decide yet; the stream ends where the source holds
// no further frame. info sums the junk and tags of every call. Repairing,
// a frame refused for another channel count or sampling frequency is
// judged by the frame after it: damage gives silence (concealed set), a
// switch of channels is followed, a change of frequency ends the stream.
int decode_next(File& f, Decoder::Pcm pcm, FrameInfo& info, uint64_t& frame_offset, bool& concealed) {
  size_t want = Decoder::max_frame_bytes;
  int junk = 0, tags = 0;
  concealed = false;
  for (;;) {
    const uint8_t* data = f.reader.data(want);
    // A source that failed has not ended: what it gave confirms no frame.
    f.decoder.set_end_of_input(f.reader.reached_end() && !f.reader.failed());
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
    const uint64_t skipped = static_cast<uint64_t>(info.junk_bytes) + static_cast<uint64_t>(info.tag_bytes);
    info.junk_bytes = junk;
    info.tag_bytes = tags;
    if (info.status == TEMBRA_NO_FRAME) return 0;
    if (info.status == TEMBRA_INFO_FRAME) f.info_start = f.reader.position() + skipped;
    // An information frame is known by where it ends.
    frame_offset = f.reader.position() + static_cast<uint64_t>(info.frame_bytes);
    if (info.status == TEMBRA_CHANNELS_CHANGED || info.status == TEMBRA_RATE_CHANGED) {
      if (!f.repairing) return 0;
      f.reader.consume(static_cast<size_t>(info.frame_bytes));
      frame_offset = f.reader.position();
      const Refusal refusal = judge_refusal(f);
      switch (refusal.kind) {
        case Refusal::Kind::format_change: return 0;
        case Refusal::Kind::cut_short:
          info = FrameInfo{};
          info.status = TEMBRA_NO_FRAME;
          return 0;
        case Refusal::Kind::channel_switch:
          f.decoder.follow_channel_switch();
          want = Decoder::max_frame_bytes;
          continue;
        case Refusal::Kind::damage: break;
      }
      const int silent = f.decoder.conceal_refused_frame(pcm, info);
      f.reader.consume(refusal.bytes);
      info.frame_bytes = static_cast<int>(refusal.bytes);
      info.junk_bytes = junk;
      info.tag_bytes = tags;
      concealed = true;
      return silent;
    }
    f.reader.consume(static_cast<size_t>(info.frame_bytes));
    if (info.status != TEMBRA_INFO_FRAME)
      frame_offset -= static_cast<uint64_t>(frame_facts(f.decoder.header()).frame_bytes);
    return samples;
  }
}

}  // namespace

int advance(File& f, Decoder::Pcm pcm, FrameInfo& info, FrameState* met) {
  FrameState before;
  before.output = f.next_output;
  before.stream_position = f.decoder.stream_position();
  before.frame = f.next_frame;
  before.info_frame = f.info_frame;
  before.phase = static_cast<uint8_t>(f.decoder.synthesis_phase());
  bool concealed = false;
  const int samples = decode_next(f, pcm, info, before.offset, concealed);
  const bool at_frontier = f.repairing && f.next_frame == f.frontier.frame && !f.frontier_at_end;
  if (!concealed) {
    switch (info.status) {
      case TEMBRA_NO_FRAME:
      case TEMBRA_CHANNELS_CHANGED:
      case TEMBRA_RATE_CHANGED:
        f.ended = true;
        if (f.reader.failed()) f.error = TEMBRA_ERROR_READ;
        else if (info.status != TEMBRA_NO_FRAME) f.error = TEMBRA_ERROR_FORMAT_CHANGED;
        // A source that failed may hold more: no end for the index.
        if (at_frontier && !f.index_stopped && !f.reader.failed()) f.frontier_at_end = true;
        return 0;
      case TEMBRA_INFO_FRAME:
        if (const VbrTag* tag = f.decoder.info_tag()) {
          f.info_frame = info_frame_of(f, before.offset, *tag, f.decoder.info_tag_lsf());
          if (f.info_frame > 0) f.info_frames[f.info_frame - 1].start = f.info_start;
        }
        if (at_frontier) {
          f.frontier.stream_position = 0;
          f.frontier.info_frame = f.info_frame;
          f.frontier.offset = f.reader.position();
        }
        return 0;
      default: break;
    }
  }
  if (f.repairing && (concealed || f.decoder.frame_concealed()) &&
      f.next_frame >= f.counted_until)
    ++f.concealed_frames;
  if (f.next_frame >= f.counted_until) f.counted_until = f.next_frame + 1;
  const tembra_frame_facts facts = frame_facts(f.decoder.header());
  const uint64_t bytes = concealed ? static_cast<uint64_t>(info.frame_bytes) : static_cast<uint64_t>(facts.frame_bytes);
  before.bytes = static_cast<uint16_t>(bytes);
  // A frame given as silence is no place for a seek to start from.
  before.damaged = concealed || f.decoder.frame_concealed();
  if (met != nullptr) *met = before;
  if (at_frontier && !f.index_stopped) {
    // The frame is the frontier's: where the frames before it do not reach
    // back far enough, the frontier's own fallback, the last point, serves.
    if (before.frame % f.stride == 0 && !add_point(f, point_for(before, f.frontier_recent, last_point(f)))) {
      f.index_stopped = true;
    } else {
      f.frontier_recent.push(before);
      f.indexed_bytes += bytes;
      f.indexed_frame_samples += static_cast<uint64_t>(facts.samples_per_frame);
      if (before.frame == 0) f.indexed_bitrate = facts.bitrate_kbps;
      if (facts.bitrate_kbps != f.indexed_bitrate) f.indexed_vbr = true;
      f.frontier.offset = f.reader.position();
      f.frontier.output = f.next_output + static_cast<uint64_t>(samples);
      f.frontier.stream_position = f.decoder.stream_position();
      f.frontier.frame = f.next_frame + 1;
      f.frontier.info_frame = f.info_frame;
      f.frontier.phase = static_cast<uint8_t>(f.decoder.synthesis_phase());
    }
  }
  ++f.next_frame;
  f.next_output += static_cast<uint64_t>(samples);
  return samples;
}

bool restart_at(File& f, const SeekPoint& point, bool parse) {
  f.synced = false;
  f.frame_format = Format::none;
  f.frame_count = f.frame_used = 0;
  if (!f.reader.move_to(point.preroll_offset)) {
    f.error = TEMBRA_ERROR_READ;
    return false;
  }
  f.decoder.restart();
  f.ended = false;
  f.next_frame = point.preroll_frame;
  f.next_output = point.at.output;
  f.info_frame = point.preroll_info_frame;
  FrameInfo info;
  while (f.next_frame < point.at.frame) {
    const Decoder::Pcm pcm = parse ? Decoder::Pcm{} : Decoder::Pcm{f.frame_s16, nullptr};
    advance(f, pcm, info);
    if (f.ended) return false;
  }
  const FrameState& e = point.at;
  const InfoFrameRecord* governing = e.info_frame > 0 ? &f.info_frames[e.info_frame - 1] : nullptr;
  f.decoder.resume(governing ? &governing->tag : nullptr, governing ? governing->lsf : false, e.stream_position,
                   e.phase);
  f.next_frame = e.frame;
  f.next_output = e.output;
  f.info_frame = e.info_frame;
  f.ended = false;
  return true;
}

// Parses on past the frontier until it reaches past output sample `sample`
// or the end. The decoder is left stale.
bool extend_index(File& f, uint64_t sample) {
  if (f.frontier_at_end || f.frontier.output > sample) return true;
  if (f.index_stopped || f.source.io.seek == nullptr) return false;
  f.synced = false;
  if (!restart_at(f, frontier_point(f), true)) return false;
  FrameInfo info;
  while (!f.ended && !f.frontier_at_end && f.frontier.output <= sample && !f.index_stopped)
    advance(f, Decoder::Pcm{}, info);
  // Reaching the sample is enough, whatever the source does after it.
  return f.frontier_at_end || f.frontier.output > sample || !f.reader.failed();
}

namespace {

Decoder::Pcm frame_pcm(File& f, Format format) {
  return format == Format::f32 ? Decoder::Pcm{nullptr, f.frame_f32} : Decoder::Pcm{f.frame_s16, nullptr};
}

// The index in `recent` of the frame that holds output sample `sample`, the
// output after the last of them being `end`; recent.size() when none does.
size_t holding(const RecentFrames& recent, uint64_t end, uint64_t sample) {
  for (size_t i = 0; i < recent.size(); ++i) {
    const uint64_t after = i + 1 < recent.size() ? recent[i + 1].output : end;
    if (recent[i].output <= sample && sample < after) return i;
  }
  return recent.size();
}

// Frames [0, n) of `recent`, for point_for.
RecentFrames first_of(const RecentFrames& recent, size_t n) {
  RecentFrames some;
  for (size_t i = 0; i < n; ++i) some.push(recent[i]);
  return some;
}

// The point of the frame that holds output sample `sample`, or of the
// frontier itself past it, when the frontier and the frames just before it
// know it (true); else (false) the point before it, to parse on from.
bool known_point(const File& f, uint64_t sample, SeekPoint& found) {
  if (sample >= f.frontier.output) {
    found = frontier_point(f);
    return true;
  }
  const SeekPoint* before = point_before(f, sample);
  found = before != nullptr ? *before : SeekPoint{};
  const size_t recent = holding(f.frontier_recent, f.frontier.output, sample);
  if (recent == f.frontier_recent.size()) return false;
  found = point_for(f.frontier_recent[recent], first_of(f.frontier_recent, recent), found);
  return true;
}

// The point of the frame that holds output sample `sample`, or of the
// frontier itself past it: known, or found by parsing on from the point
// before it.
bool locate(File& f, uint64_t sample, SeekPoint& found) {
  if (known_point(f, sample, found)) return true;
  const SeekPoint start = found;
  // Parsed from the point before it, the frames passed remembered.
  if (!restart_at(f, start, true)) return false;
  f.seek_recent.clear();
  FrameInfo info;
  while (!f.ended) {
    FrameState met;
    const uint64_t frame = f.next_frame;
    advance(f, Decoder::Pcm{}, info, &met);
    if (f.next_frame == frame) continue;  // an information frame, or the end
    if (sample < f.next_output) {
      found = point_for(met, f.seek_recent, start);
      return true;
    }
    f.seek_recent.push(met);
  }
  return false;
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
  // cannot seek) the frontier, to decode on from.
  SeekPoint point;
  if (!locate(f, target, point) || !restart_at(f, point, false)) {
    if (f.error == TEMBRA_ERROR_NONE && f.reader.failed()) f.error = TEMBRA_ERROR_READ;
    return false;
  }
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

bool can_reposition(const File& f, uint64_t sample) {
  if (f.source.io.seek != nullptr) return true;
  // Where decoding would start: the point found, or the one to parse from.
  SeekPoint point;
  known_point(f, sample, point);
  return f.reader.reachable(point.preroll_offset);
}

bool restart_for_sample(File& f, uint64_t sample) {
  const bool repairing = f.repairing;
  set_repairing(f, true);
  SeekPoint point;
  const bool found = locate(f, sample, point);
  set_repairing(f, repairing);
  return found && restart_at(f, point, false);
}

uint32_t output_count(const File& f) {
  if (f.channels == TEMBRA_CHANNELS_STEREO) return 2;
  return f.first.channels == 2 && f.channels == TEMBRA_CHANNELS_BOTH ? 2 : 1;
}

void set_repairing(File& f, bool on) {
  if (f.repairing == on) return;
  f.repairing = on;
  f.decoder.set_conceal(on);
  // The frame driver starts again in the new way.
  f.synced = false;
  f.frame_format = Format::none;
  f.frame_count = f.frame_used = 0;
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
  if (wanted == 0) return 0;
  set_repairing(*f, true);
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
