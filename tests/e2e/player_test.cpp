// The player's command line, messages, exit codes and per-file behaviour,
// run through the real binary.
#include <gtest/gtest.h>

#include <regex>

#include "support/test_support.h"
#include "support/param_names.h"

namespace tembra::test {
namespace {

// The whole usage text as a regular expression, hence the escaped parentheses. The compile time
// and date in the last line are matched by shape; the wording, spelling included, must be that of
// the program.
const char usage_pattern[] =
    "\n"
    "usage: tembra \\[option\\(s\\)\\] \\[filename\\(s\\)\\]\n"
    "  filename   filename of a MPEG audio stream\n"
    "  -v         verbose mode\n"
    "  -q         quiet mode \\(don't print filenames, when playing multiple files\\)\n"
    "  -s         write pcm samples to 'testout.raw'\n"
    "  -l         decode only the left channel\n"
    "  -r         decode only the right channel\n"
    "  -m         mix both channels to monaural sound\n"
    "  -p prio    use priority:\n"
    "               0 \\(default\\) - dynamic priority scheme\n"
    "               1           - idle priority \\(for testing purposes\\)\n"
    "               2           - regular priority\n"
    "               3           - timecritical priority \\(USE WITH CAUTIONS\\)\n"
    "  -n         audio device to use; 0 \\(default\\) - use system default device\n"
    "  -t         do not share audio device\n"
    "  -b         synchronize all copies of tembra\n"
    "  -z bytes   use DART buffers with specified length, 0 or omited means use\n"
    "             system recommended. DO NOT MODIFY IF YOU ARE NOT SURE!\n"
    "  -M         use MMPM playback \\(DART playback is default\\)\n"
    "  -f ushort  use this scalefactor instead of the default value 32768\n"
    "  -@ list    get files \\(and comments\\) from file 'list'\n"
    "  -a         randomize order\n"
    "\n"
    "@\\(#\\) MPEG Audio Player tembra/2 1.3.5 \\(OS/2 version\\)\n"
    "@\\(#\\) Compiled \\d\\d:\\d\\d:\\d\\d [A-Z][a-z][a-z] \\d\\d \\d{4}\\.\n";

// regex_match wants the pattern to cover the whole of stdout, so text before or after the usage
// fails too.
bool is_usage(const RunResult& r) {
  return std::regex_match(r.out, std::regex(usage_pattern)) && r.err.empty();
}

// Frames of the compliance streams, to build test streams from.
std::vector<std::vector<uint8_t>> frames_of(const std::string& name) {
  return split_frames(read_file(vector(name + ".bit")));
}

// The min keeps resize from padding a short stream with empty frames; a stream of fewer than n
// frames comes back whole.
std::vector<uint8_t> first_frames(const std::string& name, size_t n) {
  auto frames = frames_of(name);
  frames.resize(std::min(n, frames.size()));
  return join_frames(frames);
}

// GoogleTest builds the fixture anew for each test, so each has a directory of its own. The player
// runs in it: bare file names work as arguments, and testout.raw lands there. Runs within one test
// share the directory, so output() gives the file as the latest run left it and has to be read
// before the next run.
class PlayerTest : public ::testing::Test {
 protected:
  RunResult tembra(const std::vector<std::string>& args) { return run_tembra(args, dir.path()); }
  std::string put(const std::string& name, const std::vector<uint8_t>& bytes) {
    write_file(dir.file(name), bytes);
    return name;
  }
  std::vector<int16_t> output() { return read_pcm(dir.file("testout.raw")); }

  TempDir dir{"player"};
};

class UsageTest : public PlayerTest, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(UsageTest, PrintsUsageAndEndsWithZero) {
  const RunResult r = tembra(GetParam());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(is_usage(r)) << r.out << r.err;
}

// Usage is wanted without arguments, for -h also with letters behind it or after a file name, for
// an unknown option, and for options without a file. a.mp2 is not created, so the usage must come
// before an attempt to open it.
INSTANTIATE_TEST_SUITE_P(CommandLines, UsageTest,
                         ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"-h"},
                                           std::vector<std::string>{"-hello"},
                                           std::vector<std::string>{"-x", "a.mp2"},
                                           std::vector<std::string>{"a.mp2", "-h"},
                                           std::vector<std::string>{"-s", "-q"}),
                         [](const ::testing::TestParamInfo<std::vector<std::string>>& param) {
                           std::string line;
                           for (const std::string& arg : param.param) line += arg + " ";
                           // GoogleTest refuses an empty name, so the case without arguments gets
                           // one of its own.
                           return param.param.empty() ? std::string("NoArguments") : identifier(line);
                         });

struct MissingValue {
  const char* option;
  const char* message;
};

void PrintTo(const MissingValue& c, std::ostream* os) { *os << "option " << c.option; }

class MissingValueTest : public PlayerTest, public ::testing::WithParamInterface<MissingValue> {};

// The option stands last, with nothing after it to take as its value. a.mp2 does not exist, so a
// message about the option shows that the arguments are checked before files are opened.
TEST_P(MissingValueTest, ReportsAndEndsWithOne) {
  const RunResult r = tembra({"a.mp2", GetParam().option});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, GetParam().message);
  EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Options, MissingValueTest,
    ::testing::Values(MissingValue{"-p", "please specify priority scheme after the -p option!\n"},
                      MissingValue{"-n", "please specify device number after the -n option!\n"},
                      MissingValue{"-z", "please specify DART buffer size the -z option!\n"},
                      MissingValue{"-f", "please specify a new scalefactor after the -f option!\n"},
                      MissingValue{"-@", "please specify a filename after the -@ option!\n"}),
    [](const ::testing::TestParamInfo<MissingValue>& param) {
      const std::string option = param.param.option;
      return option == "-@" ? std::string("at") : option.substr(1);
    });

TEST_F(PlayerTest, OptionTakesNextArgumentWhateverItLooksLike) {
  // -q becomes the value of -p, which is no priority scheme.
  const std::string a = put("a.mp2", first_frames("l2-fl13", 2));
  const std::string b = put("b.mp2", first_frames("l2-fl13", 2));
  const RunResult r = tembra({"-s", "-p", "-q", a, b});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "-p -q: the priority scheme must be 0, 1, 2 or 3!\n");
  // Both files are playable, so a missing testout.raw shows that the run ended ahead of playback.
  EXPECT_FALSE(std::filesystem::exists(dir.file("testout.raw")));
}

// An option's value must be a number in the option's range; anything else
// ends the run before it plays, with a message naming the option's range.
struct OptionValue {
  std::string option;
  std::string value;
  std::string range;  // empty: the value is taken
};

void PrintTo(const OptionValue& c, std::ostream* os) { *os << c.option << " '" << c.value << "'"; }

class OptionValueTest : public PlayerTest, public ::testing::WithParamInterface<OptionValue> {};

// Puts the option in front of a playable file. A value that is taken must leave the run silent and
// successful; a refused one must end it with 1 before testout.raw is made.
TEST_P(OptionValueTest, IsCheckedAgainstItsRange) {
  const OptionValue& c = GetParam();
  const std::string a = put("a.mp2", first_frames("l2-fl13", 2));
  const RunResult r = tembra({"-s", c.option, c.value, a});
  if (c.range.empty()) {
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(std::filesystem::exists(dir.file("testout.raw")));
  } else {
    EXPECT_EQ(r.exit_code, 1);
    // The message quotes the value as given: "-p 4: the priority scheme must be 0, 1, 2 or 3!".
    // With an empty value the space stays, which gives "-p : the priority scheme" and so on.
    EXPECT_EQ(r.err, c.option + " " + c.value + ": " + c.range + "!\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("testout.raw")));
  }
  EXPECT_EQ(r.out, "");
}

const char priority_range[] = "the priority scheme must be 0, 1, 2 or 3";
const char device_range[] = "the device number must be a whole number from 0 to 32";
const char buffer_range[] = "the DART buffer size must be 0 or a number of bytes from 1 to 1048576";
// 33554432 is 2^25, or 1024 times the default of 32768.
const char gain_range[] = "the scalefactor must be a number from 0 to 33554432";

// Each range is tried at both ends and one step above the top, such as 32 and 33 for -n. Other
// values catch a loose conversion: strtol or strtod would take "+1" and " 5" whole and the front
// of "4096 " and "5x", and strtod knows "inf", "nan" and "1e300". 33554433 rounds to 33554432 as a
// float, so only a check at higher precision refuses it.
INSTANTIATE_TEST_SUITE_P(
    Options, OptionValueTest,
    ::testing::Values(OptionValue{"-p", "0", ""}, OptionValue{"-p", "3", ""},
                      OptionValue{"-p", "4", priority_range}, OptionValue{"-p", "9", priority_range},
                      OptionValue{"-p", "abc", priority_range}, OptionValue{"-p", "", priority_range},
                      OptionValue{"-p", "1x", priority_range}, OptionValue{"-p", "+1", priority_range},
                      OptionValue{"-n", "0", ""}, OptionValue{"-n", "32", ""},
                      OptionValue{"-n", "33", device_range}, OptionValue{"-n", "abc", device_range},
                      OptionValue{"-n", "-1", device_range}, OptionValue{"-n", "99999999999999999999", device_range},
                      OptionValue{"-z", "0", ""}, OptionValue{"-z", "1", ""}, OptionValue{"-z", "1048576", ""},
                      OptionValue{"-z", "-5", buffer_range}, OptionValue{"-z", "99999999", buffer_range},
                      OptionValue{"-z", "1048577", buffer_range}, OptionValue{"-z", "4096 ", buffer_range},
                      OptionValue{"-f", "0", ""}, OptionValue{"-f", "1.5", ""}, OptionValue{"-f", "33554432", ""},
                      OptionValue{"-f", "abc", gain_range}, OptionValue{"-f", "-5", gain_range},
                      OptionValue{"-f", "33554433", gain_range}, OptionValue{"-f", "1e300", gain_range},
                      OptionValue{"-f", "inf", gain_range}, OptionValue{"-f", "nan", gain_range},
                      OptionValue{"-f", " 5", gain_range}, OptionValue{"-f", "5x", gain_range}),
    [](const ::testing::TestParamInfo<OptionValue>& param) {
      // Some values hold characters that test names do not allow, so the index keeps the names
      // apart: "-n 0" is the ninth case and becomes "n_8".
      std::string name = param.param.option.substr(1) + "_" + std::to_string(param.index);
      return name;
    });

TEST_F(PlayerTest, LastOfVerboseAndQuietWins) {
  const std::string a = put("a.mp2", first_frames("l2-fl13", 2));
  // Two files, because a single one is silent without -q too; the pair would be announced if -q
  // had not won.
  RunResult r = tembra({"-s", "-v", "-q", a, a});
  EXPECT_EQ(r.err, "");
  r = tembra({"-s", "-q", "-v", a});
  EXPECT_NE(r.err.find("a.mp2 is a layer II single channel"), std::string::npos) << r.err;
}

// The count and the names appear only when there are several files; one file given three times
// counts as three.
TEST_F(PlayerTest, OneFileNamesNothingAndManyFilesAreAnnounced) {
  const std::string a = put("a.mp2", first_frames("l2-fl13", 2));
  EXPECT_EQ(tembra({"-s", a}).err, "");
  EXPECT_EQ(tembra({"-s", a, a, a}).err, "Playing 3 files...\na.mp2\na.mp2\na.mp2\n");
}

// The last field of the play time holds hundredths of a second, so 0.72 s prints as 00:00:72.
TEST_F(PlayerTest, DescribesTheStreamAndItsPlayTime) {
  const std::string a = put("song.mp2", first_frames("l2-fl10", 20));
  const RunResult r = tembra({"-s", "-v", a});
  EXPECT_EQ(r.exit_code, 0);
  // 20 frames of 1152 samples at 32 kHz: 0.72 s.
  EXPECT_EQ(r.err,
            "song.mp2 is a layer II stereo MPEG audio stream with checksums.\n"
            "The sample frequency is 32 kHz at a bitrate of 192 kbit/s.\n"
            "This stream is a copy and is not copyright protected.\n"
            "end of stream, playtime: 00:00:72\n");
}

TEST_F(PlayerTest, DisplayNameIsTheLastPathComponent) {
  // On a POSIX system the backslash is an ordinary character: "music\pop" is one directory and
  // "c:\music\b.mp2" a single file name. The player has to open the files under these names, yet
  // take both kinds of slash as separators when it shows them.
  std::filesystem::create_directories(dir.path() / "music\\pop");
  put("music\\pop/a.mp2", first_frames("l2-fl13", 1));
  put("c:\\music\\b.mp2", first_frames("l2-fl13", 1));
  const RunResult r = tembra({"-s", "music\\pop/a.mp2", "c:\\music\\b.mp2"});
  EXPECT_EQ(r.err, "Playing 2 files...\na.mp2\nb.mp2\n");
}

TEST_F(PlayerTest, MissingFileEndsWithOne) {
  // A lone dash is taken as a file name here, not as an option or as standard input.
  const RunResult r = tembra({"-s", "-"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "can't open file '-' for reading!\nNo such file or directory\n");
}

TEST_F(PlayerTest, EmptyFileInAListStopsTheRun) {
  const std::string a = put("a.mp2", first_frames("l2-fl13", 2));
  put("empty.mp2", {});
  // The playable file ahead of the empty one does not save the run, and -q does not hold back the
  // error.
  const RunResult r = tembra({"-s", "-q", a, "empty.mp2", a});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "no header found! (in file empty.mp2)\n");
}

TEST_F(PlayerTest, TooManyFilesStopsBeforePlaying) {
  std::vector<std::string> args{"-s"};
  // One more than the limit of 1024. The files do not exist, so this message rather than one about
  // opening shows that the count is checked first.
  for (int i = 0; i < 1025; ++i) args.push_back("missing.mp2");
  const RunResult r = tembra(args);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Too many files! Maximum is 1024\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("testout.raw")));
}

TEST_F(PlayerTest, ExactlyTheMaximumNumberOfFilesPlays) {
  const std::string a = put("a.mp2", first_frames("l1-fl4", 1));
  std::string list;
  for (int i = 0; i < 1000; ++i) list += "a.mp2\n";
  write_text(dir.file("list"), list);
  std::vector<std::string> args{"-s", "-q", "-@", "list"};
  for (int i = 0; i < 24; ++i) args.push_back(a);
  const RunResult r = tembra(args);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(output().size(), 1024u * 384);
}

// The files hold 1, 2, 3 and 4 frames, 10 together, and the order is read from the announcements.
// Blank lines and comment lines, indented ones too, are no entries, so the count is 4.
TEST_F(PlayerTest, PlayListEntriesGoWhereTheOptionStands) {
  put("a.mp2", first_frames("l1-fl4", 1));
  put("x.mp2", first_frames("l1-fl4", 2));
  put("y.mp2", first_frames("l1-fl4", 3));
  put("b.mp2", first_frames("l1-fl4", 4));
  write_text(dir.file("list"),
             "# comment\n\n   \n  ; another\n\t# indented\nx.mp2\ny.mp2   Nice song\n");
  const RunResult r = tembra({"-s", "a.mp2", "-@", "list", "b.mp2"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "Playing 4 files...\na.mp2\nx.mp2\ny.mp2   Nice song\nb.mp2\n");
  EXPECT_EQ(output().size(), 10u * 384);
}

TEST_F(PlayerTest, PlayListQuotesAndComments) {
  put("My Song.mp2", first_frames("l1-fl4", 1));
  put("ab cd.mp2", first_frames("l1-fl4", 1));
  // Three forms of entry: a quoted name with a comment, quotes in the middle of a name, where a"b
  // c"d.mp2 stands for "ab cd.mp2", and an indented last line without a line break.
  write_text(dir.file("list"), "\"My Song.mp2\" great\na\"b c\"d.mp2\n  \"My Song.mp2\"");
  const RunResult r = tembra({"-s", "-v", "-@", "list"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("My Song.mp2 great\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("ab cd.mp2 is a layer I"), std::string::npos) << r.err;
  EXPECT_EQ(output().size(), 3u * 384);
}

TEST_F(PlayerTest, PlayListErrors) {
  write_text(dir.file("open"), "\"never closed.mp2 x\n");
  RunResult r = tembra({"-s", "-@", "open"});
  EXPECT_EQ(r.exit_code, 1);
  // The message repeats the offending line with its own line break and adds another, hence the two
  // at the end.
  EXPECT_EQ(r.err, "No closing quote found!\n\"never closed.mp2 x\n\n");

  r = tembra({"-s", "-@", "nonexistent"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error opening playlist file 'nonexistent'!\nNo such file or directory\n");

  std::string list;
  for (int i = 0; i < 1025; ++i) list += "a.mp2\n";
  write_text(dir.file("long"), list);
  r = tembra({"-s", "-@", "long"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Too many files! Maximum is 1024\n");

  // 81920 bytes of text store: 100 lines of 900 bytes overflow it.
  list.clear();
  // 6 + 893 + 1 = 900 bytes a line make 90000 in total. 100 entries stay far below the limit of
  // 1024 files, so the text store is what runs out.
  for (int i = 0; i < 100; ++i) list += "a.mp2 " + std::string(893, 'c') + "\n";
  write_text(dir.file("big"), list);
  r = tembra({"-s", "-@", "big"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Buffer overflow!\nDecrease number of files or size of comments.\n");
}

// File name and comment carry the same number, so a pair torn apart by the shuffle shows. The
// order is random and therefore not checked.
TEST_F(PlayerTest, ShuffleKeepsCommentsWithTheirFiles) {
  std::string list;
  for (int i = 0; i < 12; ++i) {
    const std::string number = std::to_string(i);
    std::string name = "f";
    name += number;
    name += ".mp2";
    put(name, first_frames("l1-fl4", 1));
    list += name;
    list += " comment";
    list += number;
    list += '\n';
  }
  write_text(dir.file("list"), list);
  const RunResult r = tembra({"-s", "-a", "-@", "list"});
  EXPECT_EQ(r.exit_code, 0);
  std::smatch m;
  std::string rest = r.err;
  int lines = 0;
  const std::regex line("f(\\d+)\\.mp2 comment(\\d+)\n");
  while (std::regex_search(rest, m, line)) {
    // The groups of m point into rest, so they have to be read before rest is replaced by what
    // follows the match.
    EXPECT_EQ(m[1], m[2]);
    ++lines;
    rest = m.suffix();
  }
  // Without this count, output with no matching line would skip the loop and pass.
  EXPECT_EQ(lines, 12);
}

TEST_F(PlayerTest, SinkIsKeptForOneFormatAndReplacedForAnother) {
  const std::string a = put("a.mp2", first_frames("l2-fl10", 3));   // 32 kHz stereo
  const std::string b = put("b.mp2", first_frames("l2-fl11", 2));   // 44.1 kHz stereo
  const std::string m = put("m.mp2", first_frames("l2-fl13", 1));   // 32 kHz mono
  RunResult r = tembra({"-s", "-q", a, a});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  // 3 frames of 1152 samples for 2 channels, twice: the second file is appended to the first, as
  // the format is the same.
  EXPECT_EQ(output().size(), 2u * 3 * 2304);
  // testout.raw starts over with the file of the new format, and says so.
  r = tembra({"-s", "-q", a, b});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "WARNING: b.mp2 has another sample rate or channel count; testout.raw starts over with it!\n");
  EXPECT_EQ(output().size(), 2u * 2304);
  r = tembra({"-s", "-q", a, m});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "WARNING: m.mp2 has another sample rate or channel count; testout.raw starts over with it!\n");
  EXPECT_EQ(output().size(), 1152u);
  // -r on a mono file decodes its only channel; the stereo file after it is
  // played in the mode of the command line again (one channel with -r).
  ASSERT_EQ(tembra({"-s", "-q", "-r", m, a}).exit_code, 0);
  // With -r both files give one channel at 32 kHz, so the sink is kept and 1 + 3 frames of 1152
  // samples follow each other.
  EXPECT_EQ(output().size(), 1152u + 3 * 1152);
}

// A stream that switches its channel count or sampling frequency ends with
// a message and exit code 1; the frames before the switch are played.
struct FormatSwitch {
  const char* name;
  size_t frames_before;   // of l2-fl10 (32 kHz, one channel)
  const char* switched;   // the vector whose first frame follows them
  const char* message;
};

class FormatSwitchTest : public PlayerTest, public ::testing::WithParamInterface<FormatSwitch> {};

TEST_P(FormatSwitchTest, InsideAStreamIsFatal) {
  const FormatSwitch& c = GetParam();
  auto frames = frames_of("l2-fl10");
  frames.resize(c.frames_before);
  frames.push_back(frames_of(c.switched)[0]);
  const std::string s = put("s.mp2", join_frames(frames));
  const RunResult r = tembra({"-s", s});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, c.message);
  // A frame gives 1152 samples for each of two channels, so 3 frames make 6912 values; nothing of
  // the frame after the switch is written.
  EXPECT_EQ(output().size(), c.frames_before * 2304);
}

// Each follower differs from l2-fl10 in one respect: l2-fl13 is mono at the same 32 kHz, l2-fl11
// is stereo at 44.1 kHz. That leaves one possible cause for each message.
INSTANTIATE_TEST_SUITE_P(
    Switches, FormatSwitchTest,
    ::testing::Values(
        FormatSwitch{"Channels", 3, "l2-fl13", "illegal switch from single channel to stereo or vice versa!\n"},
        FormatSwitch{"Frequency", 2, "l2-fl11", "sorry, can't switch the sample frequency in the middle of the stream!\n"}),
    [](const ::testing::TestParamInfo<FormatSwitch>& param_info) { return std::string(param_info.param.name); });

TEST_F(PlayerTest, LayerSwitchesAreFollowed) {
  auto frames = frames_of("l1-fl1");   // Layer I, 32 kHz stereo
  frames.resize(2);
  for (auto& f : frames_of("l2-fl10")) frames.push_back(f);   // Layer II, 32 kHz stereo
  // Keeps three Layer II frames after the two of Layer I. The frame added next has index 2, the
  // one that follows those two in its own stream.
  frames.resize(5);
  frames.push_back(frames_of("l1-fl1")[2]);
  const std::string s = put("s.mp2", join_frames(frames));
  const RunResult r = tembra({"-s", "-v", s});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.err.find("switching to layer II.\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("switching to layer I.\n"), std::string::npos) << r.err;
  EXPECT_EQ(output().size(), 3u * 768 + 3u * 2304);
}

TEST_F(PlayerTest, WrongChecksumDropsExactlyThatFrame) {
  auto frames = frames_of("l2-fl10");
  frames.resize(6);
  const std::string good = put("good.mp2", join_frames(frames));
  ASSERT_EQ(tembra({"-s", good}).exit_code, 0);
  const std::vector<int16_t> intact = output();
  frames[3][6] ^= 0x80;   // first allocation bit, right after the checksum word
  const std::string bad = put("bad.mp2", join_frames(frames));
  const RunResult r = tembra({"-s", "-v", bad});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.err.find("WARNING: frame contains wrong crc checksum! (throwing frame away)\n"),
            std::string::npos);
  const std::vector<int16_t> damaged = output();
  // Exactly one frame is missing; it is not replaced by silence. The frames after it are not
  // compared, since the synthesis filter carries state from frame to frame and their samples can
  // differ from the intact decode.
  ASSERT_EQ(damaged.size(), intact.size() - 2304);
  // Frames before the bad one are untouched.
  EXPECT_TRUE(std::equal(damaged.begin(), damaged.begin() + 3 * 2304, intact.begin()));
}

// A frame whose header is reserved is junk: the stream goes on at the next
// confirmed frame, with one warning naming the bytes skipped. A file with
// nothing else has no header.
TEST_F(PlayerTest, ReservedHeadersAreSkippedAsJunk) {
  auto frames = frames_of("l2-fl10");
  frames.resize(2);
  auto reserved = frames[0];
  reserved[2] |= 0xF0;   // bit rate index 15
  frames.push_back(reserved);
  // A valid frame has to follow the junk so that the player can go on; it makes the third frame of
  // the output.
  frames.push_back(frames_of("l2-fl10")[2]);
  const std::string s = put("s.mp2", join_frames(frames));
  RunResult r = tembra({"-s", s});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "WARNING: stream contains junk! (skipped " + std::to_string(reserved.size()) + " bytes)\n");
  EXPECT_EQ(output().size(), 3u * 2304);
  const std::string first = put("first.mp2", {reserved.begin(), reserved.end()});
  r = tembra({"-s", first});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "no header found! (in file first.mp2)\n");
}

TEST_F(PlayerTest, ClippingIsReportedWithASuggestedGain) {
  const std::string s = put("s.mp2", first_frames("l2-fl10", 10));
  // A gain of 1000000 is about 30 times the default of 32768, enough to clip this stream; -c turns
  // the report on.
  RunResult r = tembra({"-s", "-c", "-f", "1000000", s});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(std::regex_match(
      r.err, std::regex("\\d+ range violations have occured!\n"
                        "If you notice these violations,\n"
                        "please use the -f option with the value \\d+\n"
                        "or a smaller value and try again.\n")))
      << r.err;
  // Takes the number out of the message, or gives 0 when there is none, so a silent run cannot
  // pass for a real suggestion.
  const auto suggested = [](const std::string& err) {
    std::smatch match;
    std::regex_search(err, match, std::regex("value (\\d+)"));
    return match.size() > 1 ? std::stoul(match[1].str()) : 0ul;
  };
  const unsigned long value = suggested(r.err);
  // The suggestion is the largest gain without clipping, whatever gain
  // clipped: it avoids clipping, and one per cent more clips again.
  EXPECT_EQ(suggested(tembra({"-s", "-c", "-f", "500000", s}).err), value);
  r = tembra({"-s", "-c", "-f", std::to_string(value), s});
  EXPECT_EQ(r.err, "");
  // Adds one per cent by integer division: 40000 would become 40400. The report has to name the
  // earlier value again, although a third gain did the clipping.
  r = tembra({"-s", "-c", "-f", std::to_string(value + value / 100), s});
  EXPECT_EQ(suggested(r.err), value) << r.err;
  // Without -c nothing is reported.
  EXPECT_EQ(tembra({"-s", "-f", "1000000", s}).err, "");
}

TEST_F(PlayerTest, GainScalesTheOutput) {
  const std::string s = put("s.mp2", first_frames("l2-fl10", 4));
  ASSERT_EQ(tembra({"-s", s}).exit_code, 0);
  const std::vector<int16_t> normal = output();
  ASSERT_EQ(tembra({"-s", "-f", "0", s}).exit_code, 0);
  for (int16_t v : output()) ASSERT_EQ(v, 0);
  ASSERT_EQ(tembra({"-s", "-f", "16384", s}).exit_code, 0);
  const std::vector<int16_t> half = output();
  ASSERT_EQ(half.size(), normal.size());
  // Integer halving cuts towards zero, while the scaled output may be rounded: 5 / 2 is 2, but 2.5
  // may come out as 3. Hence the tolerance of one step.
  for (size_t i = 0; i < half.size(); ++i) ASSERT_LE(std::abs(normal[i] / 2 - half[i]), 1) << i;
}

TEST_F(PlayerTest, UnwritableOutputFileIsReported) {
  // A directory of that name keeps the file from being created, even for a user whom file
  // permissions do not stop.
  std::filesystem::create_directory(dir.path() / "testout.raw");
  const std::string s = put("s.mp2", first_frames("l2-fl10", 1));
  const RunResult r = tembra({"-s", s});
  EXPECT_EQ(r.exit_code, 1);
  // rfind at position 0 tests how the message starts; the text after that is left open.
  EXPECT_EQ(r.err.rfind("can't create file 'testout.raw' for writing", 0), 0u) << r.err;
}

}  // namespace
}  // namespace tembra::test
