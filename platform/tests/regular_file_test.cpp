// Outside files: a FIFO, a folder and a device are refused at once; a regular file (also
// through a link) is read whole, and one over the limit is refused.
#include "platform/regular_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

TEST(RegularFileTest, RefusesWhatIsNotARegularFileWithoutBlocking) {
  const fs::path dir = fs::temp_directory_path() / ("regular_file_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  {
    std::ofstream(dir / "plain") << "abc";
  }
  fs::create_symlink(dir / "plain", dir / "link");

  struct Case {
    fs::path path;
    int error;
  };
  const Case cases[] = {{fifo, EINVAL}, {dir, EISDIR}, {"/dev/null", EINVAL}, {dir / "missing", ENOENT}};
  for (const Case& c : cases) {
    int error = 0;
    EXPECT_FALSE(platform::openRegularFile(c.path.string(), &error).valid()) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
    EXPECT_FALSE(platform::readRegularFile(c.path.string(), 100)) << c.path;
  }
  EXPECT_EQ(platform::readRegularFile((dir / "link").string(), 100).value_or(""), "abc");
  int error = 0;
  EXPECT_FALSE(platform::readRegularFile((dir / "plain").string(), 2, &error));
  EXPECT_EQ(error, EFBIG);
  fs::remove_all(dir);
}

}  // namespace
