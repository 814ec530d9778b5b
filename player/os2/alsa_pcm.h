// An ALSA playback PCM with the few operations the MCI devices need.
// Internal to the platform layer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "player/os2/alsa_library.h"
#include "player/os2/os2_types.h"

namespace tembra::platform::detail {

class AlsaPcm {
 public:
  // Opens a playback PCM by ALSA name, loading ALSA's library first if
  // needed; MCIERR_SUCCESS, MCIERR_NO_DEVICE, MCIERR_DEVICE_BUSY,
  // MCIERR_NO_SOUND_LIBRARY, or the system's reason (cannot_open_code).
  // Does not wait for a busy device. Records ALSA's reason for a failure
  // (mciGetOpenFailureReason).
  static ULONG open(const std::string& name, std::unique_ptr<AlsaPcm>& pcm);
  ~AlsaPcm();
  AlsaPcm(const AlsaPcm&) = delete;
  AlsaPcm& operator=(const AlsaPcm&) = delete;

  // Signed 16-bit little-endian interleaved PCM at exactly this rate;
  // MCIERR_SUCCESS or MCIERR_UNSUPPORTED_FORMAT.
  ULONG configure(ULONG sample_rate, ULONG channels);
  bool configured() const { return frame_bytes_ != 0; }
  // Bytes of one ALSA period: the natural size of one write.
  ULONG period_bytes() const { return period_bytes_; }
  ULONG frame_bytes() const { return frame_bytes_; }

  // Writes the whole frames of data, waiting for room. underrun is set when
  // the device had run dry before. 0, or the negative error number (errno,
  // or ALSA's own) when the device failed for good.
  int write(const uint8_t* data, ULONG bytes, bool& underrun);
  // Lets the device play what it holds, then leaves it ready for more. 0,
  // or the negative error number when the device failed on the way.
  int drain();
  // Throws away what the device holds.
  void drop();
  const std::string& name() const { return name_; }

 private:
  AlsaPcm(const AlsaLibrary& alsa, snd_pcm_t* pcm, const std::string& name)
      : alsa_(alsa), pcm_(pcm), name_(name) {}

  const AlsaLibrary& alsa_;
  snd_pcm_t* pcm_;
  std::string name_;
  ULONG frame_bytes_ = 0;
  ULONG period_bytes_ = 0;
};

}  // namespace tembra::platform::detail
