/*
 * Checks that a ByteSource gives each byte once and in order, however the reads are mixed. One
 * test reads a file longer than the buffer; the other mixes direct reads, put-backs and window
 * reads over memory and over a source read in pieces, gathering what was consumed to compare with
 * the image.
 */
#include "image/byte_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

#include "faults.h"
#include "test_image.h"

namespace pelmora {
namespace {

using test::Bytes;

TEST(ByteSource, FileReadsAcrossBufferRefills) {
  test::TempDir dir;
  Bytes bytes(kInputBufferSize * 2 + 17);
  // 7 is odd, so the pattern repeats only every 256 bytes, and a smaller shift at a refill would
  // show.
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

// What a batch does: bytes read straight into its own buffer, the last
// of them put back for the next, and the window read as ever in between.
TEST(ByteSource, BytesPutBackAreReadAgainInTheirPlace) {
  Bytes image(300000);
  std::mt19937 random(11);
  for (unsigned char& b : image) b = static_cast<unsigned char>(random());
  // Piece 0 stands for the image opened in memory.
  for (const std::size_t piece : {std::size_t{0}, std::size_t{1237}, kInputBufferSize}) {
    test::FailingSource pieces(image, image.size(), piece);
    auto in = std::make_unique<ByteSource>();
    if (piece == 0) {
      in->open(image);  // in memory
    } else {
      in->open(pieces);
    }
    Bytes got;
    Bytes buffer(kInputBufferSize);
    for (int step = 0;; ++step) {
      if (step % 5 == 4) {  // the window, as the single pass reads it
        const std::span<const unsigned char> window = in->fill_at_least(300);
        if (window.empty()) break;
        // The draw reaches 399, more than the 300 asked for, and the window may be shorter near
        // the end.
        const std::size_t take = std::min<std::size_t>(window.size(), random() % 400);
        got.insert(got.end(), window.begin(), window.begin() + static_cast<long>(take));
        in->consume(take);
        continue;
      }
      std::size_t received = 0;
      while (received < 5000) {
        // At least 1001 bytes are asked for each time, so 0 can only mean the end: after four
        // reads of 1237, 4948 are held and the next asks for 1052.
        const std::size_t n = in->read_into(std::span(buffer.data() + received, 6000 - received));
        if (n == 0) break;
        received += n;
      }
      if (received == 0) break;
      // From nothing to everything received may go back.
      const std::size_t back = random() % (received + 1);
      in->put_back(std::span(buffer.data() + received - back, back));
      got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<long>(received - back));
      // Bytes put back count as unread, so the offset must drop by as many.
      ASSERT_EQ(in->offset(), got.size()) << "pieces of " << piece << ", step " << step;
    }
    EXPECT_FALSE(in->read_failed()) << "pieces of " << piece;
    EXPECT_TRUE(got == image) << "pieces of " << piece;
  }
}

}  // namespace
}  // namespace pelmora
