/*
 * Carries one image from its request to an exit status: names are resolved, the source is opened,
 * the header is read, and the listing is created, filled and then finished or abandoned. run_image
 * only guards against memory running out; run_named_image opens the source and guards the listings
 * of earlier images; list_open_image does the rest on a source already open. The ImageOutcome
 * steers what follows: `created` decides whether the listing is claimed, and first_damage whether
 * the closing warning is printed. The header is read before the listing is created, so an image
 * with a bad header leaves an earlier listing untouched.
 */
#include "command/image_run.h"

#include <new>

#include "command/messages.h"
#include "command/names.h"
#include "command/system_cause.h"

namespace pelmora {
namespace {

// Keeps the first damage found (the report counts it all), and tells the
// target's own observer, if it has one, everything.
class FirstDamage final : public ListObserver {
 public:
  explicit FirstDamage(ListObserver* target) : target_(target) {}
  // With a null target nothing is passed on; list_open_image then also turns observe_lines off.
  void listed(std::span<const ListedItem> items, std::span<const ListedLine> lines) override {
    if (target_ != nullptr) target_->listed(items, lines);
  }
  void anomaly(const Anomaly& anomaly) override {
    // Only the first damage is stored; later ones fail the !first_ test, and anomalies that are
    // not damage never set it.
    if (is_damage(anomaly.kind) && !first_) first_ = anomaly;
    if (target_ != nullptr) target_->anomaly(anomaly);
  }

  const std::optional<Anomaly>& first() const { return first_; }

 private:
  ListObserver* target_;
  std::optional<Anomaly> first_;
};

// The console's lines for one image: under -q only errors and warnings,
// each naming the image.
class Lines {
 public:
  // Keeps a view of the image's name, not a copy, so the caller's string must outlive this object.
  Lines(Console& console, std::string_view image, bool quiet)
      : console_(console), image_(image), quiet_(quiet) {}
  // Input file, Output file, the empty line, Now working..., Completed.
  void progress(std::string_view line) {
    if (!quiet_) console_.print(line);
  }
  // An error whose text names the image.
  void naming_image(std::string_view line) { console_.print(line); }
  // An error whose text does not.
  void other(std::string_view line) {
    // Under -q no "Input file" line has told the reader which image is meant, so the name is added
    // to the line itself.
    if (quiet_) {
      console_.print(message::naming(image_, line));
    } else {
      console_.print(line);
    }
  }
  // Why name failed, if the system said.
  void cause(std::string_view name, const std::string& cause) {
    // Goes to warn(), not print(), and is not held back by -q.
    if (!cause.empty()) console_.warn(message::cause(name, cause));
  }

 private:
  Console& console_;
  std::string_view image_;
  bool quiet_;
};

ImageOutcome run_named_image(const ImageRequest& request, Files& files, Console& console) {
  // Must stay alive to the end of the function: names is a reference into it, and lines holds a
  // view of its image name.
  const ResolvedImage resolved = resolve_image(request, files);
  const ListingNames& names = resolved.names;
  Lines lines(console, names.image, request.quiet);
  lines.progress(message::input_file(names.image));
  const OpenedImage image = request.walked ? files.open_found_image(resolved.input_path)
                                           : files.open_image(resolved.input_path);
  if (image.no_longer_regular) {
    lines.naming_image(message::no_longer_regular(names.image));
    return {kExitFatal, std::nullopt, 0, std::nullopt};
  }
  if (!image.source) {
    lines.naming_image(message::cannot_open(names.image));
    lines.cause(names.image, system_cause(image.error));
    return {kExitFatal, std::nullopt, 0, std::nullopt};
  }
  ListingContext context;
  context.quiet = request.quiet;
  context.heading = request.heading;
  context.strict = request.strict;
  context.salvage = request.salvage;
  context.to_standard_output = request.to_standard_output;
  // Standard output takes any number of listings, one after another.
  ListingClaims* const claims = request.to_standard_output ? nullptr : request.claims;
  // taken_by points into the claims map. That holds because this image's own claim is made only
  // after list_open_image has returned. With no claims yet, no file key is worked out here.
  if (claims != nullptr && !claims->empty() && !resolved.listing_path.empty()) {
    const ListingClaims::Claim* claim = claims->find(files.file_key(resolved.listing_path));
    // The same image named twice gives the same listing: nothing is lost.
    if (claim != nullptr &&
        files.file_key(claim->image_path) != files.file_key(resolved.input_path))
      context.taken_by = &claim->image;
  }
  // Only the target object is made here; list_open_image calls create() on it once the header has
  // passed and the listing's name has been accepted.
  const std::unique_ptr<ListingTarget> listing =
      files.listing(resolved.listing_path, resolved.input_path);
  ImageOutcome outcome = list_open_image(names, *image.source, *listing, console, context);
  // Keyed now that the listing exists: a later name for it through a link
  // leads to the same file.
  if (claims != nullptr && outcome.created)
    claims->claim(files.file_key(resolved.listing_path), {names.image, resolved.input_path});
  // Outcomes returned before listing began hold no first_damage and so give no warning. A vanished
  // reader ends the run quietly, damaged image or not. The warning goes straight to the console,
  // so -q does not silence it.
  if (outcome.first_damage && outcome.exit_status != kExitReaderGone) {
    const std::string_view argument =
        request.from_standard_input ? kStandardImage : std::string_view(resolved.input_path);
    console.warn(message::damaged(names.image, argument, outcome.anomalies, outcome.damage,
                                  *outcome.first_damage, request.salvage));
  }
  return outcome;
}

// How bad a status is, for worse_status: the first of 255, 1, 2, 0.
int rank(int status) {
  // The numbers themselves are not in order of badness: kExitFatal is 1 and kExitDamaged is 2, yet
  // the first ranks 2 and the second 1. So worse_status(2, 1) gives 1. A status not listed,
  // kExitReaderGone among them, ranks 0 as kExitOk does.
  switch (status) {
    case kExitWriteFailed:
      return 3;
    case kExitFatal:
      return 2;
    case kExitDamaged:
      return 1;
    default:
      return 0;
  }
}

}  // namespace

// On equal rank a is kept.
int worse_status(int a, int b) { return rank(b) > rank(a) ? b : a; }

const ListingClaims::Claim* ListingClaims::find(const std::string& key) const {
  const auto found = claims_.find(key);
  // The pointer leads into the map: adding other keys leaves it valid, but claiming the same key
  // again overwrites what it shows.
  return found == claims_.end() ? nullptr : &found->second;
}

std::string find_image(const std::string& name, Files& files) {
  if (!is_dotless(name)) return name;
  std::string lower = name + ".bas";
  if (files.exists(lower)) return lower;
  std::string upper = name + ".BAS";
  if (files.exists(upper)) return upper;
  // The bare name must be a regular file or a folder, while the two names with an extension need
  // only exist. A FIFO called GAME thus gives GAME.bas.
  if (files.is_regular_file(name) || files.is_folder(name)) return name;
  // Nothing was found, so opening will fail under this name, and the error names GAME.bas rather
  // than GAME.
  return lower;
}

ResolvedImage resolve_image(const ImageRequest& request, Files& files) {
  ResolvedImage resolved;
  // Standard input comes before `found`, and only a name that is neither is looked up on disk.
  resolved.input_path = request.from_standard_input ? std::string(kStandardImage)
                        : request.found             ? request.image
                                                    : find_image(request.image, files);
  // The listing's name follows the image's: GAME.BAS gives GAME.out.
  const std::string_view image =
      request.from_standard_input ? std::string_view(request.image) : resolved.input_path;
  // Standard output wins over a name given in the request, and that wins over the one derived from
  // the image's name.
  resolved.listing_path = request.to_standard_output
                              ? std::string(kStandardListing)
                              : request.listing.value_or(listing_name_for(image));
  resolved.image_name =
      request.from_standard_input ? std::string(message::kStandardInput) : resolved.input_path;
  ListingNames& names = resolved.names;
  names.image = message::shown_name(resolved.image_name);
  names.listing = request.to_standard_output ? std::string(message::kStandardOutput)
                                             : message::shown_name(resolved.listing_path);
  names.listing_in_errors =
      request.to_standard_output ? std::string(message::kStandardOutputInErrors) : names.listing;
  return resolved;
}

ImageOutcome run_image(const ImageRequest& request, Files& files, Console& console) {
  try {
    return run_named_image(request, files, console);
  } catch (const std::bad_alloc&) {
    // Whatever was being written has been abandoned on the way out.
    const std::string image = request.from_standard_input ? std::string(message::kStandardInput)
                                                          : message::shown_name(request.image);
    // Named from the request, without the lookup: an image asked for as GAME and opened as
    // GAME.bas is called GAME here.
    Lines(console, image, request.quiet).other(message::kOutOfMemory);
    return {kExitFatal, ListStatus::kOutOfMemory, 0, std::nullopt};
  }
}

ImageOutcome list_open_image(const ListingNames& names, Source& image, ListingTarget& listing,
                             Console& console, const ListingContext& context) {
  Lines lines(console, names.image, context.quiet);
  // Asks the source for its error when called, not when defined, so it serves both the header's
  // read and the listing's.
  const auto read_failed = [&] {
    lines.naming_image(message::cannot_read(names.image));
    lines.cause(names.image, system_cause(image.error()));
  };
  // The lister's options point to this and to counted, so both are declared before the lister and
  // outlive it.
  FirstDamage first_damage(listing.observer());
  ImageReport counted;  // every kind, for the warning
  ListOptions options;
  options.observer = &first_damage;
  options.report = &counted;
  // No anomalies need to be kept: counted holds the numbers and first_damage the one that the
  // warning shows.
  options.max_anomalies = 0;
  // Without an observer of its own, the target needs only the damage.
  options.observe_lines = listing.observer() != nullptr;
  options.observed_items = listing.observed_items();
  options.damage_only = listing.observer() == nullptr;
  options.salvage = context.salvage;
  Lister lister(image, options);
  if (const ListStatus header = lister.read_header(); header != ListStatus::kHeaderPassed) {
    switch (header) {
      case ListStatus::kIllegalHeader:
        lines.other(message::kIllegalHeader);
        break;
      case ListStatus::kOutOfMemory:
        lines.other(message::kOutOfMemory);
        break;
      default:
        read_failed();
        break;
    }
    return {kExitFatal, header, 0, std::nullopt};
  }

  // A name of dots alone, or of dots and .bas, leaves nothing to name the
  // listing by.
  if (names.listing.empty()) {
    lines.naming_image(message::no_listing_name(names.image));
    return {kExitFatal, std::nullopt, 0, std::nullopt};
  }
  lines.progress(message::output_file(names.listing));
  // Refused before create(), so the earlier image's listing is not touched.
  if (context.taken_by != nullptr) {
    lines.other(message::listing_taken(names.listing_in_errors, *context.taken_by));
    return {kExitFatal, std::nullopt, 0, std::nullopt};
  }
  // Only kCreated goes on. The other results return with `created` false, so the name is not
  // claimed, and there is nothing to abandon.
  switch (listing.create()) {
    case ListingTarget::Created::kIsInput:
      lines.other(message::is_input(names.listing_in_errors));
      return {kExitFatal, std::nullopt, 0, std::nullopt};
    case ListingTarget::Created::kCannotCreate:
      lines.other(message::cannot_create(names.listing_in_errors));
      lines.cause(names.listing_in_errors, listing.failure());
      return {kExitFatal, std::nullopt, 0, std::nullopt};
    case ListingTarget::Created::kForeignLink: {
      // An empty result means that no folder is to blame, and the listing's own name is shown
      // instead.
      const std::string folder = listing.refused();
      lines.other(message::foreign_link(folder.empty() ? names.listing_in_errors
                                                       : message::shown_name(folder)));
      return {kExitFatal, std::nullopt, 0, std::nullopt};
    }
    case ListingTarget::Created::kForeignFifo:
      lines.other(message::foreign_fifo(names.listing_in_errors));
      return {kExitFatal, std::nullopt, 0, std::nullopt};
    case ListingTarget::Created::kCreated:
      break;
  }

  lines.progress("");
  lines.progress(message::kNowWorking);
  // A heading that cannot be written counts as a failed listing: list() is not called, and the
  // kWriteFailed paths below deal with it.
  bool headed = true;
  if (context.heading != Heading::kNone) {
    const std::string heading =
        message::listing_heading(names.image, context.heading == Heading::kAfterAnother);
    headed = listing.sink().write(heading);
  }
  const ListStatus status = headed ? lister.list(listing.sink()) : ListStatus::kWriteFailed;
  // Filled by position, after list() has finished counting: 3 damaged places and 2 other anomalies
  // give damage 3 and anomalies 5. `created` stays true on every path below, even where the
  // listing is abandoned.
  ImageOutcome outcome{kExitOk,
                       status,
                       counted.damage(),
                       first_damage.first(),
                       true,
                       counted.damage() + counted.others()};
  // Tested before any message is printed, since a reader that went away is not reported as an
  // error.
  if (status == ListStatus::kWriteFailed && listing.reader_gone()) {
    listing.abandon();
    outcome.exit_status = kExitReaderGone;
    return outcome;
  }
  // A read that failed before a write did is reported too, where the
  // source says why.
  if (status == ListStatus::kReadFailed || image.error() != 0) read_failed();
  const auto write_failed = [&] {
    lines.other(message::cannot_write(names.listing_in_errors));
    lines.cause(names.listing_in_errors, listing.failure());
  };
  if (status == ListStatus::kWriteFailed) {
    // abandon() comes before write_failed() asks for failure(), so a target has to keep its cause
    // beyond abandon().
    listing.abandon();
    write_failed();
    outcome.exit_status = kExitWriteFailed;
    return outcome;
  }
  if (status == ListStatus::kOutOfMemory) {
    listing.abandon();
    lines.other(message::kOutOfMemory);
    outcome.exit_status = kExitFatal;
    return outcome;
  }
  // Under --strict a damaged image fails as a write does: its listing is
  // not put in place, and an earlier one stays.
  const bool refused = context.strict && counted.damage() > 0 &&
                       (status == ListStatus::kCompleted || status == ListStatus::kEndedInPreamble);
  // Standard output cannot be taken back, so there the listing is finished first and the refusal
  // follows below.
  if (refused && !context.to_standard_output) {
    listing.abandon();
    lines.naming_image(message::damaged_refused(names.image, false));
    outcome.exit_status = kExitDamaged;
    return outcome;
  }
  // A failed read gets here too: what was listed up to that point is kept, and only the exit
  // status, set at the end, marks it as fatal.
  if (!listing.finish()) {
    if (listing.reader_gone()) {
      outcome.exit_status = kExitReaderGone;
      return outcome;
    }
    write_failed();
    // list() had ended otherwise, perhaps with kCompleted; the outcome must show that the listing
    // was not written in full.
    outcome.status = ListStatus::kWriteFailed;
    outcome.exit_status = kExitWriteFailed;
    return outcome;
  }
  if (refused) {
    lines.naming_image(message::damaged_refused(names.image, true));
    outcome.exit_status = kExitDamaged;
    return outcome;
  }
  // An image that ended in its preamble prints no "Completed." line but still exits with kExitOk.
  if (status == ListStatus::kCompleted) lines.progress(message::kCompleted);
  if (status == ListStatus::kReadFailed) outcome.exit_status = kExitFatal;
  return outcome;
}

}  // namespace pelmora
