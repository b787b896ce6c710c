#include "image/byte_source.h"

#include <gtest/gtest.h>

#include <memory>

#include "test_image.h"

namespace pelmora {
namespace {

using test::Bytes;

TEST(ByteSource, FileReadsAcrossBufferRefills) {
  test::TempDir dir;
  Bytes bytes(kInputBufferSize * 2 + 17);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7);
  test::write_file(dir / "big", bytes);
  FileSource file((dir / "big").string());
  ASSERT_TRUE(file.is_open());
  auto in = std::make_unique<ByteSource>();
  in->open(file);
  Bytes got(bytes.size());
  got[0] = static_cast<unsigned char>(in->next_byte());
  ASSERT_TRUE(in->read_bytes(got.data() + 1, got.size() - 1));
  EXPECT_EQ(in->offset(), bytes.size());
  EXPECT_EQ(got, bytes);
  EXPECT_EQ(in->next_byte(), -1);
  EXPECT_FALSE(in->read_failed());
}

}  // namespace
}  // namespace pelmora
