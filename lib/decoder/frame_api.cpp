// The C interface of include/tembra/tembra.h over tembra::Decoder. The
// library is built without exceptions and without the C++ runtime: the
// decoder's memory comes from the C library and is constructed in place.
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <new>
#include <type_traits>

#include "decoder/decoder.h"
#include "tembra/tembra.h"

// Checks arguments at the C boundary and forwards each call to the tembra::Decoder held inside the
// handle, which keeps all stream state between calls. Both decode entry points meet in one helper
// and differ only in which PCM pointer they fill. A handle comes from tembra_decoder_new and ends
// in tembra_decoder_free. A null handle is accepted throughout: setters do nothing, and queries
// give zero, or -1 for the frame facts.
static_assert(std::is_same_v<short, int16_t>, "the C interface hands PCM as short");

namespace {

// Indexed directly by status value, so the order here must follow the numbering of the status
// codes: 3 gives the checksum text, 10 the last one.
constexpr const char* status_texts[] = {
    "ok",
    "need more data: no complete frame yet",
    "no further frame",
    "checksum mismatch: frame skipped",
    "frame contents run past its end: frame skipped",
    "bit reservoir holds too little data yet: no samples",
    "illegal Layer III side information: frame is silence",
    "illegal Layer I allocation: subband silent",
    "switch between one and two channels",
    "switch of sampling frequency",
    "information frame: no samples",
};

int decode(tembra_decoder* dec, const unsigned char* data, size_t size, tembra::Decoder::Pcm pcm,
           tembra_frame_info* info) {
  tembra_frame_info ignored;
  // The caller may pass no info; the local stands in, so the code below can write through out
  // unconditionally.
  tembra_frame_info& out = info != nullptr ? *info : ignored;
  if (dec == nullptr || (data == nullptr && size > 0)) {
    out = tembra_frame_info{};
    // Bad arguments are reported through the status as well as by 0 samples, since 0 is also what
    // a call without output returns.
    out.status = TEMBRA_NO_FRAME;
    return 0;
  }
  return dec->decoder.decode_frame(data, data == nullptr ? 0 : size, pcm, out);
}

}  // namespace

extern "C" {

tembra_decoder* tembra_decoder_new(void) {
  // aligned_alloc wants a size that is a multiple of the alignment.
  constexpr size_t alignment = alignof(tembra_decoder);
  // Rounds up to the next multiple: with alignment 16, a size of 100 becomes 115 / 16 * 16 = 112.
  constexpr size_t size = (sizeof(tembra_decoder) + alignment - 1) / alignment * alignment;
  void* memory = std::aligned_alloc(alignment, size);
  if (memory == nullptr) return nullptr;
  return ::new (memory) tembra_decoder;
}

void tembra_decoder_free(tembra_decoder* dec) {
  if (dec == nullptr) return;
  // The object was built by placement new, so its destructor must be called by hand before the
  // memory goes back to free.
  dec->~tembra_decoder();
  std::free(dec);
}

void tembra_decoder_reset(tembra_decoder* dec) {
  if (dec != nullptr) dec->decoder.reset();
}

void tembra_decoder_set_gain(tembra_decoder* dec, float gain) {
  if (dec != nullptr) dec->decoder.set_gain(gain);
}

void tembra_decoder_set_channels(tembra_decoder* dec, tembra_channels channels) {
  if (dec == nullptr) return;
  // As unsigned, a negative selection becomes a large number, so the single comparison below sends
  // it to both_channels too.
  const auto selection = static_cast<unsigned>(channels);
  dec->decoder.set_channels(selection <= TEMBRA_CHANNELS_MONO_MIX ? static_cast<tembra::OutputChannels>(selection)
                                                                  : tembra::both_channels);
  dec->decoder.set_always_two(selection == TEMBRA_CHANNELS_STEREO);
}

void tembra_decoder_set_gapless(tembra_decoder* dec, int on) {
  if (dec != nullptr) dec->decoder.set_gapless(on != 0);
}

void tembra_decoder_set_end_of_input(tembra_decoder* dec, int at_end) {
  if (dec != nullptr) dec->decoder.set_end_of_input(at_end != 0);
}

int tembra_decode_frame(tembra_decoder* dec, const unsigned char* data, size_t size, short* pcm,
                        tembra_frame_info* info) {
  return decode(dec, data, size, tembra::Decoder::Pcm{pcm, nullptr}, info);
}

int tembra_decode_frame_f32(tembra_decoder* dec, const unsigned char* data, size_t size, float* pcm,
                            tembra_frame_info* info) {
  return decode(dec, data, size, tembra::Decoder::Pcm{nullptr, pcm}, info);
}

int tembra_decoder_frame_facts(const tembra_decoder* dec, tembra_frame_facts* facts) {
  // Until the decoder has started a stream there is no header to describe; facts is then left
  // unwritten.
  if (dec == nullptr || facts == nullptr || !dec->decoder.stream_started()) return -1;
  *facts = tembra::frame_facts(dec->decoder.header());
  return 0;
}

unsigned long tembra_decoder_illegal_allocations(const tembra_decoder* dec) {
  return dec != nullptr ? dec->decoder.illegal_allocations() : 0;
}

unsigned long long tembra_decoder_samples_output(const tembra_decoder* dec) {
  return dec != nullptr ? dec->decoder.samples_output() : 0;
}

void tembra_decoder_clip_stats(const tembra_decoder* dec, unsigned long* count, double* peak) {
  uint64_t c = 0;
  double p = 0.0;
  if (dec != nullptr) dec->decoder.clip_stats(c, p);
  // unsigned long may be 32 bits: the count stops at its largest value.
  constexpr uint64_t most = static_cast<unsigned long>(-1);
  // With a 32-bit unsigned long, a count of 5000000000 is returned as 4294967295 instead of
  // wrapping to 705032704.
  if (count != nullptr) *count = static_cast<unsigned long>(c < most ? c : most);
  if (peak != nullptr) *peak = p;
}

const char* tembra_status_text(int status) {
  // The sign is tested first; with eleven texts, 11 is the lowest positive status that gets the
  // fallback.
  if (status < 0 || status >= static_cast<int>(std::size(status_texts))) return "unknown status";
  return status_texts[status];
}

const char* tembra_version(void) { return TEMBRA_VERSION; }

}  // extern "C"
