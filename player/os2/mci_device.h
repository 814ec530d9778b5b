// The devices behind mciSendCommand. Internal to the platform layer.
#pragma once

#include <memory>
#include <vector>

#include "player/os2/mci.h"

namespace tembra::platform::detail {

class Device {
 public:
  virtual ~Device() = default;
  // Carries out any message but MCI_OPEN and MCI_CLOSE.
  virtual ULONG command(USHORT message, ULONG flags, void* parameters) = 0;
  // Ends the device's threads and releases its sound output.
  virtual void close() = 0;
};

// The device with this id while it is open.
std::shared_ptr<Device> find_device(USHORT device_id);

// Device buffers handed out with MCI_ALLOCATE_MEMORY and taken back with
// MCI_DEALLOCATE_MEMORY (or when the device closes).
class BufferPool {
 public:
  BufferPool() = default;
  ~BufferPool();
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;
  ULONG command(ULONG flags, MCI_BUFFER_PARMS* parameters);

 private:
  std::vector<void*> blocks;
};

// Amp-mixer on ALSA: ordinal 0 = "default", N = "plughw:N-1".
ULONG open_amp_mixer(USHORT device_id, ULONG ordinal, std::shared_ptr<Device>& device);
// Waveaudio on ALSA "default", running a playlist.
ULONG open_waveaudio(USHORT device_id, PlaylistEntry* playlist, std::shared_ptr<Device>& device);

}  // namespace tembra::platform::detail
