// Profile files: lookup, case rules, quotes, truncation and integer parsing.
#include "platform/profile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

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

}  // namespace
