// The Media Control Interface in the OS/2 manner, over ALSA.
//
// Two devices are offered:
// - the amp-mixer (opened by type id MCI_DEVTYPE_AUDIO_AMPMIX, the device
//   ordinal in the high word): mixer set-up, buffer allocation and a mixer
//   thread that plays each buffer handed to its write procedure and then
//   reports it to the caller's event procedure. Ordinal 0 is ALSA's
//   "default" PCM, ordinal N is card N-1 through "plughw:N-1";
// - "Waveaudio" opened with a playlist: a thread runs the playlist (DATA,
//   BRANCH, EXIT and NOP entries) on ALSA's "default" PCM.
// A mixer buffer counts as played once ALSA has taken all of it; closing a
// device ends its thread and lets ALSA play out what it holds.
//
// The declarations are this project's own; message, flag and type numbers
// are those of OS/2, error codes and their texts are our own.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "player/os2/os2_types.h"

namespace tembra::platform {

// Messages.
constexpr USHORT MCI_OPEN = 1;
constexpr USHORT MCI_CLOSE = 2;
constexpr USHORT MCI_PLAY = 4;
constexpr USHORT MCI_STOP = 6;
constexpr USHORT MCI_INFO = 8;
constexpr USHORT MCI_SET = 12;
constexpr USHORT MCI_STATUS = 13;
constexpr USHORT MCI_BUFFER = 62;
constexpr USHORT MCI_MIXSETUP = 63;

// Flags.
constexpr ULONG MCI_NOTIFY = 0x00000001;
constexpr ULONG MCI_WAIT = 0x00000002;
constexpr ULONG MCI_INFO_PRODUCT = 0x00000100;
constexpr ULONG MCI_STATUS_ITEM = 0x00000100;
constexpr ULONG MCI_OPEN_PLAYLIST = 0x00000800;
constexpr ULONG MCI_OPEN_TYPE_ID = 0x00001000;
constexpr ULONG MCI_OPEN_SHAREABLE = 0x00002000;
constexpr ULONG MCI_MIXSETUP_INIT = 0x00010000;
constexpr ULONG MCI_MIXSETUP_DEINIT = 0x00020000;
constexpr ULONG MCI_ALLOCATE_MEMORY = 0x00040000;
constexpr ULONG MCI_DEALLOCATE_MEMORY = 0x00080000;
constexpr ULONG MCI_WAVE_SET_SAMPLESPERSEC = 0x01000000;
constexpr ULONG MCI_WAVE_SET_CHANNELS = 0x10000000;
constexpr ULONG MCI_WAVE_SET_BITSPERSAMPLE = 0x80000000;

// Device types and formats.
constexpr ULONG MCI_DEVTYPE_WAVEFORM_AUDIO = 7;
constexpr ULONG MCI_DEVTYPE_AUDIO_AMPMIX = 9;
constexpr ULONG MCI_WAVE_FORMAT_PCM = 1;
constexpr ULONG MCI_PLAY_MODE = 4;  // format mode of MCI_MIXSETUP: playback (MCI_PLAY)

// Flags of the mixer's event procedure.
constexpr ULONG MIX_WRITE_COMPLETE = 0x02;
constexpr ULONG MIX_STREAM_ERROR = 0x80;

// Playlist operations.
constexpr uintptr_t DATA_OPERATION = 0;
constexpr uintptr_t BRANCH_OPERATION = 1;
constexpr uintptr_t EXIT_OPERATION = 5;
constexpr uintptr_t NOP_OPERATION = 6;

// Results.
constexpr ULONG MCIERR_SUCCESS = 0;
constexpr ULONG MCIERR_INVALID_DEVICE_ID = 5001;
constexpr ULONG MCIERR_UNRECOGNIZED_COMMAND = 5002;
constexpr ULONG MCIERR_MISSING_PARAMETER = 5003;
constexpr ULONG MCIERR_INVALID_FLAG = 5004;
constexpr ULONG MCIERR_INVALID_DEVICE_NAME = 5005;
constexpr ULONG MCIERR_NO_DEVICE = 5006;
constexpr ULONG MCIERR_DEVICE_BUSY = 5007;
constexpr ULONG MCIERR_UNSUPPORTED_FORMAT = 5008;
constexpr ULONG MCIERR_DEVICE_ERROR = 5009;
constexpr ULONG MCIERR_OUT_OF_MEMORY = 5010;
constexpr ULONG MCIERR_INVALID_BUFFER = 5011;
constexpr ULONG MCIERR_TOO_MANY_DEVICES = 5012;
constexpr ULONG MCIERR_UNKNOWN_ERROR_CODE = 5013;
constexpr ULONG MCIERR_NO_SOUND_LIBRARY = 5014;  // the system's sound library cannot be loaded
// A failure of the system under a device, with the system's error number
// (errno) added to the base; mciGetErrorString gives the system's text.
constexpr ULONG MCIERR_CANNOT_OPEN_BASE = 5200;  // the device cannot be opened
constexpr ULONG MCIERR_FAILED_BASE = 5400;       // the device failed
constexpr ULONG MCIERR_SYSTEM_RANGE = 200;       // error numbers 1..199

// The code for a system error number (errno) under one of the bases; an
// error number out of range gives MCIERR_NO_DEVICE or MCIERR_DEVICE_ERROR.
ULONG cannot_open_code(int system_error);
ULONG device_failed_code(int system_error);

// What the system said when this thread last failed to open a device
// (MCI_OPEN): the ALSA PCM that was asked for and ALSA's error text, as
// `ALSA PCM "default": No such file or directory`. Empty after an open that
// succeeded, and when the failure came before ALSA was asked (its library
// cannot be loaded). The MCI result codes carry no text of their own.
std::string mciGetOpenFailureReason();

// Status items of MCI_STATUS (with MCI_STATUS_ITEM). The device's error is
// our own item: 0 while the device works, else the code of its failure,
// which the device keeps (it goes on taking data, so that nobody waits for
// it in vain).
constexpr ULONG MCI_STATUS_DEVICE_ERROR = 0x00004000;

// Parameter blocks. callback is the window to notify; there are no windows
// here, so it is ignored.
struct MCI_GENERIC_PARMS {
  uintptr_t callback = 0;
};

// MCI_OPEN by device type name; with MCI_OPEN_PLAYLIST, element is the
// playlist.
struct MCI_OPEN_PARMS {
  uintptr_t callback = 0;
  USHORT device_id = 0;  // returned
  const char* device_type = nullptr;
  const char* device_alias = nullptr;
  void* element = nullptr;
};

// MCI_OPEN with MCI_OPEN_TYPE_ID: device_type_id = ordinal * 65536 + type.
struct MCI_AMP_OPEN_PARMS {
  uintptr_t callback = 0;
  USHORT device_id = 0;  // returned
  ULONG device_type_id = 0;
  const char* device_alias = nullptr;
  void* element = nullptr;
};

struct MCI_PLAY_PARMS {
  uintptr_t callback = 0;
  ULONG from = 0;
  ULONG to = 0;
};

struct MCI_INFO_PARMS {
  uintptr_t callback = 0;
  char* return_buffer = nullptr;
  ULONG return_size = 0;
};

struct MCI_STATUS_PARMS {
  uintptr_t callback = 0;
  ULONG return_value = 0;  // returned
  ULONG item = 0;
  ULONG track = 0;
};

struct MCI_WAVE_SET_PARMS {
  uintptr_t callback = 0;
  ULONG samples_per_sec = 0;
  USHORT channels = 0;
  USHORT bits_per_sample = 0;
};

struct MCI_MIX_BUFFER {
  ULONG struct_length = 0;
  void* buffer = nullptr;
  ULONG buffer_length = 0;  // bytes to play
  ULONG flags = 0;
  uintptr_t user_parm = 0;  // the caller's
  ULONG time = 0;
  uintptr_t mixer_reserved = 0;
};

using HMIX = uintptr_t;
// Queues count buffers, starting at buffers, for playback in order.
using MixerWriteProc = ULONG (*)(HMIX mixer, MCI_MIX_BUFFER* buffers, ULONG count);
// Told of each played buffer, on the mixer's thread.
using MixerEventProc = LONG (*)(ULONG status, MCI_MIX_BUFFER* buffer, ULONG flags);

struct MCI_MIXSETUP_PARMS {
  uintptr_t callback = 0;
  ULONG bits_per_sample = 0;
  ULONG format_tag = 0;
  ULONG samples_per_sec = 0;
  ULONG channels = 0;
  ULONG format_mode = 0;
  ULONG device_type = 0;
  MixerEventProc event_proc = nullptr;
  HMIX mix_handle = 0;                  // returned
  MixerWriteProc write_proc = nullptr;  // returned
  ULONG buffer_size = 0;                // returned: the recommended buffer size
  ULONG buffer_count = 0;               // returned: the recommended number of buffers
};

struct MCI_BUFFER_PARMS {
  uintptr_t callback = 0;
  ULONG struct_length = 0;
  ULONG num_buffers = 0;
  ULONG buffer_size = 0;
  ULONG min_buffers = 0;
  ULONG src_start = 0;
  ULONG tgt_start = 0;
  MCI_MIX_BUFFER* buffer_list = nullptr;
};

// One playlist entry: an operation and three operands, each read and
// written atomically since the device's thread reads them while the owner
// of the playlist rewrites them. The words are as wide as a pointer, so that
// operand 1 of a DATA entry holds an address. DATA plays operand 2 bytes at
// operand 1 and advances operand 3 to operand 2 as it consumes them; the
// device waits at a DATA entry that has been consumed (operand 3 not 0) or
// is empty until it is given new data with operand 3 = 0. The owner must
// store operands 1 and 2 before operand 3.
struct PlaylistEntry {
  std::atomic<uintptr_t> operation{NOP_OPERATION};
  std::atomic<uintptr_t> operand1{0};
  std::atomic<uintptr_t> operand2{0};
  std::atomic<uintptr_t> operand3{0};

  void set(uintptr_t op, uintptr_t first, uintptr_t second, uintptr_t third) {
    operation.store(op, std::memory_order_relaxed);
    operand1.store(first, std::memory_order_relaxed);
    operand2.store(second, std::memory_order_relaxed);
    operand3.store(third, std::memory_order_release);
  }
};

// Sends a message to a device (device_id 0 for MCI_OPEN); MCIERR_SUCCESS or
// an error code.
ULONG mciSendCommand(USHORT device_id, USHORT message, ULONG flags, void* parameters,
                     USHORT user_parm);

// Copies the text of an error code into buffer (at most length bytes with
// the terminating zero); MCIERR_SUCCESS, else the buffer is untouched.
ULONG mciGetErrorString(ULONG error, char* buffer, USHORT length);

}  // namespace tembra::platform
