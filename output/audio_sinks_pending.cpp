// Placeholder device sinks until the audio output lands: both report that no
// device is available.
#include <cstdio>

#include "output/dart_sink.h"
#include "output/mci_wave_sink.h"
#include "stream/program_exit.h"

namespace tembra {

DartSink::DartSink(uint32_t channel_count, const FrameHeader&, const DartSettings&)
    : PcmSink(channel_count) {
  std::fprintf(stderr, "error %ld accessing device", 1L);
  exit_program(2);
}
DartSink::~DartSink() = default;
void DartSink::write_frame() { reset_write_positions(); }

MciWaveSink::MciWaveSink(uint32_t channel_count, const FrameHeader&) : PcmSink(channel_count) {
  std::fprintf(stderr, "MCI error #%ld has occured!\n\n", 1L);
  exit_program(1);
}
MciWaveSink::~MciWaveSink() = default;
void MciWaveSink::write_frame() { reset_write_positions(); }

}  // namespace tembra
