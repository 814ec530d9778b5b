#include "layer12/layer12_decoder.h"

namespace tembra {

Layer12Decoder::Result Layer12Decoder::decode_frame(FrameBitReader& bitstream, const FrameHeader& header,
                                                    FrameCrc* crc, SubbandSamples& samples) {
  layer = header.layer;
  sblimit = header.sblimit;
  channels = header.mode == single_channel ? 1 : 2;
  // Clamping to sblimit makes bound equal sblimit whenever no subband is intensity coded: a joint
  // stereo frame with bound 16 but sblimit 8 gets 8. Mono always ends up there too.
  bound = header.mode == joint_stereo && header.bound < sblimit ? header.bound : sblimit;
  if (layer == 2) table = layer2_table(header);

  Result result;
  result.illegal_allocations = read_allocations(bitstream, crc);
  if (layer == 2) read_scale_selection(bitstream, crc);
  // Tested before the checksum, so a frame cut short in these sections reports missing bits, not a
  // mismatch. Both early returns leave samples unwritten and slots at 0.
  if (bitstream.exhausted()) {
    result.status = TEMBRA_OUT_OF_BITS;
    return result;
  }
  // By now crc has been fed the allocations and the Layer II selections; scale factors and samples
  // are never fed, so damage there goes undetected here.
  if (crc != nullptr && crc->take() != header.crc_check) {
    result.status = TEMBRA_CRC_MISMATCH;
    return result;
  }
  read_scale_factors(bitstream);
  list_coded_bands();
  result.slots = layer == 1 ? 12 : 36;
  clear_silent_bands(samples, result.slots);
  if (layer == 1)
    read_layer1_samples(bitstream, samples);
  else
    read_layer2_samples(bitstream, samples);
  // Scale factors or samples that ran past the end are noticed only here, when samples is already
  // overwritten and slots is set.
  if (bitstream.exhausted()) result.status = TEMBRA_OUT_OF_BITS;
  return result;
}

uint32_t Layer12Decoder::read_allocations(FrameBitReader& bitstream, FrameCrc* crc) {
  uint32_t illegal = 0;
  for (uint32_t sb = 0; sb < sblimit; ++sb) {
    const uint32_t bits = layer == 1 ? 4 : layer2_allocation_bits(sb, table);
    const uint32_t coded_channels = sb < bound ? channels : 1;
    for (uint32_t ch = 0; ch < coded_channels; ++ch) {
      allocation[ch][sb] = bitstream.get_bits(bits);
      if (crc) crc->feed(allocation[ch][sb], bits);
    }
    // With the copy in place, later loops can test either channel's allocation without knowing
    // about bound.
    if (coded_channels < channels) allocation[1][sb] = allocation[0][sb];
    // Layer I code 15 is illegal: read as 16-bit codes, silent. An
    // allocation read from beyond the frame's end was never there.
    if (layer == 1 && (allocation[0][sb] == 15 || allocation[channels - 1][sb] == 15) &&
        !bitstream.exhausted())
      ++illegal;
  }
  return illegal;
}

void Layer12Decoder::read_scale_selection(FrameBitReader& bitstream, FrameCrc* crc) {
  for (uint32_t sb = 0; sb < sblimit; ++sb) {
    // An intensity subband sends both channels' selections for its one allocation.
    for (uint32_t ch = 0; ch < channels; ++ch) {
      // A skipped entry keeps its value from an earlier frame; read_scale_factors skips the same
      // entries, so the stale value is not used.
      if (allocation[ch][sb] == 0) continue;
      scfsi[ch][sb] = bitstream.get_bits(2);
      if (crc) crc->feed(scfsi[ch][sb], 2);
    }
  }
}

namespace {

// Layer II: the three thirds' scale factors by the selection information.
void read_scale_triple(FrameBitReader& bitstream, uint32_t selection, float* scale) {
  const auto& t = scale_factor_table;
  const uint32_t i = bitstream.get_bits(6);
  // Selections 0 to 3 send three, two, one and two indices in all, the first of which is already
  // in i.
  switch (selection) {
    case 0: {
      const uint32_t j = bitstream.get_bits(6);
      const uint32_t k = bitstream.get_bits(6);
      scale[0] = t[i], scale[1] = t[j], scale[2] = t[k];
      break;
    }
    case 1: {
      const uint32_t k = bitstream.get_bits(6);
      scale[0] = scale[1] = t[i], scale[2] = t[k];
      break;
    }
    case 2: scale[0] = scale[1] = scale[2] = t[i]; break;
    default: {
      const uint32_t k = bitstream.get_bits(6);
      scale[0] = t[i], scale[1] = scale[2] = t[k];
      break;
    }
  }
}

}  // namespace

void Layer12Decoder::read_scale_factors(FrameBitReader& bitstream) {
  for (uint32_t sb = 0; sb < sblimit; ++sb) {
    for (uint32_t ch = 0; ch < channels; ++ch) {
      if (allocation[ch][sb] == 0) continue;
      if (layer == 1)
        scale[ch][sb][0] = scale_factor_table[bitstream.get_bits(6)];
      else
        read_scale_triple(bitstream, scfsi[ch][sb], scale[ch][sb]);
    }
  }
}

// Bands are listed by subband, then channel, as their codes are interleaved in the stream. With at
// most 32 subbands and two channels, the 64 entries suffice.
void Layer12Decoder::list_coded_bands() {
  coded_count = 0;
  for (uint32_t sb = 0; sb < sblimit; ++sb) {
    const bool intensity = sb >= bound && channels == 2;
    for (uint32_t ch = 0; ch < (intensity ? 1 : channels); ++ch) {
      const uint32_t a = allocation[ch][sb];
      // Also keeps 0 from layer2_quant_class, which indexes its tables with the allocation minus
      // 1.
      if (a == 0) continue;
      CodedBand& band = coded[coded_count++];
      band.subband = sb;
      band.channel = ch;
      band.intensity = intensity;
      for (int p = 0; p < 3; ++p) {
        band.scale[p] = scale[ch][sb][p];
        band.scale_right[p] = scale[1][sb][p];
      }
      if (layer == 1) {
        // Allocation 2 gives 3-bit codes with factor 2/7 and offset -6/7, so code 0 becomes -6/7,
        // code 3 becomes 0 and code 6 becomes 6/7.
        band.codeword_bits = a + 1;
        band.group_table = nullptr;
        band.a = layer1_factor[a];
        band.b = layer1_offset[a];
        band.c = 1.0f;
      } else {
        const QuantClass& q = layer2_quant_class(sb, table, a);
        band.codeword_bits = q.codeword_bits;
        band.group_table = q.group_table;
        band.a = q.step;
        band.b = q.d;
        band.c = q.c;
      }
    }
  }
}

// Writes exactly the positions the sample loops will not, including subbands from sblimit up, so
// nothing from an earlier frame survives in a coded channel. For mono, channel 1 is left as it
// was.
void Layer12Decoder::clear_silent_bands(SubbandSamples& samples, uint32_t slots) const {
  uint32_t silent[2][32];
  uint32_t silent_count[2] = {0, 0};
  for (uint32_t ch = 0; ch < channels; ++ch)
    for (uint32_t sb = 0; sb < 32; ++sb)
      if (sb >= sblimit || allocation[ch][sb] == 0) silent[ch][silent_count[ch]++] = sb;
  for (uint32_t ch = 0; ch < channels; ++ch)
    for (uint32_t s = 0; s < slots; ++s)
      for (uint32_t i = 0; i < silent_count[ch]; ++i) samples.value[ch][s][silent[ch][i]] = 0.0f;
}

void Layer12Decoder::read_layer1_samples(FrameBitReader& bitstream, SubbandSamples& samples) const {
  for (uint32_t s = 0; s < 12; ++s) {
    float* const left = samples.value[0][s];
    float* const right = samples.value[1][s];
    for (uint32_t i = 0; i < coded_count; ++i) {
      const CodedBand& band = coded[i];
      // Read once per list entry, even for intensity, where both channels scale the same value.
      const float f = static_cast<float>(bitstream.get_bits(band.codeword_bits)) * band.a + band.b;
      if (band.intensity) {
        left[band.subband] = f * band.scale[0];
        right[band.subband] = f * band.scale_right[0];
      } else {
        samples.value[band.channel][s][band.subband] = f * band.scale[0];
      }
    }
  }
}

void Layer12Decoder::read_layer2_samples(FrameBitReader& bitstream, SubbandSamples& samples) const {
  for (uint32_t group = 0; group < 12; ++group) {
    // Each third of the frame is four groups, or 12 slots: group 5 covers slots 15 to 17 and uses
    // scale factor 1.
    const uint32_t part = group < 4 ? 0 : group < 8 ? 1 : 2;
    const uint32_t first = 3 * group;
    for (uint32_t i = 0; i < coded_count; ++i) {
      const CodedBand& band = coded[i];
      float x[3];
      if (band.group_table) {
        // One codeword yields three successive slots: in the 3-step class, code 5 splits into
        // digits 2, 1, 0 and gives 2/3, 0, -2/3.
        const float* triple = band.group_table[bitstream.get_bits(band.codeword_bits)];
        x[0] = triple[0], x[1] = triple[1], x[2] = triple[2];
      } else {
        // The code with its most significant bit inverted, as a two's
        // complement fraction, then requantised with the class constants.
        for (float& v : x) {
          // In the 7-step class (a and b 0.25, c about 8/7), code 0 gives -6/7, code 3 gives 0 and
          // code 6 gives 6/7.
          const float fraction = static_cast<float>(bitstream.get_bits(band.codeword_bits)) * band.a - 1.0f;
          v = (fraction + band.b) * band.c;
        }
      }
      const uint32_t sb = band.subband;
      float (*const out)[32] = samples.value[band.channel] + first;
      const float sf = band.scale[part];
      out[0][sb] = x[0] * sf, out[1][sb] = x[1] * sf, out[2][sb] = x[2] * sf;
      if (band.intensity) {
        float (*const right)[32] = samples.value[1] + first;
        const float sr = band.scale_right[part];
        right[0][sb] = x[0] * sr, right[1][sb] = x[1] * sr, right[2][sb] = x[2] * sr;
      }
    }
  }
}

}  // namespace tembra
