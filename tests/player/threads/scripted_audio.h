// Scripted sound devices for the output tests: a mixer whose buffers the
// test reports as played, and a waveaudio device that consumes playlist
// entries only when the player waits for one.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "player/os2/audio_script.h"
#include "player/os2/dos_priority.h"
#include "player/os2/dos_thread.h"

namespace tembra::test {

namespace pf = tembra::platform;

// Installs a script for the lifetime of the object.
class ScriptInstaller {
 public:
  explicit ScriptInstaller(pf::testing::AudioScript& script) { pf::testing::install_script(&script); }
  ~ScriptInstaller() { pf::testing::install_script(nullptr); }
  ScriptInstaller(const ScriptInstaller&) = delete;
  ScriptInstaller& operator=(const ScriptInstaller&) = delete;
};

// A mixer that records the calls of its write procedure. The test reports
// buffers as played through the event procedure; in automatic mode every
// buffer is reported as soon as it is queued, and its bytes are kept.
class ScriptedMixer : public pf::testing::AudioScript {
 public:
  struct WriteCall {
    pf::MCI_MIX_BUFFER* first;
    pf::ULONG count;
  };

  pf::ULONG recommended_size = 4608;
  pf::ULONG refuse_open = 0;
  pf::ULONG refuse_setup = 0;

  pf::ULONG open_device(pf::ULONG ordinal, pf::PlaylistEntry*) override {
    opened_ordinal = ordinal;
    return refuse_open;
  }
  pf::ULONG mixer_setup(pf::MCI_MIXSETUP_PARMS& parameters) override {
    if (refuse_setup != 0) return refuse_setup;
    parameters.buffer_size = recommended_size;
    std::lock_guard lock(mutex);
    setup = parameters;
    return pf::MCIERR_SUCCESS;
  }
  pf::ULONG mix_write(pf::MCI_MIX_BUFFER* buffers, pf::ULONG count) override {
    std::unique_lock lock(mutex);
    calls.push_back({buffers, count});
    changed.notify_all();
    changed.wait(lock, [this] { return !gate_closed; });
    if (!automatic) return pf::MCIERR_SUCCESS;
    for (pf::ULONG i = 0; i < count; ++i) {
      const auto* bytes = static_cast<const uint8_t*>(buffers[i].buffer);
      played.insert(played.end(), bytes, bytes + buffers[i].buffer_length);
      lengths.push_back(buffers[i].buffer_length);
    }
    const pf::MixerEventProc event = setup.event_proc;
    lock.unlock();
    for (pf::ULONG i = 0; i < count; ++i) event(0, &buffers[i], pf::MIX_WRITE_COMPLETE);
    return pf::MCIERR_SUCCESS;
  }
  pf::ULONG message(pf::USHORT message, pf::ULONG) override {
    std::lock_guard lock(mutex);
    messages.push_back(message);
    return pf::MCIERR_SUCCESS;
  }

  // Reports a buffer as played, as the mixer's thread would.
  pf::LONG report(pf::MCI_MIX_BUFFER* buffer, pf::ULONG flags = pf::MIX_WRITE_COMPLETE) {
    pf::MixerEventProc event;
    {
      std::lock_guard lock(mutex);
      event = setup.event_proc;
    }
    return event(0, buffer, flags);
  }

  void wait_for_calls(size_t n) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return calls.size() >= n; });
  }
  // Waits until the write procedure has been given n buffers in all.
  void wait_for_buffers(pf::ULONG n) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] {
      pf::ULONG total = 0;
      for (const WriteCall& call : calls) total += call.count;
      return total >= n;
    });
  }
  std::vector<WriteCall> write_calls() {
    std::lock_guard lock(mutex);
    return calls;
  }
  void close_gate() {
    std::lock_guard lock(mutex);
    gate_closed = true;
  }
  void open_gate() {
    std::lock_guard lock(mutex);
    gate_closed = false;
    changed.notify_all();
  }
  void set_automatic() {
    std::lock_guard lock(mutex);
    automatic = true;
  }
  std::vector<uint8_t> played_bytes() {
    std::lock_guard lock(mutex);
    return played;
  }
  std::vector<pf::ULONG> played_lengths() {
    std::lock_guard lock(mutex);
    return lengths;
  }
  std::vector<pf::USHORT> received_messages() {
    std::lock_guard lock(mutex);
    return messages;
  }
  pf::MCI_MIXSETUP_PARMS setup_parameters() {
    std::lock_guard lock(mutex);
    return setup;
  }

  pf::ULONG opened_ordinal = 0;

 private:
  std::mutex mutex;
  std::condition_variable changed;
  pf::MCI_MIXSETUP_PARMS setup{};
  std::vector<WriteCall> calls;
  std::vector<pf::USHORT> messages;
  std::vector<uint8_t> played;
  std::vector<pf::ULONG> lengths;
  bool gate_closed = false;
  bool automatic = false;
};

// A waveaudio device without a thread: whenever the player sleeps (waiting
// for a ring buffer), it consumes the next playlist entry, and never else.
// So it lags as far behind as it can.
class LazyWaveaudio : public pf::testing::AudioScript {
 public:
  pf::ULONG refuse_open = 0;
  pf::ULONG refuse_set = 0;

  pf::ULONG open_device(pf::ULONG, pf::PlaylistEntry* entries) override {
    playlist = entries;
    return refuse_open;
  }
  pf::ULONG mix_write(pf::MCI_MIX_BUFFER*, pf::ULONG) override { return pf::MCIERR_DEVICE_ERROR; }
  pf::ULONG message(pf::USHORT message, pf::ULONG flags) override {
    messages.push_back(message);
    if (message == pf::MCI_SET) {
      set_flags = flags;
      return refuse_set;
    }
    if (message == pf::MCI_PLAY) {
      ++plays;
      filled_at_play = filled_entries();
    }
    if (message == pf::MCI_CLOSE) {
      exits_at_close = 0;
      for (uint32_t k = 1; k <= 16; ++k)
        if (playlist[k].operation.load() == pf::EXIT_OPERATION) ++exits_at_close;
    }
    return pf::MCIERR_SUCCESS;
  }
  void sleep(pf::ULONG milliseconds) override {
    sleeps.push_back(milliseconds);
    ASSERT_GT(plays, 0) << "waiting for a device that was never started";
    ASSERT_TRUE(consume_next()) << "the player waits for an entry the device has not reached";
  }

  // DATA entries holding data not yet consumed.
  int filled_entries() const {
    int n = 0;
    for (uint32_t k = 1; k <= 16; ++k)
      if (playlist[k].operation.load() == pf::DATA_OPERATION && playlist[k].operand2.load() > 0 &&
          playlist[k].operand3.load() == 0)
        ++n;
    return n;
  }

  std::vector<pf::USHORT> messages;
  std::vector<pf::ULONG> sleeps;
  std::vector<uint8_t> consumed;  // bytes in the order played
  std::vector<uintptr_t> consumed_lengths;
  pf::ULONG set_flags = 0;
  int plays = 0;
  int filled_at_play = -1;
  int exits_at_close = -1;
  pf::PlaylistEntry* playlist = nullptr;

 private:
  bool consume_next() {
    for (int steps = 0; steps < 40; ++steps) {
      pf::PlaylistEntry& entry = playlist[position];
      const uintptr_t operation = entry.operation.load();
      if (operation == pf::NOP_OPERATION) {
        ++position;
      } else if (operation == pf::BRANCH_OPERATION) {
        position = entry.operand1.load();
      } else if (operation == pf::DATA_OPERATION && entry.operand3.load() == 0 && entry.operand2.load() > 0) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(entry.operand1.load());
        const uintptr_t length = entry.operand2.load();
        consumed.insert(consumed.end(), bytes, bytes + length);
        consumed_lengths.push_back(length);
        entry.operand3.store(length);
        ++position;
        return true;
      } else {
        return false;
      }
    }
    return false;
  }

  uintptr_t position = 0;
};

// Makes a helper thread the program's main thread (thread 1) for the
// lifetime of the object, so that priorities set for thread 1 land on a
// thread that does nothing. Construct and destroy it on the test's thread.
class ScopedMainThread {
 public:
  ScopedMainThread() {
    helper = std::thread([this] {
      pf::record_main_thread();
      std::unique_lock lock(mutex);
      recorded = true;
      changed.notify_all();
      changed.wait(lock, [this] { return done; });
      pf::detail::forget_thread_priority();
    });
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return recorded; });
  }
  ~ScopedMainThread() {
    {
      std::lock_guard lock(mutex);
      done = true;
      changed.notify_all();
    }
    helper.join();
    pf::record_main_thread();
  }
  ScopedMainThread(const ScopedMainThread&) = delete;
  ScopedMainThread& operator=(const ScopedMainThread&) = delete;

 private:
  std::mutex mutex;
  std::condition_variable changed;
  bool recorded = false;
  bool done = false;
  std::thread helper;
};

}  // namespace tembra::test
