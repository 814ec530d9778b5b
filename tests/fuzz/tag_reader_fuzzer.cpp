// Fuzz target: the input is a whole stream whose tags the tag reader reads,
// the ID3v2 tag at its start and the tags at its end. Every text (fields,
// keys, descriptions, languages and every value of every item) must be
// well-formed UTF-8 of at most 64 KiB, every picture must come with its
// MIME type, description and size, the one picture must be one of them,
// and an ID3v2 length must cover at least the header. The end is read a
// second time as a reader with little memory does: first a tail whose size
// comes from the input, then as much as the call asked for, the ID3v2 tag
// last; the fields, items and pictures must be the same as with one call.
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

// A text that may be empty (a value, a description).
void check_value(const char* text) {
  check(text != nullptr);
  check(std::strlen(text) <= 64 * 1024);
  check(well_formed_utf8(text));
}

void check_tags(const tembra_tags* t) {
  check(t != nullptr);
  for (const char* text : {t->title, t->artist, t->album, t->date, t->track, t->genre, t->comment,
                           t->picture_mime, t->album_artist, t->disc, t->composer, t->replaygain_track_gain,
                           t->replaygain_track_peak, t->replaygain_album_gain, t->replaygain_album_peak})
    check_text(text);
  check((t->picture != nullptr) == (t->picture_size > 0));
  check((t->picture != nullptr) == (t->picture_mime != nullptr));
  const size_t items = tembra_tag_item_count(t);
  for (size_t i = 0; i < items; ++i) {
    const tembra_tag_item* item = tembra_tag_item_at(t, i);
    check(item != nullptr);
    check_text(item->key);
    if (item->description != nullptr) check_value(item->description);
    if (item->language != nullptr) check_value(item->language);
    check(item->value_count >= 1);
    check(item->source == TEMBRA_TAG_ID3V2 || item->source == TEMBRA_TAG_APE);
    for (size_t v = 0; v < item->value_count; ++v) check_value(item->values[v]);
  }
  check(tembra_tag_item_at(t, items) == nullptr);
  const size_t pictures = tembra_tag_picture_count(t);
  bool chosen_found = t->picture == nullptr;
  for (size_t i = 0; i < pictures; ++i) {
    const tembra_tag_picture* p = tembra_tag_picture_at(t, i);
    check(p != nullptr);
    check_text(p->mime);
    check_value(p->description);
    check(p->data != nullptr && p->size > 0);
    volatile unsigned char edge = p->data[0] ^ p->data[p->size - 1];
    (void)edge;
    chosen_found = chosen_found || (p->data == t->picture && p->size == t->picture_size);
  }
  check(chosen_found);
  check(tembra_tag_picture_at(t, pictures) == nullptr);
}

bool same_text(const char* a, const char* b) {
  return (a == nullptr && b == nullptr) || (a != nullptr && b != nullptr && std::strcmp(a, b) == 0);
}

bool same_items(const tembra_tags* a, const tembra_tags* b) {
  if (tembra_tag_item_count(a) != tembra_tag_item_count(b)) return false;
  for (size_t i = 0; i < tembra_tag_item_count(a); ++i) {
    const tembra_tag_item* x = tembra_tag_item_at(a, i);
    const tembra_tag_item* y = tembra_tag_item_at(b, i);
    if (!same_text(x->key, y->key) || !same_text(x->description, y->description) ||
        !same_text(x->language, y->language) || x->source != y->source || x->value_count != y->value_count)
      return false;
    for (size_t v = 0; v < x->value_count; ++v)
      if (!same_text(x->values[v], y->values[v])) return false;
  }
  if (tembra_tag_picture_count(a) != tembra_tag_picture_count(b)) return false;
  for (size_t i = 0; i < tembra_tag_picture_count(a); ++i) {
    const tembra_tag_picture* x = tembra_tag_picture_at(a, i);
    const tembra_tag_picture* y = tembra_tag_picture_at(b, i);
    if (x->type != y->type || !same_text(x->mime, y->mime) || !same_text(x->description, y->description) ||
        x->source != y->source || x->size != y->size || std::memcmp(x->data, y->data, x->size) != 0)
      return false;
  }
  return true;
}

bool same_tags(const tembra_tags* a, const tembra_tags* b) {
  return same_text(a->title, b->title) && same_text(a->artist, b->artist) &&
         same_text(a->album, b->album) && same_text(a->date, b->date) &&
         same_text(a->track, b->track) && same_text(a->genre, b->genre) &&
         same_text(a->comment, b->comment) && same_text(a->picture_mime, b->picture_mime) &&
         same_text(a->album_artist, b->album_artist) && same_text(a->disc, b->disc) &&
         same_text(a->composer, b->composer) &&
         same_text(a->replaygain_track_gain, b->replaygain_track_gain) &&
         same_text(a->replaygain_track_peak, b->replaygain_track_peak) &&
         same_text(a->replaygain_album_gain, b->replaygain_album_gain) &&
         same_text(a->replaygain_album_peak, b->replaygain_album_peak) &&
         a->picture_size == b->picture_size &&
         (a->picture_size == 0 || std::memcmp(a->picture, b->picture, a->picture_size) == 0) && same_items(a, b);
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

  // The encoder's ReplayGain, from the input's last bytes, fills only what
  // the tags left open.
  if (size >= 4) {
    EncoderGain gain;
    gain.has_track_gain = (data[size - 4] & 1) != 0;
    gain.track_gain_db = static_cast<int8_t>(data[size - 3]) / 10.0;
    gain.has_track_peak = (data[size - 4] & 2) != 0;
    gain.track_peak = data[size - 2] / 128.0;
    gain.has_album_gain = (data[size - 4] & 4) != 0;
    gain.album_gain_db = static_cast<int8_t>(data[size - 1]) / 10.0;
    const char* before = tag_store_tags(whole)->replaygain_track_gain;
    tag_store_give_encoder_gain(whole, gain);
    check_tags(tag_store_tags(whole));
    if (before != nullptr) check(tag_store_tags(whole)->replaygain_track_gain == before);
  }

  tag_store_free(whole);
  tag_store_free(pieces);
  return 0;
}
