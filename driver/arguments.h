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
    kWrongCall,         // no image, or -o FILE with several
    kUnknownOption,     // `problem` names it
    kAmbiguousOption,   // `problem` begins the long names of all the `candidates`
    kMissingValue,      // -o without a file name
    kMissingFolder,     // -d without a folder name
    kValueNotTaken,     // --check=x: an option that takes no value was given one
    kJsonWithoutCheck,  // --json alone
    kNoUse,             // `problem` has no use with `form` (--check with -o, -o with -d...)
    kInputTwice,        // "-" named more than once: standard input can be read once
  };
  Action action = Action::kWrongCall;
  std::vector<std::string> images;           // in order; "-" reads standard input
  std::optional<std::string> output;         // -o: the listing's name; "-" writes standard output
  std::optional<std::string> output_folder;  // -d: the folder every listing goes into
  std::string problem;                       // the option that is wrong, as it was typed
  std::string form;                          // kNoUse: what it has no use with
  std::vector<std::string> candidates;       // kAmbiguousOption: the options it could be
  bool check = false;                        // --check: report, list nothing
  bool xref = false;                         // --xref: the line references, list nothing
  bool json = false;                         // --json: the report as JSON Lines
  bool strict = false;                       // --strict: a damaged image's status is 2
  bool salvage = false;                      // --salvage: records framed past damaged ones
  bool quiet = false;                        // -q: errors and warnings alone
  bool fsync = false;                        // --fsync: listing files are flushed to the disk
};

// Reads the arguments after the command name, as getopt_long does: short
// options may be combined (-qo FILE), a value may follow its short option
// in the same argument (-oFILE) or the next one, and a long option's after
// "=" (--output=FILE) or in the next argument; a long option is taken by
// its whole name or by a beginning of it that begins no other (--vers for
// --version; --s, which begins --salvage and --strict, is refused, and
// --output is --output whole). Options may stand anywhere before "--"; "-"
// alone is an image. Help and version win over everything else; then the
// first wrong option; then the options must go together (a listing takes
// -q -o -d --fsync --strict --salvage, --fsync not with -o -, and -o not
// with -d; --check and --xref take --json --salvage -q, and not each
// other), standard input may be named once at most, and the call must
// name at least one image, and only one when -o names a file.
Call parse_arguments(const std::vector<std::string>& arguments);

}  // namespace pelmora
