// The index of the frames a tembra_file has met (stream_file.h), and the
// information frames that set their gapless windows.
#include <cstdlib>

#include "stream/stream_file.h"

namespace tembra {

bool add_point(File& f, const SeekPoint& point) {
  const size_t limit = f.point_limit < 4 ? 4 : f.point_limit;
  if (f.point_count >= limit || f.point_count == f.point_capacity) {
    void* grown = nullptr;
    if (f.point_count < limit) {
      size_t capacity = f.point_capacity == 0 ? 64 : 2 * f.point_capacity;
      if (capacity > limit) capacity = limit;
      grown = std::realloc(f.points, capacity * sizeof(SeekPoint));
      if (grown != nullptr) {
        f.points = static_cast<SeekPoint*>(grown);
        f.point_capacity = capacity;
      }
    }
    if (grown == nullptr) {
      // Full (or no memory for more): every other point goes, and the
      // points to come are twice as far apart.
      if (f.point_count < 2) return false;
      size_t kept = 0;
      for (size_t i = 0; i < f.point_count; i += 2) f.points[kept++] = f.points[i];
      f.point_count = kept;
      f.stride *= 2;
      if (point.at.frame % f.stride != 0) return true;
    }
  }
  f.points[f.point_count++] = point;
  return true;
}

void clear_points(File& f) {
  f.point_count = 0;
  f.stride = 1;
  f.frontier_recent.clear();
}

const SeekPoint* point_before(const File& f, uint64_t sample) {
  size_t low = 0, high = f.point_count;
  while (low < high) {
    const size_t mid = (low + high) / 2;
    if (f.points[mid].at.output <= sample) low = mid + 1; else high = mid;
  }
  return low > 0 ? &f.points[low - 1] : nullptr;
}

// Where decoding starts again so that a frame decodes as it did: the two
// frames before it in full (a Layer I frame has 12 slots, fewer than the 16
// of the synthesis history; the frame before leaves the Layer III overlap),
// before those enough main data for the reservoir's reach-back, and one
// frame more. The main data is counted from the frame lengths alone, and a
// frame the restart decodes first starts a new Layer III run: its own slot
// reaches the reservoir, but nothing before it. The one frame more is the
// margin for what the count cannot see: a frame of the preroll that the
// frame driver throws away (a checksum failure, contents past its end)
// never gives its slot to the reservoir, so the frames before it must make
// up for it. It costs one frame of decoding per seek.
//
// A frame stepped over as damage is no place to start (the frame driver
// would take its header for the stream's): the start goes one further back.
SeekPoint point_for(const FrameState& at, const RecentFrames& recent, const SeekPoint& fallback) {
  SeekPoint point{at, at.offset, at.frame, at.info_frame};
  if (at.frame == 0) return point;
  // The fallback's start, which lies before what this frame needs.
  const SeekPoint earlier{at, fallback.preroll_offset, fallback.preroll_frame, fallback.preroll_info_frame};
  // recent[n - 1] is the frame before `at`; recent[0] frame `first`.
  const size_t n = recent.size();
  if (n == 0 || recent[n - 1].frame + 1 != at.frame) return earlier;
  const uint64_t first = recent[0].frame;
  auto start_at = [&](size_t i) {
    point.preroll_offset = recent[i].offset;
    point.preroll_frame = recent[i].frame;
    point.preroll_info_frame = recent[i].info_frame;
    return point;
  };
  // r: the index in `recent` of the first frame to decode again.
  if (n < 2) return first == 0 ? start_at(0) : earlier;
  size_t r = n - 2;
  uint64_t main_data = 0;
  while (r > 0 && main_data < reservoir_reach) {
    --r;
    const uint64_t bytes = recent[r].bytes;
    main_data += bytes > frame_overhead ? bytes - frame_overhead : 0;
  }
  if (r > 0) {
    --r;
  } else if (first != 0) {
    return earlier;  // the reach is not covered, or the one frame more is not known
  }
  while (recent[r].damaged) {
    if (r == 0) return earlier;
    --r;
  }
  return start_at(r);
}

SeekPoint last_point(const File& f) { return f.point_count > 0 ? f.points[f.point_count - 1] : SeekPoint{}; }

SeekPoint frontier_point(const File& f) { return point_for(f.frontier, f.frontier_recent, last_point(f)); }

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
  f.info_frames[f.info_frame_count] = InfoFrameRecord{offset, offset, tag, lsf};
  return ++f.info_frame_count;
}

}  // namespace tembra
