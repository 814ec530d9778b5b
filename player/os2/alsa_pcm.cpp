#include "player/os2/alsa_pcm.h"


#include <cerrno>
#include <mutex>

#include "player/os2/mci.h"

namespace tembra::platform::detail {
namespace {

// ALSA prints its own diagnostics on standard error; the devices report
// their errors through MCI codes instead.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

std::once_flag quiet_once;

// The period is also the size of the buffers the mixer recommends to its
// clients: every buffer costs a hand-over between three threads, so it is
// long enough that those stay a small part of the work (ten a second). The
// device buffer stays short: what it holds at the end is played by the
// drain, where ALSA's file output does not always report a failed write.
constexpr unsigned wanted_buffer_us = 400000;
constexpr unsigned wanted_period_us = 100000;

// ALSA reports a configuration file or an output file that it could not
// open as a device that is not there (or one that failed): when the
// process has no file descriptor left, that is the real reason.
int real_error(int result) {
  if (result != -ENOENT && result != -ENODEV && result != -ENXIO && result != -EIO && -result < SND_ERROR_BEGIN)
    return result;
  const int shortage = descriptor_shortage();
  return shortage != 0 ? -shortage : result;
}

// A device that is not there is told apart from one that the system cannot
// open now (too many open files, no memory, no permission).
ULONG open_failure(int error) {
  const int result = real_error(error);
  switch (-result) {
    case EBUSY:
    case EAGAIN:
      return MCIERR_DEVICE_BUSY;
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return MCIERR_NO_DEVICE;
    default:
      return cannot_open_code(-result);  // ALSA's own errors: no device
  }
}

// The reason of the last open that failed on this thread.
thread_local std::string open_failure_reason;

void record_open_failure(const AlsaLibrary& alsa, const std::string& name, int error) {
  open_failure_reason = "ALSA PCM \"" + name + "\": " + alsa.snd_strerror(real_error(error));
}

}  // namespace

ULONG AlsaPcm::open(const std::string& name, std::unique_ptr<AlsaPcm>& pcm) {
  open_failure_reason.clear();
  const AlsaLibrary* alsa = nullptr;
  if (const ULONG result = load_alsa(alsa); result != MCIERR_SUCCESS) return result;
  std::call_once(quiet_once, [alsa] { alsa->snd_lib_error_set_handler(quiet_alsa); });
  snd_pcm_t* handle = nullptr;
  // Opened without waiting, so that a device in use is reported instead of
  // waited for; writes block.
  const int result = alsa->snd_pcm_open(&handle, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (result < 0) {
    record_open_failure(*alsa, name, result);
    return open_failure(result);
  }
  if (const int blocking = alsa->snd_pcm_nonblock(handle, 0); blocking < 0) {
    alsa->snd_pcm_close(handle);
    record_open_failure(*alsa, name, blocking);
    return open_failure(blocking);
  }
  pcm.reset(new AlsaPcm(*alsa, handle, name));
  return MCIERR_SUCCESS;
}

AlsaPcm::~AlsaPcm() { alsa_.snd_pcm_close(pcm_); }

ULONG AlsaPcm::configure(ULONG sample_rate, ULONG channels) {
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_sw_params_t* sw = nullptr;
  if (alsa_.snd_pcm_hw_params_malloc(&hw) < 0) return MCIERR_OUT_OF_MEMORY;
  if (alsa_.snd_pcm_sw_params_malloc(&sw) < 0) {
    alsa_.snd_pcm_hw_params_free(hw);
    return MCIERR_OUT_OF_MEMORY;
  }
  unsigned buffer_us = wanted_buffer_us;
  unsigned period_us = wanted_period_us;
  snd_pcm_uframes_t period = 0;
  snd_pcm_uframes_t buffer = 0;
  bool ok = alsa_.snd_pcm_hw_params_any(pcm_, hw) >= 0 &&
            alsa_.snd_pcm_hw_params_set_rate_resample(pcm_, hw, 1) >= 0 &&
            alsa_.snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
            alsa_.snd_pcm_hw_params_set_format(pcm_, hw, SND_PCM_FORMAT_S16_LE) >= 0 &&
            alsa_.snd_pcm_hw_params_set_channels(pcm_, hw, channels) >= 0 &&
            alsa_.snd_pcm_hw_params_set_rate(pcm_, hw, sample_rate, 0) >= 0;
  if (ok) {
    // Sizes are wishes; the device picks what it can.
    alsa_.snd_pcm_hw_params_set_buffer_time_near(pcm_, hw, &buffer_us, nullptr);
    alsa_.snd_pcm_hw_params_set_period_time_near(pcm_, hw, &period_us, nullptr);
    ok = alsa_.snd_pcm_hw_params(pcm_, hw) >= 0 &&
         alsa_.snd_pcm_hw_params_get_period_size(hw, &period, nullptr) >= 0 &&
         alsa_.snd_pcm_hw_params_get_buffer_size(hw, &buffer) >= 0 && period > 0;
  }
  if (ok) {
    // Start once the device buffer is full, as the data comes in big
    // pieces; a drain starts a stream that never filled it.
    ok = alsa_.snd_pcm_sw_params_current(pcm_, sw) >= 0 &&
         alsa_.snd_pcm_sw_params_set_start_threshold(pcm_, sw, buffer) >= 0 &&
         alsa_.snd_pcm_sw_params_set_avail_min(pcm_, sw, period) >= 0 &&
         alsa_.snd_pcm_sw_params(pcm_, sw) >= 0;
  }
  alsa_.snd_pcm_sw_params_free(sw);
  alsa_.snd_pcm_hw_params_free(hw);
  if (!ok) {
    frame_bytes_ = period_bytes_ = 0;
    return MCIERR_UNSUPPORTED_FORMAT;
  }
  frame_bytes_ = 2 * channels;
  period_bytes_ = static_cast<ULONG>(period) * frame_bytes_;
  return MCIERR_SUCCESS;
}

int AlsaPcm::write(const uint8_t* data, ULONG bytes, bool& underrun) {
  if (frame_bytes_ == 0) return -EBADFD;
  snd_pcm_uframes_t frames = bytes / frame_bytes_;
  while (frames > 0) {
    const snd_pcm_sframes_t written = alsa_.snd_pcm_writei(pcm_, data, frames);
    if (written < 0) {
      if (written == -EPIPE) underrun = true;
      if (alsa_.snd_pcm_recover(pcm_, static_cast<int>(written), 1) < 0)
        return real_error(static_cast<int>(written));
      continue;
    }
    data += static_cast<size_t>(written) * frame_bytes_;
    frames -= static_cast<snd_pcm_uframes_t>(written);
  }
  return 0;
}

int AlsaPcm::drain() {
  if (frame_bytes_ == 0) return 0;
  const int result = alsa_.snd_pcm_drain(pcm_);
  alsa_.snd_pcm_prepare(pcm_);
  return result < 0 ? real_error(result) : 0;
}

void AlsaPcm::drop() {
  if (frame_bytes_ == 0) return;
  alsa_.snd_pcm_drop(pcm_);
  alsa_.snd_pcm_prepare(pcm_);
}

}  // namespace tembra::platform::detail

namespace tembra::platform {

std::string mciGetOpenFailureReason() { return detail::open_failure_reason; }

}  // namespace tembra::platform
