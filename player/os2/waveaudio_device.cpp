// The waveaudio device: a thread runs the playlist given at open time,
// playing its DATA entries on ALSA's default PCM.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include "player/os2/alsa_pcm.h"
#include "player/os2/dos_priority.h"
#include "player/os2/mci_device.h"

namespace tembra::platform::detail {
namespace {

// How long the device looks away while the owner of the playlist has not
// given it new data yet.
constexpr auto data_poll_interval = std::chrono::milliseconds(5);

class Waveaudio final : public Device {
 public:
  Waveaudio(PlaylistEntry* entries, std::unique_ptr<AlsaPcm> alsa_pcm)
      : playlist(entries), pcm(std::move(alsa_pcm)) {}
  ~Waveaudio() override { close(); }

  ULONG command(USHORT message, ULONG flags, void* parameters) override;
  void close() override;

 private:
  ULONG set(ULONG flags, const MCI_WAVE_SET_PARMS* parameters);
  ULONG play(ULONG flags);
  void stop_thread();
  void run();
  bool play_data(PlaylistEntry& entry);

  PlaylistEntry* playlist;
  std::unique_ptr<AlsaPcm> pcm;
  ULONG sample_rate = 44100;
  ULONG channels = 2;
  bool format_changed = true;
  std::atomic<bool> quit{false};
  std::atomic<bool> running{false};  // the thread has not reached an exit yet
  std::atomic<ULONG> failure{MCIERR_SUCCESS};  // kept from the first failed write
  std::thread thread;
};

ULONG Waveaudio::command(USHORT message, ULONG flags, void* parameters) {
  switch (message) {
    case MCI_INFO: {
      if (parameters == nullptr) return MCIERR_MISSING_PARAMETER;
      auto& info = *static_cast<MCI_INFO_PARMS*>(parameters);
      if (!(flags & MCI_INFO_PRODUCT)) return MCIERR_INVALID_FLAG;
      if (info.return_buffer != nullptr && info.return_size > 0)
        std::snprintf(info.return_buffer, info.return_size, "ALSA waveaudio on %s", pcm->name().c_str());
      return MCIERR_SUCCESS;
    }
    case MCI_SET:
      return set(flags, static_cast<const MCI_WAVE_SET_PARMS*>(parameters));
    case MCI_STATUS: {
      if (parameters == nullptr) return MCIERR_MISSING_PARAMETER;
      auto& status = *static_cast<MCI_STATUS_PARMS*>(parameters);
      if (!(flags & MCI_STATUS_ITEM) || status.item != MCI_STATUS_DEVICE_ERROR) return MCIERR_INVALID_FLAG;
      status.return_value = failure.load();
      return MCIERR_SUCCESS;
    }
    case MCI_PLAY:
      return play(flags);
    case MCI_STOP:
      stop_thread();
      pcm->drop();
      return MCIERR_SUCCESS;
    default:
      return MCIERR_UNRECOGNIZED_COMMAND;
  }
}

ULONG Waveaudio::set(ULONG flags, const MCI_WAVE_SET_PARMS* parameters) {
  if (parameters == nullptr) return MCIERR_MISSING_PARAMETER;
  if (running.load()) return MCIERR_DEVICE_BUSY;
  if ((flags & MCI_WAVE_SET_BITSPERSAMPLE) && parameters->bits_per_sample != 16)
    return MCIERR_UNSUPPORTED_FORMAT;
  if ((flags & MCI_WAVE_SET_CHANNELS) && (parameters->channels < 1 || parameters->channels > 2))
    return MCIERR_UNSUPPORTED_FORMAT;
  if (flags & MCI_WAVE_SET_CHANNELS) channels = parameters->channels;
  if (flags & MCI_WAVE_SET_SAMPLESPERSEC) sample_rate = parameters->samples_per_sec;
  format_changed = true;
  // Checked now, so that a format the device cannot play fails here.
  const ULONG result = pcm->configure(sample_rate, channels);
  format_changed = result != MCIERR_SUCCESS;
  return result;
}

ULONG Waveaudio::play(ULONG flags) {
  if (running.load()) {
    if (flags & MCI_WAIT) thread.join();
    return MCIERR_SUCCESS;
  }
  stop_thread();  // collects a thread that reached an exit
  if (format_changed) {
    if (const ULONG result = pcm->configure(sample_rate, channels); result != MCIERR_SUCCESS) return result;
    format_changed = false;
  }
  quit.store(false);
  running.store(true);
  try {
    thread = std::thread([this] { run(); });
  } catch (const std::system_error& error) {
    running.store(false);
    return device_failed_code(error.code().value());
  }
  if (flags & MCI_WAIT) thread.join();
  return MCIERR_SUCCESS;
}

void Waveaudio::run() {
  DosSetPriority(PRTYS_THREAD, PRTYC_TIMECRITICAL, 31, 0);
  uintptr_t position = 0;
  while (!quit.load()) {
    PlaylistEntry& entry = playlist[position];
    const uintptr_t operation = entry.operation.load(std::memory_order_acquire);
    if (operation == DATA_OPERATION) {
      if (play_data(entry)) ++position;
    } else if (operation == BRANCH_OPERATION) {
      position = entry.operand1.load(std::memory_order_relaxed);
    } else if (operation == NOP_OPERATION) {
      ++position;
    } else {
      break;  // EXIT, or an operation this device does not know
    }
  }
  if (!quit.load()) pcm->drain();
  detail::forget_thread_priority();
  running.store(false);
}

// Plays a DATA entry that holds new data; false when it holds none yet.
bool Waveaudio::play_data(PlaylistEntry& entry) {
  if (entry.operand3.load(std::memory_order_acquire) != 0 ||
      entry.operand2.load(std::memory_order_relaxed) == 0) {
    std::this_thread::sleep_for(data_poll_interval);
    return false;
  }
  const auto* data = reinterpret_cast<const uint8_t*>(entry.operand1.load(std::memory_order_relaxed));
  const uintptr_t length = entry.operand2.load(std::memory_order_relaxed);
  const uintptr_t chunk = std::max<uintptr_t>(pcm->period_bytes(), pcm->frame_bytes());
  uintptr_t done = 0;
  while (done < length && !quit.load()) {
    const uintptr_t n = std::min(chunk, length - done);
    bool underrun = false;
    // A device that failed for good still consumes the data, so that the
    // owner of the playlist never waits for it in vain; the failure is kept
    // for MCI_STATUS.
    if (failure.load() == MCIERR_SUCCESS) {
      if (const int error = pcm->write(data + done, static_cast<ULONG>(n), underrun); error < 0)
        failure.store(device_failed_code(-error));
    }
    done += n;
    entry.operand3.store(done, std::memory_order_release);
  }
  return done == length;
}

void Waveaudio::stop_thread() {
  quit.store(true);
  if (thread.joinable()) thread.join();
}

void Waveaudio::close() {
  stop_thread();
  if (pcm) {
    pcm->drain();
    pcm.reset();
  }
}

}  // namespace

ULONG open_waveaudio(USHORT, PlaylistEntry* playlist, std::shared_ptr<Device>& device) {
  std::unique_ptr<AlsaPcm> pcm;
  if (const ULONG result = AlsaPcm::open("default", pcm); result != MCIERR_SUCCESS) return result;
  device = std::make_shared<Waveaudio>(playlist, std::move(pcm));
  return MCIERR_SUCCESS;
}

}  // namespace tembra::platform::detail
