// The amp-mixer device: plays the buffers handed to its write procedure, in
// order, on a thread of its own, and reports each one to the event
// procedure given at set-up.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "player/os2/alsa_pcm.h"
#include "player/os2/dos_priority.h"
#include "player/os2/mci_device.h"

namespace tembra::platform::detail {
namespace {

constexpr ULONG recommended_buffer_count = 16;

class AmpMixer final : public Device {
 public:
  AmpMixer(USHORT id, std::unique_ptr<AlsaPcm> alsa_pcm) : device_id(id), pcm(std::move(alsa_pcm)) {}
  ~AmpMixer() override { close(); }

  ULONG command(USHORT message, ULONG flags, void* parameters) override;
  void close() override;

  ULONG write(MCI_MIX_BUFFER* buffers, ULONG count);

 private:
  ULONG set_up(ULONG flags, MCI_MIXSETUP_PARMS* setup);
  void stop_thread();
  void forget_queue();
  void run();

  USHORT device_id;
  std::unique_ptr<AlsaPcm> pcm;
  BufferPool pool;
  MixerEventProc event_proc = nullptr;

  std::mutex mutex;
  std::condition_variable work;   // a buffer was queued, or quit
  std::condition_variable idle;   // the thread finished its buffers
  std::deque<MCI_MIX_BUFFER*> queue;
  bool playing = false;           // the thread is busy with buffers taken from the queue
  bool quit = false;
  // Raised by forget_queue: the thread drops what it took and has not
  // played yet.
  std::atomic<bool> dropping{false};
  std::thread thread;
};

ULONG mixer_write(HMIX mixer, MCI_MIX_BUFFER* buffers, ULONG count) {
  const std::shared_ptr<Device> device = find_device(static_cast<USHORT>(mixer));
  auto* amp_mixer = dynamic_cast<AmpMixer*>(device.get());
  return amp_mixer != nullptr ? amp_mixer->write(buffers, count) : MCIERR_INVALID_DEVICE_ID;
}

ULONG AmpMixer::command(USHORT message, ULONG flags, void* parameters) {
  switch (message) {
    case MCI_MIXSETUP:
      return set_up(flags, static_cast<MCI_MIXSETUP_PARMS*>(parameters));
    case MCI_BUFFER:
      // The mixer must not touch buffers that are taken back.
      if (flags & MCI_DEALLOCATE_MEMORY) forget_queue();
      return pool.command(flags, static_cast<MCI_BUFFER_PARMS*>(parameters));
    case MCI_STOP:
      // What the device still held is played here; a failure while it
      // plays is the device's failure like that of any buffer.
      forget_queue();
      return pcm->drain() == 0 ? MCIERR_SUCCESS : MCIERR_DEVICE_ERROR;
    case MCI_INFO:
      if (parameters != nullptr) {
        auto& info = *static_cast<MCI_INFO_PARMS*>(parameters);
        if (info.return_buffer != nullptr && info.return_size > 0)
          std::snprintf(info.return_buffer, info.return_size, "ALSA mixer on %s", pcm->name().c_str());
      }
      return MCIERR_SUCCESS;
    default:
      return MCIERR_UNRECOGNIZED_COMMAND;
  }
}

ULONG AmpMixer::set_up(ULONG flags, MCI_MIXSETUP_PARMS* setup) {
  if (setup == nullptr) return MCIERR_MISSING_PARAMETER;
  if (flags & MCI_MIXSETUP_DEINIT) {
    stop_thread();
    return MCIERR_SUCCESS;
  }
  if (!(flags & MCI_MIXSETUP_INIT)) return MCIERR_INVALID_FLAG;
  if (setup->event_proc == nullptr) return MCIERR_MISSING_PARAMETER;
  if (setup->bits_per_sample != 16 || setup->format_tag != MCI_WAVE_FORMAT_PCM ||
      setup->format_mode != MCI_PLAY_MODE || setup->channels < 1 || setup->channels > 2)
    return MCIERR_UNSUPPORTED_FORMAT;
  stop_thread();
  if (const ULONG result = pcm->configure(setup->samples_per_sec, setup->channels); result != MCIERR_SUCCESS)
    return result;
  event_proc = setup->event_proc;
  setup->mix_handle = device_id;
  setup->write_proc = mixer_write;
  setup->buffer_size = pcm->period_bytes();
  setup->buffer_count = recommended_buffer_count;
  quit = false;
  try {
    thread = std::thread([this] { run(); });
  } catch (const std::system_error& error) {
    return device_failed_code(error.code().value());
  }
  return MCIERR_SUCCESS;
}

ULONG AmpMixer::write(MCI_MIX_BUFFER* buffers, ULONG count) {
  if (buffers == nullptr) return MCIERR_MISSING_PARAMETER;
  std::lock_guard lock(mutex);
  if (!thread.joinable() || quit) return MCIERR_DEVICE_ERROR;
  for (ULONG i = 0; i < count; ++i) queue.push_back(&buffers[i]);
  work.notify_one();
  return MCIERR_SUCCESS;
}

// Takes every buffer queued at a wake-up in one go, so that buffers handed
// over while the device was busy cost no further hand-over each.
void AmpMixer::run() {
  DosSetPriority(PRTYS_THREAD, PRTYC_TIMECRITICAL, 31, 0);
  std::deque<MCI_MIX_BUFFER*> taken;
  std::unique_lock lock(mutex);
  for (;;) {
    work.wait(lock, [this] { return quit || !queue.empty(); });
    if (quit) break;
    taken.swap(queue);
    playing = true;
    lock.unlock();

    for (MCI_MIX_BUFFER* buffer : taken) {
      if (dropping.load(std::memory_order_acquire)) break;
      bool underrun = false;
      const bool played =
          pcm->write(static_cast<const uint8_t*>(buffer->buffer), buffer->buffer_length, underrun) == 0;
      const ULONG flags = MIX_WRITE_COMPLETE | (underrun || !played ? MIX_STREAM_ERROR : 0);
      // Called without the lock: the event procedure may queue buffers.
      event_proc(played ? MCIERR_SUCCESS : MCIERR_DEVICE_ERROR, buffer, flags);
    }
    taken.clear();

    lock.lock();
    playing = false;
    idle.notify_all();
  }
  lock.unlock();
  detail::forget_thread_priority();
}

// Drops the buffers not yet played and waits until the thread is done with
// the one it plays.
void AmpMixer::forget_queue() {
  std::unique_lock lock(mutex);
  queue.clear();
  dropping.store(true, std::memory_order_release);
  idle.wait(lock, [this] { return !playing; });
  dropping.store(false, std::memory_order_relaxed);
}

void AmpMixer::stop_thread() {
  {
    std::lock_guard lock(mutex);
    quit = true;
    queue.clear();
    work.notify_one();
  }
  if (thread.joinable()) thread.join();
}

void AmpMixer::close() {
  stop_thread();
  if (pcm) {
    pcm->drain();
    pcm.reset();
  }
}

}  // namespace

ULONG open_amp_mixer(USHORT device_id, ULONG ordinal, std::shared_ptr<Device>& device) {
  const std::string name = ordinal == 0 ? "default" : "plughw:" + std::to_string(ordinal - 1);
  std::unique_ptr<AlsaPcm> pcm;
  if (const ULONG result = AlsaPcm::open(name, pcm); result != MCIERR_SUCCESS) return result;
  device = std::make_shared<AmpMixer>(device_id, std::move(pcm));
  return MCIERR_SUCCESS;
}

}  // namespace tembra::platform::detail
