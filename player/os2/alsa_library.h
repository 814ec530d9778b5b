// libasound, loaded when a device is first opened, so that a run that plays
// nothing (raw output, the usage text) neither maps the library nor reads
// ALSA's configuration. Internal to the platform layer.
#pragma once

#include <alsa/asoundlib.h>

#include "player/os2/os2_types.h"

namespace tembra::platform::detail {

// Every function of the library that the devices use, and the symbol
// version that linking against the library's headers would bind.
#define TEMBRA_ALSA_FUNCTIONS(X)                                   \
  X(snd_lib_error_set_handler, "ALSA_0.9")                         \
  X(snd_config_update_free_global, "ALSA_0.9")                     \
  X(snd_pcm_open, "ALSA_0.9")                                      \
  X(snd_pcm_nonblock, "ALSA_0.9")                                  \
  X(snd_pcm_close, "ALSA_0.9")                                     \
  X(snd_pcm_hw_params_malloc, "ALSA_0.9")                          \
  X(snd_pcm_hw_params_free, "ALSA_0.9")                            \
  X(snd_pcm_hw_params_any, "ALSA_0.9")                             \
  X(snd_pcm_hw_params_set_rate_resample, "ALSA_0.9")               \
  X(snd_pcm_hw_params_set_access, "ALSA_0.9")                      \
  X(snd_pcm_hw_params_set_format, "ALSA_0.9")                      \
  X(snd_pcm_hw_params_set_channels, "ALSA_0.9")                    \
  X(snd_pcm_hw_params_set_rate, "ALSA_0.9")                        \
  X(snd_pcm_hw_params_set_buffer_time_near, "ALSA_0.9.0rc4")       \
  X(snd_pcm_hw_params_set_period_time_near, "ALSA_0.9.0rc4")       \
  X(snd_pcm_hw_params, "ALSA_0.9")                                 \
  X(snd_pcm_hw_params_get_period_size, "ALSA_0.9.0rc4")            \
  X(snd_pcm_hw_params_get_buffer_size, "ALSA_0.9.0rc4")            \
  X(snd_pcm_sw_params_malloc, "ALSA_0.9")                          \
  X(snd_pcm_sw_params_free, "ALSA_0.9")                            \
  X(snd_pcm_sw_params_current, "ALSA_0.9")                         \
  X(snd_pcm_sw_params_set_start_threshold, "ALSA_0.9")             \
  X(snd_pcm_sw_params_set_avail_min, "ALSA_0.9")                   \
  X(snd_pcm_sw_params, "ALSA_0.9")                                 \
  X(snd_pcm_writei, "ALSA_0.9")                                    \
  X(snd_pcm_recover, "ALSA_0.9")                                   \
  X(snd_pcm_drain, "ALSA_0.9")                                     \
  X(snd_pcm_prepare, "ALSA_0.9")                                   \
  X(snd_pcm_drop, "ALSA_0.9")                                      \
  X(snd_strerror, "ALSA_0.9")

struct AlsaLibrary {
#define TEMBRA_ALSA_POINTER(name, version) decltype(&::name) name = nullptr;
  TEMBRA_ALSA_FUNCTIONS(TEMBRA_ALSA_POINTER)
#undef TEMBRA_ALSA_POINTER
};

// The name the library is loaded by.
constexpr const char* alsa_library_name = "libasound.so.2";

// Loads the library (once; a failed load is tried again next time) and
// hands out its functions: MCIERR_SUCCESS; cannot_open_code(EMFILE or
// ENFILE) when the process has no file descriptor left; else
// MCIERR_NO_SOUND_LIBRARY.
ULONG load_alsa(const AlsaLibrary*& library);
// The functions when the library is loaded, else null; never loads it.
const AlsaLibrary* loaded_alsa();

// EMFILE or ENFILE when the process (or the system) has no file descriptor
// left, so that a device or library that could not be opened for that
// reason is not reported as missing; 0 otherwise.
int descriptor_shortage();

}  // namespace tembra::platform::detail
