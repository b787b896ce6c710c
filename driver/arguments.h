// What the command line asks for.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pelmora {

// The name that stands for standard input as an image, and for standard
// output as the listing.
inline constexpr const char* kStandardStream = "-";

struct Call {
  enum class Action {
    kList,              // list `images`
    kHelp,              // -h, --help
    kVersion,           // -V, --version
    kWrongCall,         // no image, or -o with several
    kUnknownOption,     // `problem` names it
    kMissingValue,      // -o without a file name
    kJsonWithoutCheck,  // --json alone
    kCheckWithOutput,   // --check with -o, which it has no use for
  };
  Action action = Action::kWrongCall;
  std::vector<std::string> images;    // in order; "-" reads standard input
  std::optional<std::string> output;  // -o: the listing's name; "-" writes standard output
  std::string problem;                // the option that is wrong
  bool fsync = false;                 // --fsync: listing files are flushed to the disk
  bool check = false;                 // --check: report, list nothing
  bool json = false;                  // --json: the report as JSON Lines
  bool strict = false;                // --strict: a damaged image's status is 2
};

// Reads the arguments after the command name. Options may stand anywhere
// before "--"; "-" alone is an image. Help and version win over everything
// else; then an unknown option or a missing value; then the call must name
// at least one image, and only one when -o is given.
Call parse_arguments(const std::vector<std::string>& arguments);

}  // namespace pelmora
