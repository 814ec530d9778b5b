// Fixtures shared by the unit tests of the Layer III stages: granules that
// differ only in their block layout, frame bodies read through the bit
// reader, scale factors read from a reservoir, and two channels of lines
// for stereo processing.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "layer3/bit_reservoir.h"
#include "layer3/layer3_types.h"
#include "frame/frame_bit_reader.h"
#include "support/bit_writer.h"

namespace tembra::test {

// --- Block layouts ------------------------------------------------------------

inline GranuleInfo block_layout(uint32_t window_switching, uint32_t block_type, uint32_t mixed) {
  GranuleInfo g{};
  g.window_switching_flag = window_switching;
  g.block_type = block_type;
  g.mixed_block_flag = mixed;
  return g;
}

inline const GranuleInfo long_blocks = block_layout(0, 0, 0);
inline const GranuleInfo short_blocks = block_layout(1, 2, 0);
inline const GranuleInfo mixed_blocks = block_layout(1, 2, 1);

// --- Side information ---------------------------------------------------------

// Loads written bits as a frame body and returns the bit reader over it.
// The body is padded to 64 bytes: the reader may fetch whole words past the
// bits written.
class FrameBodyTest : public ::testing::Test {
 protected:
  FrameBitReader& load(const BitWriter& w) {
    body = w.finish(64);
    stream.load(body.data(), static_cast<uint32_t>(body.size()));
    return stream;
  }

  std::vector<uint8_t> body;
  FrameBitReader stream;
};

// --- Scale factors ------------------------------------------------------------

// Loads bits into a reservoir and fills the scale factors with a marker
// value so that entries the reader leaves untouched can be told apart.
class ScaleFactorReadTest : public ::testing::Test {
 protected:
  void load(const BitWriter& w) {
    w.load_into(*reservoir);
    for (int32_t& v : sf.scalefac_l) v = marker;
    for (auto& window : sf.scalefac_s)
      for (int32_t& v : window) v = marker;
  }

  static constexpr int32_t marker = 99;
  std::unique_ptr<BitReservoir> reservoir = std::make_unique<BitReservoir>();
  ScaleFactors sf{};
  GranuleInfo granule{};
};

// --- Stereo processing --------------------------------------------------------

inline constexpr float inverse_sqrt2 = 0.70710677f;

// The lines of one window of a short band, in the order the stages keep
// short blocks: band by band, the band's three windows one after another.
inline std::vector<int> short_window_lines(const ScaleFactorBands& b, int band, int window) {
  const int width = b.short_bounds[band + 1] - b.short_bounds[band];
  std::vector<int> lines;
  for (int i = 0; i < width; ++i) lines.push_back(3 * b.short_bounds[band] + window * width + i);
  return lines;
}

// Left lines 1, 2, 3, ... (distinct, non-zero), the right channel zero, the
// outputs filled with a value processing never writes, and every intensity
// position of the right channel the same; tests change what they need.
struct StereoLines {
  StereoLines(float unwritten, int32_t position) {
    for (int j = 0; j < 576; ++j) {
      in[0][j] = static_cast<float>(j + 1);
      in[1][j] = 0.0f;
      out[0][j] = out[1][j] = unwritten;
    }
    for (int32_t& v : right.scalefac_l) v = position;
    for (auto& window : right.scalefac_s)
      for (int32_t& v : window) v = position;
  }

  bool copied(int j) const { return out[0][j] == in[0][j] && out[1][j] == in[1][j]; }

  float in[2][576];
  float out[2][576];
  ScaleFactors right{};
};

}  // namespace tembra::test
