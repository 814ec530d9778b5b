#include "player/os2/dos_semaphore.h"
#include "player/os2/dos_thread.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <climits>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>

namespace tembra::platform {

using Clock = std::chrono::steady_clock;

namespace {

// Waits on a condition variable for at most timeout milliseconds (or for
// ever); false on timeout.
template <typename Predicate>
bool wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, ULONG timeout,
              Predicate ready) {
  if (timeout == SEM_INDEFINITE_WAIT) {
    cv.wait(lock, ready);
    return true;
  }
  return cv.wait_for(lock, std::chrono::milliseconds(timeout), ready);
}

}  // namespace

// ---------------------------------------------------------------- events

// An event semaphore is one 32-bit word used as a futex: the posts since the
// last reset in the low half, the threads waiting in the high half. A post
// is then a single atomic step that makes a system call only when somebody
// waits, and a waiter sleeps in the kernel without a lock that the poster
// would have to hand over. After its atomic step a post touches the
// semaphore only through the kernel's wake-up, so a waiter may close it as
// soon as it sees the post.
struct EventSemaphore {
  std::atomic<uint32_t> word{0};
};

namespace {

constexpr uint32_t post_mask = 0xFFFF;  // the most posts a semaphore counts
constexpr uint32_t one_waiter = 0x10000;

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);

uint32_t* futex_word(EventSemaphore& event) { return reinterpret_cast<uint32_t*>(&event.word); }

// Sleeps while the word still holds seen, for at most timeout (null: no
// limit). Wake-ups, signals and a changed word all just return.
void futex_wait(EventSemaphore& event, uint32_t seen, const timespec* timeout) {
  syscall(SYS_futex, futex_word(event), FUTEX_WAIT_PRIVATE, seen, timeout, nullptr, 0);
}

void futex_wake_all(EventSemaphore& event) {
  syscall(SYS_futex, futex_word(event), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// The time left until deadline, false when none is.
bool time_left(Clock::time_point deadline, timespec& left) {
  const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
  if (rest <= 0) return false;
  left.tv_sec = static_cast<time_t>(rest / 1000000000);
  left.tv_nsec = static_cast<long>(rest % 1000000000);
  return true;
}

}  // namespace

APIRET DosCreateEventSem(const char* name, HEV* event, ULONG, bool posted) {
  if (event == nullptr) return ERROR_INVALID_PARAMETER;
  if (name != nullptr) return ERROR_INVALID_NAME;
  *event = new (std::nothrow) EventSemaphore;
  if (*event == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  if (posted) (*event)->word.store(1);
  return NO_ERROR;
}

APIRET DosPostEventSem(HEV event) {
  if (event == nullptr) return ERROR_INVALID_HANDLE;
  uint32_t word = event->word.load(std::memory_order_relaxed);
  do {
    if ((word & post_mask) == post_mask) return ERROR_TOO_MANY_POSTS;
  } while (!event->word.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel,
                                              std::memory_order_relaxed));
  if (word >= one_waiter) futex_wake_all(*event);
  return (word & post_mask) != 0 ? ERROR_ALREADY_POSTED : NO_ERROR;
}

APIRET DosWaitEventSem(HEV event, ULONG timeout) {
  if (event == nullptr) return ERROR_INVALID_HANDLE;
  const bool forever = timeout == SEM_INDEFINITE_WAIT;
  const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : timeout);
  uint32_t word = event->word.load(std::memory_order_acquire);
  for (;;) {
    if ((word & post_mask) != 0) return NO_ERROR;
    timespec left{};
    if (!forever && !time_left(deadline, left)) return ERROR_TIMEOUT;
    // Counted as a waiter before sleeping, so that a post in between either
    // changes the word the kernel compares or sees the waiter and wakes it.
    if (!event->word.compare_exchange_weak(word, word + one_waiter, std::memory_order_acquire,
                                           std::memory_order_acquire))
      continue;
    futex_wait(*event, word + one_waiter, forever ? nullptr : &left);
    word = event->word.fetch_sub(one_waiter, std::memory_order_acq_rel) - one_waiter;
  }
}

APIRET DosResetEventSem(HEV event, ULONG* post_count) {
  if (event == nullptr) return ERROR_INVALID_HANDLE;
  if (post_count == nullptr) return ERROR_INVALID_PARAMETER;
  *post_count = event->word.fetch_and(~post_mask, std::memory_order_acq_rel) & post_mask;
  return *post_count == 0 ? ERROR_ALREADY_RESET : NO_ERROR;
}

APIRET DosQueryEventSem(HEV event, ULONG* post_count) {
  if (event == nullptr) return ERROR_INVALID_HANDLE;
  if (post_count == nullptr) return ERROR_INVALID_PARAMETER;
  *post_count = event->word.load(std::memory_order_acquire) & post_mask;
  return NO_ERROR;
}

APIRET DosCloseEventSem(HEV event) {
  if (event == nullptr) return ERROR_INVALID_HANDLE;
  if (event->word.load(std::memory_order_acquire) >= one_waiter) return ERROR_SEM_BUSY;
  delete event;
  return NO_ERROR;
}

// ----------------------------------------------------------------- mutexes

// A named semaphore is three lock files:
//   NAME.guard  held exclusively for a moment while a handle is created,
//               opened or closed, so that those steps do not interleave;
//   NAME.open   held shared by every open handle: the semaphore exists while
//               anyone holds it;
//   NAME.owner  held exclusively by the owner; its first byte is '1' while
//               owned, so a new owner that finds '1' knows that the previous
//               one died holding it.
struct MutexSemaphore {
  std::mutex mutex;
  std::condition_variable released;
  int32_t owner = 0;  // kernel thread id, 0 = none
  ULONG request_count = 0;
  int waiters = 0;

  int open_fd = -1;   // named semaphores only
  int owner_fd = -1;
};

namespace {

constexpr const char* name_prefix = "\\SEM32\\";

// Why the calling thread's last named-semaphore call failed in the file
// system.
thread_local std::string last_problem;

bool problem(const std::string& text) {
  last_problem = text;
  return false;
}

bool problem(const std::string& what, const std::string& path, int error) {
  return problem(what + " '" + path + "': " + std::strerror(error));
}
constexpr char owned_mark = '1';
constexpr char free_mark = '0';

// The directory of the lock files, made private to the user.
bool lock_directory(std::string& directory) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/')
    directory = std::string(runtime) + "/tembra";
  else
    directory = "/tmp/tembra-" + std::to_string(geteuid());
  // Only a directory of our own that nobody else may change is used: in a
  // shared place such as /tmp another user could have made the name first.
  if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
    return problem("can't create directory", directory, errno);
  struct stat info {};
  if (lstat(directory.c_str(), &info) != 0) return problem("can't examine", directory, errno);
  if (!S_ISDIR(info.st_mode)) return problem("'" + directory + "' is not a directory");
  if (info.st_uid != geteuid()) return problem("directory '" + directory + "' belongs to another user");
  if ((info.st_mode & 0022) != 0)
    return problem("directory '" + directory + "' may be written by other users");
  return true;
}

// "\SEM32\A\B" -> "<directory>/A.B"; false for a name without the prefix.
bool lock_file_stem(const char* name, std::string& stem) {
  const std::string text = name;
  const std::string prefix = name_prefix;
  if (text.size() <= prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  std::string directory;
  if (!lock_directory(directory)) return false;
  stem = directory + "/";
  for (size_t i = prefix.size(); i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(text[i])));
    stem += c == '\\' ? '.' : (std::isalnum(c) || c == '_' || c == '-') ? static_cast<char>(c) : '_';
  }
  return true;
}

int open_lock_file(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) problem("can't open", path, errno);
  return fd;
}

bool lock(int fd, int operation) {
  while (flock(fd, operation) != 0)
    if (errno != EINTR) return false;
  return true;
}

void write_mark(int fd, char mark) {
  if (pwrite(fd, &mark, 1, 0) != 1) {
    // Nothing better to do: the mark only tells a later owner how the last
    // one ended.
  }
}

char read_mark(int fd) {
  char mark = free_mark;
  return pread(fd, &mark, 1, 0) == 1 ? mark : free_mark;
}

// Holds NAME.guard while alive.
class Guard {
 public:
  explicit Guard(const std::string& stem) : fd(open_lock_file(stem + ".guard")) {
    if (fd >= 0 && !lock(fd, LOCK_EX)) {
      problem("can't lock", stem + ".guard", errno);
      close(fd);
      fd = -1;
    }
  }
  ~Guard() {
    if (fd >= 0) close(fd);  // closing drops the lock
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  bool held() const { return fd >= 0; }

 private:
  int fd;
};

// True when some handle (of any process) holds NAME.open; fd is a fresh
// descriptor of that file.
bool someone_has_open(int fd) {
  if (lock(fd, LOCK_EX | LOCK_NB)) {
    lock(fd, LOCK_UN);
    return false;
  }
  return true;
}

void close_files(MutexSemaphore& semaphore) {
  if (semaphore.owner_fd >= 0) close(semaphore.owner_fd);
  if (semaphore.open_fd >= 0) close(semaphore.open_fd);
  semaphore.owner_fd = semaphore.open_fd = -1;
}

// Opens the files of a named semaphore for a new handle; with must_exist the
// semaphore must be held open by someone else, else by no one.
APIRET attach(const char* name, MutexSemaphore& semaphore, bool must_exist, bool owned) {
  last_problem.clear();
  std::string stem;
  if (!lock_file_stem(name, stem)) return ERROR_INVALID_NAME;
  const Guard guard(stem);
  if (!guard.held()) return ERROR_INVALID_NAME;
  semaphore.open_fd = open_lock_file(stem + ".open");
  semaphore.owner_fd = open_lock_file(stem + ".owner");
  if (semaphore.open_fd < 0 || semaphore.owner_fd < 0) {
    close_files(semaphore);
    return ERROR_INVALID_NAME;
  }
  const bool exists = someone_has_open(semaphore.open_fd);
  if (exists != must_exist) {
    close_files(semaphore);
    return must_exist ? ERROR_INVALID_PARAMETER : ERROR_DUPLICATE_NAME;
  }
  lock(semaphore.open_fd, LOCK_SH);
  if (!must_exist) {
    // Nobody else has it open, so nobody owns it; a mark left by a process
    // that died is stale.
    if (owned && !lock(semaphore.owner_fd, LOCK_EX | LOCK_NB)) {
      close_files(semaphore);
      return ERROR_DUPLICATE_NAME;
    }
    write_mark(semaphore.owner_fd, owned ? owned_mark : free_mark);
  }
  return NO_ERROR;
}

// Takes NAME.owner; NO_ERROR, ERROR_SEM_OWNER_DIED or ERROR_TIMEOUT.
APIRET take_owner_file(int fd, ULONG timeout) {
  if (timeout == SEM_INDEFINITE_WAIT) {
    if (!lock(fd, LOCK_EX)) return ERROR_INVALID_HANDLE;
  } else {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout);
    while (!lock(fd, LOCK_EX | LOCK_NB)) {
      if (errno != EWOULDBLOCK || Clock::now() >= deadline)
        return errno == EWOULDBLOCK ? ERROR_TIMEOUT : ERROR_INVALID_HANDLE;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  const bool died = read_mark(fd) == owned_mark;
  write_mark(fd, owned_mark);
  return died ? ERROR_SEM_OWNER_DIED : NO_ERROR;
}

void give_up_owner_file(int fd) {
  write_mark(fd, free_mark);
  lock(fd, LOCK_UN);
}

}  // namespace

std::string named_semaphore_problem() { return last_problem; }

APIRET DosCreateMutexSem(const char* name, HMTX* mutex, ULONG, bool owned) {
  if (mutex == nullptr) return ERROR_INVALID_PARAMETER;
  auto* semaphore = new (std::nothrow) MutexSemaphore;
  if (semaphore == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  if (name != nullptr) {
    const APIRET result = attach(name, *semaphore, false, owned);
    if (result != NO_ERROR) {
      delete semaphore;
      return result;
    }
  }
  if (owned) {
    semaphore->owner = detail::current_kernel_tid();
    semaphore->request_count = 1;
  }
  *mutex = semaphore;
  return NO_ERROR;
}

APIRET DosOpenMutexSem(const char* name, HMTX* mutex) {
  if (mutex == nullptr || name == nullptr) return ERROR_INVALID_PARAMETER;
  auto* semaphore = new (std::nothrow) MutexSemaphore;
  if (semaphore == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  const APIRET result = attach(name, *semaphore, true, false);
  if (result != NO_ERROR) {
    delete semaphore;
    return result;
  }
  *mutex = semaphore;
  return NO_ERROR;
}

APIRET DosRequestMutexSem(HMTX mutex, ULONG timeout) {
  if (mutex == nullptr) return ERROR_INVALID_HANDLE;
  const int32_t self = detail::current_kernel_tid();
  const auto start = Clock::now();
  std::unique_lock lock(mutex->mutex);
  if (mutex->owner == self) {
    ++mutex->request_count;
    return NO_ERROR;
  }
  ++mutex->waiters;
  const bool free = wait_for(mutex->released, lock, timeout, [mutex] { return mutex->owner == 0; });
  --mutex->waiters;
  if (!free) return ERROR_TIMEOUT;
  mutex->owner = self;  // other threads of this process now wait for us
  APIRET result = NO_ERROR;
  if (mutex->owner_fd >= 0) {
    ULONG left = timeout;
    if (timeout != SEM_INDEFINITE_WAIT) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
      left = spent.count() >= timeout ? 0 : timeout - static_cast<ULONG>(spent.count());
    }
    ++mutex->waiters;
    lock.unlock();
    result = take_owner_file(mutex->owner_fd, left);
    lock.lock();
    --mutex->waiters;
    if (result != NO_ERROR && result != ERROR_SEM_OWNER_DIED) {
      mutex->owner = 0;
      mutex->released.notify_all();
      return result;
    }
  }
  mutex->request_count = 1;
  return result;
}

APIRET DosReleaseMutexSem(HMTX mutex) {
  if (mutex == nullptr) return ERROR_INVALID_HANDLE;
  std::lock_guard lock(mutex->mutex);
  if (mutex->owner != detail::current_kernel_tid() || mutex->request_count == 0) return ERROR_NOT_OWNER;
  if (--mutex->request_count > 0) return NO_ERROR;
  if (mutex->owner_fd >= 0) give_up_owner_file(mutex->owner_fd);
  mutex->owner = 0;
  mutex->released.notify_all();
  return NO_ERROR;
}

APIRET DosCloseMutexSem(HMTX mutex) {
  if (mutex == nullptr) return ERROR_INVALID_HANDLE;
  {
    std::lock_guard lock(mutex->mutex);
    if (mutex->waiters > 0) return ERROR_SEM_BUSY;
    if (mutex->owner != 0 && mutex->owner != detail::current_kernel_tid()) return ERROR_SEM_BUSY;
    if (mutex->owner != 0 && mutex->owner_fd >= 0) give_up_owner_file(mutex->owner_fd);
  }
  close_files(*mutex);  // drops this handle's hold of NAME.open
  delete mutex;
  return NO_ERROR;
}

}  // namespace tembra::platform
