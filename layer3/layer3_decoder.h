// Layer III decoding: one decoder per run of Layer III frames in a stream.
#pragma once

#include "output/pcm_sink.h"
#include "stream/frame_header.h"
#include "stream/ibitstream.h"
#include "synthesis/output_channels.h"
#include "synthesis/polyphase_filter.h"

namespace tembra {

class Layer3Decoder {
 public:
  // filter1 is null when the stream has one channel or only one channel is
  // output. Nothing handed in is owned by the decoder.
  Layer3Decoder(const char* huffman_table_path, Ibitstream& bitstream, FrameHeader& header,
                PolyphaseFilter* filter0, PolyphaseFilter* filter1, PcmSink& sink,
                OutputChannels output_channels);
  ~Layer3Decoder();

  // Decodes the frame whose body the bitstream holds and writes its PCM.
  void decode_frame();
};

}  // namespace tembra
