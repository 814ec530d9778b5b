// std::bit_cast for standard libraries that lack it (emscripten 3.1.6's
// libc++), from the compiler's builtin, which is what the standard one is.
// Included ahead of every library source of the WebAssembly build.
#pragma once

#ifdef __cplusplus
#include <bit>
#if !defined(__cpp_lib_bit_cast)
namespace std {
template <class To, class From>
constexpr To bit_cast(const From& from) noexcept {
  return __builtin_bit_cast(To, from);
}
}  // namespace std
#endif
#endif
