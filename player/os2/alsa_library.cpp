#include "player/os2/alsa_library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "player/os2/mci.h"

namespace tembra::platform::detail {
namespace {

std::mutex load_mutex;
AlsaLibrary functions;
std::atomic<const AlsaLibrary*> loaded{nullptr};

// Looks up every function; false when one is missing.
bool resolve(void* handle, AlsaLibrary& library) {
  bool complete = true;
#define TEMBRA_ALSA_RESOLVE(name, version)                              \
  if (void* address = dlvsym(handle, #name, version); address != nullptr) \
    std::memcpy(&library.name, &address, sizeof address);               \
  else                                                                  \
    complete = false;
  TEMBRA_ALSA_FUNCTIONS(TEMBRA_ALSA_RESOLVE)
#undef TEMBRA_ALSA_RESOLVE
  return complete;
}

// A library that cannot be opened because the process has no file
// descriptor left is told apart from one that is not there.
ULONG load_failure() {
  const int error = descriptor_shortage();
  return error != 0 ? cannot_open_code(error) : MCIERR_NO_SOUND_LIBRARY;
}

}  // namespace

int descriptor_shortage() {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == EMFILE || errno == ENFILE ? errno : 0;
  ::close(fd);
  return 0;
}

ULONG load_alsa(const AlsaLibrary*& library) {
  library = loaded.load(std::memory_order_acquire);
  if (library != nullptr) return MCIERR_SUCCESS;
  std::lock_guard lock(load_mutex);
  library = loaded.load(std::memory_order_acquire);
  if (library != nullptr) return MCIERR_SUCCESS;
  // Kept for the rest of the run: ALSA's plugins and its configuration
  // refer to the library.
  void* handle = dlopen(alsa_library_name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return load_failure();
  if (!resolve(handle, functions)) {
    dlclose(handle);
    functions = {};
    return MCIERR_NO_SOUND_LIBRARY;
  }
  loaded.store(&functions, std::memory_order_release);
  library = &functions;
  return MCIERR_SUCCESS;
}

const AlsaLibrary* loaded_alsa() { return loaded.load(std::memory_order_acquire); }

}  // namespace tembra::platform::detail
