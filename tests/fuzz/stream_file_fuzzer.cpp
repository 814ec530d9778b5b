// Fuzz target: the input is a whole stream, opened from memory with the
// stream interface. It is read to its end in pieces, then seeked to positions that the input's first bytes choose
// (the start, the end, past the end) and read again, its facts, tags and
// totals taken and scanned; a second file reads it frame by frame with
// other settings. Every call must keep the interface's promises: no more
// samples than asked, positions where they were put, totals that match
// what was read once the stream is known, no crash or leak.
#include <cstddef>
#include <cstdint>
#include <cstring>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int error = 1;
  tembra_file* f = tembra_open_memory(data, size, &error);
  check((f == nullptr) == (error != TEMBRA_ERROR_NONE));
  if (f == nullptr) return 0;
  tembra_stream_info info;
  check(tembra_get_info(f, &info) == 0);
  check(info.channels >= 1 && info.channels <= 2 && info.channels <= info.stream_channels);
  const tembra_tags* tags = tembra_get_tags(f);
  check(tags != nullptr);
  touch(tags->title), touch(tags->artist), touch(tags->album), touch(tags->date);
  touch(tags->track), touch(tags->genre), touch(tags->comment), touch(tags->picture_mime);
  check(tags->picture != nullptr || tags->picture_size == 0);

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
