// Fuzz target: the input is a whole stream whose tags the tag reader reads,
// the ID3v2 tag at its start and the tags at its end. Every text must be
// well-formed UTF-8 of at most 64 KiB, a picture must come with its MIME
// type and size, and an ID3v2 length must cover at least the header. The
// end is read a second time as a reader with little memory does: first a
// tail whose size comes from the input, then as much as the call asked
// for, the ID3v2 tag last; the fields must be the same as with one call.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "tags/tag_reader.h"

namespace {

void check(bool promise) {
  if (!promise) __builtin_trap();
}

bool well_formed_utf8(const char* text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    const unsigned char b = *p++;
    if (b < 0x80) continue;
    size_t follow;
    unsigned char low = 0x80, high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      follow = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      follow = 2;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      follow = 3;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    for (size_t k = 0; k < follow; ++k, ++p) {
      if (*p < low || *p > high) return false;
      low = 0x80;
      high = 0xBF;
    }
  }
  return true;
}

void check_text(const char* text) {
  if (text == nullptr) return;
  check(text[0] != '\0');
  check(std::strlen(text) <= 64 * 1024);
  check(well_formed_utf8(text));
}

void check_tags(const tembra_tags* t) {
  check(t != nullptr);
  for (const char* text : {t->title, t->artist, t->album, t->date, t->track, t->genre, t->comment,
                           t->picture_mime})
    check_text(text);
  check((t->picture != nullptr) == (t->picture_size > 0));
  check((t->picture != nullptr) == (t->picture_mime != nullptr));
}

bool same_text(const char* a, const char* b) {
  return (a == nullptr && b == nullptr) || (a != nullptr && b != nullptr && std::strcmp(a, b) == 0);
}

bool same_tags(const tembra_tags* a, const tembra_tags* b) {
  return same_text(a->title, b->title) && same_text(a->artist, b->artist) &&
         same_text(a->album, b->album) && same_text(a->date, b->date) &&
         same_text(a->track, b->track) && same_text(a->genre, b->genre) &&
         same_text(a->comment, b->comment) && same_text(a->picture_mime, b->picture_mime) &&
         a->picture_size == b->picture_size &&
         (a->picture_size == 0 || std::memcmp(a->picture, b->picture, a->picture_size) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tembra;
  TagStore* whole = tag_store_new();
  TagStore* pieces = tag_store_new();
  if (whole == nullptr || pieces == nullptr) __builtin_trap();

  const size_t head = tag_store_read_id3v2(whole, data, size);
  check(head == 0 || head >= 10);
  check(tag_store_read_id3v2(nullptr, data, size) == head);
  const size_t tail = tag_store_read_tail(whole, data, size);
  check(tag_store_read_tail(nullptr, data, size) == tail);
  check_tags(tag_store_tags(whole));

  size_t offered = size == 0 ? 0 : tag_tail_bytes + data[size - 1] * 16u;
  if (offered > size) offered = size;
  for (int call = 0; call < 4; ++call) {
    const size_t asked = tag_store_read_tail(pieces, data + size - offered, offered);
    if (asked <= offered || offered == size) break;
    offered = asked < size ? asked : size;
  }
  tag_store_read_id3v2(pieces, data, size);
  check_tags(tag_store_tags(pieces));
  check(same_tags(tag_store_tags(whole), tag_store_tags(pieces)));

  tag_store_free(whole);
  tag_store_free(pieces);
  return 0;
}
