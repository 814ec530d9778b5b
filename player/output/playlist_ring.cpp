/*
 * Feeds PCM blocks to the OS/2 MCI wave device through a playlist that the program rewrites while
 * the device plays it. The constructor fills in the playlist before it opens the device;
 * queue_block then renews one DATA entry at a time at write_index, and close turns these entries
 * into exits. The length and the consumed count in an entry tell whose turn it is. Failures are
 * thrown, except in close, which prints them.
 */
#include "player/output/playlist_ring.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "player/os2/dos_thread.h"
#include "player/output/output_error.h"

namespace tembra {

using namespace platform;

namespace {

constexpr int device_exit_code = 1;

[[noreturn]] void device_failure(ULONG error) { throw_output_error(mci_error_message(error), device_exit_code); }

}  // namespace

std::string mci_error_message(ULONG error) {
  char text[512];
  // The longest text has 511 characters, so 11 + 511 + 2 = 524 and the terminating zero fit.
  char message[600];
  if (mciGetErrorString(error, text, sizeof text) == MCIERR_SUCCESS)
    std::snprintf(message, sizeof message, "MCI error: %s\n\n", text);
  else
    std::snprintf(message, sizeof message, "MCI error #%ld has occured!\n\n", static_cast<long>(error));
  return message;
}

void report_mci_error(ULONG error) { std::fputs(mci_error_message(error).c_str(), stderr); }

PlaylistRing::PlaylistRing(uint32_t block_size, uint32_t sample_rate, uint32_t channels)
    : buffer_size(block_size) {
  for (auto& buffer : ring_buffers) {
    buffer.reset(new (std::nothrow) uint8_t[buffer_size]());
    if (!buffer) device_failure(MCIERR_OUT_OF_MEMORY);
  }
  playlist[0].set(NOP_OPERATION, 0, 0, 0);
  // Length 0 equals the consumed count 0, so every entry starts out free and the first 16 blocks
  // are queued without waiting.
  for (uint32_t k = 0; k < ring_size; ++k)
    playlist[k + 1].set(DATA_OPERATION, reinterpret_cast<uintptr_t>(ring_buffers[k].get()), 0, 0);
  playlist[ring_size + 1].set(BRANCH_OPERATION, 0, 0, 0);

  MCI_OPEN_PARMS open{};
  open.device_type = "Waveaudio";
  open.element = playlist;
  ULONG result = mciSendCommand(0, MCI_OPEN, MCI_WAIT | MCI_OPEN_PLAYLIST, &open, 0);
  if (result == MCIERR_SUCCESS) {
    device_id = open.device_id;
    device_open = true;
    char product[128] = {};
    MCI_INFO_PARMS info{};
    info.return_buffer = product;
    info.return_size = sizeof product;
    result = mciSendCommand(device_id, MCI_INFO, MCI_WAIT | MCI_INFO_PRODUCT, &info, 0);
  }
  if (result == MCIERR_SUCCESS) {
    MCI_WAVE_SET_PARMS set{};
    set.bits_per_sample = 16;
    set.channels = static_cast<USHORT>(channels);
    set.samples_per_sec = sample_rate;
    result = mciSendCommand(device_id, MCI_SET,
                            MCI_WAIT | MCI_WAVE_SET_BITSPERSAMPLE | MCI_WAVE_SET_CHANNELS |
                                MCI_WAVE_SET_SAMPLESPERSEC,
                            &set, 0);
  }
  if (result != MCIERR_SUCCESS) {
    // A constructor that throws gets no destructor call, so the opened device is closed here.
    if (device_open) mciSendCommand(device_id, MCI_CLOSE, MCI_WAIT, nullptr, 0);
    device_open = false;
    device_failure(result);
  }
}

PlaylistRing::~PlaylistRing() { close(); }

bool PlaylistRing::entry_free(uint32_t ring_index) const {
  const PlaylistEntry& entry = data_entry(ring_index);
  return entry.operand3.load(std::memory_order_acquire) == entry.operand2.load(std::memory_order_relaxed);
}

// The device keeps taking data after a failure, so that this never waits in
// vain; its failure is asked for instead.
void PlaylistRing::check_device() const {
  MCI_STATUS_PARMS status{};
  status.item = MCI_STATUS_DEVICE_ERROR;
  if (mciSendCommand(device_id, MCI_STATUS, MCI_WAIT | MCI_STATUS_ITEM, &status, 0) == MCIERR_SUCCESS &&
      status.return_value != MCIERR_SUCCESS)
    device_failure(status.return_value);
}

void PlaylistRing::queue_block(const uint8_t* source, uint32_t length) {
  // An entry of length 0 would count as free at once and still use up a place in the ring.
  if (length == 0) return;
  if (length > buffer_size) length = buffer_size;
  check_device();
  while (!entry_free(write_index)) {
    DosSleep(100);
    check_device();
  }
  uint8_t* buffer = ring_buffers[write_index].get();
  std::memcpy(buffer, source, length);
  // Comes after the copy, as it hands the buffer over: with 4096 bytes, the entry is busy until
  // the consumed count has gone from 0 to 4096.
  playlist[write_index + 1].set(DATA_OPERATION, reinterpret_cast<uintptr_t>(buffer), length, 0);
  write_index = (write_index + 1) % ring_size;
  // After the 16th block the index goes from 15 to (15 + 1) % 16 = 0, so the first wrap means a
  // full ring.
  if (!started && write_index == 0) {
    MCI_PLAY_PARMS play{};
    // Sent without MCI_WAIT, since the looping playlist must play while further blocks are queued.
    if (const ULONG result = mciSendCommand(device_id, MCI_PLAY, 0, &play, 0); result != MCIERR_SUCCESS)
      device_failure(result);
    started = true;
  }
}

void PlaylistRing::close() {
  if (!device_open) return;
  for (uint32_t k = 0; k < ring_size; ++k) {
    playlist[write_index + 1].set(EXIT_OPERATION, 0, 0, 0);
    write_index = (write_index + 1) % ring_size;
  }
  // Cleared before the command, so that the destructor does not close a second time, even after a
  // failure.
  device_open = false;
  if (const ULONG result = mciSendCommand(device_id, MCI_CLOSE, MCI_WAIT, nullptr, 0); result != MCIERR_SUCCESS)
    report_mci_error(result);
}

}  // namespace tembra
