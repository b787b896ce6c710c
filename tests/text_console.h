// A console that keeps its lines, each ended by '\n', as a terminal shows
// them, and its warnings apart.
#pragma once

#include <string>
#include <string_view>

#include "command/image_run.h"

namespace pelmora::test {

class TextConsole final : public Console {
 public:
  void print(std::string_view line) override {
    text_.append(line);
    text_ += '\n';
  }
  void write(std::string_view piece) override { text_.append(piece); }
  void warn(std::string_view line) override {
    warnings_.append(line);
    warnings_ += '\n';
  }
  const std::string& text() const { return text_; }
  const std::string& warnings() const { return warnings_; }

 private:
  std::string text_;
  std::string warnings_;
};

}  // namespace pelmora::test
