// Transfer buffers of any size are whole and writable, end to end, and move
// without a second owner.
#include "platform/large_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

namespace tk::platform {
namespace {

TEST(LargeBufferTest, EverySizeIsWritableToItsLastByte) {
  // Small pages, exactly one huge page, and a size that ends inside one.
  for (std::size_t size : {std::size_t{1}, std::size_t{4095}, std::size_t{2} << 20, (std::size_t{3} << 20) + 5}) {
    SCOPED_TRACE(size);
    LargeBuffer buffer(size);
    ASSERT_TRUE(buffer);
    ASSERT_EQ(buffer.size(), size);
    std::memset(buffer.data(), 0xA5, size);
    EXPECT_EQ(buffer.data()[0], 0xA5);
    EXPECT_EQ(buffer.data()[size - 1], 0xA5);
  }
}

TEST(LargeBufferTest, EmptyAndMovedFromBuffersOwnNothing) {
  EXPECT_FALSE(LargeBuffer(0));
  LargeBuffer first(8u << 20);
  std::uint8_t* bytes = first.data();
  LargeBuffer second(std::move(first));
  EXPECT_FALSE(first);
  EXPECT_EQ(second.data(), bytes);
  LargeBuffer third(4096);
  third = std::move(second);  // the old 4 KiB goes, the 8 MiB comes
  EXPECT_EQ(third.data(), bytes);
  EXPECT_EQ(third.size(), 8u << 20);
}

}  // namespace
}  // namespace tk::platform
