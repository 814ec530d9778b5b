// The play list text store is process-wide; clear_play_list_texts() lets one
// process read play lists again and again.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "player/settings.h"
#include "player/program_exit.h"
#include "support/test_support.h"

namespace tembra::test {
namespace {

// About 50 KB of names and comments: two of them overflow the store.
std::string big_list() {
  std::string text;
  for (int i = 0; i < 50; ++i) text += "file" + std::to_string(i) + ".bit " + std::string(990, 'c') + "\n";
  return text;
}

int load_exit_code(const std::string& path, PlayList& list) {
  try {
    load_play_list(path.c_str(), list);
  } catch (const ProgramExit& exit) {
    return exit.exit_code;
  }
  return -1;
}

class PlayListStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_play_list_texts();
    write_text(list_path, big_list());
  }
  void TearDown() override { clear_play_list_texts(); }

  TempDir dir{"store"};
  std::string list_path = dir.file("big.lst");
};

TEST_F(PlayListStoreTest, StoreFillsUpWithoutClearing) {
  auto first = std::make_unique<PlayList>();
  auto second = std::make_unique<PlayList>();
  EXPECT_EQ(load_exit_code(list_path, *first), -1);
  EXPECT_EQ(load_exit_code(list_path, *second), 1);
}

TEST_F(PlayListStoreTest, ClearingMakesRoomAgain) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto list = std::make_unique<PlayList>();
    ASSERT_EQ(load_exit_code(list_path, *list), -1);
    ASSERT_EQ(list->count(), 50);
    EXPECT_STREQ(list->file_name(49), "file49.bit");
    EXPECT_EQ(std::string(list->comment(49)), std::string(990, 'c'));
    list.reset();
    clear_play_list_texts();
  }
}

}  // namespace
}  // namespace tembra::test
