// The texts and the picture that tags carry: ID3v2.2, 2.3 and 2.4 at the
// start of a stream, APEv2 and ID3v1 at its end, gathered into the public
// tembra_tags record.
//
// A TagStore owns every text and the picture. Each field remembers the kind
// of tag it came from and is only ever replaced by a better one: ID3v2 over
// APEv2 over ID3v1, and within a kind the first value read stays. So the
// order of the calls does not matter, and a caller that offers too little
// of a stream's end and calls again gets the same result as with one call.
//
// Texts are UTF-8 and NUL-terminated; a field whose text is empty stays
// absent (NULL). Invalid characters (a lone UTF-16 surrogate, a malformed
// UTF-8 sequence, an odd byte at the end of UTF-16) become U+FFFD. Where a
// frame holds several strings, ID3v2.4 and APEv2 join the non-empty ones
// with "/"; ID3v2.2 and 2.3 end a text at its first NUL. UTF-16 without a
// byte order mark is read in the order of the frame's last mark before it,
// little-endian when there is none. A genre given as an ID3v1 number, "13"
// or "(13)", becomes that genre's name; a refinement after the number
// ("(4)Eurodisco") is kept instead; numbers without a name are dropped.
// Comments: an ID3v2 comment with an empty description is preferred to the
// first one with any other description (iTunes' "iTun..." entries are
// never taken).
//
// Hostile input is safe: every length is checked against the bytes given,
// nothing outside them is read, and memory stays bounded: the picture (or
// the copy an unsynchronised tag needs, which then becomes the picture) is
// at most the tag's size, and each text at most 64 KiB (longer ones are cut
// at a character boundary), however large a tag claims to be. When memory
// runs out, the fields concerned simply stay absent.
//
// Library code: C++ without its runtime, malloc/free and libc only.
#pragma once

#include <cstddef>

#include "tembra/tembra.h"

namespace tembra {

struct TagStore;

// An empty store; NULL when out of memory.
TagStore* tag_store_new();
void tag_store_free(TagStore* store);

// The fields read so far, owned by the store; never NULL (a NULL store has
// no fields).
const tembra_tags* tag_store_tags(const TagStore* store);

// An ID3v2 tag at data[0] ("ID3"); size = bytes available, which may be
// fewer than the tag claims: what is there is read, frames cut off are not.
// Fills the fields not yet taken from an ID3v2 tag. Returns the tag's total
// length as its header states (header, body and footer), or 0 when data
// does not start with a whole ID3v2 header. Versions other than 2.2, 2.3
// and 2.4 are measured but not read. store may be NULL (only measuring).
size_t tag_store_read_id3v2(TagStore* store, const unsigned char* data, size_t size);

// The tags at the end of a stream: tail = its last `size` bytes. Finds
// ID3v1 (the last 128 bytes; ID3v1.1's track number; the genre number as a
// name; an extended "TAG+" block before it is stepped over) and an APEv2
// tag whose footer ends the data or comes just before the ID3v1 tag or a
// Lyrics3 block. APEv2 fields win over ID3v1 ones. Returns the total length
// of the trailing tags found. When that is more than size, the block that
// reaches past the start of tail was not read (the tags after it were):
// a caller can offer that many bytes (no more than the stream has) and call
// again. Offer at least tag_tail_bytes (or the whole stream when it is
// shorter): fewer may hide the footers that tell the tags' lengths. store
// may be NULL (only measuring).
size_t tag_store_read_tail(TagStore* store, const unsigned char* tail, size_t size);

// ID3v1 (128), an extended ID3v1 block (227), a Lyrics3 version 2 trailer
// (15) and an APEv2 footer (32).
constexpr size_t tag_tail_bytes = 128 + 227 + 15 + 32;

// The name of an ID3v1 genre number, NULL for numbers without one.
const char* id3v1_genre_name(unsigned number);

}  // namespace tembra
