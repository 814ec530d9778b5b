// Playback through the DART mixer interface.
//
// The decoding thread copies each frame into a ring of 16 device buffers; a
// feeder thread hands filled buffers to the mixer in contiguous runs; the
// mixer reports each played buffer to the event procedure, which returns it
// to the writer and drives the dynamic priority scheme. Playback starts when
// 12 buffers are filled, or when the sink is destroyed before that.
#pragma once

#include <atomic>
#include <cstdint>

#include "player/output/pcm_sink.h"
#include "player/os2/dos_semaphore.h"
#include "player/os2/dos_thread.h"
#include "player/os2/mci.h"

namespace tembra {

struct DartSettings {
  uint32_t device_number = 0;     // 0 = the system's default device
  bool share_device = true;
  uint32_t buffer_size = 0;       // 0 = the mixer's recommended size
  bool synchronize_copies = false;
  uint32_t priority_scheme = 0;   // 0 = dynamic priority from the buffer level
};

class DartSink final : public PcmSink {
 public:
  static constexpr uint32_t ring_buffers = 16;
  static constexpr uint32_t start_level = 12;  // filled buffers before playback starts
  // Device buffers hold whole sample frames, at least one and at most this
  // many bytes.
  static constexpr uint32_t max_buffer_size = 1u << 20;

  // Opens the device and starts the feeder thread. Device errors throw an
  // OutputError "error %ld accessing device", a line with the reason (and
  // for a device that cannot be opened, one with what to do instead), exit
  // code 2.
  DartSink(uint32_t channel_count, uint32_t sample_rate, const DartSettings& settings);
  // Plays out everything written, the last partly filled buffer included,
  // then closes the device. A device error not reported yet is kept as a
  // deferred OutputError (a destructor cannot throw).
  ~DartSink() override;
  // Throws the device's error (exit code 2) once the device has failed.
  void write(const int16_t* samples, size_t count) override;

  // The mixer's event procedure (the sink is found through the buffer).
  static platform::LONG event_procedure(platform::ULONG status, platform::MCI_MIX_BUFFER* buffer,
                                        platform::ULONG flags);

  // State, for the tests.
  uint32_t buffer_size() const { return buffer_bytes; }
  int queued_count() const { return queued.load(); }
  uint32_t last_done_index() const { return last_done.load(); }
  platform::MCI_MIX_BUFFER* mix_buffer(uint32_t index) { return &mix_buffers[index]; }
  // Played buffers that the writer has not taken back yet.
  platform::ULONG unclaimed_free_buffers() const;

 private:
  static void feeder_thread(uintptr_t sink);
  void feed();
  platform::LONG buffer_played(platform::ULONG status, platform::MCI_MIX_BUFFER* buffer);
  void open_device(uint32_t sample_rate);
  void check(platform::ULONG result) const;
  void hand_over(uint32_t length);
  void take_next_buffer();
  void collect_free_buffers();
  void stop_feeder();
  platform::ULONG close_device();

  DartSettings settings;
  platform::USHORT device_id = 0;
  bool device_open = false;
  bool semaphore_held = false;
  bool error_reported = false;  // write has thrown the device's error
  platform::MCI_MIXSETUP_PARMS mix_setup{};
  platform::MCI_BUFFER_PARMS buffer_request{};
  platform::MCI_MIX_BUFFER mix_buffers[ring_buffers]{};
  uint32_t buffer_bytes = 0;
  platform::HEV filled_event = nullptr;
  platform::HEV free_event = nullptr;
  platform::TID feeder = 0;

  // Decoding thread.
  uint32_t fill_index = 0;
  uint8_t* fill_pos = nullptr;
  uint32_t fill_left = 0;
  int free_count = ring_buffers - 1;
  uint32_t handed_count = 0;    // buffers handed to the feeder
  uint32_t returned_count = 0;  // of them, taken back as played

  // Shared.
  std::atomic<int> queued{0};               // filled and not yet reported played
  std::atomic<uint32_t> last_done{ring_buffers - 1};  // the mixer's thread writes it
  std::atomic<int64_t> final_count{-1};     // all buffers there will be, once known
  std::atomic<bool> stopping{false};
  std::atomic<platform::ULONG> device_error{0};
};

}  // namespace tembra
