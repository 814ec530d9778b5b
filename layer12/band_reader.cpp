/*
 * Constructs one subband's reader inside the caller's storage, so the reader must be ended by a
 * direct destructor call, not by delete, and the storage must outlive it.
 */
#include "layer12/band_reader.h"

#include <new>

#include "layer12/layer1_readers.h"
#include "layer12/layer2_readers.h"

namespace tembra {
namespace {

template <typename Reader>
BandReader* build(void* storage, uint32_t subband) {
  static_assert(sizeof(Reader) <= sizeof(BandReaderSlot) && alignof(Reader) <= alignof(BandReaderSlot));
  return new (storage) Reader(subband);
}

}  // namespace

BandReader* create_band_reader(void* storage, uint32_t layer, const FrameHeader& header,
                               uint32_t subband) {
  const bool joint = header.mode == joint_stereo;
  if (layer == 1) {
    if (header.mode == single_channel) return build<Layer1SingleReader>(storage, subband);
    // With a bound of 8, a joint stereo frame gives subbands 0 to 7 the stereo reader and the rest
    // the intensity reader; in other modes the bound is ignored.
    if (joint && subband >= header.bound) return build<Layer1IntensityReader>(storage, subband);
    return build<Layer1StereoReader>(storage, subband);
  }
  if (header.mode == single_channel) return build<Layer2SingleReader>(storage, subband);
  if (joint && subband >= header.bound) return build<Layer2IntensityReader>(storage, subband);
  return build<Layer2StereoReader>(storage, subband);
}

}  // namespace tembra
