// Fuzz target: the input is a whole stream, opened from memory with the
// stream interface, its index kept to four points so that it thins. It is
// read to its end in pieces, then seeked to positions that the input's
// first bytes choose (the start, the end, past the end) and read again, its
// facts, tags and totals taken and scanned; a second file reads it frame
// by frame with other settings; a third reads it through a source that
// fails at an offset the input's bytes choose (anywhere in a frame, a tag,
// junk). Every call must keep the interface's promises: no more samples
// than asked, positions where they were put, totals that match what was
// read once the stream is known, a failing source giving a beginning of
// what the whole gives and never a clean end before it, no crash or leak.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "stream/stream_file.h"
#include "tembra/tembra.h"

namespace {

void check(bool promise) {
  if (!promise) __builtin_trap();
}

void touch(const char* text) {
  if (text != nullptr) check(std::strlen(text) < (1u << 20));
}

unsigned long long read_to_end(tembra_file* f, size_t piece) {
  static short pcm[4096 * 2 + 1];
  pcm[4096 * 2] = 0x5A5A;
  unsigned long long total = 0;
  for (;;) {
    const size_t n = tembra_read_s16(f, pcm, piece);
    check(n <= piece);
    check(pcm[4096 * 2] == 0x5A5A);
    total += n;
    if (n < piece) break;
  }
  return total;
}

// Reads the whole stream in pieces of `piece` samples.
std::vector<short> read_all(tembra_file* f, size_t piece) {
  std::vector<short> out;
  short pcm[4096 * 2];
  tembra_stream_info info;
  tembra_get_info(f, &info);
  for (;;) {
    const size_t n = tembra_read_s16(f, pcm, piece);
    out.insert(out.end(), pcm, pcm + n * static_cast<size_t>(info.channels));
    if (n < piece) break;
  }
  return out;
}

// Memory that fails to read from `fail_at` on.
struct FailingSource {
  const uint8_t* data;
  size_t size;
  size_t fail_at;
  size_t at;
};

long long failing_read(void* user, void* buffer, size_t size) {
  auto* s = static_cast<FailingSource*>(user);
  if (s->at >= s->size) return 0;
  if (s->at >= s->fail_at) return -1;
  const size_t end = s->fail_at < s->size ? s->fail_at : s->size;
  const size_t n = size < end - s->at ? size : end - s->at;
  std::memcpy(buffer, s->data + s->at, n);
  s->at += n;
  return static_cast<long long>(n);
}
int failing_seek(void* user, long long offset) {
  auto* s = static_cast<FailingSource*>(user);
  if (offset < 0 || static_cast<unsigned long long>(offset) > s->size) return -1;
  s->at = static_cast<size_t>(offset);
  return 0;
}
long long failing_size(void* user) { return static_cast<long long>(static_cast<FailingSource*>(user)->size); }

// A source that fails at an offset the input chooses reads a beginning of
// what the whole gives, and reports a read error where it gives less.
void check_failing_source(const uint8_t* data, size_t size) {
  if (size < 8) return;
  size_t fail_at = 0;
  for (size_t i = 1; i < 5; ++i) fail_at = fail_at << 8 | data[i];
  fail_at %= size;
  const size_t piece = 1 + data[5] % 5 * 700;
  const auto channels = static_cast<tembra_channels>(data[6] % 5);
  int error = 1;
  tembra_file* whole = tembra_open_memory(data, size, &error);
  FailingSource source{data, size, fail_at, 0};
  const tembra_io io{failing_read, failing_seek, failing_size};
  int failed_error = 1;
  tembra_file* failing = tembra_open_callbacks(&io, &source, &failed_error);
  check((failing == nullptr) == (failed_error != TEMBRA_ERROR_NONE));
  if (whole == nullptr) {
    check(failing == nullptr);
  } else if (failing == nullptr) {
    check(failed_error == TEMBRA_ERROR_READ);
  } else {
    tembra_set_channels(whole, channels);
    tembra_set_channels(failing, channels);
    const std::vector<short> expected = read_all(whole, piece);
    const std::vector<short> got = read_all(failing, piece);
    check(got.size() <= expected.size());
    check(got.empty() || std::memcmp(got.data(), expected.data(), got.size() * sizeof(short)) == 0);
    if (got.size() < expected.size()) check(tembra_file_error(failing) == TEMBRA_ERROR_READ);
    const int error_after = tembra_file_error(failing);
    short pcm[16];
    check(tembra_read_s16(failing, pcm, 8) == 0 && tembra_file_error(failing) == error_after);
  }
  tembra_close(whole);
  tembra_close(failing);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int error = 1;
  tembra_file* f = tembra_open_memory(data, size, &error);
  check((f == nullptr) == (error != TEMBRA_ERROR_NONE));
  check_failing_source(data, size);
  if (f == nullptr) return 0;
  f->point_limit = 4;
  tembra_stream_info info;
  check(tembra_get_info(f, &info) == 0);
  check(info.channels >= 1 && info.channels <= 2 && info.channels <= info.stream_channels);
  const tembra_tags* tags = tembra_get_tags(f);
  check(tags != nullptr);
  touch(tags->title), touch(tags->artist), touch(tags->album), touch(tags->date);
  touch(tags->track), touch(tags->genre), touch(tags->comment), touch(tags->picture_mime);
  check(tags->picture != nullptr || tags->picture_size == 0);
  touch(tags->album_artist), touch(tags->disc), touch(tags->composer), touch(tags->replaygain_track_gain);
  touch(tags->replaygain_track_peak), touch(tags->replaygain_album_gain), touch(tags->replaygain_album_peak);
  for (size_t i = 0; i < tembra_tag_item_count(tags); ++i) {
    const tembra_tag_item* item = tembra_tag_item_at(tags, i);
    touch(item->key);
    for (size_t v = 0; v < item->value_count; ++v) touch(item->values[v]);
  }
  for (size_t i = 0; i < tembra_tag_picture_count(tags); ++i) {
    const tembra_tag_picture* p = tembra_tag_picture_at(tags, i);
    touch(p->mime), touch(p->description);
    check(p->size > 0 && p->data != nullptr);
  }

  const size_t piece = 1 + (size > 0 ? data[0] % 8 : 0) * 500;
  const unsigned long long total = read_to_end(f, piece);
  check(tembra_tell(f) == total);
  check(tembra_get_info(f, &info) == 0);
  const bool known = tembra_file_error(f) == TEMBRA_ERROR_NONE;
  if (known) check(info.total_samples == total && info.total_samples_exact == 1);

  // Seeks to where the input's bytes point.
  for (size_t i = 1; i < 6 && i < size; ++i) {
    const unsigned long long target = total * data[i] / 255;
    const int result = tembra_seek(f, target);
    check(result == TEMBRA_ERROR_NONE || !known);
    if (result != TEMBRA_ERROR_NONE) continue;
    check(tembra_tell(f) == target);
    // 16-bit or float, which may switch in the middle of a frame.
    short pcm[300 * 2];
    float fpcm[300 * 2];
    check(tembra_read_s16(f, pcm, 150) <= 150);
    check(tembra_read_f32(f, fpcm, 300) <= 300);
  }
  if (known) {
    check(tembra_seek(f, total + 1) == TEMBRA_ERROR_SEEK);
    check(tembra_seek(f, total) == TEMBRA_ERROR_NONE);
    short pcm[16];
    check(tembra_read_s16(f, pcm, 8) == 0);
  }
  check(tembra_scan(f) == 0 || !known);
  tembra_close(f);

  // Frame by frame, with other settings.
  f = tembra_open_memory(data, size, &error);
  check(f != nullptr);
  tembra_set_channels(f, static_cast<tembra_channels>(size % 4));
  tembra_set_gapless(f, static_cast<int>(size % 3));
  tembra_set_gain(f, size % 5 == 0 ? 1e30f : 20000.0f);
  short frame[TEMBRA_MAX_SAMPLES_PER_FRAME + 1];
  frame[TEMBRA_MAX_SAMPLES_PER_FRAME] = 0x5A5A;
  for (int frames = 0; frames < 100000; ++frames) {
    tembra_frame_info frame_info;
    const int n = tembra_read_frame(f, frame, &frame_info);
    check(n >= 0 && n * frame_info.channels <= TEMBRA_MAX_SAMPLES_PER_FRAME);
    check(frame[TEMBRA_MAX_SAMPLES_PER_FRAME] == 0x5A5A);
    if (frame_info.status == TEMBRA_NO_FRAME) break;
    tembra_frame_facts facts;
    if (tembra_decoder_frame_facts(tembra_file_decoder(f), &facts) == 0) check(facts.layer >= 1 && facts.layer <= 3);
  }
  tembra_close(f);
  return 0;
}
