// The command's run for one image, written once for every front end (the
// terminal and the browser page): the names, the console lines in their
// order, the listing, and the image's exit status. What differs between
// front ends comes in through three small interfaces: the Console, the
// Files and the ListingTarget.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "command/listing_target.h"
#include "pelmora/pelmora.h"

namespace pelmora {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFatal = 1;
inline constexpr int kExitDamaged = 2;  // --strict and --check: an image is damaged
inline constexpr int kExitWriteFailed = 255;
// The reader of standard output went away: the process ends as a writer
// stopped by SIGPIPE does, quietly.
inline constexpr int kExitReaderGone = 128 + 13;

// Where the run's lines go: print() takes a whole line, without its line
// break; write() a piece of one, which the next print() ends. warn() takes
// a line that goes beside them (the terminal's standard error).
class Console {
 public:
  virtual ~Console() = default;
  virtual void print(std::string_view line) = 0;
  virtual void write(std::string_view piece) = 0;
  virtual void warn(std::string_view line) = 0;
};

// An image opened, or why it could not be.
struct OpenedImage {
  std::unique_ptr<Source> source;  // null: it cannot be opened
  int error = 0;                   // then why, as an errno; 0 when not known
  bool no_longer_regular = false;  // then: a file found as a regular one is something else now
};

// How images are found and opened, and listings made.
class Files {
 public:
  virtual ~Files() = default;
  virtual bool exists(const std::string& path) = 0;
  virtual bool is_regular_file(const std::string& path) = 0;
  // True iff path is a folder; the page has none.
  virtual bool is_folder(const std::string&) { return false; }
  // The image at path (kStandardImage: standard input), or why it cannot
  // be opened. Why a read of it failed, its source says (Source::error).
  virtual OpenedImage open_image(const std::string& path) = 0;
  // The image at path, which a folder's walk found as a regular file: it
  // is opened without waiting, and refused (no_longer_regular) if it is no
  // longer one (a FIFO swapped in would wait for a writer forever).
  virtual OpenedImage open_found_image(const std::string& path) { return open_image(path); }
  // Where the listing at listing_path (kStandardListing: standard output)
  // of the image at image_path goes; created by the run once the header has
  // passed.
  virtual std::unique_ptr<ListingTarget> listing(const std::string& listing_path,
                                                 const std::string& image_path) = 0;
  // The same string for two paths iff they lead to the same file, once it
  // exists (through links, or spelt otherwise); for a path that leads to
  // none, the same for two spellings of one path.
  virtual std::string file_key(const std::string& path) { return path; }
  // True iff a file could not be opened, since the last call, for want of
  // descriptors (EMFILE, ENFILE): with fewer images at once it may be.
  virtual bool ran_out_of_descriptors() { return false; }
};

// The paths that Files is given for the standard streams.
inline constexpr std::string_view kStandardImage = "-";
inline constexpr std::string_view kStandardListing = "-";

// The listings that the images of one run have created so far, so that no
// image replaces another's listing. Keyed by Files::file_key().
class ListingClaims {
 public:
  struct Claim {
    std::string image;       // as the console names it
    std::string image_path;  // as Files opened it
  };
  const Claim* find(const std::string& key) const;
  void claim(const std::string& key, Claim claim) { claims_[key] = std::move(claim); }
  bool empty() const { return claims_.empty(); }

 private:
  std::unordered_map<std::string, Claim> claims_;
};

// What goes before a listing that is one of several on standard output.
enum class Heading {
  kNone,
  kFirst,         // "==> NAME <=="
  kAfterAnother,  // an empty line, then "==> NAME <=="
};

struct ImageRequest {
  std::string image;  // as named; unused for standard input
  bool from_standard_input = false;
  // The image is at `image` as it stands (a folder's walk found it, or the
  // name was looked up already): no NAME.bas is tried for it.
  bool found = false;
  bool walked = false;  // a folder's walk found it as a regular file (Files::open_found_image)
  std::optional<std::string> listing;  // the listing's name, if given (-o, -d)
  bool to_standard_output = false;     // the listing goes to standard output
  bool strict = false;                 // a damaged image's status is kExitDamaged
  bool salvage = false;                // records are framed past damaged ones (ListOptions)
  // -q: no progress lines; each error names the image.
  bool quiet = false;
  Heading heading = Heading::kNone;
  // The listings of the run's earlier images, which this one may not
  // replace; claimed for this image once its listing is created. Null: no
  // such check.
  ListingClaims* claims = nullptr;
};

struct ImageOutcome {
  int exit_status = kExitOk;
  // How the listing ended, once the image's header was read: the header's
  // failure, or list()'s status.
  std::optional<ListStatus> status;
  // The anomalies found that are damage, and the first of them.
  std::uint64_t damage = 0;
  std::optional<Anomaly> first_damage;
  bool created = false;         // the listing was created (and its heading written)
  std::uint64_t anomalies = 0;  // found in all, damage or not
};

// Runs one image: prints "Input file", opens the image, checks its header,
// prints "Output file", creates the listing, prints the empty line and
// "Now working...", lists, and puts the listing in place with "Completed."
// or prints what went wrong, the system's cause on the console's warning
// side after it (under request.strict a damaged image is such a failure);
// then warns once if the image is damaged.
// Returns its exit status: 0, kExitFatal for an image that cannot be
// opened, read or used or a listing that cannot be created,
// kExitWriteFailed for one that cannot be written in full, kExitDamaged
// for a damaged image under request.strict, or kExitReaderGone.
ImageOutcome run_image(const ImageRequest& request, Files& files, Console& console);

// The run's status of several images: the first of kExitWriteFailed,
// kExitFatal, kExitDamaged and kExitOk that any image has.
int worse_status(int a, int b);

// How the console names an image and its listing (message::shown_name: a
// name with control characters escaped).
struct ListingNames {
  std::string image;              // in "Input file" and the image's messages
  std::string listing;            // in "Output file"; empty: the image's name gives none
  std::string listing_in_errors;  // in the listing's messages
};

// The names of one image's run, and the paths that Files is given.
struct ResolvedImage {
  std::string input_path;
  std::string listing_path;  // empty where the image's name gives no listing name
  // The image's name as it is, "(standard input)" for standard input: what
  // JSON holds, escaped as JSON escapes.
  std::string image_name;
  ListingNames names;
};
ResolvedImage resolve_image(const ImageRequest& request, Files& files);

// The image that a name stands for: for a name whose file-name part holds
// no dot, the first of NAME.bas, NAME.BAS and NAME (a regular file or a
// folder) that exists, else NAME.bas; any other name as it stands.
std::string find_image(const std::string& name, Files& files);

// What one image's listing takes from the run it is part of.
struct ListingContext {
  bool quiet = false;  // as ImageRequest::quiet
  Heading heading = Heading::kNone;
  // The earlier image of the run whose listing this is already: refused.
  const std::string* taken_by = nullptr;
  // A damaged image's listing is not put in place, and its status is
  // kExitDamaged (--strict); standard output has had its bytes already.
  bool strict = false;
  bool salvage = false;  // as ImageRequest::salvage
  bool to_standard_output = false;
};

// One image from its header on, read from an open source into a listing not
// yet created: prints from the header's messages on, and finds the damage.
ImageOutcome list_open_image(const ListingNames& names, Source& image, ListingTarget& listing,
                             Console& console, const ListingContext& context = {});

}  // namespace pelmora
