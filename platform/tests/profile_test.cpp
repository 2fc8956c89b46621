// Profile files: lookup, case rules, quotes, truncation and integer parsing, and what
// stands in a settings file's place.
#include "platform/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>

namespace {

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (std::filesystem::temp_directory_path() /
             ("profile_test_" + std::to_string(::getpid()) + ".ini"))
                .string();
    std::ofstream out(path_, std::ios::binary);
    out << "; a comment line\r\n"
           "[Reference]\r\n"
           "Window = Karov DVR  \r\n"
           "memo=1\r\n"
           "INI=\r\n"
           "Window=second one loses\r\n"
           "[Main]\n"
           "panel=\"skin/panel.bmp\"\n"
           "display_x=  -15px\n"
           "display_y=abc\n"
           "display_w=+880\n"
           "big=4294967297\n"
           "long=" << std::string(300, 'x') << "\n"
           "[reference]\n"
           "memo=7\n"
           "[Control]\n"
           "Next_x=12\n";
  }
  void TearDown() override { std::filesystem::remove(path_); }
  std::string path_;
};

TEST_F(ProfileTest, StringsFollowTheProfileRules) {
  struct Case {
    const char* section;
    const char* key;
    const char* def;
    const char* expected;
  } cases[] = {
      {"Reference", "Window", "", "Karov DVR"},     // blanks trimmed, first key wins
      {"REFERENCE", "window", "", "Karov DVR"},     // case-insensitive section and key
      {"Reference", "INI", "dflt", ""},             // present but empty: empty, not default
      {"Reference", "missing", "  dflt  ", "  dflt"},  // default, trailing blanks trimmed
      {"Nosuch", "Window", "d", "d"},
      {"Main", "panel", "", "skin/panel.bmp"},      // matching quotes removed
      {"control", "NEXT_X", "", "12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(platform::getProfileString(c.section, c.key, c.def, path_), c.expected);
  }
}

TEST_F(ProfileTest, LongValueIsCutToTheBuffer) {
  char buffer[260];
  EXPECT_EQ(platform::getProfileString("Main", "long", "", buffer, sizeof buffer, path_), 259u);
  EXPECT_EQ(std::string(buffer), std::string(259, 'x'));
  EXPECT_EQ(platform::getProfileString("Main", "long", "", path_, 5), "xxxx");
}

TEST_F(ProfileTest, FirstSectionOfANameWins) {
  EXPECT_EQ(platform::getProfileInt("Reference", "memo", 0, path_), 1);
}

TEST_F(ProfileTest, IntegersReadLeadingSignAndDigits) {
  struct Case {
    const char* key;
    int def;
    int expected;
  } cases[] = {
      {"display_x", 15, -15},     // digits then junk
      {"display_y", 65, 65},      // no digits: default
      {"display_w", 0, 880},      // plus sign
      {"missing", 950, 950},
      {"big", 0, 1},              // wraps at 32 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(platform::getProfileInt("Main", c.key, c.def, path_), c.expected);
  }
  EXPECT_EQ(platform::getProfileInt("Reference", "INI", 42, path_), 42);  // empty value
}

TEST(ProfileMissingFile, EveryKeyTakesItsDefault) {
  EXPECT_EQ(platform::getProfileString("Main", "panel", "p", "/nonexistent/x.ini"), "p");
  EXPECT_EQ(platform::getProfileInt("Main", "display_x", 15, "/nonexistent/x.ini"), 15);
}

// A FIFO (no writer ever comes), a folder or bytes that are no profile text where the file
// should be: every key takes its default, at once.
TEST(ProfileUnreadableFile, ReadsAsMissingWithoutWaiting) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("profile_kinds_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "folder.ini");
  const std::string fifo = (dir / "fifo.ini").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string junk = "[Main\npanel\n=x\n[";
  for (int i = 0; i < 4096; ++i) junk += static_cast<char>((i * 131 + 7) % 256);
  std::ofstream(dir / "garbled.ini", std::ios::binary) << junk;

  for (const char* name : {"fifo.ini", "folder.ini", "garbled.ini"}) {
    SCOPED_TRACE(name);
    const std::string path = (dir / name).string();
    auto read = std::async(std::launch::async, [path] {
      return std::pair(platform::getProfileString("Main", "panel", "p", path),
                       platform::getProfileInt("Main", "display_x", 15, path));
    });
    if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Let a reader stuck on the FIFO go before failing.
      ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
      FAIL() << "the reader waits on " << name;
    }
    EXPECT_EQ(read.get(), std::pair(std::string("p"), 15));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
