// The C functions of the stream interface (tembra_file in
// include/tembra/tembra.h) over stream_file.h.
#include <cstdint>
#include <cstring>

#include "stream/stream_file.h"
#include "tags/tag_reader.h"

namespace tembra {
namespace {

// Implements the C functions of the stream interface on a File: they check their arguments, then
// read or change its state or pass the work to the stream layer. The output position and the
// synced flag tie them together: a changed setting, or a seek outside the buffered frame on a
// seekable source, only records the position and clears synced, and the next read brings the
// decoder there. frame_format, frame_count and frame_used describe the buffered frame, which a
// changed setting empties because its samples were decoded under the old one.
int setting_changed(File* f) {
  f->synced = false;
  f->frame_format = Format::none;
  f->frame_count = f->frame_used = 0;
  return TEMBRA_ERROR_NONE;
}

int seek_to(File& file, uint64_t sample);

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
  // This source is a local that a file's user pointer names, so open_source has to keep a copy and
  // point user at that copy.
  tembra::ByteSource source;
  if (!tembra::open_file_source(source, path)) {
    if (error != nullptr) *error = TEMBRA_ERROR_OPEN;
    return nullptr;
  }
  return tembra::open_source(source, error);
}

tembra_file* tembra_open_memory(const void* data, size_t size, int* error) {
  // Null with size 0 is let through and opens as an empty source. The bytes are not copied here,
  // so they must outlive the file.
  if (data == nullptr && size > 0) {
    if (error != nullptr) *error = TEMBRA_ERROR_ARGUMENT;
    return nullptr;
  }
  tembra::ByteSource source;
  tembra::open_memory_source(source, data, size);
  return tembra::open_source(source, error);
}

tembra_file* tembra_open_callbacks(const tembra_io* io, void* user, int* error) {
  // Only read is required. Without seek the stream can go forward and back only as far as the
  // chunk buffer allows; without size its length counts as unknown.
  if (io == nullptr || io->read == nullptr) {
    if (error != nullptr) *error = TEMBRA_ERROR_ARGUMENT;
    return nullptr;
  }
  tembra::ByteSource source;
  tembra::open_callback_source(source, *io, user);
  return tembra::open_source(source, error);
}

void tembra_close(tembra_file* f) { tembra::free_file(f); }

int tembra_set_channels(tembra_file* f, tembra_channels channels) {
  // The cast turns a negative value into a huge one, so one comparison covers both ends of the
  // range.
  if (f == nullptr || static_cast<unsigned>(channels) > TEMBRA_CHANNELS_STEREO) return TEMBRA_ERROR_ARGUMENT;
  if (channels == f->channels) return TEMBRA_ERROR_NONE;
  // Tested before anything changes, so a refusal leaves the old setting whole. The samples from
  // the current position on must be decoded anew, which a source that cannot seek may no longer
  // allow.
  if (!tembra::can_reposition(*f, f->position)) return TEMBRA_ERROR_SEEK;
  f->channels = channels;
  const bool two = channels == TEMBRA_CHANNELS_STEREO;
  // Stereo is not passed on as a value of its own: it becomes both_channels together with
  // set_always_two. The other values are cast, so the two enumerations must keep the same numbers.
  f->decoder.set_channels(two ? tembra::both_channels : static_cast<tembra::OutputChannels>(channels));
  f->decoder.set_always_two(two);
  f->decoder.pin_outputs(tembra::output_count(*f));
  return tembra::setting_changed(f);
}

int tembra_set_gain(tembra_file* f, float gain) {
  if (f == nullptr || !tembra::Decoder::valid_gain(gain)) return TEMBRA_ERROR_ARGUMENT;
  // Compared by bits, not by value, so only the identical gain returns early.
  if (std::memcmp(&gain, &f->gain, sizeof gain) == 0) return TEMBRA_ERROR_NONE;
  if (!tembra::can_reposition(*f, f->position)) return TEMBRA_ERROR_SEEK;
  f->gain = gain;
  f->decoder.set_gain(gain);
  return tembra::setting_changed(f);
}

int tembra_set_gapless(tembra_file* f, int on) {
  if (f == nullptr) return TEMBRA_ERROR_ARGUMENT;
  if ((on != 0) == f->gapless) return TEMBRA_ERROR_NONE;
  // Asks for sample 0, not the current position, because this setting sends the file back to its
  // start.
  if (!tembra::can_reposition(*f, 0)) return TEMBRA_ERROR_SEEK;
  f->gapless = on != 0;
  f->decoder.set_gapless(f->gapless);
  // Output positions change with the trimming: the index keeps only its
  // first frame, which starts at 0 either way, to decode on from.
  if (f->point_count > 0) f->frontier = f->points[0].at;
  tembra::clear_points(*f);
  f->frontier_at_end = false;
  f->index_stopped = false;
  // These sums grow as frames are indexed; left alone, they would count the same frames twice when
  // the index is built again.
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
  info->channels = static_cast<int>(tembra::output_count(*f));
  info->layer = first.layer;
  info->version = first.version;
  info->mode = first.mode;
  info->emphasis = first.emphasis;
  info->copyright = first.copyright;
  info->original = first.original;
  info->crc = first.crc;
  info->bitrate_kbps = first.bitrate_kbps;
  // Information frames are numbered from 1, with 0 for none, hence the - 1 below. Before any point
  // exists the frontier tells which one governs.
  const size_t first_info_frame = f->point_count > 0 ? f->points[0].at.info_frame : f->frontier.info_frame;
  const tembra::InfoFrameRecord* governing = first_info_frame > 0 ? &f->info_frames[first_info_frame - 1] : nullptr;
  const uint64_t frame_samples = static_cast<uint64_t>(first.samples_per_frame);
  if (governing != nullptr) {
    const tembra::VbrTag& tag = governing->tag;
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
        // The announced delay and padding cannot yield more than the frames hold: 100 frames of
        // 1152 samples are 115200, so a skip of 1105 leaves at most 114095. A skip beyond the
        // decoded length gives 0 instead of wrapping round.
        const uint64_t available = decoded > range.skip ? decoded - range.skip : 0;
        info->total_samples = range.total < available ? range.total : available;
      }
      info->total_samples_exact = 1;
      // The average rate, rounded by the + 0.5: 4180000 bytes in 10000 frames of 1152 samples at
      // 44100 Hz come to 128.01, so 128.
      if (tag.has_bytes && tag.bytes > 0 && first.sample_rate > 0)
        info->bitrate_kbps = static_cast<int>(static_cast<double>(tag.bytes) * 8.0 * first.sample_rate /
                                              (static_cast<double>(tag.frames) * static_cast<double>(frame_samples)) / 1000.0 + 0.5);
      if (f->info_total_doubtful && tag.has_bytes && tag.bytes > 0 && f->size > 0) {
        // Its bytes are not the source's: the total at its rate for the
        // bytes the source holds, an estimate.
        const double bytes = static_cast<double>(f->size) - static_cast<double>(governing->start);
        const double scaled = bytes > 0 ? static_cast<double>(info->total_samples) * bytes / static_cast<double>(tag.bytes) : 0;
        info->total_samples = static_cast<unsigned long long>(scaled);
        info->total_samples_exact = 0;
      }
    }
  }
  // Once the index has reached the end, what it counted replaces what the information frame
  // announced.
  if (f->frontier_at_end) {
    info->total_samples = f->frontier.output;
    info->total_samples_exact = 1;
    info->vbr = f->indexed_vbr;
    if (f->indexed_frame_samples > 0 && first.sample_rate > 0)
      info->bitrate_kbps = static_cast<int>(static_cast<double>(f->indexed_bytes) * 8.0 * first.sample_rate /
                                            static_cast<double>(f->indexed_frame_samples) / 1000.0 + 0.5);
  } else if (!info->total_samples_exact && f->size > 0 && first.bitrate_kbps > 0 && f->point_count > 0) {
    // From the bytes of audio and the first frame's bit rate.
    const double bytes = static_cast<double>(f->size) - static_cast<double>(f->points[0].at.offset);
    // At the first frame's rate, 160000 bytes at 128 kbit/s last 10 seconds, or 441000 samples at
    // 44100 Hz.
    if (bytes > 0)
      info->total_samples = static_cast<unsigned long long>(bytes * 8.0 * first.sample_rate /
                                                            (first.bitrate_kbps * 1000.0));
  }
  // Without a sampling frequency the duration stays 0.
  if (first.sample_rate > 0)
    info->duration = static_cast<double>(info->total_samples) / first.sample_rate;
  return TEMBRA_ERROR_NONE;
}

int tembra_scan(tembra_file* f) {
  if (f == nullptr) return TEMBRA_ERROR_ARGUMENT;
  if (f->frontier_at_end) return TEMBRA_ERROR_NONE;
  // Parsing ahead takes the reader away from the output position, and only a source that can seek
  // brings it back.
  if (f->source.io.seek == nullptr) return TEMBRA_ERROR_SEEK;
  tembra::set_repairing(*f, true);
  // No output position lies past UINT64_MAX, so the parsing runs to the end of the stream. On
  // failure index_stopped tells lack of memory from a failing source.
  if (!tembra::extend_index(*f, UINT64_MAX)) return f->index_stopped ? TEMBRA_ERROR_MEMORY : TEMBRA_ERROR_READ;
  // The decoder now stands where the parsing ended while position has not moved, so the next read
  // must restart it.
  f->synced = false;
  return TEMBRA_ERROR_NONE;
}

// The count is per channel: pcm needs room for that many samples times the output channels. The
// s16 and f32 reads share one position and may be mixed.
size_t tembra_read_s16(tembra_file* f, short* pcm, size_t samples_per_channel) {
  return tembra::read_samples(f, pcm, samples_per_channel, tembra::Format::s16);
}

size_t tembra_read_f32(tembra_file* f, float* pcm, size_t samples_per_channel) {
  return tembra::read_samples(f, pcm, samples_per_channel, tembra::Format::f32);
}

// Returns the samples per channel of one step. 0 need not mean the end, since an information frame
// gives no samples either; the status tells them apart.
int tembra_read_frame(tembra_file* f, short* pcm, tembra_frame_info* info) {
  tembra_frame_info ignored;
  // With a null info the report goes to a local, so the code below can use the status either way.
  tembra_frame_info& out = info != nullptr ? *info : ignored;
  out = tembra_frame_info{};
  out.status = TEMBRA_NO_FRAME;
  if (f == nullptr || pcm == nullptr) return 0;
  // Frame by frame: what the frame driver gives, every damaged frame
  // reported as it is.
  tembra::set_repairing(*f, false);
  if (!f->synced) {
    if (f->position == 0) {
      // At position 0 decoding starts from the first indexed frame, or from the frontier while the
      // index is empty.
      const tembra::SeekPoint first = f->point_count > 0 ? f->points[0] : tembra::frontier_point(*f);
      if (!tembra::restart_at(*f, first, false)) return 0;
      f->lead_reported = false;
    } else {
      if (!tembra::restart_for_sample(*f, f->position)) return 0;
      // Away from the start, the junk and tags met while opening do not belong to the next frame's
      // report.
      f->lead_reported = true;
    }
    f->synced = true;
  }
  // The frame goes straight into pcm, so the frame buffer is marked empty; otherwise a later seek
  // could take its old contents for the frame at hand.
  f->frame_format = tembra::Format::none;
  f->frame_count = f->frame_used = 0;
  if (f->ended) return 0;
  const int samples = tembra::advance(*f, tembra::Decoder::Pcm{pcm, nullptr}, out);
  // Tested against the status so that a step without a frame does not use up the lead counts.
  if (!f->lead_reported && out.status != TEMBRA_NO_FRAME) {
    // The first frame's report takes in what opening stepped over.
    out.junk_bytes += f->lead_junk;
    out.tag_bytes += f->lead_tags;
    f->lead_reported = true;
  }
  f->position += static_cast<uint64_t>(samples);
  return samples;
}

// Points into the file itself, so it is valid only until tembra_close.
const tembra_decoder* tembra_file_decoder(const tembra_file* f) {
  return f != nullptr ? &f->handle : nullptr;
}

int tembra_file_error(const tembra_file* f) { return f != nullptr ? f->error : TEMBRA_ERROR_ARGUMENT; }

unsigned long long tembra_file_concealed_frames(const tembra_file* f) {
  return f != nullptr ? f->concealed_frames : 0;
}

int tembra_seek(tembra_file* f, unsigned long long sample) {
  if (f == nullptr) return TEMBRA_ERROR_ARGUMENT;
  // The error of the reading before stays until a seek succeeds.
  const int before = f->error;
  f->error = TEMBRA_ERROR_NONE;
  const int result = tembra::seek_to(*f, sample);
  // An error set by the seek itself is kept; only a seek that failed without setting one brings
  // the earlier error back.
  if (result != TEMBRA_ERROR_NONE && f->error == TEMBRA_ERROR_NONE) f->error = before;
  return result;
}

unsigned long long tembra_tell(const tembra_file* f) { return f != nullptr ? f->position : 0; }

const tembra_tags* tembra_get_tags(tembra_file* f) { return f != nullptr ? tembra::tag_store_tags(f->tags) : nullptr; }

// The texts are string literals: the caller must not free them.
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

namespace tembra {
namespace {

// Tries the cheapest way first: a move within the buffered frame, then for a seekable source a
// note of the target for the next read, and otherwise decoding up to it.
int seek_to(File& file, uint64_t sample) {
  File* f = &file;
  set_repairing(file, true);
  // Within the frame at hand.
  if (f->synced && f->frame_format != Format::none && sample + f->frame_used >= f->position &&
      sample - f->position + f->frame_used < f->frame_count) {
    // With position 1000, frame_used 200 and frame_count 1152, the buffer covers samples 800 to
    // 1951; a seek to 900 sets frame_used to 100. Unsigned steps below zero on the way cancel out
    // in the sum.
    f->frame_used = static_cast<uint32_t>(f->frame_used + sample - f->position);
    f->position = sample;
    return TEMBRA_ERROR_NONE;
  }
  if (f->source.io.seek != nullptr) {
    // The index has to reach the target first: only then is it known whether the stream is that
    // long.
    if (!extend_index(*f, sample)) return TEMBRA_ERROR_READ;
    // The end itself is a valid target; reading there gives no samples.
    if (f->frontier_at_end && sample > f->frontier.output) return TEMBRA_ERROR_SEEK;
    f->position = sample;
    f->synced = false;
    return TEMBRA_ERROR_NONE;
  }
  // A source that cannot seek: forward by decoding and dropping.
  if (sample < f->position) {
    // Going back works only while the decoder has yet to be restarted and the needed bytes are
    // still within the reader's reach.
    if (!f->synced && can_reposition(*f, sample)) {
      f->position = sample;
      return TEMBRA_ERROR_NONE;
    }
    return TEMBRA_ERROR_SEEK;
  }
  if (f->frontier_at_end && sample > f->frontier.output) return TEMBRA_ERROR_SEEK;
  if (!f->synced) {
    if (!can_reposition(*f, f->position)) return TEMBRA_ERROR_SEEK;
    // Brings the decoder to the current position first, since the loop below counts on from there.
    if (!reposition(*f, Format::s16)) return TEMBRA_ERROR_SEEK;
  }
  while (f->position < sample) {
    // A new frame is decoded only when the buffered one is used up. If the stream ends early the
    // seek fails, with position left at the last sample reached.
    if (f->frame_used == f->frame_count && !next_output_frame(*f, Format::s16))
      return TEMBRA_ERROR_SEEK;
    const uint64_t left = f->frame_count - f->frame_used;
    // From position 1000 to 2000 with 300 samples left in the buffer, the first round drops 300
    // and the next up to 700; the rest of the last frame stays for the next read.
    const uint64_t n = sample - f->position < left ? sample - f->position : left;
    f->frame_used += static_cast<uint32_t>(n);
    f->position += n;
  }
  return TEMBRA_ERROR_NONE;
}

}  // namespace
}  // namespace tembra
