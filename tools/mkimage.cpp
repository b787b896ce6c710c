// mkimage: writes a program image from a readable list of records.
//
//   mkimage LIST IMAGE
//
// LIST holds one item per line; '#' starts a comment.
//   header B...     the 18 header bytes (default: FF 00 00 00 34, then zeros)
//   preamble B...   the preamble (default: 0D)
//   raw B...        bytes appended as they stand (damaged or cut records)
//   LINE B...       a record for line LINE (0..65535): its body is B... and
//                   the terminator 0D; the length byte is counted
// where each B is one of
//   41              a byte, two hexadecimal digits
//   "TEXT"          the bytes of TEXT (write a quotation mark as 22)
//   {PRINT}         the keyword prefix and the code of that keyword
//   int:100         an integer constant: 1F, high byte, low byte
//   dec:03:1234567890
//                   a decimal constant: 1D 00, exponent byte, ten digits
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "image/format.h"
#include "listing/keyword_table.h"

namespace {

using Bytes = std::vector<unsigned char>;

std::optional<unsigned> parse_number(const std::string& text, int base, unsigned max) {
  if (text.empty()) return std::nullopt;
  std::size_t used = 0;
  unsigned long value = 0;
  try {
    value = std::stoul(text, &used, base);
  } catch (...) {
    return std::nullopt;
  }
  if (used != text.size() || value > max) return std::nullopt;
  return static_cast<unsigned>(value);
}

std::optional<unsigned char> keyword_code(const std::string& name) {
  for (unsigned code = 0; code < 256; ++code) {
    std::string_view text = pelmora::keyword_name(static_cast<unsigned char>(code));
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    if (text == name && text != pelmora::UNDEFINED_MARK) return static_cast<unsigned char>(code);
  }
  return std::nullopt;
}

// Splits a line into items; a quoted text is one item, quotes kept.
std::optional<std::vector<std::string>> split_items(const std::string& line) {
  std::vector<std::string> items;
  std::size_t at = 0;
  while (at < line.size()) {
    if (std::isspace(static_cast<unsigned char>(line[at]))) {
      ++at;
    } else if (line[at] == '#') {
      break;
    } else if (line[at] == '"') {
      const std::size_t close = line.find('"', at + 1);
      if (close == std::string::npos) return std::nullopt;
      items.push_back(line.substr(at, close - at + 1));
      at = close + 1;
    } else {
      std::size_t stop = at;
      while (stop < line.size() && !std::isspace(static_cast<unsigned char>(line[stop]))) ++stop;
      items.push_back(line.substr(at, stop - at));
      at = stop;
    }
  }
  return items;
}

bool append_item(const std::string& item, Bytes& out) {
  if (item.front() == '"') {
    out.insert(out.end(), item.begin() + 1, item.end() - 1);
    return true;
  }
  if (item.front() == '{' && item.back() == '}') {
    const auto code = keyword_code(item.substr(1, item.size() - 2));
    if (!code) return false;
    out.push_back(pelmora::kKeywordPrefix);
    out.push_back(*code);
    return true;
  }
  if (item.rfind("int:", 0) == 0) {
    const auto value = parse_number(item.substr(4), 10, 65535);
    if (!value) return false;
    out.insert(out.end(), {0x1F, static_cast<unsigned char>(*value >> 8),
                           static_cast<unsigned char>(*value & 0xFF)});
    return true;
  }
  if (item.rfind("dec:", 0) == 0 && item.size() == 17 && item[6] == ':') {
    const auto exponent = parse_number(item.substr(4, 2), 16, 255);
    if (!exponent) return false;
    out.insert(out.end(), {0x1D, 0x00, static_cast<unsigned char>(*exponent)});
    for (std::size_t i = 7; i < 17; i += 2) {
      const auto pair = parse_number(item.substr(i, 2), 16, 255);
      if (!pair) return false;
      out.push_back(static_cast<unsigned char>(*pair));
    }
    return true;
  }
  const auto byte = item.size() == 2 ? parse_number(item, 16, 255) : std::nullopt;
  if (!byte) return false;
  out.push_back(static_cast<unsigned char>(*byte));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: mkimage LIST IMAGE\n";
    return 2;
  }
  std::ifstream list(argv[1]);
  if (!list) {
    std::cerr << "mkimage: cannot open " << argv[1] << "\n";
    return 1;
  }
  Bytes header{0xFF, 0x00, 0x00, 0x00, 0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Bytes preamble{0x0D};
  Bytes records;

  std::string line;
  for (int number = 1; std::getline(list, line); ++number) {
    const auto items = split_items(line);
    if (!items) {
      std::cerr << argv[1] << ":" << number << ": unclosed quotation mark\n";
      return 1;
    }
    if (items->empty()) continue;
    Bytes bytes;
    for (std::size_t i = 1; i < items->size(); ++i) {
      if (!append_item((*items)[i], bytes)) {
        std::cerr << argv[1] << ":" << number << ": cannot read item " << (*items)[i] << "\n";
        return 1;
      }
    }
    const std::string& head = items->front();
    if (head == "header") {
      header = bytes;
    } else if (head == "preamble") {
      preamble = bytes;
    } else if (head == "raw") {
      records.insert(records.end(), bytes.begin(), bytes.end());
    } else if (const auto line_number = parse_number(head, 10, 65535)) {
      bytes.push_back(pelmora::kLineTerminator);
      if (bytes.size() > 255) {
        std::cerr << argv[1] << ":" << number << ": a body holds at most 255 bytes\n";
        return 1;
      }
      records.insert(records.end(), {static_cast<unsigned char>(*line_number >> 8),
                                     static_cast<unsigned char>(*line_number & 0xFF),
                                     static_cast<unsigned char>(bytes.size())});
      records.insert(records.end(), bytes.begin(), bytes.end());
    } else {
      std::cerr << argv[1] << ":" << number << ": unknown line start " << head << "\n";
      return 1;
    }
  }

  std::ofstream image(argv[2], std::ios::binary);
  for (const Bytes* part : {&header, &preamble, &records}) {
    image.write(reinterpret_cast<const char*>(part->data()),
                static_cast<std::streamsize>(part->size()));
  }
  image.close();
  if (!image) {
    std::cerr << "mkimage: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
