#include "layer3/layer3_decoder.h"

#include <cstdio>

namespace tembra {

Layer3Decoder::Layer3Decoder(const char*, Ibitstream&, FrameHeader&, PolyphaseFilter*,
                             PolyphaseFilter*, PcmSink&, OutputChannels) {}

Layer3Decoder::~Layer3Decoder() = default;

void Layer3Decoder::decode_frame() {
  std::fputs("sorry, layer III streams are not supported!\n", stderr);
  exit_program(1);
}

}  // namespace tembra
