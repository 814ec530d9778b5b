// Play list files: one file name per line, optionally in double quotes, an
// optional comment after it; blank lines and lines starting with # or ; are
// skipped. Names and comments go into one fixed text store.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "player/settings.h"
#include "player/program_exit.h"
#include "player/readable_file.h"

namespace tembra {
namespace {

constexpr size_t text_store_size = 81920;

char text_store[text_store_size];
size_t store_fill = 0;

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

[[noreturn]] void store_overflow() {
  std::fputs("Buffer overflow!\nDecrease number of files or size of comments.\n", stderr);
  exit_program(1);
}

// Adds one line's entry. line is NUL-terminated and may end in a line feed.
void add_line(const char* line, const char* list_file_name, PlayList& play_list) {
  const char* p = line;
  while (is_blank(*p)) ++p;
  if (*p == '\0' || *p == '#' || *p == ';') return;

  if (play_list.count() >= PlayList::max_entries) {
    std::fprintf(stderr, "Too many files! Maximum is %d\n", PlayList::max_entries);
    exit_program(1);
  }
  // The name and the comment take at most the line's bytes, the line feed
  // giving way to a terminating zero (a last line without one needs one more).
  const size_t length = std::strlen(p);
  const size_t needed = length + (p[length - 1] == '\n' ? 0 : 1);
  if (store_fill + needed > text_store_size) store_overflow();

  // The name ends at the first blank outside quotes; quotes are dropped.
  char* name = text_store + store_fill;
  char* out = name;
  bool in_quotes = false;
  for (; *p != '\0'; ++p) {
    if (*p == '"') {
      in_quotes = !in_quotes;
    } else if (is_blank(*p) && !in_quotes) {
      break;
    } else {
      *out++ = *p;
    }
  }
  if (in_quotes) {
    std::fprintf(stderr, "No closing quote found!\n%s\n", line);
    exit_program(1);
  }
  *out++ = '\0';

  // A comment starts right after the character that ended the name, when
  // anything but blanks follows; its line end is dropped.
  const char* comment = PlayList::no_comment;
  if (*p != '\0') {
    const char* rest = p + 1;
    const char* q = rest;
    while (is_blank(*q)) ++q;
    if (*q != '\0') {
      size_t comment_length = std::strlen(rest);
      while (comment_length > 0 && (rest[comment_length - 1] == '\n' || rest[comment_length - 1] == '\r'))
        --comment_length;
      std::memcpy(out, rest, comment_length);
      out[comment_length] = '\0';
      comment = out;
      out += comment_length + 1;
    }
  }
  store_fill = static_cast<size_t>(out - text_store);
  play_list.add(name, comment, list_file_name);
}

// Reads one line, with its line feed, however long it is; a line whose
// text cannot fit into the text store overflows it. False at the end of the
// file. A read error ends the list as well, so that a file that fails
// half-way is not read forever.
bool read_line(std::FILE* file, std::string& line) {
  line.clear();
  char piece[1024];
  for (;;) {
    // fgets() leaves the last byte alone unless it fills the whole piece.
    piece[sizeof piece - 1] = 'x';
    if (std::fgets(piece, sizeof piece, file) == nullptr) return !line.empty();
    line += piece;
    const bool whole = piece[sizeof piece - 1] == 'x' || piece[sizeof piece - 2] == '\n';
    if (whole) return true;
    // Blanks before the text take no room in the store; a line of nothing
    // else is not kept growing.
    const size_t text = line.find_first_not_of(" \t\n\v\f\r");
    if (text == std::string::npos && line.size() > text_store_size) line.clear();
    if (text != std::string::npos && line.size() - text > text_store_size) store_overflow();
  }
}

// Opens a play list for reading; a directory counts as a file that cannot
// be opened.
std::FILE* open_play_list(const char* list_file_name) {
  std::FILE* file = open_readable_file(list_file_name, "r");
  if (file == nullptr) {
    std::fprintf(stderr, "Error opening playlist file '%s'!\n%s\n", list_file_name, std::strerror(errno));
    exit_program(1);
  }
  return file;
}

}  // namespace

void load_play_list(const char* list_file_name, PlayList& play_list) {
  std::FILE* file = open_play_list(list_file_name);
  try {
    std::string line;
    while (read_line(file, line)) add_line(line.c_str(), list_file_name, play_list);
  } catch (...) {
    std::fclose(file);
    throw;
  }
  std::fclose(file);
}

void clear_play_list_texts() { store_fill = 0; }

}  // namespace tembra
