/*
 * Routes media control messages to open devices. mciSendCommand handles open and close itself,
 * through a table whose index plus one is the device id, and passes other messages to the device
 * found there. Opening picks a scripted device when an AudioScript is installed, else an ALSA
 * amp-mixer or waveaudio device. table_mutex guards the table, and shared pointers keep a device
 * object alive while a command still uses it. The rest lends out device buffers and translates
 * error codes into text.
 */
#include "player/os2/mci.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <mutex>

#include "player/os2/alsa_library.h"
#include "player/os2/audio_script.h"
#include "player/os2/mci_device.h"

namespace tembra::platform {

namespace testing {
namespace {
// Not owned here. Scripted devices keep a reference to the script they were opened with, so it
// must outlive them.
std::atomic<AudioScript*> script{nullptr};
}  // namespace

void install_script(AudioScript* new_script) { script.store(new_script); }
AudioScript* installed_script() { return script.load(); }

}  // namespace testing

namespace detail {
namespace {

constexpr size_t max_devices = 64;
constexpr ULONG max_pool_buffers = 1024;
constexpr ULONG max_pool_buffer_size = 16u << 20;

struct OpenDevice {
  std::shared_ptr<Device> device;
  bool amp_mixer = false;
  ULONG ordinal = 0;
  bool exclusive = false;
};

std::mutex table_mutex;
OpenDevice table[max_devices];  // device id = index + 1

bool same_text(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  for (; *a != 0 && *b != 0; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
      return false;
  // The loop stops at the first end of either text, so this is true only when both end together:
  // "WAVEAUDIO" matches "Waveaudio", "Wave" does not.
  return *a == *b;
}

// ----------------------------------------------------------- scripted devices

ULONG scripted_mix_write(HMIX, MCI_MIX_BUFFER* buffers, ULONG count) {
  testing::AudioScript* script = testing::installed_script();
  // A plain function pointer carries no device, so the script is looked up at each call rather
  // than taken from the mixer handle.
  return script != nullptr ? script->mix_write(buffers, count) : MCIERR_DEVICE_ERROR;
}

class ScriptedDevice final : public Device {
 public:
  ScriptedDevice(USHORT id, testing::AudioScript& audio_script) : device_id(id), script(audio_script) {}

  ULONG command(USHORT message, ULONG flags, void* parameters) override {
    // The script sees each message first and can make it fail; any result but success goes back to
    // the caller unchanged.
    if (const ULONG refused = script.message(message, flags); refused != MCIERR_SUCCESS) return refused;
    switch (message) {
      case MCI_MIXSETUP: {
        if (parameters == nullptr) return MCIERR_MISSING_PARAMETER;
        auto& setup = *static_cast<MCI_MIXSETUP_PARMS*>(parameters);
        if (const ULONG result = script.mixer_setup(setup); result != MCIERR_SUCCESS) return result;
        // Set after the script has filled in the block, so these two values replace whatever it
        // put there.
        setup.mix_handle = device_id;
        setup.write_proc = scripted_mix_write;
        return MCIERR_SUCCESS;
      }
      case MCI_BUFFER:
        return pool.command(flags, static_cast<MCI_BUFFER_PARMS*>(parameters));
      case MCI_INFO:
        if (parameters != nullptr) {
          auto& info = *static_cast<MCI_INFO_PARMS*>(parameters);
          if (info.return_buffer != nullptr && info.return_size > 0)
            std::snprintf(info.return_buffer, info.return_size, "scripted audio");
        }
        return MCIERR_SUCCESS;
      default:
        return MCIERR_SUCCESS;
    }
  }
  void close() override { script.message(MCI_CLOSE, 0); }

 private:
  USHORT device_id;
  testing::AudioScript& script;
  BufferPool pool;
};

// ALSA keeps its parsed configuration until told otherwise; it is dropped
// whenever no device is open, so that nothing of it outlives the sound
// output and a later open reads the configuration as it is then. Called
// with table_mutex held.
void drop_alsa_configuration_when_idle() {
  const AlsaLibrary* alsa = loaded_alsa();
  if (alsa == nullptr) return;
  // An open that failed was never entered in the table, so it does not count as a device here.
  for (const OpenDevice& other : table)
    if (other.device) return;
  alsa->snd_config_update_free_global();
}

// ------------------------------------------------------------------ opening

ULONG open_device(ULONG flags, void* parameters) {
  if (parameters == nullptr) return MCIERR_MISSING_PARAMETER;
  bool amp_mixer = false;
  ULONG ordinal = 0;
  PlaylistEntry* playlist = nullptr;
  USHORT* returned_id = nullptr;
  if (flags & MCI_OPEN_TYPE_ID) {
    auto& open = *static_cast<MCI_AMP_OPEN_PARMS*>(parameters);
    if ((open.device_type_id & 0xFFFF) != MCI_DEVTYPE_AUDIO_AMPMIX) return MCIERR_INVALID_DEVICE_NAME;
    amp_mixer = true;
    // The low word is the type and the high word the ordinal: 0x00020009 asks for type 9, the
    // amp-mixer, with ordinal 2.
    ordinal = open.device_type_id >> 16;
    returned_id = &open.device_id;
  } else {
    auto& open = *static_cast<MCI_OPEN_PARMS*>(parameters);
    if (!same_text(open.device_type, "Waveaudio")) return MCIERR_INVALID_DEVICE_NAME;
    if (!(flags & MCI_OPEN_PLAYLIST) || open.element == nullptr) return MCIERR_INVALID_FLAG;
    playlist = static_cast<PlaylistEntry*>(open.element);
    returned_id = &open.device_id;
  }
  // Waveaudio opens are never exclusive, and the busy check below skips them, so several can be
  // open at once.
  const bool exclusive = amp_mixer && !(flags & MCI_OPEN_SHAREABLE);

  // Held until the function returns, including while the device is being opened, so the chosen
  // index stays free and two opens cannot both pass the busy check.
  std::unique_lock lock(table_mutex);
  size_t index = max_devices;
  for (size_t i = 0; i < max_devices; ++i) {
    const OpenDevice& other = table[i];
    if (!other.device) {
      // Remembers the first free place but keeps looking, because a conflicting amp-mixer may sit
      // further on. Two opens of one ordinal coexist only if both are shareable; a conflict is
      // reported even when the table is full.
      if (index == max_devices) index = i;
    } else if (amp_mixer && other.amp_mixer && other.ordinal == ordinal && (exclusive || other.exclusive)) {
      return MCIERR_DEVICE_BUSY;
    }
  }
  if (index == max_devices) return MCIERR_TOO_MANY_DEVICES;
  // Ids run from 1 to 64, which leaves 0 to mean no device, as in the MCI_OPEN message.
  const auto device_id = static_cast<USHORT>(index + 1);

  std::shared_ptr<Device> device;
  ULONG result = MCIERR_SUCCESS;
  if (testing::AudioScript* script = testing::installed_script()) {
    // The script gets ordinal 0 for waveaudio and a null playlist for the amp-mixer.
    result = script->open_device(ordinal, playlist);
    if (result == MCIERR_SUCCESS) device = std::make_shared<ScriptedDevice>(device_id, *script);
  } else if (amp_mixer) {
    result = open_amp_mixer(device_id, ordinal, device);
  } else {
    result = open_waveaudio(device_id, playlist, device);
  }
  if (result != MCIERR_SUCCESS) {
    drop_alsa_configuration_when_idle();
    return result;
  }
  table[index] = {device, amp_mixer, ordinal, exclusive};
  *returned_id = device_id;
  return MCIERR_SUCCESS;
}

ULONG close_device(USHORT device_id) {
  std::shared_ptr<Device> device;
  {
    std::lock_guard lock(table_mutex);
    if (device_id == 0 || device_id > max_devices || !table[device_id - 1].device)
      return MCIERR_INVALID_DEVICE_ID;
    // Taken out of the table under the lock, so of two closes of the same id only one reaches the
    // device and the other gets MCIERR_INVALID_DEVICE_ID.
    device = std::move(table[device_id - 1].device);
    table[device_id - 1] = {};
  }
  // Runs without the lock, because closing can wait for the device's thread and play out sound;
  // other devices stay usable meanwhile.
  device->close();
  // Gives up this reference before the configuration is dropped; a command still running on
  // another thread may hold one of its own.
  device.reset();
  std::lock_guard lock(table_mutex);
  drop_alsa_configuration_when_idle();
  return MCIERR_SUCCESS;
}

struct ErrorText {
  ULONG code;
  const char* text;
};

constexpr ErrorText error_texts[] = {
    {MCIERR_SUCCESS, "no error"},
    {MCIERR_INVALID_DEVICE_ID, "the device id is not that of an open device"},
    {MCIERR_UNRECOGNIZED_COMMAND, "the device does not know this command"},
    {MCIERR_MISSING_PARAMETER, "the command lacks its parameters"},
    {MCIERR_INVALID_FLAG, "the command was given flags it does not take"},
    {MCIERR_INVALID_DEVICE_NAME, "there is no device of this type"},
    {MCIERR_NO_DEVICE, "the audio device cannot be opened (is there a sound card? see the -n option)"},
    {MCIERR_DEVICE_BUSY, "the audio device is in use"},
    {MCIERR_UNSUPPORTED_FORMAT, "the audio device cannot play this sample format"},
    {MCIERR_DEVICE_ERROR, "the audio device failed"},
    {MCIERR_OUT_OF_MEMORY, "not enough memory for the audio buffers"},
    {MCIERR_INVALID_BUFFER, "invalid audio buffer request"},
    {MCIERR_TOO_MANY_DEVICES, "too many devices are open"},
    {MCIERR_NO_SOUND_LIBRARY, "the sound library libasound.so.2 (ALSA) cannot be loaded"},
};

}  // namespace

std::shared_ptr<Device> find_device(USHORT device_id) {
  std::lock_guard lock(table_mutex);
  if (device_id == 0 || device_id > max_devices) return nullptr;
  // Returns a shared pointer, null for a free place, so the caller's device object survives a
  // close that happens while it is in use.
  return table[device_id - 1].device;
}

BufferPool::~BufferPool() {
  for (void* block : blocks) std::free(block);
}

// Blocks are recorded in the pool as well as in the caller's list, so the destructor can free
// those never given back. If both flags are set, allocation is what happens.
ULONG BufferPool::command(ULONG flags, MCI_BUFFER_PARMS* parameters) {
  if (parameters == nullptr) return MCIERR_MISSING_PARAMETER;
  MCI_BUFFER_PARMS& request = *parameters;
  if (request.buffer_list == nullptr && request.num_buffers > 0) return MCIERR_INVALID_BUFFER;
  if (flags & MCI_ALLOCATE_MEMORY) {
    // The limits apply to each request, not to the pool as a whole. A request for 0 buffers with a
    // valid size succeeds and does nothing.
    if (request.num_buffers > max_pool_buffers || request.buffer_size == 0 ||
        request.buffer_size > max_pool_buffer_size)
      return MCIERR_INVALID_BUFFER;
    for (ULONG i = 0; i < request.num_buffers; ++i) {
      void* block = std::calloc(request.buffer_size, 1);
      if (block == nullptr) {
        // Undoes the part already done: if the fourth calloc fails, i is 3 and entries 0 to 2 are
        // freed and their pointers cleared.
        MCI_BUFFER_PARMS allocated = request;
        allocated.num_buffers = i;
        command(MCI_DEALLOCATE_MEMORY, &allocated);
        return MCIERR_OUT_OF_MEMORY;
      }
      blocks.push_back(block);
      MCI_MIX_BUFFER& buffer = request.buffer_list[i];
      buffer.struct_length = sizeof(MCI_MIX_BUFFER);
      buffer.buffer = block;
      buffer.buffer_length = request.buffer_size;
    }
    return MCIERR_SUCCESS;
  }
  if (flags & MCI_DEALLOCATE_MEMORY) {
    for (ULONG i = 0; i < request.num_buffers; ++i) {
      MCI_MIX_BUFFER& buffer = request.buffer_list[i];
      for (void*& block : blocks) {
        // Only blocks this pool handed out are freed, and foreign pointers are passed over.
        // Clearing the pool's entry means a block listed twice in one request is freed once.
        if (block != nullptr && block == buffer.buffer) {
          std::free(block);
          block = nullptr;
          buffer.buffer = nullptr;
        }
      }
    }
    // Removed after the loops, since erasing inside them would invalidate the iteration over
    // blocks.
    std::erase(blocks, nullptr);
    return MCIERR_SUCCESS;
  }
  return MCIERR_INVALID_FLAG;
}

}  // namespace detail

ULONG mciSendCommand(USHORT device_id, USHORT message, ULONG flags, void* parameters, USHORT) {
  if (message == MCI_OPEN) return detail::open_device(flags, parameters);
  if (message == MCI_CLOSE) return detail::close_device(device_id);
  // Holding the pointer for the whole call keeps the object from being destroyed by a close on
  // another thread.
  const std::shared_ptr<detail::Device> device = detail::find_device(device_id);
  if (!device) return MCIERR_INVALID_DEVICE_ID;
  return device->command(message, flags, parameters);
}

ULONG cannot_open_code(int system_error) {
  // Only 1 to 199 fit between the two bases: error 2 becomes 5202, while 200 would land on
  // MCIERR_FAILED_BASE and so gives the general code.
  if (system_error <= 0 || system_error >= static_cast<int>(MCIERR_SYSTEM_RANGE)) return MCIERR_NO_DEVICE;
  return MCIERR_CANNOT_OPEN_BASE + static_cast<ULONG>(system_error);
}

ULONG device_failed_code(int system_error) {
  if (system_error <= 0 || system_error >= static_cast<int>(MCIERR_SYSTEM_RANGE)) return MCIERR_DEVICE_ERROR;
  return MCIERR_FAILED_BASE + static_cast<ULONG>(system_error);
}

ULONG mciGetErrorString(ULONG error, char* buffer, USHORT length) {
  if (buffer == nullptr || length == 0) return MCIERR_MISSING_PARAMETER;
  for (const auto& [base, text] : {std::pair{MCIERR_CANNOT_OPEN_BASE, "the audio device cannot be opened"},
                                   std::pair{MCIERR_FAILED_BASE, "the audio device failed"}}) {
    // Both ends are excluded, so a bare base is no system error. 5402 yields "the audio device
    // failed: " and the system's text for error 2.
    if (error > base && error < base + MCIERR_SYSTEM_RANGE) {
      std::snprintf(buffer, length, "%s: %s", text, std::strerror(static_cast<int>(error - base)));
      return MCIERR_SUCCESS;
    }
  }
  for (const detail::ErrorText& entry : detail::error_texts) {
    if (entry.code == error) {
      // Text that does not fit is cut to length - 1 characters and still ends in a zero.
      std::snprintf(buffer, length, "%s", entry.text);
      return MCIERR_SUCCESS;
    }
  }
  return MCIERR_UNKNOWN_ERROR_CODE;
}

}  // namespace tembra::platform
