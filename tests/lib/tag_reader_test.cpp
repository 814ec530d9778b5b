// The tag reader: files tagged by mutagen (tests/tags, written by
// make_tagged.py with the values mutagen reads back), and hand-built tags
// for what a tagger does not write: ID3v2.2, unsynchronisation, extended
// headers, footers, odd encodings, and cut, lying and empty tags.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tags/tag_reader.h"
#include "support/stream_builder.h"
#include "support/test_support.h"

namespace tembra {
namespace {

using test::Bytes;

// Feeds tagged bytes to a TagStore and compares every text field and the picture with expected
// values. Both sides become a FieldMap, so one comparison catches wrong, missing and surplus
// fields alike. The bytes come from files on disk, described by expected.tsv, or from the builders
// below, which assemble ID3v2, ID3v1 and APE tags byte by byte. The start of a stream goes through
// tag_store_read_id3v2 and its end through tag_store_read_tail, and either call returns the length
// of the tags it measured, which may be more than it was given. The last tests cover precedence
// between tags, long texts, null arguments, genre names and stored regression inputs.
const std::string tags_dir = std::string(TEMBRA_SOURCE_DIR) + "/tests/tags/";

// ---- The store's fields as strings -----------------------------------------

struct Fields {
  // Null means the field must be absent. Some cases initialise by position, from title to picture,
  // and designated initialisers must follow the declaration order too, so new members belong at
  // the end. The pointers own nothing: what they point to must outlive the case.
  const char* title = nullptr;
  const char* artist = nullptr;
  const char* album = nullptr;
  const char* date = nullptr;
  const char* track = nullptr;
  const char* genre = nullptr;
  const char* comment = nullptr;
  const char* picture_mime = nullptr;
  const char* picture = nullptr;  // as hex
  const char* album_artist = nullptr;
  const char* disc = nullptr;
  const char* composer = nullptr;
  const char* replaygain_track_gain = nullptr;
  const char* replaygain_track_peak = nullptr;
  const char* replaygain_album_gain = nullptr;
  const char* replaygain_album_peak = nullptr;
};

// Two lowercase digits per byte, high half first, so 0x89 becomes "89". Picture bytes can then be
// compared and printed as text even with NULs inside.
std::string hex(const unsigned char* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

using FieldMap = std::map<std::string, std::string>;

// The text fields by the names expected.tsv gives them; the store's record
// and the expected values name their members alike.
template <class Record>
FieldMap text_fields(const Record& r) {
  FieldMap m;
  auto put = [&](const char* name, const char* value) {
    // Null leaves the key out, while an empty string would be stored as "". The maps therefore
    // tell an absent field from an empty one.
    if (value != nullptr) m[name] = value;
  };
  put("title", r.title);
  put("artist", r.artist);
  put("album", r.album);
  put("date", r.date);
  put("track", r.track);
  put("genre", r.genre);
  put("comment", r.comment);
  put("picture_mime", r.picture_mime);
  // Spelled without the underscore of the member, because the key has to match expected.tsv.
  put("albumartist", r.album_artist);
  put("disc", r.disc);
  put("composer", r.composer);
  put("replaygain_track_gain", r.replaygain_track_gain);
  put("replaygain_track_peak", r.replaygain_track_peak);
  put("replaygain_album_gain", r.replaygain_album_gain);
  put("replaygain_album_peak", r.replaygain_album_peak);
  return m;
}

FieldMap as_map(const tembra_tags& t) {
  FieldMap m = text_fields(t);
  // The picture is binary and may contain zero bytes, so its length comes from picture_size, not
  // from a terminator.
  if (t.picture != nullptr) m["picture"] = hex(t.picture, t.picture_size);
  return m;
}

FieldMap as_map(const Fields& f) {
  FieldMap m = text_fields(f);
  // Already hex in the expected values, so it is copied as it stands.
  if (f.picture != nullptr) m["picture"] = f.picture;
  return m;
}

// Owns one TagStore for the length of a test. fields() copies the texts into strings, so its
// result does not depend on the store afterwards.
struct Store {
  TagStore* s = tag_store_new();
  ~Store() { tag_store_free(s); }
  FieldMap fields() const { return as_map(*tag_store_tags(s)); }
};

// ---- Files tagged by mutagen -----------------------------------------------

std::map<std::string, FieldMap> expected_values() {
  // Maps a file name to its fields. If expected.tsv cannot be opened the map stays empty, and the
  // ASSERT_TRUE at the top of the TaggedFile test reports it.
  std::map<std::string, FieldMap> out;
  std::ifstream in(tags_dir + "expected.tsv");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // A line is file, tab, field, tab, value, and needs both tabs. For "id3v1.mp3", tab, "title",
    // tab, a is 9 and b is 15, so the field is the 5 characters from 10. Further tabs stay part of
    // the value.
    const size_t a = line.find('\t'), b = line.find('\t', a + 1);
    out[line.substr(0, a)][line.substr(a + 1, b - a - 1)] = line.substr(b + 1);
  }
  return out;
}

// The parameter is a file name inside tags_dir, which is also the key into expected_values().
class TaggedFile : public testing::TestWithParam<const char*> {};

TEST_P(TaggedFile, ReadsWhatMutagenWrote) {
  const auto expected = expected_values();
  ASSERT_TRUE(expected.count(GetParam())) << "expected.tsv lists nothing for " << GetParam();
  const Bytes data = test::read_file(tags_dir + GetParam());
  ASSERT_FALSE(data.empty());
  Store store;
  ASSERT_NE(store.s, nullptr);
  const size_t head = tag_store_read_id3v2(store.s, data.data(), data.size());
  const size_t tail = tag_store_read_tail(store.s, data.data(), data.size());
  // The ID3v2 tag at the start and the tags at the end must not claim the same bytes.
  EXPECT_LE(head + tail, data.size());
  EXPECT_EQ(store.fields(), expected.at(GetParam()));

  // The end offered in pieces too small, then as long as the call asked
  // for, and the ID3v2 tag read last: the same fields.
  Store again;
  // The pointer below is the end of the data minus this number, so every listed file has to be at
  // least 200 bytes long.
  const size_t offered = 200;  // enough to see the footers of these files
  const size_t asked = tag_store_read_tail(again.s, data.data() + data.size() - offered, offered);
  // Even when given too little, the call has to return the full length of the tail, because the
  // caller uses that number to decide how much to offer next.
  EXPECT_EQ(asked, tail);
  // The second offer starts exactly asked bytes before the end. Fields already taken from the
  // short offer must not spoil the result.
  if (asked > offered) tag_store_read_tail(again.s, data.data() + data.size() - asked, asked);
  tag_store_read_id3v2(again.s, data.data(), data.size());
  EXPECT_EQ(again.fields(), store.fields());
}

INSTANTIATE_TEST_SUITE_P(Mutagen, TaggedFile,
                         // (lame_replaygain.mp3's gain is the stream's, not its tags')
                         testing::Values("id3v23_utf16.mp3", "id3v24_utf8.mp3", "id3v24_utf16.mp3",
                                         "id3v1.mp3", "ape.mp3", "ape_id3v1.mp3", "id3v24_ape_id3v1.mp3",
                                         "id3v24_frames.mp3", "id3v23_nul_values.mp3", "rva2.mp3",
                                         "ape_replaygain.mp3", "id3v24_extended_flag.mp3",
                                         "id3v23_v22_names.mp3", "itunes_comment.mp3",
                                         "utf16_byte_order_marks.mp3", "jpeg_photoshop_block.mp3"),
                         [](const testing::TestParamInfo<const char*>& param_info) {
                           // gtest accepts only letters, digits and underscores in a test name, so
                           // "ape_id3v1.mp3" becomes "ape_id3v1_mp3". The cast to unsigned char
                           // matters because isalnum is undefined for negative values.
                           std::string name = param_info.param;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// ---- Hand-built tags -------------------------------------------------------

Bytes str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A literal with the NULs inside it.
template <size_t N>
std::string raw(const char (&s)[N]) {
  // N counts the terminating NUL, which N - 1 drops. For "A\0B\0" N is 5 and the string has 4
  // bytes, whereas building it from a plain pointer would stop after the "A".
  return std::string(s, N - 1);
}

// Since the elements are Bytes, braced lists such as {0, 3, 0} can stand next to str() and frame
// calls in the same list.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) test::append(out, p);
  return out;
}

// Seven bits per byte, highest first, with every top bit clear: 201 becomes 00 00 01 49. Only 28
// bits fit, and higher ones are dropped.
Bytes syncsafe(uint32_t n) {
  return {static_cast<uint8_t>(n >> 21 & 0x7F), static_cast<uint8_t>(n >> 14 & 0x7F),
          static_cast<uint8_t>(n >> 7 & 0x7F), static_cast<uint8_t>(n & 0x7F)};
}

Bytes be(uint32_t n, int bytes) {
  Bytes out;
  test::append_be(out, n, bytes);
  return out;
}

// Little-endian, as APE tags store their numbers: 2000 becomes D0 07 00 00.
Bytes le(uint32_t n) {
  Bytes out;
  test::append_le(out, n, 4);
  return out;
}

// A tag: header (size = body) and body, with a footer when flags say so.
Bytes id3v2(uint8_t major, uint8_t flags, const Bytes& body) {
  // The size covers the body only. A 12-byte body makes a 22-byte tag, or 32 bytes with the
  // footer, and the size field says 12 in both.
  Bytes out = cat({str("ID3"), {major, 0, flags}, syncsafe(static_cast<uint32_t>(body.size())), body});
  if ((flags & 0x10) != 0)
    test::append(out, cat({str("3DI"), {major, 0, flags}, syncsafe(static_cast<uint32_t>(body.size()))}));
  return out;
}

// Version 2.2 has three-letter ids, a 3-byte size and no flags, which makes a 6-byte frame header.
// In all three frame builders the size leaves the header out.
Bytes frame22(const char* id, const Bytes& content) {
  return cat({str(id), be(static_cast<uint32_t>(content.size()), 3), content});
}
Bytes frame23(const char* id, const Bytes& content, uint16_t flags = 0) {
  return cat({str(id), be(static_cast<uint32_t>(content.size()), 4), be(flags, 2), content});
}
// Differs from frame23 only in the syncsafe size. Below 128 bytes of content both give the same
// bytes, so only longer frames can show which reading was used.
Bytes frame24(const char* id, const Bytes& content, uint16_t flags = 0) {
  return cat({str(id), syncsafe(static_cast<uint32_t>(content.size())), be(flags, 2), content});
}

// A text frame's content: encoding byte and bytes.
Bytes text(uint8_t encoding, const std::string& bytes) { return cat({{encoding}, str(bytes)}); }

// FF followed by 111xxxxx or 00 gets a 00 between; so does an FF at the end.
Bytes unsynchronised(const Bytes& in) {
  Bytes out;
  for (size_t i = 0; i < in.size(); ++i) {
    out.push_back(in[i]);
    // FF E0 becomes FF 00 E0, and FF 00 becomes FF 00 00, so that removing one 00 after each FF
    // restores the input. Testing for the last byte first keeps in[i + 1] within range.
    if (in[i] == 0xFF && (i + 1 == in.size() || in[i + 1] >= 0xE0 || in[i + 1] == 0)) out.push_back(0);
  }
  return out;
}

// Always 128 bytes: 3 + 30 + 30 + 30 + 4 + 30 + 1. A track of 0 or more shortens the comment to 28
// bytes, followed by a zero and the track number; a negative one leaves the comment all 30. The
// cases expect no track field for track 0 and no genre for 255.
Bytes id3v1(const std::string& title, const std::string& comment, int track, uint8_t genre) {
  Bytes t = str("TAG");
  auto field = [&](const std::string& s, size_t n) {
    // Longer texts are cut to the field and shorter ones filled with zeros, so later fields keep
    // their offsets.
    Bytes f = str(s.substr(0, n));
    f.resize(n, 0);
    test::append(t, f);
  };
  field(title, 30);
  field("Artist  ", 30);
  // The bytes after the NUL must not show up in the album, just as the spaces after "Artist" must
  // be trimmed.
  field(std::string("Album\0junk", 10), 30);
  field("1987", 4);
  if (track >= 0) {
    field(comment, 28);
    t.push_back(0);
    t.push_back(static_cast<uint8_t>(track));
  } else {
    field(comment, 30);
  }
  t.push_back(genre);
  return t;
}

// Flags of 2 mark a binary value, as the cover art items use: a file name, a NUL and the image.
struct ApeItem {
  std::string key;
  Bytes value;
  uint32_t flags = 0;
};

Bytes ape(const std::vector<ApeItem>& items, bool header = true) {
  Bytes body;
  for (const ApeItem& item : items)
    test::append(body, cat({le(static_cast<uint32_t>(item.value.size())), le(item.flags),
                            str(item.key), {0}, item.value}));
  // Counts the items and the 32-byte footer but not the header, so a tag with a header is 32 bytes
  // longer than its size field says.
  const uint32_t size = static_cast<uint32_t>(body.size() + 32);
  const auto block = [&](uint32_t flags) {
    return cat({str("APETAGEX"), le(2000), le(size), le(static_cast<uint32_t>(items.size())),
                le(flags), Bytes(8, 0)});
  };
  // Bit 31 says that the tag has a header and goes into both blocks. Bit 29 marks the block that
  // is itself the header, so the footer leaves it clear.
  const uint32_t has_header = header ? 1u << 31 : 0;
  return cat({header ? block(has_header | 1u << 29) : Bytes{}, body, block(has_header)});
}

// After the PNG signature come FF 00 and FF E1, both of which unsynchronisation changes. The 12
// bytes grow to 14, and a reader that undoes it wrongly cannot return the original picture.
const Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0xFF, 0x00, 0xFF, 0xE1};
// The same bytes as png, in the form hex() gives; the two have to change together.
const char* const png_hex = "89504e470d0a1a0aff00ffe1";

// Chooses the call under test: start goes to tag_store_read_id3v2, end to tag_store_read_tail.
enum class Where { start, end };

struct TagCase {
  const char* name;
  Bytes bytes;
  Where where;
  // 0 stands for the default: all the bytes given, or nothing if they are too few for an ID3v2
  // header. A number is needed where the tag is shorter than the data or claims more than is
  // there.
  size_t length;  // what the call returns
  Fields fields;
};

// With the encoding byte these make frame sizes of 201 and 256. The first, 00 00 00 C9, has a top
// bit set and cannot be syncsafe. The second, 00 00 01 00, is also a valid syncsafe 128, so only
// what follows the frame shows that 256 is meant. Both strings live at namespace scope because the
// cases keep their c_str() pointers.
const std::string long_title(200, 'x');
const std::string other_long_title(255, 'y');

// Extended headers count differently by version. The 2.3 size of 6 leaves out its own 4 bytes, so
// 10 are skipped; the 2.4 size of 6 includes them. In the RVA2 frames a gain is a signed 16-bit
// number divided by 512: 0x0200 is +1 dB, and 0xF900 is -3.5 dB, which loses to the TXXX value.
// Peaks are fractions of their top bit, so 0x6000 in 16 bits is 0.75 and 0x40 in 8 bits is 0.5.
// That track peak still counts, since TXXX gives none.
std::vector<TagCase> tag_cases() {
  // Two frames of 12 bytes each, a 10-byte header and 2 bytes of text content, so 24 in all.
  const Bytes v23_texts = cat({frame23("TIT2", text(0, "T")), frame23("TPE1", text(0, "A"))});
  // TDAT holds day then month, so "1205" in 2004 is 2004-05-12. Broken text turns into U+FFFD
  // instead of being dropped: C0 80 gives two, ED A0 80 three, and the unfinished F0 9F 98 one. A
  // comment with an empty description wins even if it comes last; otherwise "note" is taken and
  // iTunNORM passed over. At the tail, APE fields win over ID3v1, which fills the gaps, and a
  // front cover wins over a back one. A picture's type can come from its bytes, as for "f.bin", or
  // from the file name, as for "c.jpg".
  return {
      {"Id3v22AllFrames",
       id3v2(2, 0, cat({frame22("TT2", text(0, "Title")), frame22("TP1", text(1, raw("\xFF\xFE" "A\0"))),
                        frame22("TAL", text(3, "Alb")), frame22("TYE", text(0, "1990")),
                        frame22("TRK", text(0, "5")), frame22("TCO", text(0, "(17)")),
                        frame22("COM", cat({{0}, str("eng"), {0}, str("c2")})),
                        frame22("PIC", cat({{0}, str("PNG"), {3}, str("d"), {0}, png}))})),
       Where::start, 0,
       {"Title", "A", "Alb", "1990", "5", "Rock", "c2", "image/png", png_hex}},
      {"Id3v22JpgPicture", id3v2(2, 0, frame22("PIC", cat({{0}, str("JPG"), {0, 0}, {0xFF, 0xD8, 0xFF}}))),
       Where::start, 0, {.picture_mime = "image/jpeg", .picture = "ffd8ff"}},
      {"Id3v22CompressedIsNotRead", id3v2(2, 0x40, frame22("TT2", text(0, "T"))), Where::start, 0, {}},
      {"Id3v23WholeTagUnsynchronised",
       id3v2(3, 0x80, unsynchronised(cat({frame23("TIT2", text(0, "\xFF\xE0")),
                                          frame23("TPE1", text(1, raw("\xFF\xFE" "B\0"))),
                                          frame23("APIC", cat({{0}, str("image/png"), {0, 3, 0}, png})),
                                          frame23("TALB", text(0, "\xFF"))}))),
       Where::start, 0,
       {.title = "\xC3\xBF\xC3\xA0", .artist = "B", .album = "\xC3\xBF", .picture_mime = "image/png",
        .picture = png_hex}},
      {"Id3v24FrameUnsynchronisedWithDataLength",
       id3v2(4, 0, cat({frame24("TIT2", cat({syncsafe(3), unsynchronised(text(0, "\xFF\xE0"))}), 0x0003),
                        frame24("APIC", unsynchronised(cat({{0}, str("image/png"), {0, 3, 0}, png})), 0x0002)})),
       Where::start, 0, {.title = "\xC3\xBF\xC3\xA0", .picture_mime = "image/png", .picture = png_hex}},
      {"Id3v24TagUnsynchronised",
       id3v2(4, 0x80, frame24("TIT2", unsynchronised(text(0, "\xFF\xE0")))), Where::start, 0,
       {.title = "\xC3\xBF\xC3\xA0"}},
      {"Id3v23ExtendedHeader",
       id3v2(3, 0x40, cat({be(6, 4), {0, 0}, be(0, 4), v23_texts})), Where::start, 0,
       {.title = "T", .artist = "A"}},
      {"Id3v24ExtendedHeader",
       id3v2(4, 0x40, cat({syncsafe(6), {1, 0}, frame24("TIT2", text(3, "T"))})), Where::start, 0,
       {.title = "T"}},
      {"Id3v24ExtendedHeaderTooLong",
       id3v2(4, 0x40, cat({syncsafe(100), {1, 0}, frame24("TIT2", text(3, "T"))})), Where::start, 0, {}},
      {"Id3v24Footer", id3v2(4, 0x10, frame24("TIT2", text(3, "T"))), Where::start, 0, {.title = "T"}},
      {"Id3v24PlainFrameSize",
       id3v2(4, 0, cat({str("TIT2"), be(201, 4), {0, 0}, text(0, std::string(200, 'x')),
                        frame24("TPE1", text(0, "A"))})),
       Where::start, 0, {.title = long_title.c_str(), .artist = "A"}},
      {"Id3v24PlainFrameSizes",
       id3v2(4, 0, cat({str("TIT2"), be(256, 4), {0, 0}, text(0, std::string(255, 'y')),
                        str("TPE1"), be(2, 4), {0, 0}, text(0, "A"), Bytes(20, 0)})),
       Where::start, 0, {.title = other_long_title.c_str(), .artist = "A"}},
      {"TruncatedTag",
       [&] {
         Bytes tag = id3v2(3, 0, cat({v23_texts, Bytes(1000, 0)}));
         // Leaves 33 of 1034 bytes, cutting off the last byte of TPE1. The title is complete and
         // must be read, the artist is not, and the call still returns the full 1034.
         tag.resize(10 + v23_texts.size() - 1);
         return tag;
       }(),
       Where::start, 10 + v23_texts.size() + 1000, {.title = "T"}},
      {"FrameSizePastTagEnd",
       id3v2(3, 0, cat({frame23("TIT2", text(0, "T")), str("TPE1"), be(100, 4), {0, 0}, text(0, "A")})),
       Where::start, 0, {.title = "T"}},
      {"HugeFrameSize", id3v2(3, 0, cat({str("TIT2"), be(0xFFFFFFFF, 4), {0, 0}, text(0, "T")})),
       Where::start, 0, {}},
      {"HugeTagSize", cat({str("ID3"), {4, 0, 0}, {0x7F, 0x7F, 0x7F, 0x7F}, frame24("TIT2", text(3, "T"))}),
       Where::start, 10 + 0x0FFFFFFF, {.title = "T"}},
      {"ZeroSizeTag", id3v2(4, 0, {}), Where::start, 0, {}},
      {"EmptyFrames",
       id3v2(3, 0, cat({frame23("TIT2", {}), frame23("TPE1", {0}), frame23("TALB", {1, 0xFF, 0xFE}),
                        frame23("COMM", {}), frame23("APIC", {}), frame23("TIT2", text(0, "late"))})),
       Where::start, 0, {.title = "late"}},
      {"Utf16WithoutBomIsLittleEndian", id3v2(3, 0, frame23("TIT2", text(1, raw("A\0\xE9\0")))),
       Where::start, 0, {.title = "A\xC3\xA9"}},
      {"Utf16BigEndianBom", id3v2(3, 0, frame23("TIT2", text(1, raw("\xFE\xFF\0A")))),
       Where::start, 0, {.title = "A"}},
      {"Utf16OddLength", id3v2(3, 0, frame23("TIT2", text(2, raw("\0A\0")))), Where::start, 0,
       {.title = "A\xEF\xBF\xBD"}},
      {"Utf16Surrogates",
       id3v2(3, 0, cat({frame23("TIT2", text(2, raw("\xD8\x34\xDD\x1E"))),
                        frame23("TPE1", text(2, raw("\xD8\x00\0A\xDC\x00")))})),
       Where::start, 0, {.title = "\xF0\x9D\x84\x9E", .artist = "\xEF\xBF\xBD" "A\xEF\xBF\xBD"}},
      {"Utf8Invalid",
       id3v2(4, 0, cat({frame24("TIT2", text(3, "a\xC3(b")), frame24("TPE1", text(3, "\xC0\x80")),
                        frame24("TALB", text(3, "\xED\xA0\x80")), frame24("TDRC", text(3, "a\xF0\x9F\x98"))})),
       Where::start, 0,
       {"a\xEF\xBF\xBD(b", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
        "a\xEF\xBF\xBD"}},
      {"Id3v24StringsJoined",
       id3v2(4, 0, cat({frame24("TPE1", text(3, raw("A\0\0B\0"))),
                        frame24("TIT2", text(1, raw("\xFF\xFE" "A\0\0\0" "\xFE\xFF\0B\0\0")))})),
       Where::start, 0, {.title = "A/B", .artist = "A/B"}},
      {"Id3v23EveryString", id3v2(3, 0, frame23("TPE1", text(0, raw("A\0B\0")))),
       Where::start, 0, {.artist = "A/B"}},
      {"Id3v23DateOfYearDayAndTime",
       id3v2(3, 0, cat({frame23("TYER", text(0, "2004")), frame23("TDAT", text(0, "1205")),
                        frame23("TIME", text(0, "1830"))})),
       Where::start, 0, {.date = "2004-05-12T18:30:00"}},
      {"ReplayGainFromTxxxBeforeRva2",
       id3v2(4, 0, cat({frame24("RVA2", cat({str("track"), {0}, {1, 0xF9, 0x00, 16, 0x60, 0x00}})),
                        frame24("RVA2", cat({str("ALBUM"), {0}, {1, 0x02, 0x00, 8, 0x40}})),
                        frame24("TXXX", text(3, raw("REPLAYGAIN_TRACK_GAIN\0-1.00 dB")))})),
       Where::start, 0,
       {.replaygain_track_gain = "-1.00 dB", .replaygain_track_peak = "0.750000",
        .replaygain_album_gain = "+1.000000 dB", .replaygain_album_peak = "0.500000"}},
      // Genres as ID3v2.4 (and mutagen) read them: numbers without a name
      // are "Unknown", a refinement follows the names of its groups.
      {"Genres",
       id3v2(4, 0, frame24("TCON", text(0, raw("(255)\0" "17\0(4)Eurodisco\0((foo)\0(13)(RX)\0(9x)")))),
       Where::start, 0, {.genre = "Unknown/Rock/Disco/Eurodisco/(foo)/Pop/Remix/(9x)"}},
      {"GenreWithoutName", id3v2(3, 0, frame23("TCON", text(0, "(255)"))), Where::start, 0, {.genre = "Unknown"}},
      {"CommentWithEmptyDescriptionPreferred",
       id3v2(3, 0, cat({frame23("COMM", cat({{0}, str("eng"), str("iTunNORM"), {0}, str("00ff")})),
                        frame23("COMM", cat({{0}, str("eng"), str("note"), {0}, str("second")})),
                        frame23("COMM", cat({{1}, str("eng"), {0xFF, 0xFE, 0, 0}, {0xFF, 0xFE, 'c', 0}}))})),
       Where::start, 0, {.comment = "c"}},
      {"CommentWithDescription",
       id3v2(3, 0, cat({frame23("COMM", cat({{0}, str("eng"), str("iTunNORM"), {0}, str("00ff")})),
                        frame23("COMM", cat({{0}, str("eng"), str("note"), {0}, str("second")}))})),
       Where::start, 0, {.comment = "second"}},
      {"SkippedFrameFlags",
       id3v2(3, 0, cat({frame23("TIT2", text(0, "zip"), 0x0080), frame23("TIT2", text(0, "T")),
                        frame23("TPE1", cat({{7}, text(0, "A")}), 0x0020)})),
       Where::start, 0, {.title = "T", .artist = "A"}},
      {"Id3v24Encrypted",
       id3v2(4, 0, cat({frame24("TIT2", text(0, "secret"), 0x0004), frame24("TIT2", text(0, "T"))})),
       Where::start, 0, {.title = "T"}},
      {"LinkedPictureSkipped",
       id3v2(3, 0, cat({frame23("APIC", cat({{0}, str("-->"), {0, 3, 0}, str("http://x")})),
                        frame23("APIC", cat({{0}, {0}, {3}, str("d"), {0}, png}))})),
       Where::start, 0, {.picture_mime = "image/png", .picture = png_hex}},
      {"PictureWithUtf16Description",
       id3v2(3, 0, frame23("APIC", cat({{1}, str("image/png"), {0, 3}, str(raw("\xFF\xFE" "d\0\0\0")), png}))),
       Where::start, 0, {.picture_mime = "image/png", .picture = png_hex}},
      {"UnknownVersionMeasuredOnly", id3v2(5, 0, frame24("TIT2", text(0, "T"))), Where::start, 0, {}},
      {"NotATag", str("ID3\x04\x00\x00\x80\x00\x00\x00"), Where::start, 0, {}},
      {"CutHeader", str("ID3\x04"), Where::start, 0, {}},

      {"Id3v1", cat({Bytes(50, 0x55), id3v1("T\xE9te  ", "note", 12, 17)}), Where::end, 128,
       {"T\xC3\xA9te", "Artist", "Album", "1987", "12", "Rock", "note"}},
      {"Id3v1WithoutTrack", id3v1("", std::string(30, 'c'), -1, 255), Where::end, 128,
       {.artist = "Artist", .album = "Album", .date = "1987", .comment = "cccccccccccccccccccccccccccccc"}},
      {"ApeBeforeId3v1",
       cat({ape({{"TITLE", str("Ape")}, {"year", str("2001")}, {"Genre", str("9")},
                 {"Cover Art (Back)", cat({str("b.jpg"), {0}, str("xyz")}), 2},
                 {"Cover Art (Front)", cat({str("f.bin"), {0}, png}), 2}}),
            id3v1("V1", "", 1, 0)}),
       Where::end, 0,
       // (An APEv2 genre stays as written.)
       {"Ape", "Artist", "Album", "2001", "1", "9", nullptr, "image/png", png_hex}},
      {"ApeFooterOnlyAndLyrics",
       cat({ape({{"Artist", str(raw("X\0Y"))}, {"Cover Art (Other)", cat({str("c.jpg"), {0}, str("xyz")}), 2}},
                false),
            str("LYRICSBEGININD0000210LYR00005la la000034LYRICS200")}),
       Where::end, 0, {.artist = "X/Y", .picture_mime = "image/jpeg", .picture = "78797a"}},
      {"ApeBeforeLyrics3v1",
       cat({ape({{"Album", str("A")}}), str("LYRICSBEGINla la LYRICSEND"), id3v1("T", "", 0, 255)}),
       Where::end, 0, {.title = "T", .artist = "Artist", .album = "A", .date = "1987"}},
      // Without its start in sight, a Lyrics3 v1 block may be as long as
      // its longest: the call asks for that much.
      {"Lyrics3v1Cut", cat({str("la la LYRICSEND"), id3v1("T", "", 0, 255)}), Where::end, 5100 + 11 + 9 + 128,
       {.title = "T", .artist = "Artist", .album = "Album", .date = "1987"}},
      {"ApeItemsPastTheEnd",
       [] {
         // The first item takes 4 + 4 + 6 + 1 = 15 bytes after the 32-byte header, so index 47 is
         // the low byte of the second item's size, which goes from 1 to 255.
         Bytes tag = ape({{"Title", str("A")}, {"Album", str("B")}});
         // The second item's size reaches past the footer; the count lies.
         tag[32 + 4 + 4 + 6 + 1] = 0xFF;
         // Offset 16 of the footer, the low byte of the item count, which goes from 2 to 255. The
         // reader has to stop at the tag's end whatever the count says.
         tag[tag.size() - 16] = 0xFF;
         return tag;
       }(),
       Where::end, 0, {.title = "A"}},
      {"ApeHugeSize",
       cat({Bytes(40, 0), str("APETAGEX"), le(2000), le(0xFFFFFF00), le(3), le(1u << 31), Bytes(8, 0)}),
       Where::end, size_t{0xFFFFFF00} + 32, {}},
      {"ExtendedId3v1", cat({str("TAG+"), Bytes(223, ' '), id3v1("T", "", 0, 255)}), Where::end,
       128 + 227, {.title = "T", .artist = "Artist", .album = "Album", .date = "1987"}},
  };
}

// Each parameter is a whole TagCase, so a new case needs only a row in tag_cases().
class TagBytes : public testing::TestWithParam<TagCase> {};

TEST_P(TagBytes, ReadsTheFields) {
  const TagCase& c = GetParam();
  Store store;
  if (c.where == Where::start) {
    const size_t length = tag_store_read_id3v2(store.s, c.bytes.data(), c.bytes.size());
    // An ID3v2 header takes 10 bytes, so shorter input measures 0 even if it begins with "ID3".
    const bool is_tag = c.bytes.size() >= 10 && std::string(c.name) != "NotATag";
    // An explicit length comes first, then the whole input for a tag, then 0. Tags whose frames
    // are not read, such as version 5, must still return their length so that a caller can skip
    // them.
    EXPECT_EQ(length, c.length != 0 ? c.length : is_tag ? c.bytes.size() : 0);
  } else {
    const size_t length = tag_store_read_tail(store.s, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(length, c.length != 0 ? c.length : c.bytes.size());
  }
  // Compares whole maps, so a field the reader invents fails the case just as a missing one does.
  EXPECT_EQ(store.fields(), as_map(c.fields));
}

// The case names become test names, so they may hold only letters, digits and underscores and must
// be unique.
INSTANTIATE_TEST_SUITE_P(Cases, TagBytes, testing::ValuesIn(tag_cases()),
                         [](const testing::TestParamInfo<TagCase>& param_info) { return param_info.param.name; });

// ---- The store ---------------------------------------------------------------

TEST(TagStore, Id3v2WinsWhateverTheOrder) {
  const Bytes head = id3v2(4, 0, frame24("TIT2", text(3, "v2")));
  const Bytes tail = cat({ape({{"Title", str("ape")}, {"Album", str("ape album")}}), id3v1("v1", "", 0, 255)});
  Store store;
  // Read first on purpose: the ID3v2 title has to replace "ape" already in the store, while the
  // album from APE and the date from ID3v1 remain.
  tag_store_read_tail(store.s, tail.data(), tail.size());
  tag_store_read_id3v2(store.s, head.data(), head.size());
  // A second ID3v2 tag fills only what the first left open.
  const Bytes second = id3v2(4, 0, cat({frame24("TIT2", text(3, "second")), frame24("TPE1", text(3, "B"))}));
  // "second" must not replace "v2", but the artist "B" must replace the "Artist" that came from
  // ID3v1: rank decides between kinds of tag, order only within ID3v2.
  tag_store_read_id3v2(store.s, second.data(), second.size());
  EXPECT_EQ(store.fields(), as_map(Fields{.title = "v2", .artist = "B", .album = "ape album", .date = "1987"}));
}

TEST(TagStore, LongTextsAreCutAtACharacter) {
  // Each E9 is one Latin-1 byte but two in UTF-8, so the text would need 80001 bytes, more than
  // the 65536 that are kept.
  const Bytes tag = id3v2(3, 0, frame23("TIT2", text(0, std::string(40000, '\xE9') + "x")));
  Store store;
  tag_store_read_id3v2(store.s, tag.data(), tag.size());
  const char* title = tag_store_tags(store.s)->title;
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(std::strlen(title), 64u * 1024);
  // The last two bytes must form one whole character, the 32768th, not half of one.
  EXPECT_EQ(std::string(title + 64 * 1024 - 2), "\xC3\xA9");
}

TEST(TagStore, NullStoreAndData) {
  // A null store still yields a record, with null fields, so callers may read it without a check
  // of their own.
  EXPECT_NE(tag_store_tags(nullptr), nullptr);
  EXPECT_EQ(tag_store_tags(nullptr)->title, nullptr);
  tag_store_free(nullptr);
  const Bytes tag = id3v2(4, 0, frame24("TIT2", text(3, "T")));
  // Without a store the call still measures the tag.
  EXPECT_EQ(tag_store_read_id3v2(nullptr, tag.data(), tag.size()), tag.size());
  Store store;
  EXPECT_EQ(tag_store_read_id3v2(store.s, nullptr, 0), 0u);
  EXPECT_EQ(tag_store_read_tail(store.s, nullptr, 0), 0u);
  EXPECT_EQ(store.fields(), FieldMap{});
}

TEST(TagStore, GenreNames) {
  EXPECT_STREQ(id3v1_genre_name(0), "Blues");
  EXPECT_STREQ(id3v1_genre_name(79), "Hard Rock");
  EXPECT_STREQ(id3v1_genre_name(191), "Psybient");
  // The table ends at 191. Numbers beyond it have no name, including the 255 that the ID3v1 cases
  // use for no genre.
  EXPECT_EQ(id3v1_genre_name(192), nullptr);
  EXPECT_EQ(id3v1_genre_name(255), nullptr);
}

// Inputs that once broke the tag reader's promises (tests/regressions/
// tag_reader, found by its fuzz target): every item has a key of letters,
// digits and the like, and every value is there.
TEST(TagStore, Regressions) {
  const std::string dir = std::string(TEMBRA_SOURCE_DIR) + "/tests/regressions/tag_reader/";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // Adds the file name to any failure below, since all the files share one test.
    SCOPED_TRACE(entry.path().filename().string());
    const Bytes data = test::read_file(entry.path().string());
    Store store;
    // Both readers run on the same store and the whole file, whichever end the input was made for,
    // so the items checked below may come from either.
    tag_store_read_id3v2(store.s, data.data(), data.size());
    tag_store_read_tail(store.s, data.data(), data.size());
    const tembra_tags* tags = tag_store_tags(store.s);
    for (size_t i = 0; i < tembra_tag_item_count(tags); ++i) {
      const tembra_tag_item* item = tembra_tag_item_at(tags, i);
      EXPECT_GE(std::strlen(item->key), 2u);
      EXPECT_GE(item->value_count, 1u);
    }
    ++files;
  }
  // Without this an empty directory would pass with nothing checked.
  EXPECT_GE(files, 1);
}

}  // namespace
}  // namespace tembra
