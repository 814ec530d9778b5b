#include "tags/tag_reader.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "tags/stream_tags.h"

namespace tembra {
namespace {

enum Field : int { title, artist, album, date, track, genre, comment, text_fields };

// Where a value came from; a field is only replaced by a better source.
enum TagOrigin : uint8_t { absent, from_id3v1, from_ape, from_id3v2 };

constexpr size_t max_text_bytes = 64 * 1024;
constexpr uint32_t replacement = 0xFFFD;

// Winamp's extension of the ID3v1 list, as every tagger knows it.
constexpr const char* genre_names[] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz",
    "Metal", "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno",
    "Industrial", "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno",
    "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental",
    "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise", "Alt. Rock", "Bass", "Soul", "Punk",
    "Space", "Meditative", "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic", "Darkwave",
    "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy",
    "Cult", "Gangsta Rap", "Top 40", "Christian Rap", "Pop/Funk", "Jungle", "Native American",
    "Cabaret", "New Wave", "Psychedelic", "Rave", "Showtunes", "Trailer", "Lo-Fi", "Tribal",
    "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock", "Folk",
    "Folk-Rock", "National Folk", "Swing", "Fast-Fusion", "Bebop", "Latin", "Revival", "Celtic",
    "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock",
    "Symphonic Rock", "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour",
    "Speech", "Chanson", "Opera", "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus",
    "Porn Groove", "Satire", "Slow Jam", "Club", "Tango", "Samba", "Folklore", "Ballad",
    "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock", "Drum Solo", "A Cappella",
    "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House", "Hardcore", "Terror", "Indie",
    "BritPop", "Afro-Punk", "Polsk Punk", "Beat", "Christian Gangsta Rap", "Heavy Metal",
    "Black Metal", "Crossover", "Contemporary Christian", "Christian Rock", "Merengue", "Salsa",
    "Thrash Metal", "Anime", "JPop", "Synthpop", "Abstract", "Art Rock", "Baroque", "Bhangra",
    "Big Beat", "Breakbeat", "Chillout", "Downtempo", "Dub", "EBM", "Eclectic", "Electro",
    "Electroclash", "Emo", "Experimental", "Garage", "Global", "IDM", "Illbient", "Industro-Goth",
    "Jam Band", "Krautrock", "Leftfield", "Lounge", "Math Rock", "New Romantic", "Nu-Breakz",
    "Post-Punk", "Post-Rock", "Psytrance", "Shoegaze", "Space Rock", "Trop Rock", "World Music",
    "Neoclassical", "Audiobook", "Audio Theatre", "Neue Deutsche Welle", "Podcast", "Indie Rock",
    "G-Funk", "Dubstep", "Garage Rock", "Psybient"};
constexpr unsigned genre_count = sizeof genre_names / sizeof genre_names[0];

constexpr tembra_tags no_tags = {};

}  // namespace

struct TagStore {
  tembra_tags view;
  char* text[text_fields];
  TagOrigin text_source[text_fields];
  unsigned char* picture;
  size_t picture_size;
  char* picture_mime;
  TagOrigin picture_source;
};

namespace {

void refresh_view(TagStore* s) {
  s->view.title = s->text[title];
  s->view.artist = s->text[artist];
  s->view.album = s->text[album];
  s->view.date = s->text[date];
  s->view.track = s->text[track];
  s->view.genre = s->text[genre];
  s->view.comment = s->text[comment];
  s->view.picture = s->picture;
  s->view.picture_size = s->picture_size;
  s->view.picture_mime = s->picture_mime;
}

bool wants(const TagStore* s, Field f, TagOrigin from) { return s->text_source[f] < from; }
bool wants_picture(const TagStore* s, TagOrigin from) { return s->picture_source < from; }

// Takes text (malloc'd, NUL-terminated, or NULL) for field f unless the
// field already holds a value from a source at least as good.
void give_text(TagStore* s, Field f, TagOrigin from, char* text) {
  if (text == nullptr) return;
  if (text[0] == '\0' || !wants(s, f, from)) {
    std::free(text);
    return;
  }
  std::free(s->text[f]);
  s->text[f] = text;
  s->text_source[f] = from;
  refresh_view(s);
}

// Takes the picture's bytes and MIME type (both malloc'd) or frees them.
void give_picture(TagStore* s, TagOrigin from, unsigned char* bytes, size_t size, char* mime) {
  if (bytes == nullptr || mime == nullptr || size == 0 || !wants_picture(s, from)) {
    std::free(bytes);
    std::free(mime);
    return;
  }
  std::free(s->picture);
  std::free(s->picture_mime);
  s->picture = bytes;
  s->picture_size = size;
  s->picture_mime = mime;
  s->picture_source = from;
  refresh_view(s);
}

char* copy_string(const char* text) {
  const size_t n = std::strlen(text);
  char* out = static_cast<char*>(std::malloc(n + 1));
  if (out != nullptr) std::memcpy(out, text, n + 1);
  return out;
}

uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
bool is_syncsafe(const uint8_t* p) { return ((p[0] | p[1] | p[2] | p[3]) & 0x80) == 0; }
uint32_t syncsafe32(const uint8_t* p) {
  return uint32_t{p[0]} << 21 | uint32_t{p[1]} << 14 | uint32_t{p[2]} << 7 | p[3];
}

bool equal_ignoring_case(const uint8_t* a, size_t n, const char* b) {
  if (std::strlen(b) != n) return false;
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c - 'A' + 'a');
    uint8_t d = static_cast<uint8_t>(b[i]);
    if (d >= 'A' && d <= 'Z') d = static_cast<uint8_t>(d - 'A' + 'a');
    if (c != d) return false;
  }
  return true;
}

// ---- UTF-8 output -------------------------------------------------------

// Writes UTF-8 into out, or only counts while out is NULL; stops for good
// at `limit` bytes, never inside a character.
struct Utf8Writer {
  char* out = nullptr;
  size_t length = 0;
  size_t limit = max_text_bytes;
  bool full = false;

  void bytes(const char* p, size_t n) {
    if (full || n > limit - length) {
      full = true;
      return;
    }
    if (out != nullptr) std::memcpy(out + length, p, n);
    length += n;
  }
  void character(uint32_t c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF || c == 0) c = replacement;
    char b[4];
    size_t n;
    if (c < 0x80) {
      b[0] = static_cast<char>(c);
      n = 1;
    } else if (c < 0x800) {
      b[0] = static_cast<char>(0xC0 | c >> 6);
      b[1] = static_cast<char>(0x80 | (c & 0x3F));
      n = 2;
    } else if (c < 0x10000) {
      b[0] = static_cast<char>(0xE0 | c >> 12);
      b[1] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
      b[2] = static_cast<char>(0x80 | (c & 0x3F));
      n = 3;
    } else {
      b[0] = static_cast<char>(0xF0 | c >> 18);
      b[1] = static_cast<char>(0x80 | (c >> 12 & 0x3F));
      b[2] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
      b[3] = static_cast<char>(0x80 | (c & 0x3F));
      n = 4;
    }
    bytes(b, n);
  }
  // Between the strings of a frame (a NUL byte in the output).
  void separator() { bytes("", 1); }
};

// ---- Text encodings -----------------------------------------------------

enum Encoding : uint8_t { latin1 = 0, utf16 = 1, utf16be = 2, utf8 = 3 };

void decode_latin1(Utf8Writer& w, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n && !w.full; ++i) w.character(p[i]);
}

// Well-formed sequences as they are; each maximal ill-formed part as U+FFFD.
void decode_utf8(Utf8Writer& w, const uint8_t* p, size_t n) {
  size_t i = 0;
  while (i < n && !w.full) {
    const uint8_t b = p[i++];
    if (b < 0x80) {
      w.character(b);
      continue;
    }
    size_t follow;
    uint32_t c;
    uint8_t low = 0x80, high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      follow = 1;
      c = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
      follow = 2;
      c = b & 0x0Fu;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      follow = 3;
      c = b & 0x07u;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      w.character(replacement);
      continue;
    }
    bool whole = true;
    for (size_t k = 0; k < follow; ++k) {
      if (i >= n || p[i] < low || p[i] > high) {
        whole = false;
        break;
      }
      c = c << 6 | (p[i++] & 0x3Fu);
      low = 0x80;
      high = 0xBF;
    }
    w.character(whole ? c : replacement);
  }
}

void decode_utf16(Utf8Writer& w, const uint8_t* p, size_t n, bool big_endian) {
  auto unit = [&](size_t i) -> uint32_t {
    return big_endian ? uint32_t{p[i]} << 8 | p[i + 1] : uint32_t{p[i + 1]} << 8 | p[i];
  };
  size_t i = 0;
  while (i + 2 <= n && !w.full) {
    const uint32_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF && i + 2 <= n) {
      const uint32_t v = unit(i);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        i += 2;
        w.character(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        continue;
      }
    }
    w.character(u);  // a lone surrogate is replaced by the writer
  }
  if (i < n) w.character(replacement);
}

bool wide(uint8_t encoding) { return encoding == utf16 || encoding == utf16be; }

// Length of the string at p[0..n) before its terminator (a NUL byte, or a
// NUL unit at an even offset for UTF-16); n when there is none.
size_t string_length(uint8_t encoding, const uint8_t* p, size_t n) {
  if (wide(encoding)) {
    for (size_t i = 0; i + 2 <= n; i += 2)
      if (p[i] == 0 && p[i + 1] == 0) return i;
    return n;
  }
  const void* nul = std::memchr(p, 0, n);
  return nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - p) : n;
}

// Offset just past the string at p[0..n) and its terminator.
size_t skip_string(uint8_t encoding, const uint8_t* p, size_t n) {
  const size_t length = string_length(encoding, p, n);
  const size_t end = length + (wide(encoding) ? 2 : 1);
  return end < n ? end : n;
}

// Decodes the strings of p[0..n) into w, a separator between them; only the
// first when first_only. A terminator at the very end opens no new string.
void decode_strings(Utf8Writer& w, uint8_t encoding, const uint8_t* p, size_t n, bool first_only) {
  bool big_endian = encoding == utf16be;
  size_t pos = 0;
  while (pos < n) {
    const uint8_t* s = p + pos;
    const size_t rest = n - pos;
    size_t length = string_length(encoding, s, rest);
    if (pos > 0) w.separator();
    pos += skip_string(encoding, s, rest);
    if (wide(encoding) && length >= 2 &&
        ((s[0] == 0xFE && s[1] == 0xFF) || (s[0] == 0xFF && s[1] == 0xFE))) {
      big_endian = s[0] == 0xFE;
      s += 2;
      length -= 2;
    }
    switch (encoding) {
      case latin1: decode_latin1(w, s, length); break;
      case utf8: decode_utf8(w, s, length); break;
      default: decode_utf16(w, s, length, big_endian); break;
    }
    if (first_only || w.full) return;
  }
}

// Runs fill twice, counting and then writing into an exact allocation;
// NULL when out of memory.
template <class Fill>
char* build_text(Fill fill, size_t* length = nullptr) {
  Utf8Writer count;
  fill(count);
  char* out = static_cast<char*>(std::malloc(count.length + 1));
  if (out == nullptr) return nullptr;
  Utf8Writer write;
  write.out = out;
  fill(write);
  out[write.length] = '\0';
  if (length != nullptr) *length = write.length;
  return out;
}

// Length of the string at s before a NUL or n.
size_t piece_length(const char* s, size_t n) {
  const void* nul = std::memchr(s, 0, n);
  return nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - s) : n;
}

// The NUL-separated strings of text[0..n), the empty ones left out, joined
// with "/" in place.
void join_strings(char* text, size_t n) {
  size_t out = 0;
  for (size_t i = 0; i < n;) {
    const size_t length = piece_length(text + i, n - i);
    if (length > 0) {
      if (out > 0) text[out++] = '/';
      std::memmove(text + out, text + i, length);
      out += length;
    }
    i += length + 1;
  }
  text[out] = '\0';
}

bool all_digits(const char* s, size_t n) {
  if (n == 0) return false;
  for (size_t i = 0; i < n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// The genre a number in digits names, NULL for none.
const char* numbered_genre(const char* s, size_t n) {
  if (n > 3) return nullptr;
  unsigned value = 0;
  for (size_t i = 0; i < n; ++i) value = value * 10 + static_cast<unsigned>(s[i] - '0');
  return id3v1_genre_name(value);
}

void put_piece(Utf8Writer& w, bool& written, const char* s, size_t n) {
  if (n == 0) return;
  if (written) w.bytes("/", 1);
  w.bytes(s, n);
  written = true;
}

// Length of the "(13)(RX)" groups at the start of s, 0 when there are none.
size_t genre_groups(const char* s, size_t n) {
  size_t i = 0;
  while (i + 1 < n && s[i] == '(' && s[i + 1] != '(') {
    const char* g = s + i + 1;
    const char* close = static_cast<const char*>(std::memchr(g, ')', n - i - 1));
    if (close == nullptr) break;
    const size_t m = static_cast<size_t>(close - g);
    const bool known = all_digits(g, m) || (m == 2 && (std::memcmp(g, "RX", 2) == 0 ||
                                                       std::memcmp(g, "CR", 2) == 0));
    if (!known) break;
    i += m + 2;
  }
  return i;
}

// One genre string: a plain number or "(n)" groups become names; text after
// the groups (with "((" standing for "(") is kept instead of them.
void write_genre(Utf8Writer& w, bool& written, const char* s, size_t n) {
  if (all_digits(s, n)) {
    if (const char* name = numbered_genre(s, n)) put_piece(w, written, name, std::strlen(name));
    return;
  }
  const size_t groups = genre_groups(s, n);
  const char* rest = s + groups;
  size_t rest_length = n - groups;
  if (rest_length > 0) {
    if (rest_length >= 2 && rest[0] == '(' && rest[1] == '(') {
      ++rest;
      --rest_length;
    }
    put_piece(w, written, rest, rest_length);
    return;
  }
  for (size_t i = 0; i < groups;) {
    const char* g = s + i + 1;
    const size_t m = static_cast<size_t>(static_cast<const char*>(std::memchr(g, ')', groups - i - 1)) - g);
    const char* name = nullptr;
    if (all_digits(g, m)) name = numbered_genre(g, m);
    else if (g[0] == 'R') name = "Remix";
    else name = "Cover";
    if (name != nullptr) put_piece(w, written, name, std::strlen(name));
    i += m + 2;
  }
}

// The NUL-separated strings of pieces[0..n) as genres joined with "/".
char* genre_text(const char* pieces, size_t n) {
  return build_text([&](Utf8Writer& w) {
    bool written = false;
    for (size_t i = 0; i < n;) {
      const size_t length = piece_length(pieces + i, n - i);
      write_genre(w, written, pieces + i, length);
      i += length + 1;
    }
  });
}

// The strings of p[0..n) in the given encoding as one field's text.
char* field_text(uint8_t encoding, const uint8_t* p, size_t n, bool first_only, bool as_genre) {
  size_t length = 0;
  char* pieces = build_text([&](Utf8Writer& w) { decode_strings(w, encoding, p, n, first_only); },
                            &length);
  if (pieces == nullptr) return nullptr;
  if (as_genre) {
    char* text = genre_text(pieces, length);
    std::free(pieces);
    return text;
  }
  join_strings(pieces, length);
  return pieces;
}

char* latin1_text(const uint8_t* p, size_t n) {
  return build_text([&](Utf8Writer& w) { decode_latin1(w, p, n); });
}

// ---- Pictures -----------------------------------------------------------

const char* sniffed_mime(const uint8_t* p, size_t n) {
  if (n >= 4 && std::memcmp(p, "\x89PNG", 4) == 0) return "image/png";
  if (n >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) return "image/jpeg";
  if (n >= 4 && std::memcmp(p, "GIF8", 4) == 0) return "image/gif";
  if (n >= 2 && p[0] == 'B' && p[1] == 'M') return "image/bmp";
  return "application/octet-stream";
}

// Makes container (malloc'd) the picture: its bytes moved to the start,
// the rest given back.
unsigned char* adopt(uint8_t* container, const uint8_t* bytes, size_t n) {
  std::memmove(container, bytes, n);
  void* smaller = std::realloc(container, n);
  return static_cast<unsigned char*>(smaller != nullptr ? smaller : container);
}

unsigned char* copy_bytes(const uint8_t* bytes, size_t n) {
  auto* out = static_cast<unsigned char*>(std::malloc(n));
  if (out != nullptr) std::memcpy(out, bytes, n);
  return out;
}

// ---- ID3v2 --------------------------------------------------------------

constexpr size_t id3v2_header_bytes = 10;

// Undoes unsynchronisation (FF 00 back to FF) of p[0..n) into out; returns
// the bytes written, never more than n.
size_t resynchronise(const uint8_t* p, size_t n, uint8_t* out) {
  size_t o = 0;
  for (size_t i = 0; i < n; ++i) {
    out[o++] = p[i];
    if (p[i] == 0xFF && i + 1 < n && p[i + 1] == 0x00) ++i;
  }
  return o;
}

enum class FrameKind : uint8_t { text, comment, picture };

struct FrameName {
  const char* id;
  FrameKind kind;
  Field field;
};

constexpr FrameName frame_names[] = {
    {"TIT2", FrameKind::text, title},    {"TT2", FrameKind::text, title},
    {"TPE1", FrameKind::text, artist},   {"TP1", FrameKind::text, artist},
    {"TALB", FrameKind::text, album},    {"TAL", FrameKind::text, album},
    {"TDRC", FrameKind::text, date},     {"TYER", FrameKind::text, date},
    {"TYE", FrameKind::text, date},      {"TRCK", FrameKind::text, track},
    {"TRK", FrameKind::text, track},     {"TCON", FrameKind::text, genre},
    {"TCO", FrameKind::text, genre},     {"COMM", FrameKind::comment, comment},
    {"COM", FrameKind::comment, comment}, {"APIC", FrameKind::picture, comment},
    {"PIC", FrameKind::picture, comment}};

const FrameName* frame_name(const uint8_t* id, size_t n) {
  for (const FrameName& f : frame_names)
    if (std::strlen(f.id) == n && std::memcmp(f.id, id, n) == 0) return &f;
  return nullptr;
}

// Where a frame's bytes live: the caller's data, a copy made for this frame
// alone (which the picture may take over), or the copy of a whole
// unsynchronised tag (which the picture may take over once every frame is
// read).
enum class Home : uint8_t { caller, frame_copy, tag_copy };

struct Id3v2Reader {
  TagStore* store;
  uint8_t major;
  bool frames_unsynchronised;  // ID3v2.4: the header says all are
  bool plain_sizes = false;    // ID3v2.4 frames measured as ID3v2.3 ones
  char* other_comment = nullptr;  // the first one with a description
  bool picture_taken = false;
  // A picture inside the tag's copy, taken over when the frames are read.
  const uint8_t* pending_picture = nullptr;
  size_t pending_size = 0;
  char* pending_mime = nullptr;
};

void read_comment(Id3v2Reader& r, const uint8_t* p, size_t n) {
  if (n < 4 || p[0] > utf8) return;
  const uint8_t encoding = p[0];
  const uint8_t* q = p + 4;  // after the language
  const size_t m = n - 4;
  char start[8];
  Utf8Writer description;
  description.out = start;
  description.limit = 4;
  decode_strings(description, encoding, q, m, true);
  const bool empty = description.length == 0 && !description.full;
  const bool itunes = description.length == 4 && std::memcmp(start, "iTun", 4) == 0;
  if (!empty && (itunes || r.other_comment != nullptr)) return;
  const size_t text = skip_string(encoding, q, m);
  char* value = field_text(encoding, q + text, m - text, r.major < 4, false);
  if (empty) give_text(r.store, comment, from_id3v2, value);
  else r.other_comment = value;
}

// The MIME type of an ID3v2.2 picture's three-letter format.
char* format_mime(const uint8_t* format, const uint8_t* bytes, size_t n) {
  if (equal_ignoring_case(format, 3, "JPG")) return copy_string("image/jpeg");
  if (equal_ignoring_case(format, 3, "PNG")) return copy_string("image/png");
  char mime[10] = "image/";
  for (size_t i = 0; i < 3; ++i) {
    uint8_t c = format[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c - 'A' + 'a');
    const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!plain) return copy_string(sniffed_mime(bytes, n));
    mime[6 + i] = static_cast<char>(c);
  }
  return copy_string(mime);
}

void read_picture(Id3v2Reader& r, const uint8_t* p, size_t n, Home home, uint8_t** frame_copy) {
  if (n < 1 || p[0] > utf8 || r.picture_taken) return;
  const uint8_t encoding = p[0];
  size_t at = 1;
  const uint8_t* format = nullptr;
  const uint8_t* mime_bytes = nullptr;
  size_t mime_length = 0;
  if (r.major == 2) {
    if (n - at < 3) return;
    format = p + at;
    at += 3;
  } else {
    mime_bytes = p + at;
    mime_length = string_length(latin1, p + at, n - at);
    at += skip_string(latin1, p + at, n - at);
  }
  if (n - at < 1) return;
  ++at;  // the picture type
  at += skip_string(encoding, p + at, n - at);
  const uint8_t* bytes = p + at;
  const size_t size = n - at;
  // "-->": the data is a link to the picture, not the picture.
  const bool link = format != nullptr ? std::memcmp(format, "-->", 3) == 0
                                      : mime_length == 3 && std::memcmp(mime_bytes, "-->", 3) == 0;
  if (size == 0 || link) return;
  char* mime = format != nullptr ? format_mime(format, bytes, size)
               : mime_length > 0 ? latin1_text(mime_bytes, mime_length)
                                 : copy_string(sniffed_mime(bytes, size));
  if (mime == nullptr) return;
  r.picture_taken = true;
  switch (home) {
    case Home::caller:
      give_picture(r.store, from_id3v2, copy_bytes(bytes, size), size, mime);
      break;
    case Home::frame_copy:
      give_picture(r.store, from_id3v2, adopt(*frame_copy, bytes, size), size, mime);
      *frame_copy = nullptr;
      break;
    case Home::tag_copy:
      r.pending_picture = bytes;
      r.pending_size = size;
      r.pending_mime = mime;
      break;
  }
}

void read_content(Id3v2Reader& r, const FrameName& name, const uint8_t* p, size_t n, Home home,
                  uint8_t** frame_copy) {
  switch (name.kind) {
    case FrameKind::text:
      if (n >= 1 && p[0] <= utf8)
        give_text(r.store, name.field, from_id3v2,
                  field_text(p[0], p + 1, n - 1, r.major < 4, name.field == genre));
      break;
    case FrameKind::comment: read_comment(r, p, n); break;
    case FrameKind::picture: read_picture(r, p, n, home, frame_copy); break;
  }
}

bool wanted(const Id3v2Reader& r, const FrameName& name) {
  if (name.kind == FrameKind::picture)
    return !r.picture_taken && wants_picture(r.store, from_id3v2);
  return wants(r.store, name.field, from_id3v2);
}

// One frame's body p[0..n) with its flags: the bytes its flags put before
// the content are stepped over; compressed and encrypted frames are skipped.
void read_frame(Id3v2Reader& r, const FrameName& name, unsigned flags, const uint8_t* p, size_t n,
                Home home) {
  size_t before = 0;
  bool unsynchronised = false;
  if (r.major == 3) {
    if ((flags & 0x00C0) != 0) return;
    if ((flags & 0x0020) != 0) before += 1;  // group
  } else if (r.major == 4) {
    if ((flags & 0x000C) != 0) return;
    if ((flags & 0x0040) != 0) before += 1;  // group
    if ((flags & 0x0001) != 0) before += 4;  // data length
    unsynchronised = r.frames_unsynchronised || (flags & 0x0002) != 0;
  }
  if (before > n) return;
  p += before;
  n -= before;
  if (!unsynchronised) {
    read_content(r, name, p, n, home, nullptr);
    return;
  }
  auto* copy = static_cast<uint8_t*>(std::malloc(n > 0 ? n : 1));
  if (copy == nullptr) return;
  const size_t m = resynchronise(p, n, copy);
  read_content(r, name, copy, m, Home::frame_copy, &copy);
  std::free(copy);
}

size_t frame_id_length(const Id3v2Reader& r) { return r.major == 2 ? 3 : 4; }
size_t frame_header_bytes(const Id3v2Reader& r) { return r.major == 2 ? 6 : 10; }

bool frame_id(const Id3v2Reader& r, const uint8_t* h) {
  for (size_t i = 0; i < frame_id_length(r); ++i)
    if (!((h[i] >= 'A' && h[i] <= 'Z') || (h[i] >= '0' && h[i] <= '9'))) return false;
  return true;
}

// The size of the frame whose header is h, the header not counted. A size
// that cannot be syncsafe is taken as a plain number in any case.
size_t frame_size(const Id3v2Reader& r, const uint8_t* h) {
  if (r.major == 2) return size_t{h[3]} << 16 | size_t{h[4]} << 8 | h[5];
  if (r.major == 4 && !r.plain_sizes && is_syncsafe(h + 4)) return syncsafe32(h + 4);
  return be32(h + 4);
}

// True when the frames from pos on, measured as r measures them, lead from
// one header to the next up to the padding or the end.
bool frames_fit(const Id3v2Reader& r, const uint8_t* body, size_t n, size_t pos) {
  const size_t header = frame_header_bytes(r);
  while (n - pos >= header && body[pos] != 0) {
    if (!frame_id(r, body + pos)) return false;
    const size_t size = frame_size(r, body + pos);
    if (size > n - pos - header) return false;
    pos += header + size;
  }
  return true;
}

void read_frames(Id3v2Reader& r, const uint8_t* body, size_t n, size_t pos, Home home) {
  // Some writers put plain sizes into ID3v2.4 frames: used when syncsafe
  // ones lose the way from frame to frame and plain ones do not.
  if (r.major == 4 && !frames_fit(r, body, n, pos)) {
    r.plain_sizes = true;
    if (!frames_fit(r, body, n, pos)) r.plain_sizes = false;
  }
  const size_t header = frame_header_bytes(r);
  while (n - pos >= header) {
    const uint8_t* h = body + pos;
    if (!frame_id(r, h)) return;  // padding, or garbage
    const size_t size = frame_size(r, h);
    const unsigned flags = r.major == 2 ? 0 : unsigned{h[8]} << 8 | h[9];
    if (size > n - pos - header) return;
    pos += header;
    const FrameName* name = frame_name(h, frame_id_length(r));
    if (name != nullptr && wanted(r, *name)) read_frame(r, *name, flags, body + pos, size, home);
    pos += size;
  }
}

// Where the frames start after an extended header; false when it does not fit.
bool skip_extended_header(uint8_t major, const uint8_t* body, size_t n, size_t& pos) {
  if (n < 4) return false;
  if (major == 3) {
    const uint32_t size = be32(body);  // not counting its own four bytes
    if (size > n - 4) return false;
    pos = 4 + size_t{size};
    return true;
  }
  if (!is_syncsafe(body)) return false;
  const uint32_t size = syncsafe32(body);  // counting itself
  if (size < 6 || size > n) return false;
  pos = size;
  return true;
}

void read_id3v2_body(TagStore* s, uint8_t major, uint8_t flags, const uint8_t* body, size_t n) {
  // ID3v2.2's compression flag: no method was ever defined.
  if (major == 2 && (flags & 0x40) != 0) return;
  Id3v2Reader r{s, major, major == 4 && (flags & 0x80) != 0};
  uint8_t* tag_copy = nullptr;
  Home home = Home::caller;
  if (major < 4 && (flags & 0x80) != 0) {
    tag_copy = static_cast<uint8_t*>(std::malloc(n > 0 ? n : 1));
    if (tag_copy == nullptr) return;
    n = resynchronise(body, n, tag_copy);
    body = tag_copy;
    home = Home::tag_copy;
  }
  size_t pos = 0;
  const bool extended = major >= 3 && (flags & 0x40) != 0;
  if (!extended || skip_extended_header(major, body, n, pos)) read_frames(r, body, n, pos, home);
  if (r.other_comment != nullptr) give_text(s, comment, from_id3v2, r.other_comment);
  if (r.pending_picture != nullptr) {
    give_picture(s, from_id3v2, adopt(tag_copy, r.pending_picture, r.pending_size), r.pending_size,
                 r.pending_mime);
    tag_copy = nullptr;
  }
  std::free(tag_copy);
}

// ---- APEv2 --------------------------------------------------------------

constexpr size_t ape_header_bytes = 32;
constexpr uint32_t ape_has_header = 1u << 31;
constexpr uint32_t ape_is_header = 1u << 29;

struct ApeField {
  const char* key;
  Field field;
};

constexpr ApeField ape_fields[] = {{"Title", title},  {"Artist", artist}, {"Album", album},
                                   {"Year", date},    {"Track", track},   {"Genre", genre},
                                   {"Comment", comment}};

bool starts_ignoring_case(const uint8_t* s, size_t n, const char* prefix) {
  const size_t m = std::strlen(prefix);
  return n >= m && equal_ignoring_case(s, m, prefix);
}

bool ends_ignoring_case(const uint8_t* s, size_t n, const char* suffix) {
  const size_t m = std::strlen(suffix);
  return n >= m && equal_ignoring_case(s + n - m, m, suffix);
}

// A cover item's value: a file name, NUL, the picture.
void read_ape_cover(TagStore* s, const uint8_t* value, size_t n) {
  const size_t name = string_length(latin1, value, n);
  const uint8_t* bytes = name < n ? value + name + 1 : value;
  const size_t size = name < n ? n - name - 1 : n;
  if (size == 0) return;
  const char* mime = sniffed_mime(bytes, size);
  if (std::strcmp(mime, "application/octet-stream") == 0 && name < n) {
    if (ends_ignoring_case(value, name, ".jpg") || ends_ignoring_case(value, name, ".jpeg"))
      mime = "image/jpeg";
    else if (ends_ignoring_case(value, name, ".png"))
      mime = "image/png";
  }
  give_picture(s, from_ape, copy_bytes(bytes, size), size, copy_string(mime));
}

// The items of an APE tag, p[0..n) (header and footer not included).
void read_ape_items(TagStore* s, const uint8_t* p, size_t n, uint32_t count) {
  const uint8_t* front = nullptr;
  const uint8_t* other = nullptr;
  size_t front_size = 0, other_size = 0;
  size_t pos = 0;
  for (uint32_t i = 0; i < count && n - pos >= 9; ++i) {
    const uint32_t size = le32(p + pos);
    const uint32_t flags = le32(p + pos + 4);
    const uint8_t* key = p + pos + 8;
    const size_t key_length = string_length(latin1, key, n - pos - 8);
    if (key_length == n - pos - 8) break;  // no end to the key
    const size_t value_at = pos + 8 + key_length + 1;
    if (size > n - value_at) break;
    const uint8_t* value = p + value_at;
    pos = value_at + size;
    const uint32_t type = flags >> 1 & 3;
    if (type == 0) {
      for (const ApeField& f : ape_fields)
        if (equal_ignoring_case(key, key_length, f.key) && wants(s, f.field, from_ape))
          give_text(s, f.field, from_ape, field_text(utf8, value, size, false, f.field == genre));
    } else if (type == 1 && starts_ignoring_case(key, key_length, "Cover Art (")) {
      if (front == nullptr && equal_ignoring_case(key, key_length, "Cover Art (Front)")) {
        front = value;
        front_size = size;
      } else if (other == nullptr) {
        other = value;
        other_size = size;
      }
    }
  }
  if (wants_picture(s, from_ape)) {
    if (front != nullptr) read_ape_cover(s, front, front_size);
    else if (other != nullptr) read_ape_cover(s, other, other_size);
  }
}

// An APE tag whose footer ends at tail[end]: its length with the header (it
// may reach past the start of tail); 0 when there is none. Reads its items
// when they are all there.
uint64_t read_ape_before(TagStore* s, const uint8_t* tail, size_t end) {
  if (end < ape_header_bytes) return 0;
  const uint8_t* f = tail + end - ape_header_bytes;
  if (std::memcmp(f, "APETAGEX", 8) != 0) return 0;
  const uint32_t size = le32(f + 12);  // items and footer
  const uint32_t count = le32(f + 16);
  const uint32_t flags = le32(f + 20);
  if ((flags & ape_is_header) != 0) return 0;
  if (size < ape_header_bytes) return ape_header_bytes;  // a footer alone
  const uint64_t length = uint64_t{size} + ((flags & ape_has_header) != 0 ? ape_header_bytes : 0);
  if (s != nullptr && size <= end)
    read_ape_items(s, tail + end - size, size - ape_header_bytes, count);
  return length;
}

// ---- Lyrics3 ------------------------------------------------------------

constexpr size_t lyrics_begin_bytes = 11;  // "LYRICSBEGIN"
constexpr size_t lyrics_v1_max_text = 5100;

// A Lyrics3 block ending at tail[end]: its length (which may reach past the
// start of tail: for version 1 without its start in sight, the most it can
// be), 0 when there is none.
uint64_t lyrics3_before(const uint8_t* tail, size_t end) {
  if (end >= 15 && std::memcmp(tail + end - 9, "LYRICS200", 9) == 0) {
    const char* digits = reinterpret_cast<const char*>(tail + end - 15);
    if (!all_digits(digits, 6)) return 0;
    uint64_t size = 0;
    for (size_t i = 0; i < 6; ++i) size = size * 10 + static_cast<unsigned>(digits[i] - '0');
    const uint64_t length = size + 15;
    if (length <= end && std::memcmp(tail + end - length, "LYRICSBEGIN", lyrics_begin_bytes) != 0)
      return 0;
    return length;
  }
  if (end >= 9 && std::memcmp(tail + end - 9, "LYRICSEND", 9) == 0) {
    const size_t text_end = end - 9;
    const size_t most = lyrics_v1_max_text + lyrics_begin_bytes;
    const size_t first = text_end > most ? text_end - most : 0;
    if (text_end >= lyrics_begin_bytes)
      for (size_t q = text_end - lyrics_begin_bytes + 1; q-- > first;)
        if (std::memcmp(tail + q, "LYRICSBEGIN", lyrics_begin_bytes) == 0) return end - q;
    return text_end < most ? most + 9 : 0;
  }
  return 0;
}

// ---- ID3v1 --------------------------------------------------------------

constexpr size_t id3v1_bytes = 128;
constexpr size_t id3v1_extended_bytes = 227;

// A fixed-size ID3v1 field: up to its first NUL, trailing blanks dropped.
char* id3v1_text(const uint8_t* p, size_t n) {
  size_t length = string_length(latin1, p, n);
  while (length > 0 && p[length - 1] == ' ') --length;
  return latin1_text(p, length);
}

void read_id3v1(TagStore* s, const uint8_t* t) {
  give_text(s, title, from_id3v1, id3v1_text(t + 3, 30));
  give_text(s, artist, from_id3v1, id3v1_text(t + 33, 30));
  give_text(s, album, from_id3v1, id3v1_text(t + 63, 30));
  give_text(s, date, from_id3v1, id3v1_text(t + 93, 4));
  // ID3v1.1: a NUL and the track number in the comment's last two bytes.
  const bool numbered = t[125] == 0 && t[126] != 0;
  give_text(s, comment, from_id3v1, id3v1_text(t + 97, numbered ? 28 : 30));
  if (numbered) {
    char number[4];
    const unsigned n = t[126];
    size_t i = 0;
    if (n >= 100) number[i++] = static_cast<char>('0' + n / 100);
    if (n >= 10) number[i++] = static_cast<char>('0' + n / 10 % 10);
    number[i++] = static_cast<char>('0' + n % 10);
    number[i] = '\0';
    give_text(s, track, from_id3v1, copy_string(number));
  }
  if (const char* name = id3v1_genre_name(t[127])) give_text(s, genre, from_id3v1, copy_string(name));
}

size_t saturated(uint64_t n) {
  return n < static_cast<uint64_t>(SIZE_MAX) ? static_cast<size_t>(n) : SIZE_MAX;
}

}  // namespace

const char* id3v1_genre_name(unsigned number) {
  return number < genre_count ? genre_names[number] : nullptr;
}

TagStore* tag_store_new() {
  auto* s = static_cast<TagStore*>(std::calloc(1, sizeof(TagStore)));
  if (s != nullptr) refresh_view(s);
  return s;
}

void tag_store_free(TagStore* store) {
  if (store == nullptr) return;
  for (char* text : store->text) std::free(text);
  std::free(store->picture);
  std::free(store->picture_mime);
  std::free(store);
}

const tembra_tags* tag_store_tags(const TagStore* store) {
  return store != nullptr ? &store->view : &no_tags;
}

size_t tag_store_read_id3v2(TagStore* store, const unsigned char* data, size_t size) {
  if (data == nullptr || size < id3v2_header_bytes) return 0;
  const TagBlock tag = tag_block_at(std::span<const uint8_t>(data, size), 0);
  if (tag.kind != TagKind::id3v2) return 0;
  const uint8_t major = data[3];
  if (store != nullptr && major >= 2 && major <= 4) {
    const size_t body = syncsafe32(data + 6);
    const size_t available = size - id3v2_header_bytes;
    read_id3v2_body(store, major, data[5], data + id3v2_header_bytes,
                    body < available ? body : available);
  }
  return tag.length;
}

size_t tag_store_read_tail(TagStore* store, const unsigned char* tail, size_t size) {
  if (tail == nullptr) return 0;
  size_t end = size;
  uint64_t total = 0;
  const uint8_t* id3v1 = nullptr;
  if (size >= id3v1_bytes && std::memcmp(tail + size - id3v1_bytes, "TAG", 3) == 0) {
    id3v1 = tail + size - id3v1_bytes;
    end -= id3v1_bytes;
    total += id3v1_bytes;
    if (end >= id3v1_extended_bytes &&
        std::memcmp(tail + end - id3v1_extended_bytes, "TAG+", 4) == 0) {
      end -= id3v1_extended_bytes;
      total += id3v1_extended_bytes;
    }
  }
  // An APE tag and a Lyrics3 block, in either order.
  bool ape = false, lyrics = false;
  for (;;) {
    uint64_t length = 0;
    if (!lyrics && (length = lyrics3_before(tail, end)) != 0) {
      lyrics = true;
    } else if (!ape && (length = read_ape_before(store, tail, end)) != 0) {
      ape = true;
    } else {
      break;
    }
    total += length;
    if (length > end) break;
    end -= static_cast<size_t>(length);
  }
  if (store != nullptr && id3v1 != nullptr) read_id3v1(store, id3v1);
  return saturated(total);
}

}  // namespace tembra
