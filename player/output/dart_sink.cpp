#include "player/output/dart_sink.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <string>

#include "player/output/output_error.h"
#include "player/output/play_coordination.h"
#include "player/os2/dos_priority.h"

namespace tembra {

using namespace platform;

namespace {

constexpr ULONG feeder_stack_size = 65536;

constexpr int device_exit_code = 2;

// A device that cannot be opened at all: the ways to go on without it.
bool is_open_failure(ULONG result) {
  return result == MCIERR_NO_DEVICE || result == MCIERR_DEVICE_BUSY || result == MCIERR_NO_SOUND_LIBRARY ||
         (result > MCIERR_CANNOT_OPEN_BASE && result < MCIERR_CANNOT_OPEN_BASE + MCIERR_SYSTEM_RANGE);
}

// "error %ld accessing device" on a line of its own, then the device's
// reason (with ALSA's own words when the device could not be opened), then,
// for a device that cannot be opened, what to do instead.
std::string device_message(ULONG result, const std::string& system_reason = {}) {
  char text[300];
  std::snprintf(text, sizeof text, "error %ld accessing device\n", static_cast<long>(result));
  std::string message = text;
  if (mciGetErrorString(result, text, sizeof text) != MCIERR_SUCCESS)
    std::snprintf(text, sizeof text, "the audio device failed");
  message += text;
  if (!system_reason.empty()) message += " [" + system_reason + "]";
  message += "\n";
  if (is_open_failure(result))
    message +=
        "To go on without this device: -s writes the sound to testout.raw, -n N plays through sound card N-1 "
        "(aplay -l lists the cards), and README.md (\"No sound card\") shows how to play into a file.\n";
  return message;
}

std::string thread_failure_message(APIRET result) {
  return std::string("can't start the audio output's thread: ") +
         (result == ERROR_NOT_ENOUGH_MEMORY ? "not enough memory" : "no resources for another thread") + "\n";
}

[[noreturn]] void device_failure(ULONG result) { throw_output_error(device_message(result), device_exit_code); }

// Whole sample frames, at least one, at most the maximum.
uint32_t usable_buffer_size(uint32_t wanted, uint32_t frame_bytes) {
  const uint32_t size = std::clamp(wanted, frame_bytes, DartSink::max_buffer_size);
  return size - size % frame_bytes;
}

}  // namespace

DartSink::DartSink(uint32_t channel_count, uint32_t sample_rate, const DartSettings& run_settings)
    : PcmSink(channel_count), settings(run_settings) {
  if (DosCreateEventSem(nullptr, &filled_event, 0, false) != NO_ERROR ||
      DosCreateEventSem(nullptr, &free_event, 0, false) != NO_ERROR) {
    if (filled_event != nullptr) DosCloseEventSem(filled_event);
    throw_output_error("not enough memory for the audio output\n", device_exit_code);
  }
  if (const APIRET result = DosCreateThread(&feeder, feeder_thread, reinterpret_cast<uintptr_t>(this),
                                            CREATE_READY, feeder_stack_size);
      result != NO_ERROR) {
    DosCloseEventSem(free_event);
    DosCloseEventSem(filled_event);
    throw_output_error(thread_failure_message(result), device_exit_code);
  }
  try {
    if (settings.synchronize_copies) {
      acquire_playing_semaphore();
      semaphore_held = true;
    }
    open_device(sample_rate);
  } catch (const OutputError&) {
    // No destructor runs for a sink that was never made: undo what exists.
    stop_feeder();
    if (device_open) close_device();
    if (semaphore_held) release_playing_semaphore();
    DosCloseEventSem(free_event);
    DosCloseEventSem(filled_event);
    throw;
  }
}

void DartSink::open_device(uint32_t sample_rate) {
  MCI_AMP_OPEN_PARMS open{};
  open.device_type_id = settings.device_number * 65536 + MCI_DEVTYPE_AUDIO_AMPMIX;
  const ULONG open_flags = MCI_WAIT | MCI_OPEN_TYPE_ID | (settings.share_device ? MCI_OPEN_SHAREABLE : 0);
  if (const ULONG result = mciSendCommand(0, MCI_OPEN, open_flags, &open, 0); result != MCIERR_SUCCESS)
    throw_output_error(device_message(result, mciGetOpenFailureReason()), device_exit_code);
  device_id = open.device_id;
  device_open = true;

  mix_setup = {};
  mix_setup.bits_per_sample = 16;
  mix_setup.format_tag = MCI_WAVE_FORMAT_PCM;
  mix_setup.samples_per_sec = sample_rate;
  mix_setup.channels = channels;
  mix_setup.format_mode = MCI_PLAY_MODE;
  mix_setup.device_type = MCI_DEVTYPE_WAVEFORM_AUDIO;
  mix_setup.event_proc = event_procedure;
  check(mciSendCommand(device_id, MCI_MIXSETUP, MCI_WAIT | MCI_MIXSETUP_INIT, &mix_setup, 0));

  const uint32_t wanted = settings.buffer_size != 0 ? settings.buffer_size : mix_setup.buffer_size;
  buffer_bytes = usable_buffer_size(wanted, 2 * channels);
  buffer_request = {};
  buffer_request.struct_length = sizeof buffer_request;
  buffer_request.num_buffers = ring_buffers;
  buffer_request.buffer_size = buffer_bytes;
  buffer_request.buffer_list = mix_buffers;
  check(mciSendCommand(device_id, MCI_BUFFER, MCI_WAIT | MCI_ALLOCATE_MEMORY, &buffer_request, 0));
  for (MCI_MIX_BUFFER& buffer : mix_buffers) buffer.user_parm = reinterpret_cast<uintptr_t>(this);
}

void DartSink::check(ULONG result) const {
  if (result != MCIERR_SUCCESS) device_failure(result);
}

// ------------------------------------------------------------ decoding thread

void DartSink::write(const int16_t* samples, size_t count) {
  if (const ULONG error = device_error.load(); error != 0 && !error_reported) {
    error_reported = true;
    device_failure(error);
  }
  const auto* source = reinterpret_cast<const uint8_t*>(samples);
  auto left = static_cast<uint32_t>(count * sizeof(int16_t));
  // A frame may cross as many buffer boundaries as the buffer size asks for.
  while (left > 0) {
    if (fill_pos == nullptr) {
      fill_pos = static_cast<uint8_t*>(mix_buffers[fill_index].buffer);
      fill_left = buffer_bytes;
    }
    const uint32_t n = std::min(left, fill_left);
    std::memcpy(fill_pos, source, n);
    fill_pos += n;
    fill_left -= n;
    source += n;
    left -= n;
    if (fill_left == 0) {
      hand_over(buffer_bytes);
      take_next_buffer();
    }
  }
}

void DartSink::hand_over(uint32_t length) {
  MCI_MIX_BUFFER& buffer = mix_buffers[fill_index];
  buffer.buffer_length = length;
  buffer.flags = 0;
  ++handed_count;
  // Counted before the feeder can see it, so that the count never drops
  // below zero when the buffer is reported played.
  queued.fetch_add(1);
  DosPostEventSem(filled_event);
}

void DartSink::take_next_buffer() {
  if (free_count == 0) collect_free_buffers();
  fill_index = (fill_index + 1) % ring_buffers;
  fill_left = buffer_bytes;
  --free_count;
  fill_pos = static_cast<uint8_t*>(mix_buffers[fill_index].buffer);
}

// Waits until buffers have been played and takes them back.
void DartSink::collect_free_buffers() {
  DosWaitEventSem(free_event, SEM_INDEFINITE_WAIT);
  ULONG posts = 0;
  DosResetEventSem(free_event, &posts);
  free_count += static_cast<int>(posts);
  returned_count += posts;
}

DartSink::~DartSink() {
  // The partly filled last buffer is played with the bytes it holds.
  if (fill_pos != nullptr && fill_left < buffer_bytes) {
    hand_over(buffer_bytes - fill_left);
    fill_pos = nullptr;
  }
  // Tells the feeder that no more buffers come, which also starts playback
  // when fewer than start_level were ever filled.
  final_count.store(handed_count);
  DosPostEventSem(filled_event);
  while (returned_count < handed_count) collect_free_buffers();

  stop_feeder();
  const ULONG close_error = close_device();
  if (semaphore_held) release_playing_semaphore();
  DosCloseEventSem(free_event);
  DosCloseEventSem(filled_event);
  // A failure of the device while the last buffers played, or of closing
  // it, is handed to the decoding thread: a destructor cannot throw.
  ULONG error = error_reported ? MCIERR_SUCCESS : device_error.load();
  if (error == MCIERR_SUCCESS) error = close_error;
  if (error != MCIERR_SUCCESS) defer_output_error({device_message(error), device_exit_code});
}

void DartSink::stop_feeder() {
  stopping.store(true);
  DosPostEventSem(filled_event);
  DosWaitThread(&feeder, DCWW_WAIT);
}

// Stops, frees the buffers and closes; the first failing result, else 0.
ULONG DartSink::close_device() {
  ULONG first_error = MCIERR_SUCCESS;
  const auto note = [&first_error](ULONG result) {
    if (first_error == MCIERR_SUCCESS) first_error = result;
  };
  MCI_GENERIC_PARMS generic{};
  note(mciSendCommand(device_id, MCI_STOP, MCI_WAIT, &generic, 0));
  note(mciSendCommand(device_id, MCI_BUFFER, MCI_WAIT | MCI_DEALLOCATE_MEMORY, &buffer_request, 0));
  note(mciSendCommand(device_id, MCI_CLOSE, MCI_WAIT, &generic, 0));
  device_open = false;
  return first_error;
}

ULONG DartSink::unclaimed_free_buffers() const {
  ULONG posts = 0;
  DosQueryEventSem(free_event, &posts);
  return posts;
}

// -------------------------------------------------------------- feeder thread

void DartSink::feeder_thread(uintptr_t sink) { reinterpret_cast<DartSink*>(sink)->feed(); }

void DartSink::feed() {
  DosSetPriority(PRTYS_THREAD, PRTYC_TIMECRITICAL, 31, 0);
  uint64_t received = 0;  // buffers announced by the writer's posts
  uint64_t fed = 0;       // buffers handed to the mixer
  uint32_t index = 0;
  bool started = false;
  for (;;) {
    DosWaitEventSem(filled_event, SEM_INDEFINITE_WAIT);
    ULONG posts = 0;
    DosResetEventSem(filled_event, &posts);
    received += posts;
    if (stopping.load()) return;
    // Once the writer is done, its last post only wakes us: the final count
    // says how many buffers there are.
    const int64_t final = final_count.load();
    const uint64_t filled = final >= 0 ? static_cast<uint64_t>(final) : received;
    uint64_t available = filled > fed ? filled - fed : 0;
    if (!started) {
      if (available < start_level && final < 0) continue;
      started = true;
    }
    while (available > 0) {
      // A run never wraps past the last buffer: the rest follows in a
      // second call.
      const auto run = static_cast<uint32_t>(std::min<uint64_t>(available, ring_buffers - index));
      if (const ULONG result = mix_setup.write_proc(mix_setup.mix_handle, &mix_buffers[index], run);
          result != MCIERR_SUCCESS)
        device_error.store(result);
      index = (index + run) % ring_buffers;
      fed += run;
      available -= run;
    }
  }
}

// --------------------------------------------------------------- mixer thread

LONG DartSink::event_procedure(ULONG status, MCI_MIX_BUFFER* buffer, ULONG flags) {
  if (flags != MIX_WRITE_COMPLETE && flags != (MIX_WRITE_COMPLETE | MIX_STREAM_ERROR)) return 1;
  if (buffer == nullptr || buffer->user_parm == 0) return 1;
  return reinterpret_cast<DartSink*>(buffer->user_parm)->buffer_played(status, buffer);
}

LONG DartSink::buffer_played(ULONG status, MCI_MIX_BUFFER* buffer) {
  const auto first = reinterpret_cast<uintptr_t>(mix_buffers);
  const auto address = reinterpret_cast<uintptr_t>(buffer);
  if (address < first || address >= first + sizeof mix_buffers) return 1;
  const auto index = static_cast<uint32_t>((address - first) / sizeof(MCI_MIX_BUFFER));
  const uint32_t expected = (last_done.load() + 1) % ring_buffers;
  if (index == expected) {
    last_done.store(expected);
    queued.fetch_sub(1);
    DosPostEventSem(free_event);
  } else if (index == (expected + 1) % ring_buffers) {
    // The report of the expected buffer went missing: queue it once more
    // and take both as played.
    mix_setup.write_proc(mix_setup.mix_handle, &mix_buffers[expected], 1);
    last_done.store(index);
    queued.fetch_sub(2);
    DosPostEventSem(free_event);
    DosPostEventSem(free_event);
  }
  if (status != MCIERR_SUCCESS) {
    ULONG none = 0;
    device_error.compare_exchange_strong(none, status);
  }
  if (settings.priority_scheme == 0) dynamic_priority_step(queued.load());
  return 1;
}

}  // namespace tembra
