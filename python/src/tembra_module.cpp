// tembra._tembra: the decoder library's C interface for Python.
//
// Two classes: File over a tembra_file (a path, a buffer or a Python file
// object read through callbacks) and Decoder over a tembra_feed (bytes fed
// as they arrive). Decoding runs with the GIL released; the callbacks of a
// file object take it back for each read. The friendly layer (option names,
// dtypes, docstrings, exceptions) is tembra/__init__.py; the exception
// classes live in tembra/_errors.py and are raised from here by name.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <sys/stat.h>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "tembra/tembra.h"

namespace py = pybind11;

namespace {

// Raises the exception of tembra._errors for a tembra_error (or a status of
// the frame decoder), with the text of the library, the name of the source,
// errno for failures to open and the Python exception that caused it.
[[noreturn]] void raise_error(int code, const py::object& name, int os_error = 0,
                              const py::object& cause = py::none()) {
  py::object make = py::module_::import("tembra._errors").attr("_error");
  py::object exc = make(code, py::str(tembra_error_text(code)), name, os_error, cause);
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
  throw py::error_already_set();
}

[[noreturn]] void raise_format_changed(const char* text, const py::object& name, const py::object& partial) {
  py::object make = py::module_::import("tembra._errors").attr("_format_changed");
  py::object exc = make(int{TEMBRA_ERROR_FORMAT_CHANGED}, py::str(text), name, partial);
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
  throw py::error_already_set();
}

// The Python object a tembra_file reads from, kept alive as long as the
// file: a bytes-like object (its buffer exported), or a file object behind
// the callbacks (with the exception a callback caught).
struct PythonSource {
  py::object owner;                        // the bytes-like object or the file object
  std::unique_ptr<py::buffer_info> view;   // holds the buffer export of owner
  long long base = 0;                      // file object: its position at open
  bool has_readinto = false;
  py::object failure;                      // exception a callback caught, raised after the call

  ~PythonSource() {
    // The buffer export and the references are Python objects: drop them
    // with the GIL held (a file may be freed from any thread).
    py::gil_scoped_acquire gil;
    view.reset();
    failure = py::object();
    owner = py::object();
  }

  void keep_failure(py::error_already_set& e) {
    if (!failure) failure = e.value();
  }
};

long long source_read(void* user, void* buffer, size_t size) {
  auto* s = static_cast<PythonSource*>(user);
  py::gil_scoped_acquire gil;
  if (s->failure) return -1;
  try {
    if (s->has_readinto) {
      py::memoryview window = py::memoryview::from_memory(buffer, static_cast<py::ssize_t>(size));
      py::object got = s->owner.attr("readinto")(window);
      window.attr("release")();
      if (got.is_none()) {
        // A non-blocking source with nothing to give: nothing to wait on here.
        PyErr_SetString(PyExc_BlockingIOError, "the file object has no data ready (non-blocking)");
        throw py::error_already_set();
      }
      const long long n = got.cast<long long>();
      if (n < 0 || static_cast<unsigned long long>(n) > size) {
        PyErr_SetString(PyExc_ValueError, "readinto() returned a count outside the buffer");
        throw py::error_already_set();
      }
      return n;
    }
    py::object got = s->owner.attr("read")(py::int_(size));
    if (got.is_none()) {
      PyErr_SetString(PyExc_BlockingIOError, "the file object has no data ready (non-blocking)");
      throw py::error_already_set();
    }
    if (!PyBytes_Check(got.ptr()) && !PyByteArray_Check(got.ptr())) {
      PyErr_SetString(PyExc_TypeError, "read() of the file object must return bytes (open it in binary mode)");
      throw py::error_already_set();
    }
    py::buffer_info bytes = py::buffer(got).request();
    const auto n = static_cast<size_t>(bytes.size);
    if (n > size) {
      PyErr_SetString(PyExc_ValueError, "read() returned more bytes than asked for");
      throw py::error_already_set();
    }
    std::memcpy(buffer, bytes.ptr, n);
    return static_cast<long long>(n);
  } catch (py::error_already_set& e) {
    s->keep_failure(e);
    return -1;
  }
}

int source_seek(void* user, long long offset) {
  auto* s = static_cast<PythonSource*>(user);
  py::gil_scoped_acquire gil;
  if (s->failure) return -1;
  try {
    s->owner.attr("seek")(s->base + offset, 0);
    return 0;
  } catch (py::error_already_set& e) {
    s->keep_failure(e);
    return -1;
  }
}

long long source_size(void* user) {
  auto* s = static_cast<PythonSource*>(user);
  py::gil_scoped_acquire gil;
  try {
    py::object here = s->owner.attr("tell")();
    const long long end = s->owner.attr("seek")(0, 2).cast<long long>();
    s->owner.attr("seek")(here, 0);
    return end >= s->base ? end - s->base : -1;
  } catch (py::error_already_set&) {
    return -1;  // an unknown size is no failure
  }
}

// The sample types an array may have, as tembra/__init__.py names them:
// int16 and float32 come from the library as they are; float64 widens its
// floats and int32 scales its 16-bit samples to 32 bits, block by block.
enum Kind { kInt16 = 0, kFloat32 = 1, kFloat64 = 2, kInt32 = 3 };

size_t read_library(tembra_file* f, int16_t* pcm, size_t n) { return tembra_read_s16(f, pcm, n); }
size_t read_library(tembra_file* f, float* pcm, size_t n) { return tembra_read_f32(f, pcm, n); }

template <typename Out>
struct Widened;  // the library's sample type that Out is made from
template <>
struct Widened<double> {
  using From = float;
  static double convert(float v) { return v; }
};
template <>
struct Widened<int32_t> {
  using From = int16_t;
  static int32_t convert(int16_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) << 16); }
};

// Reads up to `samples` samples per channel into pcm; fewer only at the end
// of the stream or on an error. Runs without the GIL.
size_t read_samples(tembra_file* f, int16_t* pcm, size_t samples, size_t) { return read_library(f, pcm, samples); }
size_t read_samples(tembra_file* f, float* pcm, size_t samples, size_t) { return read_library(f, pcm, samples); }
template <typename Out>
size_t read_samples(tembra_file* f, Out* pcm, size_t samples, size_t channels) {
  using From = typename Widened<Out>::From;
  constexpr size_t kBlock = 2048;
  From block[kBlock * 2];
  size_t done = 0;
  while (done < samples) {
    const size_t want = samples - done < kBlock ? samples - done : kBlock;
    const size_t got = read_library(f, block, want);
    const size_t values = got * channels;
    Out* to = pcm + done * channels;
    for (size_t k = 0; k < values; ++k) to[k] = Widened<Out>::convert(block[k]);
    done += got;
    if (got < want) break;
  }
  return done;
}

// Reading that stops at the first damaged frame (strict reading). The
// library conceals a damaged frame with silence of its length and counts it
// (tembra_file_concealed_frames); to name the sample where that silence
// begins, the first sample of each frame is read alone, and the frame's
// length is learnt from the decoder's count of synthesised samples, which
// concealed silence does not raise. The rest of the frame is then read at
// once: two reads a frame. Knowing where frames begin also shows damage
// counted before (a second reading, a scan): a frame that gives samples
// without synthesising them.
struct FrameTracker {
  long long left = -1;  // samples of the frame at hand not read yet; -1: unknown
  bool fresh = true;    // the next read may restart decoding (after open, a seek or a setting)
  bool f32 = false;     // the library's format of the reads
  // The file's count of concealed frames already accounted for: 0 after
  // opening, the count after a seek or a scan (which count the frames they
  // parse over).
  unsigned long long concealed = 0;
  // The first sample of the damaged frame reported last, which the next
  // read goes on from (reported once), and its length when known.
  unsigned long long reported = ~0ULL;
  long long reported_length = -1;

  void restart() {
    left = -1;
    fresh = true;
    reported = ~0ULL;
  }
};

// The samples the concealed frame at sample `at` gives, when sure: a frame
// of silence is as long as the stream's frames, unless gapless trimming
// cuts it (at the start of the stream, or past the end an information
// frame records).
long long concealed_length(tembra_file* f, unsigned long long at) {
  tembra_frame_facts facts{};
  tembra_stream_info info{};
  if (at == 0 || tembra_decoder_frame_facts(tembra_file_decoder(f), &facts) != 0 ||
      tembra_get_info(f, &info) != TEMBRA_ERROR_NONE)
    return -1;
  const auto length = static_cast<unsigned long long>(facts.samples_per_frame);
  if (info.has_info_frame && !(info.total_samples_exact && at + length <= info.total_samples)) return -1;
  return static_cast<long long>(length);
}

// Reads as read_samples does, but stops before a damaged frame: then
// damaged is set, the file stands at the frame's first sample (`at`) and
// the samples before it are read.
template <typename Out>
size_t read_checked(tembra_file* f, FrameTracker& t, Out* pcm, size_t samples, size_t channels, bool& damaged,
                    unsigned long long& at) {
  const bool f32 = std::is_floating_point_v<Out>;
  if (t.f32 != f32) {
    // The frame at hand is decoded again.
    t.left = -1;
    t.fresh = true;
    t.f32 = f32;
  }
  const tembra_decoder* dec = tembra_file_decoder(f);
  // Damage counted since the last look.
  auto counted = [&] {
    const unsigned long long count = tembra_file_concealed_frames(f);
    if (count == t.concealed) return false;
    t.concealed = count;
    return true;
  };
  auto report = [&](unsigned long long position) {
    at = position;
    tembra_seek(f, at);  // within the frame at hand: no decoding
    t.restart();
    t.reported = at;
    t.reported_length = concealed_length(f, at);
    damaged = true;
  };
  size_t done = 0;
  while (done < samples) {
    Out* to = pcm + done * channels;
    if (t.left > 0) {
      const size_t n = static_cast<unsigned long long>(t.left) < samples - done ? static_cast<size_t>(t.left)
                                                                                : samples - done;
      const unsigned long long synthesised = tembra_decoder_samples_output(dec);
      const size_t got = read_samples(f, to, n, channels);
      t.left -= static_cast<long long>(got);
      // The read stays inside the frame at hand; should it have decoded one
      // all the same, where frames begin is not known any more.
      if (tembra_decoder_samples_output(dec) != synthesised) t.left = -1;
      if (counted()) {
        report(tembra_tell(f) - got);
        return done;
      }
      done += got;
      if (got < n) break;
      continue;
    }
    // The start of the stream is the start of a frame, and the decoder
    // counts from there (it may have decoded that frame at opening).
    const unsigned long long position = tembra_tell(f);
    const bool resumed = position == t.reported;
    const bool at_start = position == 0 && !resumed;
    if (at_start) t.left = 0;
    const unsigned long long synthesised = at_start ? 0 : tembra_decoder_samples_output(dec);
    const size_t got = read_samples(f, to, 1, channels);
    if (got == 0) break;
    const unsigned long long now = tembra_decoder_samples_output(dec);
    if ((counted() || (t.left == 0 && now == synthesised)) && !resumed) {
      report(position);
      return done;
    }
    if (resumed) {
      t.left = t.reported_length > 0 ? t.reported_length - 1 : -1;  // on through the damaged frame
    } else if ((at_start || !t.fresh) && now > synthesised) {
      t.left = static_cast<long long>(now - synthesised) - 1;  // a frame the decoder synthesised: its length
    } else {
      t.left = -1;
    }
    t.fresh = false;
    done += 1;
  }
  return done;
}

bool truthy_call(const py::object& obj, const char* method) {
  if (!py::hasattr(obj, method)) return false;
  try {
    return py::bool_(obj.attr(method)());
  } catch (py::error_already_set&) {
    return false;
  }
}

// Interleaved samples in memory the array will own: grown with realloc
// (large blocks are remapped, not copied) and handed to numpy at the end.
template <typename Sample>
class GrowingPcm {
 public:
  GrowingPcm(size_t channels, size_t samples) : channels_(channels) { reserve(samples); }
  GrowingPcm(const GrowingPcm&) = delete;
  GrowingPcm& operator=(const GrowingPcm&) = delete;
  ~GrowingPcm() { std::free(data_); }

  bool reserve(size_t samples) {
    if (samples < 1) samples = 1;
    void* grown = std::realloc(data_, samples * channels_ * sizeof(Sample));
    if (grown == nullptr) return false;
    data_ = static_cast<Sample*>(grown);
    capacity_ = samples;
    advise_huge_pages();
    return true;
  }

  Sample* end() { return data_ + used_ * channels_; }
  size_t room() const { return capacity_ - used_; }
  size_t capacity() const { return capacity_; }
  void add(size_t samples) { used_ += samples; }
  size_t used() const { return used_; }

  py::array release_to_numpy() {
    reserve(used_);  // give back the unused tail (never fails when shrinking to > 0)
    Sample* data = data_;
    data_ = nullptr;
    py::capsule owner(data, [](void* p) { std::free(p); });
    return py::array_t<Sample>({static_cast<py::ssize_t>(used_), static_cast<py::ssize_t>(channels_)}, data,
                               owner);
  }

 private:
  // A whole stream is tens of megabytes written once: in huge pages it
  // takes a few hundred page faults instead of tens of thousands.
  void advise_huge_pages() {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const size_t bytes = capacity_ * channels_ * sizeof(Sample);
    if (bytes < (size_t(8) << 20)) return;
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<uintptr_t>(data_) + page - 1) / page * page;
    const auto end = (reinterpret_cast<uintptr_t>(data_) + bytes) / page * page;
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // a hint only
#endif
  }

  size_t channels_;
  Sample* data_ = nullptr;
  size_t capacity_ = 0;
  size_t used_ = 0;
};

class File {
 public:
  File(tembra_file* f, std::unique_ptr<PythonSource> source, py::object name)
      : f_(f), source_(std::move(source)), name_(std::move(name)) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (f_ != nullptr) {
      // Closing may not call back into Python; no GIL is needed.
      tembra_close(f_);
    }
  }

  static std::unique_ptr<File> open_path(const py::bytes& path, const py::object& name) {
    const std::string p = path;
    if (p.find('\0') != std::string::npos) raise_error(TEMBRA_ERROR_ARGUMENT, name);
    int error = 0;
    int os_error = 0;
    tembra_file* f;
    {
      py::gil_scoped_release nogil;
      errno = 0;
      f = tembra_open_path(p.c_str(), &error);
      os_error = errno;
    }
    if (f == nullptr) {
      // A directory opens for reading and fails at the first read: it is
      // a file that cannot be opened, as the system says.
      struct stat st;
      if (error == TEMBRA_ERROR_READ && stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        error = TEMBRA_ERROR_OPEN;
        os_error = EISDIR;
      }
      raise_error(error, name, error == TEMBRA_ERROR_OPEN ? os_error : 0);
    }
    return std::make_unique<File>(f, nullptr, name);
  }

  static std::unique_ptr<File> open_buffer(const py::buffer& data, const py::object& name) {
    auto source = std::make_unique<PythonSource>();
    source->owner = data;
    source->view = std::make_unique<py::buffer_info>(data.request());
    const py::buffer_info& v = *source->view;
    const size_t bytes = static_cast<size_t>(v.size) * static_cast<size_t>(v.itemsize);
    int error = 0;
    tembra_file* f;
    {
      py::gil_scoped_release nogil;
      // A zero-length buffer may have no address; the library takes any
      // pointer with size 0.
      static const unsigned char nothing = 0;
      f = tembra_open_memory(bytes > 0 ? v.ptr : &nothing, bytes, &error);
    }
    if (f == nullptr) raise_error(error, name);
    return std::make_unique<File>(f, std::move(source), name);
  }

  static std::unique_ptr<File> open_fileobj(const py::object& fileobj, const py::object& name) {
    auto source = std::make_unique<PythonSource>();
    source->owner = fileobj;
    source->has_readinto = py::hasattr(fileobj, "readinto");
    tembra_io io{};
    io.read = source_read;
    if (truthy_call(fileobj, "seekable")) {
      source->base = fileobj.attr("tell")().cast<long long>();
      io.seek = source_seek;
      io.size = source_size;
    }
    int error = 0;
    tembra_file* f;
    {
      py::gil_scoped_release nogil;
      f = tembra_open_callbacks(&io, source.get(), &error);
    }
    if (f == nullptr) {
      py::object cause = source->failure ? source->failure : py::none();
      if (source->failure && !PyObject_IsInstance(cause.ptr(), PyExc_Exception)) {
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(cause.ptr())), cause.ptr());
        throw py::error_already_set();  // KeyboardInterrupt and the like go through as they are
      }
      raise_error(source->failure ? TEMBRA_ERROR_READ : error, name, 0, cause);
    }
    return std::make_unique<File>(f, std::move(source), name);
  }

  void close() {
    {
      py::gil_scoped_release nogil;
      std::lock_guard<std::mutex> hold(lock_);
      if (f_ != nullptr) {
        tembra_close(f_);
        f_ = nullptr;
      }
    }
    source_.reset();
  }

  bool closed() const { return f_ == nullptr; }

  py::dict info() {
    tembra_stream_info i{};
    check(locked_call([&] { return tembra_get_info(f_, &i); }));
    py::dict d;
    d["sample_rate"] = i.sample_rate;
    d["channels"] = i.channels;
    d["stream_channels"] = i.stream_channels;
    d["layer"] = i.layer;
    d["version"] = i.version;
    d["mode"] = i.mode;
    d["emphasis"] = i.emphasis;
    d["copyright"] = bool(i.copyright);
    d["original"] = bool(i.original);
    d["crc"] = bool(i.crc);
    d["bitrate_kbps"] = i.bitrate_kbps;
    d["vbr"] = bool(i.vbr);
    d["encoder_delay"] = i.encoder_delay;
    d["encoder_padding"] = i.encoder_padding;
    d["has_info_frame"] = bool(i.has_info_frame);
    d["total_samples"] = i.total_samples;
    d["total_samples_exact"] = bool(i.total_samples_exact);
    d["duration"] = i.duration;
    return d;
  }

  // Each of these may make the next read decode again from a seek point.
  void scan() { check(locked_call([&] { return restarted(tembra_scan(f_)); })); }

  void set_channels(int channels) {
    check(locked_call([&] { return restarted(tembra_set_channels(f_, static_cast<tembra_channels>(channels))); }));
  }
  void set_gain(float gain) {
    check(locked_call([&] { return restarted(tembra_set_gain(f_, gain)); }));
  }
  void set_gapless(bool on) {
    check(locked_call([&] { return restarted(tembra_set_gapless(f_, on ? 1 : 0)); }));
  }

  void seek(unsigned long long sample) { check(locked_call([&] { return restarted(tembra_seek(f_, sample)); })); }

  // Strict: reads stop with DamagedError before a damaged frame instead of
  // giving its silence. Set right after opening.
  void set_strict(bool on) {
    locked_call([&] {
      strict_ = on;
      return 0;
    });
  }

  unsigned long long concealed_frames() {
    unsigned long long count = 0;
    locked_call([&] {
      count = tembra_file_concealed_frames(f_);
      return 0;
    });
    return count;
  }

  unsigned long long tell() {
    unsigned long long position = 0;
    locked_call([&] {
      position = tembra_tell(f_);
      return 0;
    });
    return position;
  }

  // Up to `samples` samples per channel as a new (samples, channels) array
  // of a Kind; shorter only at the end of the stream.
  py::array read(size_t samples, int kind) {
    switch (kind) {
      case kFloat32: return read_as<float>(samples);
      case kFloat64: return read_as<double>(samples);
      case kInt32: return read_as<int32_t>(samples);
      case kInt16: return read_as<int16_t>(samples);
    }
    throw py::value_error("kind must be 0 (int16), 1 (float32), 2 (float64) or 3 (int32)");
  }

  // Into the rows of a C-contiguous (n, channels) array of a Kind; returns
  // the rows filled.
  size_t read_into(py::array out, int kind) {
    const size_t ch = output_channels();
    if (out.ndim() != 2 || static_cast<size_t>(out.shape(1)) != ch || !(out.flags() & py::array::c_style) ||
        !out.writeable())
      throw py::value_error("out must be a writeable C-contiguous array of shape (n, " + std::to_string(ch) + ")");
    const auto rows = static_cast<size_t>(out.shape(0));
    void* data = out.mutable_data();
    bool damaged = false;
    unsigned long long at = 0;
    size_t got;
    switch (kind) {
      case kFloat32: got = read_block(static_cast<float*>(data), rows, ch, damaged, at); break;
      case kFloat64: got = read_block(static_cast<double*>(data), rows, ch, damaged, at); break;
      case kInt32: got = read_block(static_cast<int32_t*>(data), rows, ch, damaged, at); break;
      case kInt16: got = read_block(static_cast<int16_t*>(data), rows, ch, damaged, at); break;
      default: throw py::value_error("kind must be 0 (int16), 1 (float32), 2 (float64) or 3 (int32)");
    }
    if (damaged) raise_damaged(at, out[py::slice(0, static_cast<py::ssize_t>(got), 1)]);
    return got;
  }

  // The rest of the stream, in one array sized from total_samples and
  // grown when the stream is longer.
  py::array read_all(int kind) {
    switch (kind) {
      case kFloat32: return read_all_as<float>();
      case kFloat64: return read_all_as<double>();
      case kInt32: return read_all_as<int32_t>();
      case kInt16: return read_all_as<int16_t>();
    }
    throw py::value_error("kind must be 0 (int16), 1 (float32), 2 (float64) or 3 (int32)");
  }

  py::object tags() {
    struct Field {
      const char* key;
      const char* tembra_tags::*text;
    };
    static constexpr Field fields[] = {{"title", &tembra_tags::title},
                                       {"artist", &tembra_tags::artist},
                                       {"album", &tembra_tags::album},
                                       {"date", &tembra_tags::date},
                                       {"track", &tembra_tags::track},
                                       {"genre", &tembra_tags::genre},
                                       {"comment", &tembra_tags::comment},
                                       {"albumartist", &tembra_tags::album_artist},
                                       {"disc", &tembra_tags::disc},
                                       {"composer", &tembra_tags::composer},
                                       {"replaygain_track_gain", &tembra_tags::replaygain_track_gain},
                                       {"replaygain_track_peak", &tembra_tags::replaygain_track_peak},
                                       {"replaygain_album_gain", &tembra_tags::replaygain_album_gain},
                                       {"replaygain_album_peak", &tembra_tags::replaygain_album_peak}};
    constexpr size_t count = std::size(fields);
    std::string values[count];
    bool present[count] = {};
    locked_call([&] {
      const tembra_tags* t = tembra_get_tags(f_);
      if (t == nullptr) return 0;
      for (size_t k = 0; k < count; ++k) {
        const char* text = t->*fields[k].text;
        if (text == nullptr) continue;
        present[k] = true;
        values[k] = text;
      }
      return 0;
    });
    py::dict d;
    for (size_t k = 0; k < count; ++k) {
      if (present[k]) d[fields[k].key] = decode_text(values[k]);
    }
    return d;
  }

  // Every frame of the ID3v2 tag: {"TIT2": [values], "TXXX:description":
  // [...], "COMM:description": [...]}, frames of one key merged.
  py::object tag_frames() {
    std::vector<std::pair<std::string, std::vector<std::string>>> frames;
    locked_call([&] {
      const tembra_tags* t = tembra_get_tags(f_);
      for (size_t i = 0; i < tembra_tag_item_count(t); ++i) {
        const tembra_tag_item* item = tembra_tag_item_at(t, i);
        if (item->source != TEMBRA_TAG_ID3V2) continue;
        std::string key = item->key;
        if (item->description != nullptr) key += std::string(":") + item->description;
        frames.emplace_back(std::move(key), std::vector<std::string>(item->values, item->values + item->value_count));
      }
      return 0;
    });
    py::dict d;
    for (const auto& [key, values] : frames) {
      py::str name = decode_text(key);
      py::list list = d.contains(name) ? py::list(d[name]) : py::list();
      for (const std::string& value : values) list.append(decode_text(value));
      d[name] = list;
    }
    return d;
  }

  // Every picture: (type, MIME type, description, bytes).
  py::list pictures() {
    struct Copy {
      int type;
      std::string mime, description, data;
    };
    std::vector<Copy> copies;
    locked_call([&] {
      const tembra_tags* t = tembra_get_tags(f_);
      for (size_t i = 0; i < tembra_tag_picture_count(t); ++i) {
        const tembra_tag_picture* p = tembra_tag_picture_at(t, i);
        copies.push_back({p->type, p->mime, p->description,
                          std::string(reinterpret_cast<const char*>(p->data), p->size)});
      }
      return 0;
    });
    py::list out;
    for (const Copy& c : copies)
      out.append(py::make_tuple(c.type, decode_text(c.mime), decode_text(c.description), py::bytes(c.data)));
    return out;
  }

  py::object picture() {
    bool present = false;
    std::string mime;
    std::string bytes;
    locked_call([&] {
      const tembra_tags* t = tembra_get_tags(f_);
      if (t == nullptr || t->picture == nullptr) return 0;
      present = true;
      if (t->picture_mime != nullptr) mime = t->picture_mime;
      bytes.assign(reinterpret_cast<const char*>(t->picture), t->picture_size);
      return 0;
    });
    if (!present) return py::none();
    return py::make_tuple(decode_text(mime), py::bytes(bytes));
  }

  py::tuple clip_stats() {
    unsigned long count = 0;
    double peak = 0.0;
    locked_call([&] {
      tembra_decoder_clip_stats(tembra_file_decoder(f_), &count, &peak);
      return 0;
    });
    return py::make_tuple(count, peak);
  }

  py::object name() const { return name_; }

 private:
  // Invalid UTF-8 from a damaged tag is shown, not refused.
  static py::str decode_text(const std::string& text) {
    PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<py::ssize_t>(text.size()), "replace");
    if (decoded == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(decoded);
  }

  void require_open() const {
    if (f_ == nullptr) throw py::value_error("I/O operation on a closed tembra file");
  }

  // Runs a call of the library without the GIL, one thread at a time. The
  // lock is only ever taken without the GIL: a thread holding it may wait
  // for the GIL in a callback of a file object.
  template <typename Call>
  int locked_call(Call call) {
    int result;
    {
      py::gil_scoped_release nogil;
      std::lock_guard<std::mutex> hold(lock_);
      if (f_ == nullptr) {
        result = 1;  // reported below, with the GIL held
      } else {
        result = call();
      }
    }
    if (result == 1) require_open();
    return result;
  }

  // Raises for an error status, or for an exception a callback kept.
  void check(int error) {
    raise_kept_failure();
    if (error != TEMBRA_ERROR_NONE) raise_error(error, name_);
  }

  void raise_kept_failure() {
    if (source_ == nullptr || !source_->failure) return;
    py::object cause = std::move(source_->failure);
    source_->failure = py::object();
    if (!PyObject_IsInstance(cause.ptr(), PyExc_Exception)) {
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(cause.ptr())), cause.ptr());
      throw py::error_already_set();
    }
    raise_error(TEMBRA_ERROR_READ, name_, 0, cause);
  }

  size_t output_channels() {
    tembra_stream_info i{};
    check(locked_call([&] { return tembra_get_info(f_, &i); }));
    return static_cast<size_t>(i.channels);
  }

  // An error that ended a read early is raised when the read gave nothing,
  // else kept for the next read, so that the samples before it are not lost.
  void end_of_read(size_t got, int error) {
    if (error == TEMBRA_ERROR_NONE) return;
    if (got > 0) {
      pending_error_ = error;
      return;
    }
    check(error);
  }

  void raise_pending() {
    if (pending_error_ != TEMBRA_ERROR_NONE) {
      const int error = std::exchange(pending_error_, TEMBRA_ERROR_NONE);
      raise_kept_failure();
      raise_error(error, name_);
    }
  }

  int restarted(int result) {
    tracker_.restart();
    tracker_.concealed = tembra_file_concealed_frames(f_);
    return result;
  }

  // Reads as the strictness says; with the lock held, without the GIL.
  template <typename Sample>
  size_t read_some(Sample* pcm, size_t samples, size_t channels, bool& damaged, unsigned long long& at) {
    if (!strict_) return read_samples(f_, pcm, samples, channels);
    return read_checked(f_, tracker_, pcm, samples, channels, damaged, at);
  }

  // Raises DamagedError for a damaged frame at sample `at`, with what was
  // read before it.
  [[noreturn]] void raise_damaged(unsigned long long at, const py::object& partial) {
    py::object make = py::module_::import("tembra._errors").attr("_damaged");
    py::object exc = make(name_, at, partial);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
    throw py::error_already_set();
  }

  // Reads into pcm; `damage` is set to the position of a damaged frame
  // that ended the read in strict reading (the samples before it are read).
  template <typename Sample>
  size_t read_block(Sample* pcm, size_t samples, size_t channels, bool& damaged, unsigned long long& at) {
    raise_pending();
    size_t got = 0;
    int error = TEMBRA_ERROR_NONE;
    {
      py::gil_scoped_release nogil;
      std::lock_guard<std::mutex> hold(lock_);
      if (f_ == nullptr) {
        error = 1;
      } else {
        got = read_some(pcm, samples, channels, damaged, at);
        if (got < samples && !damaged) error = tembra_file_error(f_);
      }
    }
    if (error == 1) require_open();
    end_of_read(got, error);
    return got;
  }

  template <typename Sample>
  py::array read_as(size_t samples) {
    const size_t ch = output_channels();
    py::array_t<Sample> out({static_cast<py::ssize_t>(samples), static_cast<py::ssize_t>(ch)});
    bool damaged = false;
    unsigned long long at = 0;
    const size_t got = read_block<Sample>(out.mutable_data(), samples, ch, damaged, at);
    if (got < samples) out.resize({static_cast<py::ssize_t>(got), static_cast<py::ssize_t>(ch)}, false);
    if (damaged) raise_damaged(at, out);
    return out;
  }

  template <typename Sample>
  py::array read_all_as() {
    raise_pending();
    tembra_stream_info i{};
    check(locked_call([&] { return tembra_get_info(f_, &i); }));
    const auto ch = static_cast<size_t>(i.channels);
    const unsigned long long here = tell();
    // An estimate from the size may be a little short: a margin of a few
    // frames saves growing for the last of them.
    unsigned long long expected = i.total_samples > here ? i.total_samples - here : 0;
    if (!i.total_samples_exact) expected += expected / 64 + 4 * 1152;
    if (expected > (size_t(1) << 40)) expected = size_t(1) << 40;
    int error = TEMBRA_ERROR_NONE;
    bool out_of_memory = false;
    bool damaged = false;
    unsigned long long at = 0;
    GrowingPcm<Sample> pcm(ch, static_cast<size_t>(expected) + 1);
    {
      py::gil_scoped_release nogil;
      std::lock_guard<std::mutex> hold(lock_);
      for (;;) {
        if (pcm.room() == 0 && !pcm.reserve(pcm.capacity() + pcm.capacity() / 4 + 65536)) {
          out_of_memory = true;
          break;
        }
        const size_t want = pcm.room();
        const size_t got = read_some(pcm.end(), want, ch, damaged, at);
        pcm.add(got);
        if (damaged) break;
        if (got < want) {
          error = tembra_file_error(f_);
          break;
        }
      }
    }
    if (out_of_memory) throw std::bad_alloc();
    if (damaged) raise_damaged(at, pcm.release_to_numpy());
    if (error != TEMBRA_ERROR_NONE) {
      raise_kept_failure();
      if (error == TEMBRA_ERROR_FORMAT_CHANGED) {
        py::array partial = pcm.release_to_numpy();
        raise_format_changed(tembra_error_text(error), name_, partial);
      }
      raise_error(error, name_);
    }
    return pcm.release_to_numpy();
  }

  tembra_file* f_;
  std::unique_ptr<PythonSource> source_;
  py::object name_;
  std::mutex lock_;
  int pending_error_ = TEMBRA_ERROR_NONE;
  bool strict_ = false;
  FrameTracker tracker_;
};

// Frames of bytes fed as they arrive, through a tembra_feed: it keeps the
// bytes no frame has used yet and decodes the same frames however the input
// is split.
class Decoder {
 public:
  Decoder(int channels, float gain, bool gapless, bool f32) : f32_(f32) {
    feed_ = tembra_feed_new();
    if (feed_ == nullptr) throw std::bad_alloc();
    tembra_decoder* dec = tembra_feed_decoder(feed_);
    tembra_decoder_set_channels(dec, static_cast<tembra_channels>(channels));
    tembra_decoder_set_gain(dec, gain);
    tembra_decoder_set_gapless(dec, gapless ? 1 : 0);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  ~Decoder() { tembra_feed_free(feed_); }

  py::list feed(const py::buffer& data) {
    py::buffer_info v = data.request();
    const size_t bytes = static_cast<size_t>(v.size) * static_cast<size_t>(v.itemsize);
    return run(v.ptr, bytes, false);
  }

  py::list finish() { return run(nullptr, 0, true); }

  // The feed keeps the settings.
  void reset() {
    py::gil_scoped_release nogil;
    std::lock_guard<std::mutex> hold(lock_);
    tembra_feed_reset(feed_);
    last_ = tembra_frame_info{};
    ended_ = false;
    found_audio_ = false;
    frames_ = 0;
    samples_ = 0;
    junk_ = 0;
  }

  // The feed's info of the last call that decoded or refused a frame.
  py::dict last_frame() {
    tembra_frame_info last;
    {
      py::gil_scoped_release nogil;
      std::lock_guard<std::mutex> hold(lock_);
      last = last_;
    }
    py::dict d;
    d["sample_rate"] = last.sample_rate;
    d["channels"] = last.channels;
    d["layer"] = last.layer;
    d["bitrate_kbps"] = last.bitrate_kbps;
    d["status"] = last.status;
    d["status_text"] = tembra_status_text(last.status);
    d["frame_bytes"] = last.frame_bytes;
    d["junk_bytes"] = last.junk_bytes;
    d["tag_bytes"] = last.tag_bytes;
    return d;
  }

  unsigned long long frames() const { return frames_; }
  unsigned long long samples() const { return samples_; }
  unsigned long long junk_bytes() const { return junk_; }
  size_t buffered() const { return tembra_feed_buffered(feed_); }
  bool ended() const { return ended_; }

  py::tuple clip_stats() {
    unsigned long count = 0;
    double peak = 0.0;
    {
      py::gil_scoped_release nogil;
      std::lock_guard<std::mutex> hold(lock_);
      tembra_decoder_clip_stats(tembra_feed_decoder(feed_), &count, &peak);
    }
    return py::make_tuple(count, peak);
  }

 private:
  struct Block {
    size_t offset;
    size_t samples;
    int channels;
  };

  // A frame of the stream's sound, decoded or damaged (not an information
  // frame, tags or junk).
  static bool is_audio_frame(int status) {
    switch (status) {
      case TEMBRA_OK:
      case TEMBRA_CRC_MISMATCH:
      case TEMBRA_OUT_OF_BITS:
      case TEMBRA_RESERVOIR_SHORT:
      case TEMBRA_BAD_SIDE_INFO:
      case TEMBRA_ILLEGAL_ALLOCATION:
        return true;
      default:
        return false;
    }
  }

  py::list run(const void* data, size_t size, bool at_end) {
    std::vector<Block> blocks;
    int refused = TEMBRA_OK;
    int error = TEMBRA_ERROR_NONE;
    bool no_audio = false;
    {
      py::gil_scoped_release nogil;
      std::lock_guard<std::mutex> hold(lock_);
      out16_.clear();
      out32_.clear();
      if (!ended_) {
        error = tembra_feed_push(feed_, data, size);
        if (error == TEMBRA_ERROR_NONE) {
          if (at_end) tembra_feed_end(feed_);
          refused = decode_held(blocks);
          if (at_end) ended_ = true;
          // Said once, when the stream ends without an audio frame.
          no_audio = ended_ && !found_audio_;
        }
      }
    }
    if (error == TEMBRA_ERROR_MEMORY) throw std::bad_alloc();
    if (error != TEMBRA_ERROR_NONE) raise_error(error, py::none());
    if (no_audio) raise_error(TEMBRA_ERROR_NO_AUDIO, py::none());
    py::list frames;
    for (const Block& b : blocks) {
      const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(b.samples), b.channels};
      const size_t values = b.samples * static_cast<size_t>(b.channels);
      if (f32_) {
        py::array_t<float> a(shape);
        std::memcpy(a.mutable_data(), out32_.data() + b.offset, values * sizeof(float));
        frames.append(std::move(a));
      } else {
        py::array_t<int16_t> a(shape);
        std::memcpy(a.mutable_data(), out16_.data() + b.offset, values * sizeof(int16_t));
        frames.append(std::move(a));
      }
    }
    if (refused != TEMBRA_OK) raise_format_changed(tembra_status_text(refused), py::none(), frames);
    return frames;
  }

  // Decodes the frames the bytes held complete; returns the status of a
  // frame refused for a change of format (the stream ends there).
  int decode_held(std::vector<Block>& blocks) {
    for (;;) {
      const short* pcm16 = nullptr;
      const float* pcm32 = nullptr;
      size_t samples = 0;
      const int status = f32_ ? tembra_feed_decode_f32(feed_, &pcm32, &samples)
                              : tembra_feed_decode(feed_, &pcm16, &samples);
      const tembra_frame_info& info = *tembra_feed_frame_info(feed_);
      junk_ += static_cast<unsigned long long>(info.junk_bytes);
      if (status != TEMBRA_NEED_MORE_DATA && status != TEMBRA_NO_FRAME) last_ = info;
      switch (status) {
        case TEMBRA_NEED_MORE_DATA: return TEMBRA_OK;
        // The stream has no further frame: at the end of the input, or
        // after a megabyte of junk.
        case TEMBRA_NO_FRAME: ended_ = true; return TEMBRA_OK;
        case TEMBRA_CHANNELS_CHANGED:
        case TEMBRA_RATE_CHANGED: ended_ = true; return status;
        default: break;
      }
      if (samples > 0) {
        const size_t values = samples * static_cast<size_t>(info.channels);
        if (f32_) {
          blocks.push_back({out32_.size(), samples, info.channels});
          out32_.insert(out32_.end(), pcm32, pcm32 + values);
        } else {
          blocks.push_back({out16_.size(), samples, info.channels});
          out16_.insert(out16_.end(), pcm16, pcm16 + values);
        }
        samples_ += samples;
      }
      if (samples > 0 || status == TEMBRA_OK) ++frames_;
      if (info.frame_bytes > 0 && is_audio_frame(status)) found_audio_ = true;
    }
  }

  tembra_feed* feed_;
  bool f32_;
  std::mutex lock_;
  bool ended_ = false;
  bool found_audio_ = false;
  tembra_frame_info last_{};
  unsigned long long frames_ = 0;
  unsigned long long samples_ = 0;
  unsigned long long junk_ = 0;
  std::vector<int16_t> out16_;
  std::vector<float> out32_;
};

}  // namespace

PYBIND11_MODULE(_tembra, m) {
  m.doc() = "The tembra decoder library's C interface; use the tembra package instead.";
  m.attr("MAX_SAMPLES_PER_FRAME") = TEMBRA_MAX_SAMPLES_PER_FRAME;
  m.def("version", [] { return std::string(tembra_version()); }, "The library's version, MAJOR.MINOR.PATCH.");
  m.def("error_text", [](int error) { return std::string(tembra_error_text(error)); },
        "The library's description of a tembra_error.");
  m.def("status_text", [](int status) { return std::string(tembra_status_text(status)); },
        "The library's description of a frame status.");

  py::class_<File>(m, "File", "A tembra_file: a whole stream read as PCM.")
      .def_static("open_path", &File::open_path, py::arg("path"), py::arg("name"))
      .def_static("open_buffer", &File::open_buffer, py::arg("data"), py::arg("name"))
      .def_static("open_fileobj", &File::open_fileobj, py::arg("fileobj"), py::arg("name"))
      .def("close", &File::close)
      .def_property_readonly("closed", &File::closed)
      .def_property_readonly("name", &File::name)
      .def("info", &File::info)
      .def("scan", &File::scan)
      .def("set_channels", &File::set_channels)
      .def("set_gain", &File::set_gain)
      .def("set_gapless", &File::set_gapless)
      .def("seek", &File::seek)
      .def("tell", &File::tell)
      .def("read", &File::read, py::arg("samples"), py::arg("kind"))
      .def("read_into", &File::read_into, py::arg("out"), py::arg("kind"))
      .def("read_all", &File::read_all, py::arg("kind"))
      .def("tags", &File::tags)
      .def("picture", &File::picture)
      .def("tag_frames", &File::tag_frames)
      .def("pictures", &File::pictures)
      .def("clip_stats", &File::clip_stats)
      .def("set_strict", &File::set_strict)
      .def_property_readonly("concealed_frames", &File::concealed_frames);

  py::class_<Decoder>(m, "Decoder", "A tembra_decoder fed with bytes as they arrive.")
      .def(py::init<int, float, bool, bool>(), py::arg("channels"), py::arg("gain"), py::arg("gapless"),
           py::arg("f32"))
      .def("feed", &Decoder::feed)
      .def("finish", &Decoder::finish)
      .def("reset", &Decoder::reset)
      .def("last_frame", &Decoder::last_frame)
      .def("clip_stats", &Decoder::clip_stats)
      .def_property_readonly("frames", &Decoder::frames)
      .def_property_readonly("samples", &Decoder::samples)
      .def_property_readonly("junk_bytes", &Decoder::junk_bytes)
      .def_property_readonly("buffered", &Decoder::buffered)
      .def_property_readonly("ended", &Decoder::ended);
}
