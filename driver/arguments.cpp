#include "driver/arguments.h"

#include <algorithm>
#include <string_view>

namespace pelmora {
namespace {

// What an option sets in the call; a value comes with those that take one.
enum class Effect {
  kHelp,
  kVersion,
  kCheck,
  kXref,
  kJson,
  kStrict,
  kSalvage,
  kQuiet,
  kFsync,
  kOutput,
  kOutputFolder,
};

struct Option {
  char short_name;        // 0: none
  std::string_view name;  // the long name, without "--"
  Effect effect;
  Call::Action if_missing;  // for an option that takes a value: the error without one
};

constexpr Call::Action kNoValue = Call::Action::kList;

constexpr Option kOptions[] = {
    {'h', "help", Effect::kHelp, kNoValue},
    {'V', "version", Effect::kVersion, kNoValue},
    {'q', "quiet", Effect::kQuiet, kNoValue},
    {0, "check", Effect::kCheck, kNoValue},
    {0, "xref", Effect::kXref, kNoValue},
    {0, "json", Effect::kJson, kNoValue},
    {0, "strict", Effect::kStrict, kNoValue},
    {0, "salvage", Effect::kSalvage, kNoValue},
    {0, "fsync", Effect::kFsync, kNoValue},
    {'o', "output", Effect::kOutput, Call::Action::kMissingValue},
    {'d', "output-dir", Effect::kOutputFolder, Call::Action::kMissingFolder},
};

bool takes_value(const Option& option) { return option.if_missing != kNoValue; }

const Option* by_short_name(char name) {
  for (const Option& option : kOptions)
    if (option.short_name != 0 && option.short_name == name) return &option;
  return nullptr;
}

// The option a long name stands for, as getopt_long finds it: its whole
// name, else the one option that it begins; `candidates` holds every option
// it begins when that is more than one, and then none is returned.
const Option* by_long_name(std::string_view name, std::vector<const Option*>& candidates) {
  candidates.clear();
  if (name.empty()) return nullptr;
  for (const Option& option : kOptions) {
    if (option.name == name) {
      candidates.clear();  // a whole name wins over the longer ones it begins
      return &option;
    }
    if (option.name.starts_with(name)) candidates.push_back(&option);
  }
  if (candidates.size() != 1) return nullptr;
  const Option* const only = candidates.front();
  candidates.clear();
  return only;
}

// A call that does nothing but what `action` says.
Call refused(Call::Action action, std::string problem) {
  Call call;
  call.action = action;
  call.problem = std::move(problem);
  return call;
}

class Parser {
 public:
  explicit Parser(const std::vector<std::string>& arguments) : arguments_(arguments) {}

  Call parse() {
    bool options_end = false;
    for (next_ = 0; next_ < arguments_.size();) {
      const std::string& argument = arguments_[next_++];
      if (options_end || argument == kStandardStream || !argument.starts_with('-')) {
        call_.images.push_back(argument);
      } else if (argument == "--") {
        options_end = true;
      } else if (argument.starts_with("--")) {
        long_option(argument);
      } else {
        short_options(argument);
      }
    }
    return finish();
  }

 private:
  void long_option(const std::string& argument) {
    const std::size_t equals = argument.find('=');
    // An option's value is not part of its name in the messages.
    const std::string typed = argument.substr(0, equals);
    std::vector<const Option*> candidates;
    const Option* option = by_long_name(std::string_view(typed).substr(2), candidates);
    if (!candidates.empty()) return ambiguous(typed, candidates);
    if (option == nullptr) return fail(Call::Action::kUnknownOption, typed);
    if (!takes_value(*option)) {
      if (equals != std::string::npos) return fail(Call::Action::kValueNotTaken, typed);
      return apply(*option, {});
    }
    if (equals != std::string::npos) return given(*option, typed, argument.substr(equals + 1));
    take_next(*option, typed);
  }

  void short_options(const std::string& argument) {
    for (std::size_t i = 1; i < argument.size(); ++i) {
      const std::string typed = {'-', argument[i]};
      const Option* option = by_short_name(argument[i]);
      if (option == nullptr) {
        // The letters after it still count, as getopt takes them.
        fail(Call::Action::kUnknownOption, typed);
        continue;
      }
      if (!takes_value(*option)) {
        apply(*option, {});
        continue;
      }
      // The rest of the argument is the value, or else the next argument.
      if (i + 1 < argument.size()) return given(*option, typed, argument.substr(i + 1));
      return take_next(*option, typed);
    }
  }

  void take_next(const Option& option, const std::string& typed) {
    if (next_ == arguments_.size()) return fail(option.if_missing, typed);
    given(option, typed, arguments_[next_++]);
  }

  void given(const Option& option, const std::string& typed, std::string value) {
    if (value.empty()) return fail(option.if_missing, typed);
    apply(option, std::move(value));
  }

  void apply(const Option& option, std::string value) {
    if (std::find(typed_.begin(), typed_.end(), &option) == typed_.end()) typed_.push_back(&option);
    switch (option.effect) {
      case Effect::kHelp:
        help_ = true;
        break;
      case Effect::kVersion:
        version_ = true;
        break;
      case Effect::kCheck:
        call_.check = true;
        break;
      case Effect::kXref:
        call_.xref = true;
        break;
      case Effect::kJson:
        call_.json = true;
        break;
      case Effect::kStrict:
        call_.strict = true;
        break;
      case Effect::kSalvage:
        call_.salvage = true;
        break;
      case Effect::kQuiet:
        call_.quiet = true;
        break;
      case Effect::kFsync:
        call_.fsync = true;
        break;
      case Effect::kOutput:
        call_.output = std::move(value);
        break;
      case Effect::kOutputFolder:
        call_.output_folder = std::move(value);
        break;
    }
  }

  // Only the first wrong option is reported.
  void fail(Call::Action action, const std::string& typed) {
    if (!failed_) failed_ = refused(action, typed);
  }

  // A long name that begins more than one option: the options it could be,
  // in the order of their names.
  void ambiguous(const std::string& typed, std::vector<const Option*> candidates) {
    if (failed_) return;
    std::sort(candidates.begin(), candidates.end(),
              [](const Option* a, const Option* b) { return a->name < b->name; });
    Call call = refused(Call::Action::kAmbiguousOption, typed);
    for (const Option* option : candidates)
      call.candidates.push_back("--" + std::string(option->name));
    failed_ = std::move(call);
  }

  Call finish() const {
    Call call = checked();
    // Even a wrong call is quiet when it asks to be, and a report's has no
    // banner.
    call.quiet = call_.quiet;
    call.check = call_.check;
    call.xref = call_.xref;
    return call;
  }

  Call checked() const {
    if (help_) return refused(Call::Action::kHelp, "");
    if (version_) return refused(Call::Action::kVersion, "");
    if (failed_) return *failed_;
    if (const std::optional<Call> no_use = unused()) return *no_use;
    if (std::count(call_.images.begin(), call_.images.end(), kStandardStream) > 1)
      return refused(Call::Action::kInputTwice, kStandardStream);
    Call call = call_;
    // Standard output takes any number of listings; a file only one.
    const bool one_only = call_.output && *call_.output != kStandardStream;
    call.action = call_.images.empty() || (one_only && call_.images.size() > 1)
                      ? Call::Action::kWrongCall
                      : Call::Action::kList;
    return call;
  }

  // The first option, in the order typed, that the call's form has no use
  // for: a report (--check, --xref) takes --json, --salvage and -q alone,
  // and not the other report; a listing takes neither --json, nor -o with
  // -d, nor --fsync with -o -.
  std::optional<Call> unused() const {
    const auto typed = [&](Effect effect) -> const Option* {
      for (const Option* option : typed_)
        if (option->effect == effect) return option;
      return nullptr;
    };
    const auto no_use = [](const Option& option, std::string form) {
      Call call = refused(Call::Action::kNoUse, name_of(option));
      call.form = std::move(form);
      return call;
    };
    const Option* report = nullptr;
    for (const Option* option : typed_) {
      if (option->effect != Effect::kCheck && option->effect != Effect::kXref) continue;
      if (report != nullptr) return no_use(*option, name_of(*report));
      report = option;
    }
    if (report != nullptr) {
      for (const Option* option : typed_) {
        switch (option->effect) {
          case Effect::kOutput:
          case Effect::kOutputFolder:
          case Effect::kFsync:
          case Effect::kStrict:
            return no_use(*option, name_of(*report));
          default:
            break;
        }
      }
      return std::nullopt;
    }
    if (call_.json) return refused(Call::Action::kJsonWithoutCheck, "--json");
    if (call_.output && call_.output_folder) return no_use(*typed(Effect::kOutput), "-d");
    if (call_.fsync && call_.output == std::string(kStandardStream))
      return no_use(*typed(Effect::kFsync), "-o -");
    return std::nullopt;
  }

  // How the messages name an option: by its short name where it has one.
  static std::string name_of(const Option& option) {
    if (option.short_name != 0) return {'-', option.short_name};
    return "--" + std::string(option.name);
  }

  const std::vector<std::string>& arguments_;
  std::size_t next_ = 0;
  Call call_;
  bool help_ = false;
  bool version_ = false;
  std::optional<Call> failed_;
  std::vector<const Option*> typed_;  // each option given, once, in the order first typed
};

}  // namespace

Call parse_arguments(const std::vector<std::string>& arguments) {
  return Parser(arguments).parse();
}

}  // namespace pelmora
