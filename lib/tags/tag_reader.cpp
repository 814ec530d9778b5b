#include "tags/tag_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "tags/stream_tags.h"
#include "tags/tag_format.h"

namespace tembra {
namespace {

using namespace tag_format;

enum Field : int {
  title, artist, album, date, track, genre, comment, album_artist, disc, composer,
  track_gain, track_peak, album_gain, album_peak, text_fields
};

// Where a value came from; a field is only replaced by a better source.
// Within the ID3v2 tag, ReplayGain from TXXX frames wins over RVA2.
enum TagOrigin : uint8_t { absent, from_encoder, from_id3v1, from_ape, from_rva2, from_id3v2 };

constexpr size_t max_text_bytes = 64 * 1024;
// What the items take in all (texts, their records and the lists of their
// values): a tag holding more gives only its first items.
constexpr size_t max_item_bytes = 8u << 20;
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

// One item, and the storage its public record points into.
struct Item {
  tembra_tag_item item;
  char* key;
  char* description;
  char* language;
  char* text;  // the values, each closed by a NUL
  size_t text_bytes;
  const char** values;
};

struct Picture {
  tembra_tag_picture picture;
  char* mime;
  char* description;
  unsigned char* data;
};

}  // namespace

struct TagStore {
  tembra_tags view;  // first: the public record leads back to its store
  char* text[text_fields];
  TagOrigin text_source[text_fields];
  // Every item and picture, those of the ID3v2 tag first.
  Item** items;
  size_t item_count;
  size_t item_capacity;
  size_t item_bytes;
  Picture** pictures;
  size_t picture_count;
  size_t picture_capacity;
  bool ape_read;
};

namespace {

tembra_tag_source public_source(TagOrigin from) { return from == from_ape ? TEMBRA_TAG_APE : TEMBRA_TAG_ID3V2; }

void refresh_view(TagStore* s) {
  const char** const fields[text_fields] = {
      &s->view.title,    &s->view.artist,       &s->view.album,
      &s->view.date,     &s->view.track,        &s->view.genre,
      &s->view.comment,  &s->view.album_artist, &s->view.disc,
      &s->view.composer, &s->view.replaygain_track_gain, &s->view.replaygain_track_peak,
      &s->view.replaygain_album_gain, &s->view.replaygain_album_peak};
  for (int f = 0; f < text_fields; ++f) *fields[f] = s->text[f];
  // The front cover of the best tag, else its first picture.
  const Picture* chosen = nullptr;
  for (size_t i = 0; i < s->picture_count && chosen == nullptr; ++i) {
    const Picture* p = s->pictures[i];
    if (p->picture.source != s->pictures[0]->picture.source) break;
    if (p->picture.type == 3) chosen = p;
  }
  if (chosen == nullptr && s->picture_count > 0) chosen = s->pictures[0];
  s->view.picture = chosen != nullptr ? chosen->data : nullptr;
  s->view.picture_size = chosen != nullptr ? chosen->picture.size : 0;
  s->view.picture_mime = chosen != nullptr ? chosen->mime : nullptr;
}

bool wants(const TagStore* s, Field f, TagOrigin from) { return s->text_source[f] < from; }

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

char* copy_string(const char* text) {
  const size_t n = std::strlen(text);
  char* out = static_cast<char*>(std::malloc(n + 1));
  if (out != nullptr) std::memcpy(out, text, n + 1);
  return out;
}

char* copy_chars(const char* text, size_t n) {
  char* out = static_cast<char*>(std::malloc(n + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, text, n);
  out[n] = '\0';
  return out;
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

bool same_text(const char* a, const char* b) {
  return a == b || (a != nullptr && b != nullptr && std::strcmp(a, b) == 0);
}

// Grows a list of pointers to hold one more; false when out of memory.
template <class T>
bool make_room(T**& list, size_t count, size_t& capacity) {
  if (count < capacity) return true;
  const size_t grown = capacity == 0 ? 16 : 2 * capacity;
  void* bigger = std::realloc(list, grown * sizeof(T*));
  if (bigger == nullptr) return false;
  list = static_cast<T**>(bigger);
  capacity = grown;
  return true;
}

// Where a new entry of `from` goes: after those of sources at least as good.
template <class T>
size_t place_for(T* const* list, size_t count, TagOrigin from, int (*source_of)(const T*)) {
  const int rank = public_source(from);
  size_t at = count;
  while (at > 0 && source_of(list[at - 1]) > rank) --at;
  return at;
}

void free_item(Item* item) {
  if (item == nullptr) return;
  std::free(item->key);
  std::free(item->description);
  std::free(item->language);
  std::free(item->text);
  std::free(item->values);
  std::free(item);
}

// Points the item's list of values at its text.
bool index_values(Item* item) {
  size_t count = 0;
  for (size_t i = 0; i < item->text_bytes; ++i) count += item->text[i] == '\0';
  auto* values = static_cast<const char**>(std::malloc(count * sizeof(const char*)));
  if (values == nullptr) return false;
  for (size_t i = 0, v = 0; i < item->text_bytes; i += std::strlen(item->text + i) + 1) values[v++] = item->text + i;
  std::free(item->values);
  item->values = values;
  item->item.values = values;
  item->item.value_count = count;
  return true;
}

// Adds the values text[0..length) (each closed by a NUL; text malloc'd and
// taken) to the item of `from` with this key, description and language,
// made when there is none. Items beyond the budget are dropped.
void give_item(TagStore* s, TagOrigin from, const char* key, const char* description, const char* language,
               char* text, size_t length) {
  if (text == nullptr || length == 0 || text[length - 1] != '\0') {
    std::free(text);
    return;
  }
  const int rank = public_source(from);
  Item* item = nullptr;
  for (size_t i = 0; i < s->item_count && item == nullptr; ++i) {
    Item* other = s->items[i];
    if (other->item.source == rank && std::strcmp(other->key, key) == 0 &&
        same_text(other->description, description) && same_text(other->language, language))
      item = other;
  }
  size_t values = 0;
  for (size_t i = 0; i < length; ++i) values += text[i] == '\0';
  const size_t cost = length + values * sizeof(char*) + (item == nullptr ? sizeof(Item) + 64 : 0);
  if (cost > max_item_bytes - s->item_bytes) {
    std::free(text);
    return;
  }
  if (item != nullptr) {
    // The values joined in a new text, which replaces the old one only once
    // its list of values is made too.
    auto* joined = static_cast<char*>(std::malloc(item->text_bytes + length));
    if (joined != nullptr) {
      std::memcpy(joined, item->text, item->text_bytes);
      std::memcpy(joined + item->text_bytes, text, length);
      char* old_text = item->text;
      const size_t old_bytes = item->text_bytes;
      item->text = joined;
      item->text_bytes = old_bytes + length;
      if (index_values(item)) {
        std::free(old_text);
        s->item_bytes += cost;
      } else {
        item->text = old_text;
        item->text_bytes = old_bytes;
        std::free(joined);
      }
    }
    std::free(text);
    return;
  }
  item = static_cast<Item*>(std::calloc(1, sizeof(Item)));
  if (item == nullptr || !make_room(s->items, s->item_count, s->item_capacity)) {
    std::free(item);
    std::free(text);
    return;
  }
  item->text = text;
  item->text_bytes = length;
  item->key = copy_string(key);
  item->description = description != nullptr ? copy_string(description) : nullptr;
  item->language = language != nullptr ? copy_string(language) : nullptr;
  if (item->key == nullptr || (description != nullptr && item->description == nullptr) ||
      (language != nullptr && item->language == nullptr) || !index_values(item)) {
    free_item(item);
    return;
  }
  item->item.key = item->key;
  item->item.description = item->description;
  item->item.language = item->language;
  item->item.source = rank;
  const size_t at = place_for<Item>(s->items, s->item_count, from, [](const Item* i) { return i->item.source; });
  std::memmove(s->items + at + 1, s->items + at, (s->item_count - at) * sizeof(Item*));
  s->items[at] = item;
  ++s->item_count;
  s->item_bytes += cost;
}

// Takes a picture (bytes, mime and description malloc'd, or NULL).
void give_picture(TagStore* s, TagOrigin from, int type, unsigned char* bytes, size_t size, char* mime,
                  char* description) {
  Picture* p = nullptr;
  if (bytes != nullptr && size > 0 && mime != nullptr && description != nullptr &&
      make_room(s->pictures, s->picture_count, s->picture_capacity))
    p = static_cast<Picture*>(std::calloc(1, sizeof(Picture)));
  if (p == nullptr) {
    std::free(bytes);
    std::free(mime);
    std::free(description);
    return;
  }
  p->data = bytes;
  p->mime = mime;
  p->description = description;
  p->picture = {type, mime, description, bytes, size, public_source(from)};
  const size_t at =
      place_for<Picture>(s->pictures, s->picture_count, from, [](const Picture* q) { return q->picture.source; });
  std::memmove(s->pictures + at + 1, s->pictures + at, (s->picture_count - at) * sizeof(Picture*));
  s->pictures[at] = p;
  ++s->picture_count;
  refresh_view(s);
}

// A number as "%+f dB" or "%f" write it, whatever the locale's decimal
// point.
char* number_text(double value, bool gain) {
  char raw[64];
  const int n = std::snprintf(raw, sizeof raw, gain ? "%+f" : "%f", value);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof raw) return nullptr;
  char out[72];
  size_t o = 0;
  bool point = false;
  for (int i = 0; i < n; ++i) {
    const char c = raw[i];
    if ((c >= '0' && c <= '9') || ((c == '+' || c == '-') && o == 0)) {
      out[o++] = c;
    } else if (!point) {
      out[o++] = '.';
      point = true;
    }
  }
  if (gain) {
    std::memcpy(out + o, " dB", 3);
    o += 3;
  }
  return copy_chars(out, o);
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

// The number that digits s[0..n) write, saturated at 1000.
unsigned small_number(const char* s, size_t n) {
  unsigned value = 0;
  for (size_t i = 0; i < n; ++i) value = std::min(1000u, value * 10 + static_cast<unsigned>(s[i] - '0'));
  return value;
}

// The name of an ID3v1 genre number in digits, "Unknown" for one without.
const char* genre_name(const char* s, size_t n) {
  const char* name = id3v1_genre_name(small_number(s, n));
  return name != nullptr ? name : "Unknown";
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

// One genre value as names, each closed by a NUL, as ID3v2.4 reads the
// ID3v1 numbers of older tags: "13" and "(13)" are "Pop", "(13)(RX)" is
// "Pop" and "Remix", text after the groups ("(4)Eurodisco", with "((" for
// "(") follows their names unless it repeats one; a number without a name
// is "Unknown".
void write_genres(Utf8Writer& w, const char* s, size_t n) {
  auto put = [&](const char* p, size_t m) {
    w.bytes(p, m);
    w.separator();
  };
  auto put_name = [&](const char* name) { put(name, std::strlen(name)); };
  if (n == 0) return;
  if (all_digits(s, n) && small_number(s, n) < 256) return put_name(genre_name(s, n));
  if (n == 2 && std::memcmp(s, "CR", 2) == 0) return put_name("Cover");
  if (n == 2 && std::memcmp(s, "RX", 2) == 0) return put_name("Remix");
  const size_t groups = genre_groups(s, n);
  const char* rest = s + groups;
  size_t rest_length = n - groups;
  if (rest_length >= 2 && rest[0] == '(' && rest[1] == '(') {
    ++rest;
    --rest_length;
  }
  bool repeated = false;
  for (size_t i = 0; i < groups;) {
    const char* g = s + i + 1;
    const size_t m = static_cast<size_t>(static_cast<const char*>(std::memchr(g, ')', groups - i - 1)) - g);
    const char* name = all_digits(g, m)            ? genre_name(g, m)
                       : std::memcmp(g, "RX", 2) == 0 ? "Remix"
                                                     : "Cover";
    put_name(name);
    repeated = repeated || (std::strlen(name) == rest_length && std::memcmp(name, rest, rest_length) == 0);
    i += m + 2;
  }
  if (rest_length > 0 && !repeated) put(rest, rest_length);
}

// The NUL-separated strings of pieces[0..n) as genre names, each closed by
// a NUL.
char* genre_values(const char* pieces, size_t n, size_t& length) {
  char* text = build_text([&](Utf8Writer& w) {
    for (size_t i = 0; i < n;) {
      const size_t piece = piece_length(pieces + i, n - i);
      write_genres(w, pieces + i, piece);
      i += piece + 1;
    }
  }, &length);
  // A writer that filled up lost its last NUL: close the text.
  if (text != nullptr && length > 0 && text[length - 1] != '\0') ++length;
  return text;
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

unsigned char* copy_bytes(const uint8_t* bytes, size_t n) {
  auto* out = static_cast<unsigned char*>(std::malloc(n));
  if (out != nullptr) std::memcpy(out, bytes, n);
  return out;
}

// ---- ID3v2 --------------------------------------------------------------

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

// ID3v2.2's frame names and the ID3v2.3/2.4 names they became, for the
// frames read here.
constexpr const char* id3v22_names[][2] = {
    {"TT1", "TIT1"}, {"TT2", "TIT2"}, {"TT3", "TIT3"}, {"TP1", "TPE1"}, {"TP2", "TPE2"}, {"TP3", "TPE3"},
    {"TP4", "TPE4"}, {"TCM", "TCOM"}, {"TXT", "TEXT"}, {"TLA", "TLAN"}, {"TCO", "TCON"}, {"TAL", "TALB"},
    {"TPA", "TPOS"}, {"TRK", "TRCK"}, {"TRC", "TSRC"}, {"TYE", "TYER"}, {"TDA", "TDAT"}, {"TIM", "TIME"},
    {"TRD", "TRDA"}, {"TMT", "TMED"}, {"TFT", "TFLT"}, {"TBP", "TBPM"}, {"TCP", "TCMP"}, {"TCR", "TCOP"},
    {"TPB", "TPUB"}, {"TEN", "TENC"}, {"TST", "TSOT"}, {"TSA", "TSOA"}, {"TS2", "TSO2"}, {"TSP", "TSOP"},
    {"TSC", "TSOC"}, {"TSS", "TSSE"}, {"TOF", "TOFN"}, {"TLE", "TLEN"}, {"TSI", "TSIZ"}, {"TDY", "TDLY"},
    {"TKE", "TKEY"}, {"TOT", "TOAL"}, {"TOA", "TOPE"}, {"TOL", "TOLY"}, {"TOR", "TORY"}, {"TXX", "TXXX"},
    {"WAF", "WOAF"}, {"WAR", "WOAR"}, {"WAS", "WOAS"}, {"WCM", "WCOM"}, {"WCP", "WCOP"}, {"WPB", "WPUB"},
    {"WXX", "WXXX"}, {"ULT", "USLT"}, {"COM", "COMM"}, {"PIC", "APIC"}};

// The frames that give the fields, by their ID3v2.4 names.
struct FieldFrame {
  const char* id;
  Field field;
};
constexpr FieldFrame field_frames[] = {{"TIT2", title},  {"TPE1", artist},        {"TALB", album},
                                       {"TDRC", date},   {"TRCK", track},         {"TCON", genre},
                                       {"TPE2", album_artist}, {"TPOS", disc},     {"TCOM", composer}};

struct GainName {
  const char* name;
  Field field;
};
constexpr GainName gain_names[] = {{"replaygain_track_gain", track_gain},
                                   {"replaygain_track_peak", track_peak},
                                   {"replaygain_album_gain", album_gain},
                                   {"replaygain_album_peak", album_peak}};

bool is_id_char(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

struct Id3v2Reader {
  TagStore* store;
  uint8_t major;
  bool frames_unsynchronised;  // ID3v2.4: the header says all are
  bool plain_sizes = false;    // ID3v2.4 frames measured as ID3v2.3 ones
  // ReplayGain from RVA2 frames: track gain and peak, album gain and peak.
  char* rva2[4] = {};
};

// The frame's name as ID3v2.4 has it (id, 4 letters and a NUL), from an
// ID3v2.2 name or an ID3v2.3/2.4 one (some taggers write ID3v2.2 names
// into those, closed by a NUL); false for a name not read here.
bool frame_name(const Id3v2Reader& r, const uint8_t* h, char id[5]) {
  const bool short_name = r.major == 2 || h[3] == 0;
  if (short_name) {
    for (const auto& names : id3v22_names)
      if (std::memcmp(names[0], h, 3) == 0) {
        std::memcpy(id, names[1], 5);
        return true;
      }
    return false;
  }
  std::memcpy(id, h, 4);
  id[4] = '\0';
  return true;
}

// Decodes the strings of p[0..n) into a text of values, each closed by a
// NUL (only the first when first_only); length set. NULL when there is
// none or memory runs out.
char* values_text(uint8_t encoding, const uint8_t* p, size_t n, bool first_only, size_t& length) {
  length = 0;
  if (n == 0) return nullptr;
  size_t written = 0;
  char* text = build_text([&](Utf8Writer& w) {
    decode_strings(w, encoding, p, n, first_only);
    w.separator();
  }, &written);
  if (text == nullptr) return nullptr;
  length = written;
  // A writer that filled up lost its last NUL: close the text.
  if (length == 0 || text[length - 1] != '\0') text[length++] = '\0';
  return text;
}

// The NUL-closed values of text[0..length) joined with "/" (the empty ones
// left out).
char* joined_values(const char* text, size_t length) {
  char* out = copy_chars(text, length > 0 ? length - 1 : 0);
  if (out != nullptr) join_strings(out, length > 0 ? length - 1 : 0);
  return out;
}

// A text frame: encoding, strings. TXXX: encoding, description, strings.
// COMM and USLT: encoding, language, description, text. URL frames: a
// Latin-1 URL; WXXX: encoding, description, URL.
void read_text_frame(Id3v2Reader& r, const char* id, const uint8_t* p, size_t n) {
  const bool url = id[0] == 'W';
  const bool described = std::strcmp(id, "TXXX") == 0 || std::strcmp(id, "WXXX") == 0;
  const bool with_language = std::strcmp(id, "COMM") == 0 || std::strcmp(id, "USLT") == 0;
  if (url && !described) {
    size_t length = 0;
    char* text = values_text(latin1, p, n, true, length);
    give_item(r.store, from_id3v2, id, nullptr, nullptr, text, length);
    return;
  }
  if (n < 1 || p[0] > utf8) return;
  const uint8_t encoding = p[0];
  size_t at = 1;
  char* language_text = nullptr;
  if (with_language) {
    if (n - at < 3) return;
    language_text = latin1_text(p + at, 3);
    at += 3;
  }
  char* description = nullptr;
  if (described || with_language) {
    description = build_text([&](Utf8Writer& w) { decode_strings(w, encoding, p + at, n - at, true); });
    at += skip_string(encoding, p + at, n - at);
  }
  size_t length = 0;
  char* text = url ? values_text(latin1, p + at, n - at, true, length)
                   : values_text(encoding, p + at, n - at, std::strcmp(id, "USLT") == 0, length);
  if ((described || with_language) && description == nullptr) {
    std::free(text);
  } else if (!with_language || language_text != nullptr) {
    give_item(r.store, from_id3v2, id, description, language_text, text, length);
  } else {
    std::free(text);
  }
  std::free(description);
  std::free(language_text);
}

// RVA2: a Latin-1 identification, then the first channel's type, gain in
// 1/512 dB and peak (bits, then as many bytes, at most four read).
void read_rva2(Id3v2Reader& r, const uint8_t* p, size_t n) {
  const size_t name = string_length(latin1, p, n);
  const bool track = equal_ignoring_case(p, name, "track");
  if (!track && !equal_ignoring_case(p, name, "album")) return;
  size_t at = name < n ? name + 1 : n;
  if (n - at < 4 || p[at] != 1) return;  // the master volume
  const auto gain = static_cast<int16_t>(be16(p + at + 1));
  const uint8_t bits = p[at + 3];
  at += 4;
  const size_t bytes = std::min<size_t>(4, (size_t{bits} + 7) >> 3);
  if (n - at < bytes) return;
  uint64_t peak = 0;
  for (size_t i = 0; i < bytes; ++i) peak = peak << 8 | p[at + i];
  peak <<= ((8 - (bits & 7)) & 7) + (4 - bytes) * 8;
  char** slot = r.rva2 + (track ? 0 : 2);
  if (slot[0] != nullptr) return;
  slot[0] = number_text(gain / 512.0, true);
  slot[1] = number_text(static_cast<double>(peak) / 2147483647.0, false);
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

void read_picture(Id3v2Reader& r, const uint8_t* p, size_t n) {
  if (n < 1 || p[0] > utf8) return;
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
  const int type = p[at++];
  char* description = build_text([&](Utf8Writer& w) { decode_strings(w, encoding, p + at, n - at, true); });
  at += skip_string(encoding, p + at, n - at);
  const uint8_t* bytes = p + at;
  const size_t size = n - at;
  // "-->": the data is a link to the picture, not the picture.
  const bool link = format != nullptr ? std::memcmp(format, "-->", 3) == 0
                                      : mime_length == 3 && std::memcmp(mime_bytes, "-->", 3) == 0;
  if (size == 0 || link) {
    std::free(description);
    return;
  }
  char* mime = format != nullptr ? format_mime(format, bytes, size)
               : mime_length > 0 ? latin1_text(mime_bytes, mime_length)
                                 : copy_string(sniffed_mime(bytes, size));
  give_picture(r.store, from_id3v2, type, copy_bytes(bytes, size), size, mime, description);
}

void read_content(Id3v2Reader& r, const char* id, const uint8_t* p, size_t n) {
  if (std::strcmp(id, "APIC") == 0) read_picture(r, p, n);
  else if (std::strcmp(id, "RVA2") == 0) read_rva2(r, p, n);
  else if (id[0] == 'T' || id[0] == 'W' || std::strcmp(id, "COMM") == 0 || std::strcmp(id, "USLT") == 0)
    read_text_frame(r, id, p, n);
}

// One frame's body p[0..n) with its flags: the bytes its flags put before
// the content are stepped over; compressed and encrypted frames are skipped.
void read_frame(Id3v2Reader& r, const char* id, unsigned flags, const uint8_t* p, size_t n) {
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
    read_content(r, id, p, n);
    return;
  }
  auto* copy = static_cast<uint8_t*>(std::malloc(n > 0 ? n : 1));
  if (copy == nullptr) return;
  read_content(r, id, copy, resynchronise(p, n, copy));
  std::free(copy);
}

size_t frame_header_bytes(const Id3v2Reader& r) { return r.major == 2 ? 6 : 10; }

// A frame name: letters and digits (ID3v2.3 and 2.4 also an ID3v2.2 name
// closed by a NUL).
bool frame_id(const Id3v2Reader& r, const uint8_t* h) {
  if (!is_id_char(h[0]) || !is_id_char(h[1]) || !is_id_char(h[2])) return false;
  return r.major == 2 || is_id_char(h[3]) || h[3] == 0;
}

// The size of the frame whose header is h, the header not counted. A size
// that cannot be syncsafe is taken as a plain number in any case.
size_t frame_size(const Id3v2Reader& r, const uint8_t* h) {
  if (r.major == 2) return be24(h + 3);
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

void read_frames(Id3v2Reader& r, const uint8_t* body, size_t n, size_t pos) {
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
    const unsigned flags = r.major == 2 ? 0 : be16(h + 8);
    if (size > n - pos - header) return;
    pos += header;
    char id[5];
    if (size > 0 && frame_name(r, h, id)) read_frame(r, id, flags, body + pos, size);
    pos += size;
  }
}

// Where the frames start after an extended header; false when it does not
// fit. A header that announces one but starts with a frame has none.
bool skip_extended_header(const Id3v2Reader& r, const uint8_t* body, size_t n, size_t& pos) {
  if (n < 4) return false;
  pos = 0;
  if (n >= frame_header_bytes(r) && frame_id(r, body)) return true;
  if (r.major == 3) {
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

Item* find_item(TagStore* s, const char* key) {
  for (size_t i = 0; i < s->item_count; ++i)
    if (s->items[i]->item.source == TEMBRA_TAG_ID3V2 && std::strcmp(s->items[i]->key, key) == 0)
      return s->items[i];
  return nullptr;
}

void drop_item(TagStore* s, const char* key) {
  for (size_t i = 0; i < s->item_count; ++i)
    if (s->items[i]->item.source == TEMBRA_TAG_ID3V2 && std::strcmp(s->items[i]->key, key) == 0) {
      free_item(s->items[i]);
      std::memmove(s->items + i, s->items + i + 1, (s->item_count - i - 1) * sizeof(Item*));
      --s->item_count;
      return;
    }
}

// Whether value is n digits (n = 0: one or more).
bool digits(const char* value, size_t n) {
  const size_t length = std::strlen(value);
  return (n == 0 ? length > 0 : length == n) && all_digits(value, length);
}

// The frames ID3v2.4 replaced, as it names them: TYER with TDAT (DDMM) and
// TIME (HHMM) becomes TDRC "YYYY-MM-DDTHH:MM:00", TORY becomes TDOR; TRDA,
// TSIZ, TDAT and TIME have no successor.
void rename_old_frames(TagStore* s) {
  const Item* year = find_item(s, "TYER");
  const Item* day = find_item(s, "TDAT");
  const Item* time = find_item(s, "TIME");
  if (year != nullptr && find_item(s, "TDRC") == nullptr) {
    char* stamps = static_cast<char*>(std::malloc(year->text_bytes + 16 * year->item.value_count + 1));
    size_t length = 0;
    for (size_t v = 0; stamps != nullptr && v < year->item.value_count; ++v) {
      const char* y = year->values[v];
      if (!digits(y, 0)) continue;
      const size_t start = length;
      std::memcpy(stamps + length, y, std::strlen(y));
      length += std::strlen(y);
      const char* d = day != nullptr && v < day->item.value_count ? day->values[v] : "";
      const char* t = time != nullptr && v < time->item.value_count ? time->values[v] : "";
      if (digits(d, 4)) {
        const char date_part[] = {'-', d[2], d[3], '-', d[0], d[1]};
        std::memcpy(stamps + length, date_part, sizeof date_part);
        length += sizeof date_part;
        if (digits(t, 4)) {
          const char time_part[] = {'T', t[0], t[1], ':', t[2], t[3], ':', '0', '0'};
          std::memcpy(stamps + length, time_part, sizeof time_part);
          length += sizeof time_part;
        }
      }
      if (length > start) stamps[length++] = '\0';
    }
    give_item(s, from_id3v2, "TDRC", nullptr, nullptr, stamps, length);
  }
  const Item* original = find_item(s, "TORY");
  if (original != nullptr && find_item(s, "TDOR") == nullptr)
    give_item(s, from_id3v2, "TDOR", nullptr, nullptr, copy_chars(original->text, original->text_bytes),
              original->text_bytes);
  for (const char* gone : {"TYER", "TDAT", "TIME", "TORY", "TRDA", "TSIZ"}) drop_item(s, gone);
  // Genres by name.
  if (Item* genres = find_item(s, "TCON")) {
    size_t length = 0;
    char* names = genre_values(genres->text, genres->text_bytes > 0 ? genres->text_bytes - 1 : 0, length);
    if (names != nullptr && length > 0) {
      std::free(genres->text);
      genres->text = names;
      genres->text_bytes = length;
      if (!index_values(genres)) drop_item(s, "TCON");
    } else {
      std::free(names);
      drop_item(s, "TCON");
    }
  }
}

// The fields the ID3v2 tag's items give.
void take_id3v2_fields(Id3v2Reader& r) {
  TagStore* s = r.store;
  for (const FieldFrame& f : field_frames)
    if (const Item* item = find_item(s, f.id))
      give_text(s, f.field, from_id3v2, joined_values(item->text, item->text_bytes));
  // The comment: the first with an empty description, else the first
  // other one that is not iTunes' own.
  const Item* chosen = nullptr;
  for (int pass = 0; pass < 2 && chosen == nullptr; ++pass)
    for (size_t i = 0; i < s->item_count && chosen == nullptr; ++i) {
      const Item* item = s->items[i];
      if (item->item.source != TEMBRA_TAG_ID3V2 || std::strcmp(item->key, "COMM") != 0) continue;
      const bool empty = item->description[0] == '\0';
      if (pass == 0 ? empty : std::strncmp(item->description, "iTun", 4) != 0) chosen = item;
    }
  if (chosen != nullptr) give_text(s, comment, from_id3v2, joined_values(chosen->text, chosen->text_bytes));
  for (size_t i = 0; i < s->item_count; ++i) {
    const Item* item = s->items[i];
    if (item->item.source != TEMBRA_TAG_ID3V2 || std::strcmp(item->key, "TXXX") != 0) continue;
    const auto* description = reinterpret_cast<const uint8_t*>(item->description);
    for (const GainName& g : gain_names)
      if (equal_ignoring_case(description, std::strlen(item->description), g.name))
        give_text(s, g.field, from_id3v2, joined_values(item->text, item->text_bytes));
  }
  const Field rva2_fields[] = {track_gain, track_peak, album_gain, album_peak};
  for (size_t k = 0; k < 4; ++k) {
    give_text(s, rva2_fields[k], from_rva2, r.rva2[k]);
    r.rva2[k] = nullptr;
  }
}

void read_id3v2_body(TagStore* s, uint8_t major, uint8_t flags, const uint8_t* body, size_t n) {
  // ID3v2.2's compression flag: no method was ever defined.
  if (major == 2 && (flags & 0x40) != 0) return;
  Id3v2Reader r{s, major, major == 4 && (flags & id3v2_unsynchronised) != 0};
  uint8_t* tag_copy = nullptr;
  if (major < 4 && (flags & id3v2_unsynchronised) != 0) {
    tag_copy = static_cast<uint8_t*>(std::malloc(n > 0 ? n : 1));
    if (tag_copy == nullptr) return;
    n = resynchronise(body, n, tag_copy);
    body = tag_copy;
  }
  size_t pos = 0;
  const bool extended = major >= 3 && (flags & id3v2_extended_header) != 0;
  if (!extended || skip_extended_header(r, body, n, pos)) read_frames(r, body, n, pos);
  std::free(tag_copy);
  rename_old_frames(s);
  take_id3v2_fields(r);
}

// ---- APEv2 --------------------------------------------------------------

struct ApeField {
  const char* key;
  Field field;
};

constexpr ApeField ape_fields[] = {
    {"Title", title},     {"Artist", artist},    {"Album", album},       {"Year", date},
    {"Track", track},     {"Genre", genre},      {"Comment", comment},   {"Album Artist", album_artist},
    {"AlbumArtist", album_artist}, {"Disc", disc}, {"Composer", composer},
    {"REPLAYGAIN_TRACK_GAIN", track_gain}, {"REPLAYGAIN_TRACK_PEAK", track_peak},
    {"REPLAYGAIN_ALBUM_GAIN", album_gain}, {"REPLAYGAIN_ALBUM_PEAK", album_peak}};

// APEv2's cover items, in the order of ID3v2's picture types.
constexpr const char* ape_covers[] = {
    "Other", "Icon", "Other Icon", "Front", "Back", "Leaflet", "Media", "Lead Artist", "Artist",
    "Conductor", "Band", "Composer", "Lyricist", "Recording Location", "During Recording",
    "During Performance", "Video Capture", "Fish", "Illustration", "Band Logotype", "Publisher Logotype"};

bool starts_ignoring_case(const uint8_t* s, size_t n, const char* prefix) {
  const size_t m = std::strlen(prefix);
  return n >= m && equal_ignoring_case(s, m, prefix);
}

bool ends_ignoring_case(const uint8_t* s, size_t n, const char* suffix) {
  const size_t m = std::strlen(suffix);
  return n >= m && equal_ignoring_case(s + n - m, m, suffix);
}

// A cover item "Cover Art (Front)": a file name, NUL, the picture.
void read_ape_cover(TagStore* s, const uint8_t* key, size_t key_length, const uint8_t* value, size_t n) {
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
  int type = 0;
  const size_t prefix = std::strlen("Cover Art (");
  for (size_t t = 0; t < sizeof ape_covers / sizeof ape_covers[0]; ++t)
    if (key_length == prefix + std::strlen(ape_covers[t]) + 1 && key[key_length - 1] == ')' &&
        equal_ignoring_case(key + prefix, key_length - prefix - 1, ape_covers[t]))
      type = static_cast<int>(t);
  char* description = build_text([&](Utf8Writer& w) { decode_utf8(w, value, name < n ? name : 0); });
  give_picture(s, from_ape, type, copy_bytes(bytes, size), size, copy_string(mime), description);
}

// An APEv2 key as the format allows it: 2 to 255 printable ASCII
// characters, none of the magic words of other formats.
bool valid_ape_key(const uint8_t* key, size_t n) {
  if (n < 2 || n > 255) return false;
  for (size_t i = 0; i < n; ++i)
    if (key[i] < 0x20 || key[i] > 0x7E) return false;
  for (const char* magic : {"OggS", "TAG", "ID3", "MP+"})
    if (std::strlen(magic) == n && std::memcmp(key, magic, n) == 0) return false;
  return true;
}

// The items of an APE tag, p[0..n) (header and footer not included).
void read_ape_items(TagStore* s, const uint8_t* p, size_t n, uint32_t count) {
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
      // Decoded once: the values give the field and the item.
      size_t length = 0;
      char* text = values_text(utf8, value, size, false, length);
      for (const ApeField& f : ape_fields)
        if (text != nullptr && equal_ignoring_case(key, key_length, f.key) && wants(s, f.field, from_ape))
          give_text(s, f.field, from_ape, joined_values(text, length));
      char* name = valid_ape_key(key, key_length) ? latin1_text(key, key_length) : nullptr;
      if (name != nullptr) give_item(s, from_ape, name, nullptr, nullptr, text, length);
      else std::free(text);
      std::free(name);
    } else if (type == 1 && starts_ignoring_case(key, key_length, "Cover Art (")) {
      read_ape_cover(s, key, key_length, value, size);
    }
  }
}

// An APE tag whose footer ends at tail[end]: its length with the header (it
// may reach past the start of tail); 0 when there is none. Reads its items
// when they are all there (once).
uint64_t read_ape_before(TagStore* s, const uint8_t* tail, size_t end) {
  if (end < ape_header_bytes) return 0;
  const uint8_t* f = tail + end - ape_header_bytes;
  if (!has_magic(f, ape_header_bytes, ape_magic)) return 0;
  const uint32_t size = le32(f + 12);  // items and footer
  const uint32_t count = le32(f + 16);
  const uint32_t flags = le32(f + 20);
  if ((flags & ape_is_header) != 0) return 0;
  if (size < ape_header_bytes) return ape_header_bytes;  // a footer alone
  const uint64_t length = uint64_t{size} + ((flags & ape_has_header) != 0 ? ape_header_bytes : 0);
  if (s != nullptr && size <= end && !s->ape_read) {
    s->ape_read = true;
    read_ape_items(s, tail + end - size, size - ape_header_bytes, count);
  }
  return length;
}

// ---- Lyrics3 ------------------------------------------------------------

// A Lyrics3 block ending at tail[end]: its length (which may reach past the
// start of tail: for version 1 without its start in sight, the most it can
// be), 0 when there is none.
uint64_t lyrics3_before(const uint8_t* tail, size_t end) {
  if (end >= lyrics_v2_trailer && has_magic(tail + end - 9, 9, lyrics_v2_end)) {
    const char* digits_at = reinterpret_cast<const char*>(tail + end - lyrics_v2_trailer);
    if (!all_digits(digits_at, 6)) return 0;
    uint64_t size = 0;
    for (size_t i = 0; i < 6; ++i) size = size * 10 + static_cast<unsigned>(digits_at[i] - '0');
    const uint64_t length = size + lyrics_v2_trailer;
    if (length <= end && !has_magic(tail + end - length, lyrics_begin_bytes, lyrics_begin)) return 0;
    return length;
  }
  if (end >= lyrics_v1_end_bytes && has_magic(tail + end - lyrics_v1_end_bytes, lyrics_v1_end_bytes, lyrics_v1_end)) {
    const size_t text_end = end - lyrics_v1_end_bytes;
    const size_t most = lyrics_v1_max_text + lyrics_begin_bytes;
    const size_t first = text_end > most ? text_end - most : 0;
    if (text_end >= lyrics_begin_bytes)
      for (size_t q = text_end - lyrics_begin_bytes + 1; q-- > first;)
        if (has_magic(tail + q, lyrics_begin_bytes, lyrics_begin)) return end - q;
    return text_end < most ? most + lyrics_v1_end_bytes : 0;
  }
  return 0;
}

// ---- ID3v1 --------------------------------------------------------------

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
  // 255: none.
  if (t[127] != 255) {
    const char* name = id3v1_genre_name(t[127]);
    give_text(s, genre, from_id3v1, copy_string(name != nullptr ? name : "Unknown"));
  }
}

size_t saturated(uint64_t n) {
  return n < static_cast<uint64_t>(SIZE_MAX) ? static_cast<size_t>(n) : SIZE_MAX;
}

// The store behind a record from tag_store_tags; NULL for the empty one.
const TagStore* store_of(const tembra_tags* tags) {
  if (tags == nullptr || tags == &no_tags) return nullptr;
  return reinterpret_cast<const TagStore*>(tags);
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
  for (size_t i = 0; i < store->item_count; ++i) free_item(store->items[i]);
  std::free(store->items);
  for (size_t i = 0; i < store->picture_count; ++i) {
    Picture* p = store->pictures[i];
    std::free(p->data);
    std::free(p->mime);
    std::free(p->description);
    std::free(p);
  }
  std::free(store->pictures);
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
  if (size >= id3v1_bytes && has_magic(tail + size - id3v1_bytes, id3v1_bytes, id3v1_magic)) {
    id3v1 = tail + size - id3v1_bytes;
    end -= id3v1_bytes;
    total += id3v1_bytes;
    if (end >= id3v1_extended_bytes &&
        has_magic(tail + end - id3v1_extended_bytes, id3v1_extended_bytes, id3v1_extended_magic)) {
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

void tag_store_give_encoder_gain(TagStore* store, const EncoderGain& gain) {
  if (store == nullptr) return;
  if (gain.has_track_gain) give_text(store, track_gain, from_encoder, number_text(gain.track_gain_db, true));
  if (gain.has_track_peak) give_text(store, track_peak, from_encoder, number_text(gain.track_peak, false));
  if (gain.has_album_gain) give_text(store, album_gain, from_encoder, number_text(gain.album_gain_db, true));
}

}  // namespace tembra

size_t tembra_tag_item_count(const tembra_tags* tags) {
  const tembra::TagStore* s = tembra::store_of(tags);
  return s != nullptr ? s->item_count : 0;
}

const tembra_tag_item* tembra_tag_item_at(const tembra_tags* tags, size_t index) {
  const tembra::TagStore* s = tembra::store_of(tags);
  return s != nullptr && index < s->item_count ? &s->items[index]->item : nullptr;
}

size_t tembra_tag_picture_count(const tembra_tags* tags) {
  const tembra::TagStore* s = tembra::store_of(tags);
  return s != nullptr ? s->picture_count : 0;
}

const tembra_tag_picture* tembra_tag_picture_at(const tembra_tags* tags, size_t index) {
  const tembra::TagStore* s = tembra::store_of(tags);
  return s != nullptr && index < s->picture_count ? &s->pictures[index]->picture : nullptr;
}
