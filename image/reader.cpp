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
  for (int& byte : header) byte = in.next_byte();
  return header_is_valid(header);
}

int skip_preamble(ByteSource& in) {
  for (;;) {
    const int byte = in.next_byte();
    if (byte == kPreambleEnd) return 0;
    if (byte < 0) return -1;
  }
}

int read_record_slow(ByteSource& in, LineRecord& record_buffer) {
  if (!in.read_bytes(record_buffer.data(), kRecordHeadSize)) return -1;
  static_assert(kLongestRecord <= kRecordBufferSize, "the longest record fits");
  return in.read_bytes(record_buffer.data() + kBodyStart, record_buffer[kBodyLength]) ? 0 : -1;
}

}  // namespace pelmora
