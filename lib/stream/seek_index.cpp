// The index of the frames a tembra_file has met (stream_file.h), and the
// information frames that set their gapless windows.
#include <cstdlib>

#include "stream/stream_file.h"

namespace tembra {

const IndexEntry& entry(const File& f, size_t k) { return k < f.count ? f.index[k] : f.frontier; }

uint64_t output_after(const File& f, size_t k) { return k + 1 < f.count ? f.index[k + 1].output : f.frontier.output; }

bool append_entry(File& f, const IndexEntry& e) {
  if (f.count == f.capacity) {
    const size_t capacity = f.capacity == 0 ? 1024 : 2 * f.capacity;
    void* grown = std::realloc(f.index, capacity * sizeof(IndexEntry));
    if (grown == nullptr) return false;
    f.index = static_cast<IndexEntry*>(grown);
    f.capacity = capacity;
  }
  f.index[f.count++] = e;
  return true;
}

// The number of the information frame at offset, added when it is new.
uint32_t info_frame_of(File& f, uint64_t offset, const VbrTag& tag, bool lsf) {
  // Information frames are met in order; one met before is looked up.
  size_t low = 0, high = f.info_frame_count;
  while (low < high) {
    const size_t mid = (low + high) / 2;
    if (f.info_frames[mid].offset < offset) low = mid + 1; else high = mid;
  }
  if (low < f.info_frame_count && f.info_frames[low].offset == offset) return static_cast<uint32_t>(low + 1);
  if (low != f.info_frame_count || f.info_frame_count >= max_info_frames) return 0;
  if (f.info_frame_count == f.info_frame_capacity) {
    const uint32_t capacity = f.info_frame_capacity == 0 ? 4 : 2 * f.info_frame_capacity;
    void* grown = std::realloc(f.info_frames, capacity * sizeof(InfoFrameRecord));
    if (grown == nullptr) return 0;
    f.info_frames = static_cast<InfoFrameRecord*>(grown);
    f.info_frame_capacity = capacity;
  }
  f.info_frames[f.info_frame_count] = InfoFrameRecord{offset, tag, lsf};
  return ++f.info_frame_count;
}

// The frame that holds output sample `sample` (< frontier.output).
size_t frame_holding(const File& f, uint64_t sample) {
  size_t low = 0, high = f.count;
  while (low < high) {
    const size_t mid = (low + high) / 2;
    if (output_after(f, mid) <= sample) low = mid + 1; else high = mid;
  }
  return low;
}

// The first frame to decode again so that frame k decodes as it did: the
// two before it in full (a Layer I frame has 12 slots, fewer than the 16 of
// the synthesis history; the frame before k leaves the Layer III overlap),
// before those enough main data for the reservoir's reach-back, and one
// frame more. The main data is counted from the frame lengths alone, and a
// frame the restart decodes first starts a new Layer III run: its own slot
// reaches the reservoir, but nothing before it. The one frame more is the
// margin for what the count cannot see: a frame of the preroll that the
// frame driver throws away (a checksum failure, contents past its end)
// never gives its slot to the reservoir, so the frames before it must make
// up for it. It costs one frame of decoding per seek.
size_t preroll_start(const File& f, size_t k) {
  size_t r = k >= 2 ? k - 2 : 0;
  uint64_t main_data = 0;
  while (r > 0 && main_data < reservoir_reach) {
    --r;
    const uint64_t bytes = f.index[r].bytes;
    main_data += bytes > frame_overhead ? bytes - frame_overhead : 0;
  }
  return r > 0 ? r - 1 : 0;
}

}  // namespace tembra
