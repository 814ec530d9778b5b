// The device side of the waveaudio output: 16 memory buffers played in a
// circle by the "Waveaudio" device through a looping playlist.
//
// Playlist: entry 0 is a NOP, entries 1 to 16 are the DATA entries of ring
// buffers 0 to 15, entry 17 branches back to entry 0. A DATA entry is free
// for new data once the device has consumed it (operand 3 = operand 2).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "player/os2/mci.h"

namespace tembra {

class PlaylistRing {
 public:
  static constexpr uint32_t ring_size = 16;
  static constexpr uint32_t playlist_size = ring_size + 2;

  // Opens the device with the playlist and sets it up for 16-bit PCM at the
  // rate and channel count. Failures throw an OutputError with the MCI error
  // text and exit code 1.
  PlaylistRing(uint32_t buffer_size, uint32_t sample_rate, uint32_t channels);
  ~PlaylistRing();
  PlaylistRing(const PlaylistRing&) = delete;
  PlaylistRing& operator=(const PlaylistRing&) = delete;

  // Copies a block into the next ring buffer once the device has played that
  // buffer's previous content (polling every 100 ms); starts playback when
  // the 16th block is queued. A device that failed, or playback that cannot
  // start, throws an OutputError with the MCI error text and exit code 1.
  void queue_block(const uint8_t* source, uint32_t length);
  // Ends the playlist and closes the device; a failure is reported and the
  // program goes on.
  void close();

  // State, for the tests.
  const platform::PlaylistEntry& data_entry(uint32_t ring_index) const { return playlist[ring_index + 1]; }
  uint32_t next_index() const { return write_index; }
  bool playing() const { return started; }

 private:
  bool entry_free(uint32_t ring_index) const;
  void check_device() const;

  platform::USHORT device_id = 0;
  bool device_open = false;
  uint32_t buffer_size;
  std::unique_ptr<uint8_t[]> ring_buffers[ring_size];
  platform::PlaylistEntry playlist[playlist_size];
  uint32_t write_index = 0;
  bool started = false;
};

// "MCI error: <text>\n\n" for an MCI error code, or its number when it has
// no text.
std::string mci_error_message(platform::ULONG error);
// Prints that message on standard error.
void report_mci_error(platform::ULONG error);

}  // namespace tembra
