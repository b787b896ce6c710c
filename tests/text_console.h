// A console that keeps its lines, each ended by '\n', as a terminal shows them.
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
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace pelmora::test
