// The inner loop of requantisation for processors with AVX2 (see
// requantize_avx2.cpp), shared by requantize.cpp, which calls it where the
// processor has AVX2.
#pragma once

#include <cstdint>

namespace tembra {

// Lines begin.. of quantized become sign(q) * ((gain * pow43[min(|q|,
// largest)]) * scale) into out, eight at a time while eight remain before
// end. Returns the first line not done.
int requantize_lines8_avx2(const int32_t* quantized, const float* pow43, int32_t largest, float gain, float scale,
                           int begin, int end, float* out);

}  // namespace tembra
