// The shared read helpers: whole ranges by offset, and loads that stop at a short structure.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "avi/file_read.h"
#include "avi/le_bytes.h"
#include "avi/tests/avi_test_util.h"

namespace avi::test {
namespace {

TEST(PreadAllTest, ReadsWholeRangesAndRefusesRangesPastTheEnd) {
  TempDir dir;
  const std::string path = dir.file("bytes.bin");
  Bytes bytes(100000);
  // Each byte is i*7 cut to 8 bits, a pattern that repeats every 256 bytes, so a read taken from a
  // wrong offset within that span fails the comparison below.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  writeBytes(path, bytes);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);

  struct Case {
    const char* name;
    std::uint64_t offset;
    std::size_t size;
    bool ok;
  };
  const Case cases[] = {
      {"whole file", 0, bytes.size(), true},
      {"middle", 12345, 4321, true},
      {"last byte", bytes.size() - 1, 1, true},
      {"nothing", 50, 0, true},
      {"runs past the end", bytes.size() - 10, 11, false},
      {"starts at the end", bytes.size(), 1, false},
      {"starts past the end", bytes.size() + 100, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out(c.size);
    ASSERT_EQ(preadAll(fd, c.offset, out.data(), c.size), c.ok);
    // Only successful reads are compared against the source bytes.
    if (!c.ok) continue;
    EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.offset)));
  }
  ::close(fd);
  std::uint8_t byte = 0;
  // An invalid descriptor must make the read report false.
  EXPECT_FALSE(preadAll(-1, 0, &byte, 1));
}

TEST(LeBytesTest, BoundedLoadsGiveZeroForShortStructures) {
  const Bytes b = {0x01, 0x02, 0x03, 0x04, 0x05};
  // The lowest address holds the least significant byte: bytes 01 02 03 04 load as 0x04030201.
  EXPECT_EQ(load32(b, 0), 0x04030201u);
  EXPECT_EQ(load32(b, 1), 0x05040302u);
  // Only three bytes remain from offset 2, so the load gives zero rather than a partial value.
  EXPECT_EQ(load32(b, 2), 0u);
  EXPECT_EQ(load16(b, 3), 0x0504u);
  EXPECT_EQ(load16(b, 4), 0u);
  // Offsets far past the end give zero in the same way.
  EXPECT_EQ(load16(b, 99), 0u);
  EXPECT_EQ(load32(Bytes{}, 0), 0u);
}

}  // namespace
}  // namespace avi::test
