#include "decoder/decoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "layer3/side_info.h"
#include "frame/free_format.h"
#include "tags/riff.h"
#include "synthesis/interleave.h"

namespace tembra {
namespace {

// Whether "Xing", "Info" or "VBRI" stands where an information frame has
// it: the cheap test that every Layer III frame passes through, before the
// tag is read.
bool may_be_info_frame(const uint8_t* frame, uint32_t length, const FrameHeader& header) {
  const uint32_t side_info = side_info_bytes(header.single() ? 1 : 2, header.lsf());
  auto magic_at = [&](uint32_t at, const char* magic) {
    return at + 4 <= length && std::memcmp(frame + at, magic, 4) == 0;
  };
  for (const uint32_t at : {4 + side_info, 6 + side_info})
    if (magic_at(at, "Xing") || magic_at(at, "Info")) return true;
  return magic_at(36, "VBRI");
}

constexpr uint32_t padding_bit_mask = 1u << 9;

// One channel of n samples at pcm[0..n) made two, interleaved, in place.
template <typename Sample>
void copy_to_second_channel(Sample* pcm, uint32_t n) {
  for (uint32_t i = n; i-- > 0;) pcm[2 * i] = pcm[2 * i + 1] = pcm[i];
}

}  // namespace

tembra_frame_facts frame_facts(const FrameHeader& header) {
  static constexpr int versions[] = {1, 2, 25};
  FrameHeader measured = header;
  tembra_frame_facts facts{};
  facts.version = versions[header.version];
  facts.layer = static_cast<int>(header.layer);
  facts.mode = header.mode;
  facts.mode_extension = static_cast<int>(header.mode_extension);
  facts.emphasis = static_cast<int>(header.word() & 3);
  facts.copyright = static_cast<int>(header.copyright);
  facts.original = static_cast<int>(header.original_copy);
  facts.crc = header.protection_bit == 0 ? 1 : 0;
  facts.padding = static_cast<int>(header.padding_bit);
  facts.free_format = header.bitrate_index == 0 ? 1 : 0;
  facts.sample_rate = static_cast<int>(header.sample_rate());
  facts.bitrate_kbps = static_cast<int>(header.bitrate() / 1000);
  facts.channels = header.single() ? 1 : 2;
  facts.samples_per_frame = header.layer == 1 ? 384 : header.layer == 3 && header.lsf() ? 576 : 1152;
  facts.frame_bytes = measured.has_frame_size() ? static_cast<int>(measured.frame_body_size() + 4) : 0;
  return facts;
}

Decoder::Decoder() noexcept
    : layer3(2, both_channels),
      filters{PolyphaseFilter(default_gain), PolyphaseFilter(default_gain)} {
  sync_rules.free_format_length = &known_free_format_length;
  sync_rules.length_context = this;
  sync_rules.measured_free_format_limit = max_frame_bytes;
}

void Decoder::start_stream() {
  started = true;
  // The filters start at the phase resume() set (0 for a new stream).
  stream_single = frame_header.single();
  stream_frequency = frame_header.frequency_index();
  current_layer = frame_header.layer;
  outputs = pinned_outputs != 0 ? pinned_outputs : planned_outputs(stream_single);
  route_channels();
  for (PolyphaseFilter& filter : filters) {
    std::destroy_at(&filter);
    std::construct_at(&filter, settings_gain);
    filter.set_phase(synthesis_phase());
  }
  if (current_layer == 3) restart_layer3();
}

void Decoder::restart_layer3() {
  // Every run of Layer III frames starts with an empty reservoir and no
  // overlap, as if the stream began there.
  std::destroy_at(&layer3);
  std::construct_at(&layer3, stream_single ? 1u : 2u, selection);
}

uint32_t Decoder::planned_outputs(bool single) const {
  if (settings_always_two) return 2;
  return !single && settings_channels == both_channels ? 2 : 1;
}

void Decoder::route_channels() {
  copy_to_both = false;
  if (stream_single) {
    // A single channel has only a left channel to give.
    selection = left_only;
    copy_to_both = outputs == 2;
  } else if (outputs == 2) {
    selection = both_channels;
  } else {
    // Two channels into a one-channel output: the selection, or the mix.
    selection = settings_channels == both_channels ? mix_to_mono : settings_channels;
  }
}

void Decoder::follow_channel_switch() {
  if (!started || frame_header.single() == stream_single) return;
  stream_single = frame_header.single();
  route_channels();
  layer3.set_channels(stream_single ? 1u : 2u, selection);
}

int Decoder::silence(uint32_t count, Pcm pcm, bool in_time) {
  if (in_time) {
    synthesis_slots += count / 32;
    if (started)
      for (PolyphaseFilter& filter : filters) filter.set_phase(synthesis_phase());
  }
  frame_concealed_ = true;
  if (pcm.s16 != nullptr) std::memset(pcm.s16, 0, sizeof(int16_t) * count * outputs);
  if (pcm.f32 != nullptr) std::memset(pcm.f32, 0, sizeof(float) * count * outputs);
  const int written = static_cast<int>(count);
  frame_samples_ = count;
  stream_position_ += count;
  if (!gapless.active) return written;
  if (pcm.f32 != nullptr) return trim(pcm.f32, sizeof(float), written, false);
  return trim(pcm.s16, sizeof(int16_t), written, false);
}

int Decoder::conceal_refused_frame(Pcm pcm, FrameInfo& info) {
  const int status = info.status;
  info = FrameInfo{};
  info.status = status;
  if (!started) return 0;
  frame_header = accepted_header;
  return stand_in_silence(pcm, info);
}

int Decoder::stand_in_silence(Pcm pcm, FrameInfo& info) {
  info.channels = static_cast<int>(outputs);
  info.layer = static_cast<int>(frame_header.layer);
  info.sample_rate = static_cast<int>(frame_header.sample_rate());
  info.bitrate_kbps = static_cast<int>(frame_header.bitrate() / 1000);
  expect_frame = true;
  junk_run = 0;
  return silence(static_cast<uint32_t>(frame_facts(frame_header).samples_per_frame), pcm, true);
}

tembra_status Decoder::check_continuation(const FrameHeader& header) const {
  if (header.single() != stream_single) return TEMBRA_CHANNELS_CHANGED;
  if (header.frequency_index() != stream_frequency) return TEMBRA_RATE_CHANGED;
  return TEMBRA_OK;
}

void Decoder::reset() {
  restart();
  free_format_length = 0;
  free_format_pattern = 0;
  info_tag_seen = false;
}

void Decoder::restart() {
  started = false;
  end_of_input = false;
  stream_position_ = 0;
  synthesis_slots = 0;
  frame_samples_ = 0;
  expect_frame = true;
  tag_bytes_left = 0;
  id3v2_left = 0;
  id3v2_trusted = false;
  junk_run = 0;
  stream_over = false;
  riff_possible = true;
  in_riff = false;
  gapless = GaplessWindow{};
  trimmed_synthesized = 0;
}

void Decoder::resume(const VbrTag* tag, bool lsf, uint64_t position, uint32_t phase) {
  gapless = GaplessWindow{};
  if (tag != nullptr) take_info_frame(*tag, lsf);
  gapless.position = position;
  stream_position_ = position;
  synthesis_slots = phase & 15;
  if (started)
    for (PolyphaseFilter& filter : filters) filter.set_phase(synthesis_phase());
}

tembra_status Decoder::learn_free_format(uint32_t word, const uint8_t* data, size_t size) {
  const uint32_t pattern = word & free_format_header_mask;
  if (free_format_length != 0 && pattern == free_format_pattern) return TEMBRA_OK;
  const FreeFormatLength measured = measure_free_format(data, size, max_frame_bytes, data_reaches_end);
  // Until the header two frames on is in reach the frame may still be
  // measured otherwise.
  if (measured.outcome == FreeFormatLength::Outcome::undecided) return TEMBRA_NEED_MORE_DATA;
  if (measured.outcome == FreeFormatLength::Outcome::none) return TEMBRA_NO_FRAME;
  if (free_format_frame_size(measured.length, word | padding_bit_mask) > max_frame_bytes) return TEMBRA_NO_FRAME;
  free_format_length = measured.length;
  free_format_pattern = pattern;
  return TEMBRA_OK;
}

bool Decoder::take_free_format_length(FrameHeader& header, uint32_t word) const {
  if (free_format_length == 0 || (word & free_format_header_mask) != free_format_pattern) return false;
  header.set_free_format_length(free_format_length);
  return header.has_frame_size();
}

uint32_t Decoder::known_free_format_length(uint32_t word, const void* decoder) {
  FrameHeader header;
  header.decode_word(word);
  return static_cast<const Decoder*>(decoder)->take_free_format_length(header, word) ? header.frame_body_size() + 4
                                                                                       : 0;
}

namespace {

// Ends the call without a frame: frame_bytes of tags or junk (often none)
// used, and why.
int end_without_frame(FrameInfo& info, size_t used, tembra_status status) {
  info.frame_bytes = static_cast<int>(used);
  info.status = status;
  return 0;
}

}  // namespace

bool Decoder::step_over_riff(const uint8_t* data, size_t size, size_t& settled, FrameInfo& info) {
  // The RIFF header: only as the stream's first bytes.
  if (riff_possible) {
    const RiffStep header = riff_header_at({data + settled, size - settled}, data_reaches_end);
    if (header.kind == RiffStep::Kind::need_more) {
      end_without_frame(info, settled, TEMBRA_NEED_MORE_DATA);
      return false;
    }
    if (header.kind == RiffStep::Kind::header) {
      settled += static_cast<size_t>(header.length);
      info.tag_bytes += static_cast<int>(header.length);
      in_riff = true;
    }
    riff_possible = false;
  }
  // Chunks (fmt, fact, LIST, ...) up to the header of the "data" chunk,
  // which holds the stream.
  while (in_riff) {
    const size_t rest = size - settled;
    const RiffStep chunk = riff_chunk_at({data + settled, rest}, data_reaches_end);
    if (chunk.kind == RiffStep::Kind::need_more) {
      end_without_frame(info, settled, TEMBRA_NEED_MORE_DATA);
      return false;
    }
    if (chunk.kind == RiffStep::Kind::none) break;
    if (chunk.length <= rest) {
      settled += static_cast<size_t>(chunk.length);
      info.tag_bytes += static_cast<int>(chunk.length);
      if (chunk.kind == RiffStep::Kind::data) break;
      continue;
    }
    // A chunk longer than the data: stepped over across calls.
    tag_bytes_left = static_cast<size_t>(chunk.length - rest);
    info.tag_bytes += static_cast<int>(rest);
    end_without_frame(info, size, TEMBRA_NEED_MORE_DATA);
    return false;
  }
  in_riff = false;
  return true;
}

int Decoder::decode_frame(const uint8_t* data, size_t size, Pcm pcm, FrameInfo& info) {
  info = FrameInfo{};
  illegal_allocations_ = 0;
  frame_samples_ = 0;
  frame_concealed_ = false;
  // frame_bytes is an int: a call looks at no more than fits in one. The
  // rest is for later calls, so this call's data does not end the input.
  data_reaches_end = end_of_input && size <= max_call_bytes;
  if (size > max_call_bytes) size = max_call_bytes;
  // After too much junk, or at the end of the input with nothing left
  // (a tag cut short by the end included), the stream is over.
  if (stream_over || (size == 0 && data_reaches_end)) return end_without_frame(info, 0, TEMBRA_NO_FRAME);

  // The rest of a tag that an earlier call's data did not hold.
  size_t settled = 0;
  if (tag_bytes_left > 0) {
    settled = tag_bytes_left < size ? tag_bytes_left : size;
    tag_bytes_left -= settled;
    info.tag_bytes = static_cast<int>(settled);
    if (tag_bytes_left > 0 || settled == size) return end_without_frame(info, settled, TEMBRA_NEED_MORE_DATA);
  }
  if ((riff_possible || in_riff) && !step_over_riff(data, size, settled, info)) return 0;

  const size_t rest = size - settled;
  // Too few bytes to tell anything. Where a frame was due they are a frame
  // cut short, even at the end of the input; elsewhere the last of them are
  // junk, settled by the search.
  if (rest == 0 || (rest < 4 && (!data_reaches_end || expect_frame)))
    return end_without_frame(info, settled, TEMBRA_NEED_MORE_DATA);
  if (expect_frame && rest >= 4 && id3v2_left == 0) {
    // The stream goes on right here: the same kind of header as the last
    // frame's, or any header (a change of layer, or of channels or rate,
    // which the frame's status then reports). The first frame of a stream
    // is taken here too, without waiting for the next one to confirm it.
    const uint32_t word = read_header_word({data + settled, rest}, 0);
    FrameHeader next;
    next.decode_word(word);
    bool framed = false;
    if (is_free_format_header(word)) {
      const tembra_status learned = learn_free_format(word, data + settled, rest);
      if (learned == TEMBRA_NEED_MORE_DATA) return end_without_frame(info, settled, TEMBRA_NEED_MORE_DATA);
      framed = learned == TEMBRA_OK && take_free_format_length(next, word);
    } else {
      framed = is_header_word(word) && next.has_frame_size();
    }
    if (framed) return decode_at(data, size, settled, next, pcm, info);
  }
  return search_and_decode(data, size, settled, pcm, info);
}

int Decoder::search_and_decode(const uint8_t* data, size_t size, size_t settled, Pcm pcm, FrameInfo& info) {
  const std::span<const uint8_t> rest(data + settled, size - settled);
  SearchState state;
  state.id3v2_left = id3v2_left;
  state.id3v2_trusted = id3v2_trusted;
  // After the stream's frames only so much junk is searched.
  if (started) state.junk_allowance = resync_limit - std::min(junk_run, resync_limit);
  const SyncResult found = find_confirmed_header(rest, 0, data_reaches_end, sync_rules, &state);
  id3v2_left = state.id3v2_left;
  id3v2_trusted = state.id3v2_trusted;
  junk_run += found.junk_bytes;
  info.junk_bytes = static_cast<int>(found.junk_bytes);
  info.tag_bytes += static_cast<int>(found.tag_bytes);
  size_t used = settled + found.offset;
  switch (found.status) {
    case SyncStatus::found: {
      const uint8_t* at = rest.data() + found.offset;
      const uint32_t word = read_header_word(rest, found.offset);
      FrameHeader next;
      next.decode_word(word);
      // A free-format frame: the search measured it just as this does.
      if (next.bitrate_index == 0 &&
          (learn_free_format(word, at, rest.size() - found.offset) != TEMBRA_OK || !take_free_format_length(next, word))) {
        expect_frame = false;
        return end_without_frame(info, used, TEMBRA_NEED_MORE_DATA);
      }
      if (conceal && lost_frame_before(found.tag_bytes)) return conceal_lost_frame(used, pcm, info);
      return decode_at(data, size, used, next, pcm, info);
    }
    case SyncStatus::need_more_data:
      if (found.tag_pending && found.wanted > rest.size() - found.offset) {
        // A tag longer than the data: step over what is here, the rest later.
        tag_bytes_left = found.wanted - (rest.size() - found.offset);
        info.tag_bytes += static_cast<int>(rest.size() - found.offset);
        used = size;
      }
      expect_frame = false;
      return end_without_frame(info, used, TEMBRA_NEED_MORE_DATA);
    case SyncStatus::gave_up:
      // Too much junk after the stream's frames: it has ended.
      stream_over = true;
      [[fallthrough]];
    case SyncStatus::not_found:
      break;
  }
  // Nothing further in the input. What was searched is settled first, so
  // that the counts of junk and tags do not depend on how the input came.
  expect_frame = false;
  if (used > 0) return end_without_frame(info, used, TEMBRA_NEED_MORE_DATA);
  info = FrameInfo{};
  return end_without_frame(info, 0, TEMBRA_NO_FRAME);
}

bool Decoder::lost_frame_before(size_t tags) const {
  if (!started || tags > 0 || junk_run == 0 || frame_header.bitrate_index == 0) return false;
  FrameHeader lost = frame_header;
  lost.padding_bit = 0;
  const size_t plain = lost.frame_body_size() + 4;
  lost.padding_bit = 1;
  return junk_run == plain || junk_run == lost.frame_body_size() + 4;
}

int Decoder::conceal_lost_frame(size_t used, Pcm pcm, FrameInfo& info) {
  info.frame_bytes = static_cast<int>(used);
  info.status = TEMBRA_OK;
  return stand_in_silence(pcm, info);
}

int Decoder::decode_at(const uint8_t* data, size_t size, size_t at, FrameHeader next, Pcm pcm,
                       FrameInfo& info) {
  const uint8_t* frame = data + at;
  const uint32_t length = next.frame_body_size() + 4;
  info.layer = static_cast<int>(next.layer);
  info.sample_rate = static_cast<int>(next.sample_rate());
  info.bitrate_kbps = static_cast<int>(next.bitrate() / 1000);
  if (size - at < length) {
    info.frame_bytes = static_cast<int>(at);
    info.status = TEMBRA_NEED_MORE_DATA;
    return 0;
  }
  const uint32_t body_bytes = length - 4;

  if (next.layer == 3 && may_be_info_frame(frame, length, next)) {
    VbrTag tag;
    if (parse_vbr_tag({frame, length}, next, tag)) {
      take_info_frame(tag, next.lsf());
      info_tag_ = tag;
      info_tag_seen = true;
      info_lsf = next.lsf();
      stream_position_ = 0;
      info.frame_bytes = static_cast<int>(at + length);
      info.status = TEMBRA_INFO_FRAME;
      info.channels = static_cast<int>(started          ? outputs
                                       : pinned_outputs ? pinned_outputs
                                                        : planned_outputs(next.single()));
      expect_frame = true;
      junk_run = 0;
      return 0;
    }
  }

  if (!started) {
    frame_header = next;
    start_stream();
  } else if (const tembra_status refusal = check_continuation(next); refusal != TEMBRA_OK) {
    // header() tells about the refused frame; the stream's is kept.
    accepted_header = frame_header;
    frame_header = next;
    info.channels = static_cast<int>(outputs);
    info.status = refusal;
    info.frame_bytes = static_cast<int>(at);
    return 0;
  } else {
    frame_header = next;
  }
  if (frame_header.layer != current_layer) {
    if (frame_header.layer == 3) restart_layer3();
    current_layer = frame_header.layer;
  }
  info.channels = static_cast<int>(outputs);
  info.frame_bytes = static_cast<int>(at + length);
  expect_frame = true;
  junk_run = 0;
  return decode_body(frame, body_bytes, pcm, info);
}

int Decoder::decode_body(const uint8_t* frame, uint32_t body_bytes, Pcm pcm, FrameInfo& info) {
  const bool parse_only = pcm.s16 == nullptr && pcm.f32 == nullptr;
  bitstream.load(frame + 4, body_bytes);
  FrameCrc* frame_crc = nullptr;
  if (frame_header.protection_bit == 0) {
    frame_header.crc_check = static_cast<uint16_t>(bitstream.get_bits(16));
    crc.reset();
    crc.feed(frame_header.word() & 0xFFFF, 16);
    frame_crc = &crc;
  }

  int written = 0;
  bool synthesized = false;
  if (current_layer == 3) {
    info.status = parse_only ? layer3.parse_frame(bitstream, frame_header)
                             : layer3.decode_frame(bitstream, frame_header, samples);
    // Layer III mixes to mono in stereo processing: its channel 0 holds
    // the mix already.
    if (info.status == TEMBRA_OK) {
      written = synthesize(layer3.slots_per_frame(),
                           selection == mix_to_mono ? left_only : selection, pcm);
      synthesized = !parse_only;
    }
    if (info.status == TEMBRA_BAD_SIDE_INFO) return silence(32 * layer3.slots_per_frame(), pcm, false);
  } else {
    const Layer12Decoder::Result result = layer12.decode_frame(bitstream, frame_header, frame_crc, samples);
    illegal_allocations_ = result.illegal_allocations;
    info.status = result.status;
    if (info.status == TEMBRA_OK) {
      written = synthesize(result.slots, selection, pcm);
      synthesized = !parse_only;
      if (illegal_allocations_ > 0) info.status = TEMBRA_ILLEGAL_ALLOCATION;
    }
  }
  // A Layer III frame whose main data lies before what the reservoir holds
  // is damaged once an earlier frame of the run has found its own; before
  // that the stream's start cut it off, and it gives nothing (as the ISO
  // reference decoder has it).
  const bool reservoir_damaged = info.status == TEMBRA_RESERVOIR_SHORT && layer3.main_data_found();
  if (conceal && (info.status == TEMBRA_CRC_MISMATCH || info.status == TEMBRA_OUT_OF_BITS || reservoir_damaged)) {
    return silence(static_cast<uint32_t>(frame_facts(frame_header).samples_per_frame), pcm, true);
  }
  frame_samples_ = static_cast<uint32_t>(written);
  stream_position_ += static_cast<uint64_t>(written);
  if (!gapless.active || written == 0) return written;
  if (pcm.f32 != nullptr) return trim(pcm.f32, sizeof(float), written, synthesized);
  return trim(pcm.s16, sizeof(int16_t), written, synthesized);
}

void Decoder::take_info_frame(const VbrTag& tag, bool lsf) {
  gapless = GaplessWindow{};
  if (!settings_gapless || !tag.has_lame) return;
  const GaplessRange range = gapless_range(tag.encoder_delay, tag.encoder_padding, tag.frames,
                                          lsf ? 576 : 1152, layer3_decoder_delay);
  gapless.active = true;
  gapless.skip = range.skip;
  if (tag.has_frames && tag.frames > 0) {
    // The padding is cut where the announced frames end; whatever follows
    // them is kept.
    gapless.end_start = range.skip + range.total;
    gapless.end_stop = range.end;
  } else {
    // Without a frame count the end cannot be placed: only the start is cut.
    gapless.end_start = gapless.end_stop = UINT64_MAX;
  }
}

int Decoder::trim(void* pcm, size_t value_bytes, int frame_samples, bool synthesized) {
  const uint64_t begin = gapless.position;
  const uint64_t end = begin + static_cast<uint64_t>(frame_samples);
  gapless.position = end;
  int kept = 0;
  auto keep = [&](uint64_t from, uint64_t to) {
    from = std::max(from, begin);
    to = std::min(to, end);
    if (from >= to) return;
    if (pcm != nullptr) {
      auto* bytes = static_cast<uint8_t*>(pcm);
      const size_t sample_bytes = value_bytes * outputs;
      std::memmove(bytes + static_cast<size_t>(kept) * sample_bytes,
                   bytes + static_cast<size_t>(from - begin) * sample_bytes,
                   static_cast<size_t>(to - from) * sample_bytes);
    }
    kept += static_cast<int>(to - from);
  };
  keep(gapless.skip, gapless.end_start);
  keep(std::max(gapless.end_stop, gapless.skip), UINT64_MAX);
  if (synthesized) trimmed_synthesized += static_cast<uint64_t>(frame_samples - kept);
  return kept;
}

int Decoder::synthesize(uint32_t slots, OutputChannels routing, Pcm pcm) {
  synthesis_slots += slots;
  float (*const left)[32] = samples.value[0];
  float (*const right)[32] = samples.value[1];
  if (pcm.f32 != nullptr) {
    synthesize_float(slots, routing, pcm.f32);
    if (copy_to_both) copy_to_second_channel(pcm.f32, 32 * slots);
    return static_cast<int>(32 * slots);
  }
  if (pcm.s16 == nullptr) return static_cast<int>(32 * slots);
  int16_t* const out = pcm.s16;
  switch (routing) {
    case both_channels:
      // Each channel in one run of its own, then interleaved.
      filters[0].synthesize_slots(left, slots, planar[0], 1);
      filters[1].synthesize_slots(right, slots, planar[1], 1);
      interleave_channels(planar[0], planar[1], 32 * slots, out);
      break;
    case left_only: filters[0].synthesize_slots(left, slots, out, 1); break;
    case right_only: filters[0].synthesize_slots(right, slots, out, 1); break;
    case mix_to_mono:
      // Mixed in place, slot by slot.
      for (uint32_t s = 0; s < slots; ++s) select_channels(mix_to_mono, left[s], right[s], left[s], nullptr);
      filters[0].synthesize_slots(left, slots, out, 1);
      break;
  }
  if (copy_to_both) copy_to_second_channel(out, 32 * slots);
  return static_cast<int>(32 * slots);
}

void Decoder::synthesize_float(uint32_t slots, OutputChannels routing, float* out) {
  float (*const left)[32] = samples.value[0];
  float (*const right)[32] = samples.value[1];
  switch (routing) {
    case both_channels:
      // Straight into the interleaved output, every other value.
      filters[0].synthesize_slots(left, slots, out, 2);
      filters[1].synthesize_slots(right, slots, out + 1, 2);
      break;
    case left_only: filters[0].synthesize_slots(left, slots, out, 1); break;
    case right_only: filters[0].synthesize_slots(right, slots, out, 1); break;
    case mix_to_mono:
      for (uint32_t s = 0; s < slots; ++s) select_channels(mix_to_mono, left[s], right[s], left[s], nullptr);
      filters[0].synthesize_slots(left, slots, out, 1);
      break;
  }
}

void Decoder::clip_stats(uint64_t& count, double& peak) const {
  count = 0;
  peak = 0.0;
  if (!started) return;
  count = filters[0].clip_count();
  peak = filters[0].clip_peak();
  if (outputs == 2) {
    count += filters[1].clip_count();
    if (filters[1].clip_peak() > peak) peak = filters[1].clip_peak();
  }
}

}  // namespace tembra
