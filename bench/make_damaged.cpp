// make_damaged: writes a damaged program image of bench/damaged_image, and
// the truth about it.
//
//   make_damaged SEED IMAGE [TRUTH]
//
// TRUTH, a text file, holds one line per fault planted:
//   fault KIND FIRST LAST FRAMING
// (where it shows in IMAGE, from byte FIRST to byte LAST; FRAMING 1 if it
// changed a length byte or a terminator, or took or added bytes), then one
// line per record of the program, in order:
//   record LINE SIZE OFFSET TOUCHED
// with OFFSET where the record stands whole in IMAGE, or - where it does not.
#include <cstdio>
#include <cstdlib>

#include "bench/damaged_image.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: make_damaged SEED IMAGE [TRUTH]\n");
    return 2;
  }
  const bench::DamagedImage image = bench::damaged_image(std::strtoull(argv[1], nullptr, 10));
  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  std::fwrite(image.bytes.data(), 1, image.bytes.size(), out);
  if (std::fclose(out) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  if (argc == 3) return 0;
  std::FILE* truth = std::fopen(argv[3], "w");
  if (truth == nullptr) {
    std::perror(argv[3]);
    return 1;
  }
  for (const bench::PlantedFault& fault : image.faults) {
    std::fprintf(truth, "fault %.*s %llu %llu %d\n",
                 static_cast<int>(bench::fault_name(fault.kind).size()),
                 bench::fault_name(fault.kind).data(), static_cast<unsigned long long>(fault.first),
                 static_cast<unsigned long long>(fault.last), fault.changes_framing ? 1 : 0);
  }
  for (const bench::TrueRecord& record : image.records) {
    if (record.whole) {
      std::fprintf(truth, "record %u %zu %llu %d\n", record.line, record.size,
                   static_cast<unsigned long long>(record.offset), record.touched ? 1 : 0);
    } else {
      std::fprintf(truth, "record %u %zu - 1\n", record.line, record.size);
    }
  }
  if (std::fclose(truth) != 0) {
    std::perror(argv[3]);
    return 1;
  }
  return 0;
}
