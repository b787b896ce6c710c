#include "driver/run.h"

#include <algorithm>
#include <filesystem>
#include <new>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "command/image_check.h"
#include "command/image_xref.h"
#include "command/messages.h"
#include "command/names.h"
#include "driver/arguments.h"
#include "driver/folders.h"
#include "driver/image_pool.h"
#include "driver/terminal.h"
#include "pelmora/pelmora.h"

namespace pelmora {
namespace {

// One thing a run does, in order: an image, or what a folder said.
struct Step {
  enum class Kind { kImage, kFolderCannotOpen, kFolderWithoutImages };
  Kind kind = Kind::kImage;
  ImageRequest request;  // kImage
  std::string folder;    // the others
  std::string cause;     // kFolderCannotOpen
};

// Why a call that lists nothing is refused, the line before the usage line;
// empty where the usage line says enough (no image at all).
std::string refusal(const Call& call) {
  switch (call.action) {
    // An option is named as typed, which may hold anything.
    case Call::Action::kUnknownOption:
      return message::unknown_option(message::shown_name(call.problem));
    case Call::Action::kAmbiguousOption:
      return message::ambiguous_option(message::shown_name(call.problem), call.candidates);
    case Call::Action::kMissingValue:
      return message::missing_value(message::shown_name(call.problem));
    case Call::Action::kMissingFolder:
      return message::missing_folder(message::shown_name(call.problem));
    case Call::Action::kValueNotTaken:
      return message::takes_no_value(message::shown_name(call.problem));
    case Call::Action::kWrongCall:
      return call.images.empty() ? std::string() : std::string(message::kOutputTakesOneImage);
    case Call::Action::kJsonWithoutCheck:
      return std::string(message::kJsonNeedsCheck);
    case Call::Action::kNoUse:
      return message::no_use(call.problem, call.form);
    case Call::Action::kInputTwice:
      return message::named_twice(call.problem);
    case Call::Action::kList:
    case Call::Action::kHelp:
    case Call::Action::kVersion:
      break;
  }
  return std::string();
}

// The call's arguments as the images they stand for: folders walked, names
// looked up, and each listing named. Under -d, a walked folder's images keep
// their path from it below the folder's own last name.
struct Plan {
  std::vector<Step> steps;
  // A folder named as it stands was walked for -o -: its listings are
  // headed, whatever their number, so that each names its image.
  bool folder_to_output = false;
};

Plan plan(const Call& call, Files& files, ListingClaims& claims) {
  const bool to_output = call.output && *call.output == kStandardStream;
  // Where -o names a file, there is room for one image: a folder is not
  // walked, and says what it is when it is opened.
  const bool walk = !call.output || to_output;
  ImageRequest common;
  common.listing = to_output ? std::nullopt : call.output;
  common.to_standard_output = to_output;
  common.strict = call.strict;
  common.salvage = call.salvage;
  common.quiet = call.quiet;
  common.claims = &claims;
  Plan planned;
  std::vector<Step>& steps = planned.steps;
  const auto add = [&](ImageRequest request) {
    steps.push_back({Step::Kind::kImage, std::move(request), {}, {}});
  };
  for (const std::string& argument : call.images) {
    ImageRequest request = common;
    if (argument == kStandardStream) {
      // Standard input has no name to give a listing: it goes to standard
      // output unless -o names a file.
      request.from_standard_input = true;
      request.to_standard_output = !call.output || to_output;
      add(std::move(request));
      continue;
    }
    request.image = find_image(argument, files);
    request.found = true;
    // A folder that the name lookup found (NAME.bas) is an image that cannot
    // be opened, as ever; one named as it stands is walked.
    if (!walk || request.image != argument || !files.is_folder(request.image)) {
      if (call.output_folder)
        request.listing = listing_in_folder(*call.output_folder, file_name_of(request.image));
      add(std::move(request));
      continue;
    }
    planned.folder_to_output |= to_output;
    const std::string_view own_name = folder_own_name(request.image);
    bool found = false;
    for (FolderEntry& entry : walk_folder(request.image)) {
      if (entry.kind == FolderEntry::Kind::kCannotOpen) {
        steps.push_back({Step::Kind::kFolderCannotOpen, {}, entry.path, entry.cause});
        found = true;  // whether it holds images is not known
        continue;
      }
      ImageRequest image = common;
      image.image = std::move(entry.path);
      image.found = true;
      image.walked = true;
      if (call.output_folder)
        image.listing = listing_in_folder(*call.output_folder, join_path(own_name, entry.relative));
      add(std::move(image));
      found = true;
    }
    if (!found) steps.push_back({Step::Kind::kFolderWithoutImages, {}, request.image, {}});
  }
  return planned;
}

// Images below this size are listed on one thread each, several at once;
// from it on one at a time, each with the helper threads of its own.
constexpr std::uintmax_t kSharedImageSize = 512 * 1024;
// Threads that list images at once: past eight, writing the listings sets
// the pace.
constexpr unsigned kMostImagesAtOnce = 8;

// Which image steps may be listed at the same time as their neighbours:
// none unless every image of the run is listed as if alone (no listing is
// another image's, or another's image), and then the small ones with a
// listing file of their own.
std::vector<bool> shareable_steps(const std::vector<Step>& steps, Files& files) {
  std::vector<bool> shareable(steps.size(), false);
  std::set<std::string> listings;
  std::set<std::string> images;
  bool any = false;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].kind != Step::Kind::kImage) continue;
    const ImageRequest& request = steps[i].request;
    const ResolvedImage resolved = resolve_image(request, files);
    if (!request.to_standard_output && resolved.listing_path.empty()) continue;  // refused alone
    if (!request.to_standard_output &&
        !listings.insert(file_identity(resolved.listing_path)).second)
      return {};
    if (!request.from_standard_input) images.insert(file_identity(resolved.input_path));
    std::error_code error;
    const bool small = !request.from_standard_input && !request.to_standard_output &&
                       std::filesystem::is_regular_file(resolved.input_path, error) &&
                       std::filesystem::file_size(resolved.input_path, error) < kSharedImageSize &&
                       !error;
    shareable[i] = small;
    any |= small;
  }
  if (!any) return {};
  for (const std::string& listing : listings) {
    if (images.count(listing) != 0) return {};
  }
  return shareable;
}

int run_command(int argc, const char* const* argv, const StandardStreams& streams,
                StreamConsole& out, StreamConsole& err) {
  const Call call =
      parse_arguments(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
  if (call.action == Call::Action::kVersion) {
    out.print(message::version_line());
    return kExitOk;
  }
  // While a listing goes to standard output, it holds the listing alone; a
  // report lists nothing, and is written there.
  const bool reporting = (call.check || call.xref) && call.action != Call::Action::kHelp;
  const bool listing_to_output =
      !reporting && (call.output ? *call.output == kStandardStream
                                 : std::find(call.images.begin(), call.images.end(),
                                             kStandardStream) != call.images.end());
  StreamConsole& console = listing_to_output ? err : out;
  // A report prints what it found alone, for tools to read: no banner, no
  // progress, its usage errors too.
  if (!reporting && !call.quiet) console.print(message::banner());
  if (call.action == Call::Action::kHelp) {
    console.print_text(message::help());
    return kExitOk;
  }
  if (call.action != Call::Action::kList) {
    if (const std::string why = refusal(call); !why.empty()) console.print(why);
    console.print(message::kUsage);
    console.warn(message::kTryHelp);
    return kExitFatal;
  }
  TerminalFiles::Options options;
  options.closed = {streams.in_closed, streams.out_closed, streams.err_closed};
  options.fsync = call.fsync;
  TerminalFiles files(streams.in, streams.out, options);
  if (call.output_folder) {
    // Checked, and made where it is missing, once, rather than refused for
    // every listing.
    const std::string& folder = *call.output_folder;
    if (const OutputFolder made = make_output_folder(folder); !made.cause.empty()) {
      const std::string shown = message::shown_name(folder);
      console.print(made.made ? message::cannot_create(shown) : message::not_a_folder(shown));
      console.warn(message::cause(shown, made.cause));
      return kExitFatal;
    }
    files.put_listings_in(folder);
  }
  const ReportFormat format = call.json ? ReportFormat::kJson : ReportFormat::kText;
  ListingClaims claims;
  Plan planned = plan(call, files, claims);
  std::vector<Step>& steps = planned.steps;
  // Listings on standard output are told apart as head does, where there
  // are several or a folder was named: the heading says which image it is.
  const bool headed = planned.folder_to_output ||
                      std::count_if(steps.begin(), steps.end(), [](const Step& step) {
                        return step.kind == Step::Kind::kImage && step.request.to_standard_output;
                      }) > 1;
  bool listed_to_output = false;
  int worst = kExitOk;
  // Small images in a row, with several CPUs to list them on, are listed at
  // once; their lines come out as if one by one.
  const unsigned cpus = usable_cpus();
  const std::vector<bool> shareable =
      reporting || cpus < 2 ? std::vector<bool>() : shareable_steps(steps, files);
  const auto make_files = [&]() {
    auto own = std::make_unique<TerminalFiles>(streams.in, streams.out, options);
    if (call.output_folder) own->put_listings_in(*call.output_folder);
    return std::unique_ptr<Files>(std::move(own));
  };
  for (std::size_t at = 0; at < steps.size();) {
    std::size_t end = at;
    while (end < shareable.size() && shareable[end]) ++end;
    if (end - at >= 2) {
      std::vector<ImageOutcome> outcomes;
      try {
        std::vector<ImageRequest> requests;
        for (std::size_t i = at; i < end; ++i) {
          requests.push_back(steps[i].request);
          requests.back().claims = nullptr;  // none collide: each as if alone
        }
        outcomes =
            run_images_at_once(requests, std::min(cpus, kMostImagesAtOnce), make_files, console);
      } catch (const std::bad_alloc&) {
        // No room to list them at once, and none has begun: one by one,
        // each saying for itself whether it has room.
        outcomes.clear();
        for (std::size_t i = at; i < end; ++i)
          worst = worse_status(worst, run_image(steps[i].request, files, console).exit_status);
      }
      for (const ImageOutcome& outcome : outcomes) worst = worse_status(worst, outcome.exit_status);
      at = end;
      continue;
    }
    Step& step = steps[at++];
    if (step.kind != Step::Kind::kImage) {
      const bool cannot_open = step.kind == Step::Kind::kFolderCannotOpen;
      const std::string shown = message::shown_name(step.folder);
      const std::string line =
          cannot_open ? message::cannot_open(shown) : message::no_images(shown);
      if (reporting && cannot_open) {
        // Reported as an image that cannot be opened, for the tools that read it.
        if (call.xref) {
          xref_cannot_open(step.folder, console, format);
        } else {
          report_cannot_open(step.folder, console, format);
        }
      } else if (reporting) {
        console.warn(line);  // a report's own lines stay apart from it
      } else {
        console.print(line);
      }
      if (!step.cause.empty()) console.warn(message::cause(shown, step.cause));
      worst = reporting ? worse_check_status(worst, kExitFatal) : worse_status(worst, kExitFatal);
      continue;
    }
    ImageRequest& request = step.request;
    if (reporting) {
      const int status = call.xref ? xref_one_image(request, files, console, format)
                                   : check_one_image(request, files, console, format);
      worst = worse_check_status(worst, status);
      continue;
    }
    if (headed && request.to_standard_output)
      request.heading = listed_to_output ? Heading::kAfterAnother : Heading::kFirst;
    const ImageOutcome outcome = run_image(request, files, console);
    if (outcome.exit_status == kExitReaderGone) return outcome.exit_status;
    if (outcome.created && request.to_standard_output) listed_to_output = true;
    worst = worse_status(worst, outcome.exit_status);
  }
  return worst;
}

}  // namespace

int run(int argc, const char* const* argv, const StandardStreams& streams) {
  StreamConsole err(streams.err, streams.err_closed);
  // Warnings go to standard error, whichever stream the run's lines take.
  StreamConsole out(streams.out, streams.out_closed, &err);
  int status = kExitOk;
  try {
    status = run_command(argc, argv, streams, out, err);
  } catch (const std::bad_alloc&) {
    out.print(message::kOutOfMemory);  // before any listing began
    status = kExitFatal;
  }
  // The listings are what matters, so the run went on without its
  // messages; it does not end as if none were lost.
  if (out.failed() || err.failed()) {
    err.print(message::cannot_write(out.failed() ? message::kStandardOutputInErrors
                                                 : message::kStandardErrorInErrors));
    if (status == kExitOk) status = kExitFatal;
  }
  return status;
}

}  // namespace pelmora
