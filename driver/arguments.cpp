#include "driver/arguments.h"

#include <string_view>

namespace pelmora {
namespace {

// A call that does nothing but what `action` says.
Call refused(Call::Action action, std::string problem) {
  Call call;
  call.action = action;
  call.problem = std::move(problem);
  return call;
}

}  // namespace

Call parse_arguments(const std::vector<std::string>& arguments) {
  Call call;
  bool help = false;
  bool version = false;
  std::optional<Call> failed;  // the first wrong option, reported unless help or version
  bool options_end = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (options_end || argument == kStandardStream || argument.empty() || argument[0] != '-') {
      call.images.push_back(argument);
    } else if (argument == "--") {
      options_end = true;
    } else if (argument == "-h" || argument == "--help") {
      help = true;
    } else if (argument == "-V" || argument == "--version") {
      version = true;
    } else if (argument == "--check") {
      call.check = true;
    } else if (argument == "--json") {
      call.json = true;
    } else if (argument == "--strict") {
      call.strict = true;
    } else if (argument == "-o" || argument == "--output") {
      if (i + 1 < arguments.size()) {
        call.output = arguments[++i];
      } else if (!failed) {
        failed = refused(Call::Action::kMissingValue, argument);
      }
    } else if (argument == "--fsync") {
      call.fsync = true;
    } else if (argument.starts_with("--output=")) {
      call.output = argument.substr(std::string_view("--output=").size());
    } else if (argument.starts_with("-o") && argument.size() > 2 && argument[1] != '-') {
      call.output = argument.substr(2);
    } else if (!failed) {
      // An option's value is not part of its name in the message.
      failed = refused(Call::Action::kUnknownOption, argument.substr(0, argument.find('=')));
    }
  }
  if (help) return refused(Call::Action::kHelp, "");
  if (version) return refused(Call::Action::kVersion, "");
  if (failed) return *failed;
  if (call.output && call.output->empty()) return refused(Call::Action::kMissingValue, "-o");
  if (call.json && !call.check) return refused(Call::Action::kJsonWithoutCheck, "--json");
  if (call.check && call.output) return refused(Call::Action::kCheckWithOutput, "-o");
  if (call.images.empty() || (call.output && call.images.size() > 1)) {
    call.action = Call::Action::kWrongCall;
    return call;
  }
  call.action = Call::Action::kList;
  return call;
}

}  // namespace pelmora
