#include "image/reader.h"

namespace pelmora {

bool header_is_valid(const ImageHeader& header) {
  for (const HeaderMark& mark : kHeaderMarks) {
    if (header[mark.position] != mark.value) return false;
  }
  return true;
}

bool check_header(ByteSource& in) {
  ImageHeader header;
  // Reading goes on past the end of the file, so that every position is set.
  for (int& byte : header) byte = next_byte(in);
  return header_is_valid(header);
}

int skip_preamble(ByteSource& in) {
  for (;;) {
    const int byte = next_byte(in);
    if (byte == kPreambleEnd) return 0;
    if (byte < 0) return -1;
  }
}

int read_record_slow(ByteSource& in, LineRecord& record_buffer) {
  if (!read_bytes(in, record_buffer.data(), kRecordHeadSize)) return -1;
  const std::size_t length = record_buffer[kBodyLength];
  static_assert(kBodyStart + 255 < kRecordBufferSize, "the longest body fits");
  if (!read_bytes(in, record_buffer.data() + kBodyStart, length)) return -1;
  return 0;
}

}  // namespace pelmora
