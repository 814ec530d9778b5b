// The Media Control Interface layer: error texts, device handling, buffer
// allocation, and the real ALSA devices played into a file through ALSA's
// file plugin (no sound card needed).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "player/os2/mci.h"
#include "scripted_audio.h"
#include "support/test_support.h"
#include "support/param_names.h"

namespace tembra::test {
namespace {

// Sends commands to the media control layer and checks its error texts, open rules, buffer
// allocation and playback. The first tests need no real audio device; a scripted mixer stands in
// where one has to be opened. The ALSA tests point HOME at a temporary configuration that writes
// sound into files, so the played bytes can be compared with the queued ones. Commands go through
// mciSendCommand with the id that the open returned, and a device is set up before it plays and
// closed before its file is read.
TEST(MciTest, ErrorStringsHaveTextsOfTheirOwn) {
  char text[512];
  for (pf::ULONG code : {pf::MCIERR_NO_DEVICE, pf::MCIERR_DEVICE_BUSY, pf::MCIERR_UNSUPPORTED_FORMAT,
                         pf::MCIERR_DEVICE_ERROR, pf::MCIERR_INVALID_DEVICE_ID}) {
    // Cleared for each code, so that the text of the one before cannot satisfy the length check.
    std::memset(text, 0, sizeof text);
    EXPECT_EQ(pf::mciGetErrorString(code, text, sizeof text), pf::MCIERR_SUCCESS) << code;
    EXPECT_GT(std::strlen(text), 5u) << code;
  }
  std::strcpy(text, "untouched");
  // An unknown code must fail and leave the caller's buffer as it was.
  EXPECT_NE(pf::mciGetErrorString(4242, text, sizeof text), pf::MCIERR_SUCCESS);
  EXPECT_STREQ(text, "untouched");
  char small[8];
  EXPECT_EQ(pf::mciGetErrorString(pf::MCIERR_DEVICE_BUSY, small, sizeof small), pf::MCIERR_SUCCESS);
  // Eight bytes hold seven characters and the terminator; a text cut short is still a success.
  EXPECT_STREQ(small, "the aud");
}

TEST(MciTest, RefusesUnknownDevicesAndIds) {
  pf::MCI_OPEN_PARMS open{};
  open.device_type = "Sequencer";
  EXPECT_EQ(pf::mciSendCommand(0, pf::MCI_OPEN, pf::MCI_WAIT, &open, 0), pf::MCIERR_INVALID_DEVICE_NAME);
  open.device_type = "waveaudio";
  // The name is accepted, but the open lacks the MCI_OPEN_PLAYLIST flag with which the playlist
  // test below opens the same device.
  EXPECT_EQ(pf::mciSendCommand(0, pf::MCI_OPEN, pf::MCI_WAIT, &open, 0), pf::MCIERR_INVALID_FLAG);
  pf::MCI_AMP_OPEN_PARMS amp{};
  // Waveform audio is refused when asked for by type id, although it can be opened by name.
  amp.device_type_id = pf::MCI_DEVTYPE_WAVEFORM_AUDIO;
  EXPECT_EQ(pf::mciSendCommand(0, pf::MCI_OPEN, pf::MCI_WAIT | pf::MCI_OPEN_TYPE_ID, &amp, 0),
            pf::MCIERR_INVALID_DEVICE_NAME);
  EXPECT_EQ(pf::mciSendCommand(0, pf::MCI_OPEN, pf::MCI_WAIT, nullptr, 0), pf::MCIERR_MISSING_PARAMETER);
  EXPECT_EQ(pf::mciSendCommand(77, pf::MCI_STOP, pf::MCI_WAIT, nullptr, 0), pf::MCIERR_INVALID_DEVICE_ID);
  EXPECT_EQ(pf::mciSendCommand(77, pf::MCI_CLOSE, pf::MCI_WAIT, nullptr, 0), pf::MCIERR_INVALID_DEVICE_ID);
}

// Adds nothing to ScriptedMixer; the tests that use it look at open, close and buffer commands and
// not at sound.
class NullMixer : public ScriptedMixer {};

pf::USHORT open_amp_mixer(pf::ULONG ordinal, bool shareable, pf::ULONG& result) {
  pf::MCI_AMP_OPEN_PARMS amp{};
  // The ordinal goes into the upper 16 bits and the device type into the lower ones, so ordinal 2
  // adds 131072 to the type.
  amp.device_type_id = ordinal * 65536 + pf::MCI_DEVTYPE_AUDIO_AMPMIX;
  result = pf::mciSendCommand(0, pf::MCI_OPEN,
                              pf::MCI_WAIT | pf::MCI_OPEN_TYPE_ID | (shareable ? pf::MCI_OPEN_SHAREABLE : 0),
                              &amp, 0);
  return amp.device_id;
}

TEST(MciTest, UnshareableDeviceIsOpenedOnce) {
  NullMixer mixer;
  const ScriptInstaller installer(mixer);
  pf::ULONG result = 0;
  const pf::USHORT first = open_amp_mixer(1, false, result);
  ASSERT_EQ(result, pf::MCIERR_SUCCESS);
  // An exclusive open blocks the device even for a caller who is willing to share it.
  open_amp_mixer(1, true, result);
  EXPECT_EQ(result, pf::MCIERR_DEVICE_BUSY);
  const pf::USHORT other = open_amp_mixer(2, true, result);  // another device
  ASSERT_EQ(result, pf::MCIERR_SUCCESS);
  EXPECT_EQ(pf::mciSendCommand(first, pf::MCI_CLOSE, pf::MCI_WAIT, nullptr, 0), pf::MCIERR_SUCCESS);
  const pf::USHORT shared1 = open_amp_mixer(1, true, result);
  ASSERT_EQ(result, pf::MCIERR_SUCCESS);
  const pf::USHORT shared2 = open_amp_mixer(1, true, result);
  ASSERT_EQ(result, pf::MCIERR_SUCCESS);
  // The rule holds the other way round as well: an exclusive open fails while shared ones exist.
  open_amp_mixer(1, false, result);
  EXPECT_EQ(result, pf::MCIERR_DEVICE_BUSY);
  // Each successful open has an id of its own and needs its own close, also when two share a
  // device.
  for (pf::USHORT id : {other, shared1, shared2})
    EXPECT_EQ(pf::mciSendCommand(id, pf::MCI_CLOSE, pf::MCI_WAIT, nullptr, 0), pf::MCIERR_SUCCESS);
}

// A request for count buffers of size bytes each into buffers.
pf::MCI_BUFFER_PARMS buffer_request(pf::MCI_MIX_BUFFER* buffers, pf::ULONG count, pf::ULONG size) {
  pf::MCI_BUFFER_PARMS request{};
  request.struct_length = sizeof request;
  request.num_buffers = count;
  request.buffer_size = size;
  // The array stays with the caller; the device writes the buffer pointers and lengths into it, so
  // it has to outlive the allocation.
  request.buffer_list = buffers;
  return request;
}

// The device's answer to allocating or releasing the request's buffers.
pf::ULONG allocate_buffers(pf::USHORT id, pf::MCI_BUFFER_PARMS& request) {
  return pf::mciSendCommand(id, pf::MCI_BUFFER, pf::MCI_WAIT | pf::MCI_ALLOCATE_MEMORY, &request, 0);
}
// Takes the request that was used to allocate, because its list holds the pointers to be released;
// they are null afterwards.
pf::ULONG release_buffers(pf::USHORT id, pf::MCI_BUFFER_PARMS& request) {
  return pf::mciSendCommand(id, pf::MCI_BUFFER, pf::MCI_WAIT | pf::MCI_DEALLOCATE_MEMORY, &request, 0);
}

TEST(MciTest, AllocatesAndReleasesDeviceBuffers) {
  NullMixer mixer;
  const ScriptInstaller installer(mixer);
  pf::ULONG result = 0;
  const pf::USHORT id = open_amp_mixer(0, true, result);
  ASSERT_EQ(result, pf::MCIERR_SUCCESS);
  pf::MCI_MIX_BUFFER buffers[4]{};
  pf::MCI_BUFFER_PARMS request = buffer_request(buffers, 4, 1000);
  ASSERT_EQ(allocate_buffers(id, request), pf::MCIERR_SUCCESS);
  for (const pf::MCI_MIX_BUFFER& buffer : buffers) {
    ASSERT_NE(buffer.buffer, nullptr);
    EXPECT_EQ(buffer.buffer_length, 1000u);
    const auto* bytes = static_cast<const uint8_t*>(buffer.buffer);
    // All 1000 bytes have to be zero, so a fresh buffer is silence and not leftover memory.
    EXPECT_EQ(std::count(bytes, bytes + 1000, 0), 1000);
  }
  ASSERT_EQ(release_buffers(id, request), pf::MCIERR_SUCCESS);
  for (const pf::MCI_MIX_BUFFER& buffer : buffers) EXPECT_EQ(buffer.buffer, nullptr);
  // Only the size is changed, so the refusal can come from nothing else in the request.
  request.buffer_size = 0;
  EXPECT_EQ(allocate_buffers(id, request), pf::MCIERR_INVALID_BUFFER);
  // Buffers still allocated at close are freed with the device.
  request.buffer_size = 64;
  ASSERT_EQ(allocate_buffers(id, request), pf::MCIERR_SUCCESS);
  EXPECT_EQ(pf::mciSendCommand(id, pf::MCI_CLOSE, pf::MCI_WAIT, nullptr, 0), pf::MCIERR_SUCCESS);
}

// ALSA reads ~/.asoundrc: point HOME at a directory whose configuration
// sends the default PCM, and card 0 through plughw, into files.
class AlsaFileTest : public ::testing::Test {
 protected:
  AlsaFileTest() : home("alsa-home") {
    if (const char* old = std::getenv("HOME")) saved_home = old;
    // Both definitions are file plugins in front of the null PCM, writing raw samples. The plughw
    // one builds its file name from the card argument, so card 0 ends up in card0.raw and card 2
    // in card2.raw.
    write_text(home.file(".asoundrc"),
               "pcm.!default { type file; slave.pcm \"null\"; file \"" + home.file("default.raw") +
                   "\"; format \"raw\" }\n"
                   "pcm.!plughw { @args [ CARD DEV SUBDEV ]\n"
                   "  @args.CARD { type string } @args.DEV { type integer default 0 }\n"
                   "  @args.SUBDEV { type integer default -1 }\n"
                   "  type file slave.pcm \"null\" format \"raw\"\n"
                   "  file { @func concat strings [ \"" +
                   home.path().string() + "/card\" $CARD \".raw\" ] } }\n");
    // HOME is changed only after the configuration is written, and before a test opens a device.
    setenv("HOME", home.path().c_str(), 1);
  }
  ~AlsaFileTest() override { setenv("HOME", saved_home.c_str(), 1); }

  TempDir home;
  std::string saved_home;
};

// The arguments of one call of the event procedure, kept so that the test can check them after
// playback.
struct Report {
  pf::ULONG status;
  pf::MCI_MIX_BUFFER* buffer;
  pf::ULONG flags;
};
// Guards reports while buffers are playing, when the event procedure may add an entry as the test
// polls the count.
std::mutex reports_mutex;
std::vector<Report> reports;

pf::LONG record_report(pf::ULONG status, pf::MCI_MIX_BUFFER* buffer, pf::ULONG flags) {
  std::lock_guard lock(reports_mutex);
  reports.push_back({status, buffer, flags});
  return 1;
}

size_t report_count() {
  std::lock_guard lock(reports_mutex);
  return reports.size();
}

// Ordinal 0 stands for the default PCM and a higher one for the card numbered one less, which
// decides the file the sound lands in.
struct MixerCase {
  pf::ULONG ordinal;
  const char* file;
  pf::ULONG channels;
};

// GoogleTest finds this by argument lookup and prints the case in words instead of as raw bytes.
void PrintTo(const MixerCase& c, std::ostream* os) {
  *os << "device " << c.ordinal << " to " << c.file << ", " << c.channels << " channels";
}

class AlsaMixerTest : public AlsaFileTest, public ::testing::WithParamInterface<MixerCase> {};

TEST_P(AlsaMixerTest, PlaysQueuedBuffersInOrderAndReportsEach) {
  const MixerCase& c = GetParam();
  // The list is global and still holds the entries of the previous parameter.
  reports.clear();
  pf::ULONG result = 0;
  const pf::USHORT id = open_amp_mixer(c.ordinal, true, result);
  ASSERT_EQ(result, pf::MCIERR_SUCCESS);
  // Works in both directions: the test fills in the format and the event procedure, and the device
  // answers with buffer_size, mix_handle and write_proc.
  pf::MCI_MIXSETUP_PARMS setup{};
  setup.bits_per_sample = 16;
  setup.format_tag = pf::MCI_WAVE_FORMAT_PCM;
  setup.samples_per_sec = 48000;
  setup.channels = c.channels;
  setup.format_mode = pf::MCI_PLAY_MODE;
  setup.device_type = pf::MCI_DEVTYPE_WAVEFORM_AUDIO;
  setup.event_proc = record_report;
  ASSERT_EQ(pf::mciSendCommand(id, pf::MCI_MIXSETUP, pf::MCI_WAIT | pf::MCI_MIXSETUP_INIT, &setup, 0),
            pf::MCIERR_SUCCESS);
  EXPECT_GT(setup.buffer_size, 0u);
  // The suggested size has to hold whole frames, which are 4 bytes for 16-bit stereo and 2 for
  // mono.
  EXPECT_EQ(setup.buffer_size % (2 * c.channels), 0u);
  ASSERT_NE(setup.write_proc, nullptr);

  pf::MCI_MIX_BUFFER buffers[6]{};
  pf::MCI_BUFFER_PARMS request = buffer_request(buffers, 6, 4800);
  ASSERT_EQ(allocate_buffers(id, request), pf::MCIERR_SUCCESS);
  std::vector<uint8_t> expected;
  for (uint32_t b = 0; b < 6; ++b) {
    auto* bytes = static_cast<uint8_t*>(buffers[b].buffer);
    // Playback must go by buffer_length and not by the allocated size: of the last buffer 1204
    // bytes are heard, which is 301 stereo or 602 mono frames.
    buffers[b].buffer_length = b == 5 ? 1204 : 4800;  // the last one partly filled
    // Each buffer starts its pattern 31 higher than the one before, so buffers played in the wrong
    // order show up in the comparison.
    for (uint32_t i = 0; i < buffers[b].buffer_length; ++i) bytes[i] = static_cast<uint8_t>(b * 31 + i);
    expected.insert(expected.end(), bytes, bytes + buffers[b].buffer_length);
  }
  // Queued in two calls, four buffers and then two, to show that a second write continues the
  // first one without a gap or a change of order.
  EXPECT_EQ(setup.write_proc(setup.mix_handle, &buffers[0], 4), pf::MCIERR_SUCCESS);
  EXPECT_EQ(setup.write_proc(setup.mix_handle, &buffers[4], 2), pf::MCIERR_SUCCESS);
  while (report_count() < 6) pf::DosSleep(1);

  pf::MCI_GENERIC_PARMS generic{};
  // Sent only after all six reports are in, so stopping does not cut off queued sound; the buffers
  // are released after that, when they are no longer in use.
  EXPECT_EQ(pf::mciSendCommand(id, pf::MCI_STOP, pf::MCI_WAIT, &generic, 0), pf::MCIERR_SUCCESS);
  EXPECT_EQ(release_buffers(id, request), pf::MCIERR_SUCCESS);
  EXPECT_EQ(pf::mciSendCommand(id, pf::MCI_CLOSE, pf::MCI_WAIT, &generic, 0), pf::MCIERR_SUCCESS);

  // Counted again after the close, so stopping and closing must not have reported a buffer a
  // second time.
  ASSERT_EQ(reports.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(reports[i].buffer, &buffers[i]);
    EXPECT_EQ(reports[i].status, 0u);
    // Masked, because other flags may be set alongside the completion bit.
    EXPECT_EQ(reports[i].flags & pf::MIX_WRITE_COMPLETE, pf::MIX_WRITE_COMPLETE);
  }
  // Five buffers of 4800 bytes and one of 1204 make 25204 bytes, and the file must hold exactly
  // these, with no padding after the short buffer.
  EXPECT_EQ(read_file(home.file(c.file)), expected);
}

// Ordinals 1 and 3 lead to cards 0 and 2, so a mapping that is off by one would write to the wrong
// file; the last case also covers mono.
INSTANTIATE_TEST_SUITE_P(Devices, AlsaMixerTest,
                         ::testing::Values(MixerCase{0, "default.raw", 2}, MixerCase{1, "card0.raw", 2},
                                           MixerCase{3, "card2.raw", 1}),
                         test::PrintedName());

TEST_F(AlsaFileTest, MissingCardIsNoDevice) {
  // Replaces the fixture's configuration: the default PCM now names card 7, and plughw is no
  // longer redirected, so ordinal 9 asks for real card 8. The test counts on a machine that has
  // neither card.
  write_text(home.file(".asoundrc"), "pcm.!default { type hw; card 7 }\n");
  pf::ULONG result = 0;
  open_amp_mixer(9, true, result);
  EXPECT_EQ(result, pf::MCIERR_NO_DEVICE);
  open_amp_mixer(0, true, result);
  EXPECT_EQ(result, pf::MCIERR_NO_DEVICE);
}

TEST_F(AlsaFileTest, WaveaudioRunsThePlaylist) {
  std::vector<uint8_t> first(3000), second(5000), skipped(800, 0x55);
  for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<uint8_t>(i);
  // Runs downward from 255 while the first block runs upward from 0, so the two cannot be mistaken
  // for each other.
  for (size_t i = 0; i < second.size(); ++i) second[i] = static_cast<uint8_t>(255 - i % 256);
  pf::PlaylistEntry playlist[7];
  playlist[0].set(pf::NOP_OPERATION, 0, 0, 0);
  playlist[1].set(pf::DATA_OPERATION, reinterpret_cast<uintptr_t>(first.data()), first.size(), 0);
  // Jumps to entry 4, so entry 3 with its bytes of 0x55 must be neither played nor counted.
  playlist[2].set(pf::BRANCH_OPERATION, 4, 0, 0);
  playlist[3].set(pf::DATA_OPERATION, reinterpret_cast<uintptr_t>(skipped.data()), skipped.size(), 0);
  playlist[4].set(pf::DATA_OPERATION, reinterpret_cast<uintptr_t>(second.data()), second.size(), 0);
  playlist[5].set(pf::EXIT_OPERATION, 0, 0, 0);

  pf::MCI_OPEN_PARMS open{};
  open.device_type = "Waveaudio";
  // The playlist itself is the element, as MCI_OPEN_PLAYLIST tells the device; the array and the
  // sample data have to stay alive until the close.
  open.element = playlist;
  ASSERT_EQ(pf::mciSendCommand(0, pf::MCI_OPEN, pf::MCI_WAIT | pf::MCI_OPEN_PLAYLIST, &open, 0), pf::MCIERR_SUCCESS);
  char product[128] = {};
  pf::MCI_INFO_PARMS info{};
  info.return_buffer = product;
  info.return_size = sizeof product;
  EXPECT_EQ(pf::mciSendCommand(open.device_id, pf::MCI_INFO, pf::MCI_WAIT | pf::MCI_INFO_PRODUCT, &info, 0),
            pf::MCIERR_SUCCESS);
  EXPECT_GT(std::strlen(product), 0u);
  pf::MCI_WAVE_SET_PARMS set{};
  set.bits_per_sample = 16;
  set.channels = 2;
  set.samples_per_sec = 32000;
  // The flags name the fields of set that are meant to take effect, so the format is given as a
  // whole each time.
  const pf::ULONG format = pf::MCI_WAIT | pf::MCI_WAVE_SET_BITSPERSAMPLE | pf::MCI_WAVE_SET_CHANNELS |
                           pf::MCI_WAVE_SET_SAMPLESPERSEC;
  ASSERT_EQ(pf::mciSendCommand(open.device_id, pf::MCI_SET, format, &set, 0), pf::MCIERR_SUCCESS);
  set.bits_per_sample = 8;
  EXPECT_EQ(pf::mciSendCommand(open.device_id, pf::MCI_SET, format, &set, 0), pf::MCIERR_UNSUPPORTED_FORMAT);
  // The accepted format is set again after the refused one, so the playback below does not depend
  // on what a refusal leaves behind.
  set.bits_per_sample = 16;
  ASSERT_EQ(pf::mciSendCommand(open.device_id, pf::MCI_SET, format, &set, 0), pf::MCIERR_SUCCESS);
  pf::MCI_PLAY_PARMS play{};
  // MCI_WAIT holds the call until the playlist has reached its exit entry, so the counts can be
  // checked right away.
  ASSERT_EQ(pf::mciSendCommand(open.device_id, pf::MCI_PLAY, pf::MCI_WAIT, &play, 0), pf::MCIERR_SUCCESS);
  // The third operand of a data entry holds the bytes played from it: 3000 for the first, 0 for
  // the skipped one and 5000 for the second.
  EXPECT_EQ(playlist[1].operand3.load(), first.size());
  EXPECT_EQ(playlist[3].operand3.load(), 0u);
  EXPECT_EQ(playlist[4].operand3.load(), second.size());
  EXPECT_EQ(pf::mciSendCommand(open.device_id, pf::MCI_CLOSE, pf::MCI_WAIT, nullptr, 0), pf::MCIERR_SUCCESS);

  const std::vector<uint8_t> played = read_file(home.file("default.raw"));
  // The file must hold 8000 bytes; with the skipped block it would be 8800.
  ASSERT_EQ(played.size(), first.size() + second.size());
  EXPECT_TRUE(std::equal(first.begin(), first.end(), played.begin()));
  EXPECT_TRUE(std::equal(second.begin(), second.end(), played.begin() + static_cast<long>(first.size())));
}

}  // namespace
}  // namespace tembra::test
