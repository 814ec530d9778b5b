// A table computed on first use, safe to reach from several threads at once,
// without the C++ runtime: a function-local static would call
// __cxa_guard_acquire, which the library does not link. The first caller
// builds the table in place; a caller arriving meanwhile waits the few
// microseconds that takes.
#pragma once

#include <sched.h>

#include <new>

namespace tembra {

template <typename Table>
class BuiltOnce {
 public:
  constexpr BuiltOnce() = default;
  BuiltOnce(const BuiltOnce&) = delete;
  BuiltOnce& operator=(const BuiltOnce&) = delete;

  const Table& get() {
    if (__atomic_load_n(&state_, __ATOMIC_ACQUIRE) != ready) build();
    return *std::launder(reinterpret_cast<const Table*>(storage_));
  }

 private:
  enum : int { empty, building, ready };

  [[gnu::noinline, gnu::cold]] void build() {
    int expected = empty;
    if (__atomic_compare_exchange_n(&state_, &expected, building, false, __ATOMIC_ACQUIRE,
                                    __ATOMIC_ACQUIRE)) {
      ::new (static_cast<void*>(storage_)) Table();
      __atomic_store_n(&state_, ready, __ATOMIC_RELEASE);
      return;
    }
    while (__atomic_load_n(&state_, __ATOMIC_ACQUIRE) != ready) sched_yield();
  }

  alignas(Table) unsigned char storage_[sizeof(Table)] = {};
  int state_ = empty;
};

}  // namespace tembra
