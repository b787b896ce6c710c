#include "driver/run.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <new>
#include <string_view>
#include <system_error>
#include <vector>

#include "driver/arguments.h"
#include "driver/messages.h"
#include "driver/names.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace pelmora {
namespace {

// One console line, out at once: a log shows how far a run got.
void print(std::FILE* console, std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), console);
  std::fputc('\n', console);
  std::fflush(console);
}

// Passes reads on and remembers whether one failed.
class WatchedSource final : public Source {
 public:
  explicit WatchedSource(Source& source) : source_(source) {}
  std::optional<std::size_t> read(std::span<unsigned char> buffer) override {
    const std::optional<std::size_t> got = source_.read(buffer);
    if (!got) failed_ = true;
    return got;
  }
  bool failed() const { return failed_; }

 private:
  Source& source_;
  bool failed_ = false;
};

// The image that an argument names: NAME.bas for a NAME whose file-name
// part holds no dot, unless only NAME itself exists as a file.
std::string image_path(const std::string& argument, const FileNames& derived) {
  if (derived.input_path == argument) return argument;
  std::error_code error;
  if (!std::filesystem::exists(derived.input_path, error) &&
      std::filesystem::is_regular_file(argument, error))
    return argument;
  return derived.input_path;
}

// What a listing of the image will take, roughly: most listings are 1.2 to
// 1.4 times their image. 0 if the image's size is not known.
std::uint64_t expected_listing_size(const std::string& image_path) {
  std::error_code error;
  if (image_path.empty() || !std::filesystem::is_regular_file(image_path, error)) return 0;
  const std::uintmax_t size = std::filesystem::file_size(image_path, error);
  return error ? 0 : size / 2 * 3;
}

int list_one(const std::string& argument, const std::optional<std::string>& output,
             const StandardStreams& streams, std::FILE* console) {
  const bool from_standard_input = argument == kStandardStream;
  const FileNames derived = derive_names(argument);
  const std::string input_path = from_standard_input ? "" : image_path(argument, derived);
  const std::string listing_path =
      output ? *output : (from_standard_input ? kStandardStream : derived.output_path);
  const bool to_standard_output = listing_path == kStandardStream;
  ListingNames names;
  names.image = from_standard_input ? std::string(message::kStandardInput) : input_path;
  names.listing = to_standard_output ? std::string(message::kStandardOutput) : listing_path;
  names.listing_in_errors =
      to_standard_output ? std::string(message::kStandardOutputInErrors) : listing_path;

  print(console, message::input_file(names.image));
#ifdef _WIN32
  if (from_standard_input) _setmode(_fileno(streams.in), _O_BINARY);
#endif
  FileSource image = from_standard_input ? FileSource(streams.in, false) : FileSource(input_path);
  if (!image.is_open()) {
    print(console, message::cannot_open(names.image));
    return kExitFatal;
  }
  // Standard input is compared by the file it stands for.
#ifdef _WIN32
  const std::string identity = from_standard_input ? std::string() : input_path;
#else
  const std::string identity =
      from_standard_input ? "/dev/fd/" + std::to_string(fileno(streams.in)) : input_path;
#endif
  if (to_standard_output) {
    StandardOutputListing listing(streams.out, identity);
    return list_open_image(names, image, listing, console);
  }
  ListingFile listing(identity, listing_path);
  listing.expect_size(expected_listing_size(from_standard_input ? "" : input_path));
  return list_open_image(names, image, listing, console);
}

int run_command(int argc, const char* const* argv, const StandardStreams& streams) {
  const Call call =
      parse_arguments(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
  if (call.action == Call::Action::kVersion) {
    print(streams.out, message::version_line());
    return kExitOk;
  }
  // While a listing goes to standard output, it holds the listing alone.
  const bool listing_to_output = call.output ? *call.output == kStandardStream
                                             : std::find(call.images.begin(), call.images.end(),
                                                         kStandardStream) != call.images.end();
  std::FILE* const console = listing_to_output ? streams.err : streams.out;
  print(console, message::banner());
  switch (call.action) {
    case Call::Action::kHelp:
      std::fputs(message::help().data(), console);
      std::fflush(console);
      return kExitOk;
    case Call::Action::kUnknownOption:
      print(console, message::unknown_option(call.problem));
      print(console, message::kUsage);
      return kExitFatal;
    case Call::Action::kMissingValue:
      print(console, message::missing_value(call.problem));
      print(console, message::kUsage);
      return kExitFatal;
    case Call::Action::kWrongCall:
      if (call.output) print(console, message::kOutputTakesOneImage);
      print(console, message::kUsage);
      return kExitFatal;
    case Call::Action::kVersion:
    case Call::Action::kList:
      break;
  }
  int worst = kExitOk;
  for (const std::string& image : call.images) {
    int status;
    try {
      status = list_one(image, call.output, streams, console);
    } catch (const std::bad_alloc&) {
      // Whatever was being written has been abandoned on the way out.
      print(console, message::kOutOfMemory);
      status = kExitFatal;
    }
    if (status == kExitReaderGone) return status;
    worst = std::max(worst, status);
  }
  return worst;
}

}  // namespace

int list_open_image(const ListingNames& names, Source& image, ListingTarget& listing,
                    std::FILE* console) {
  WatchedSource watched(image);
  Lister lister(watched);
  if (const std::optional<ListStatus> failed = lister.read_header()) {
    switch (*failed) {
      case ListStatus::kIllegalHeader:
        print(console, message::kIllegalHeader);
        break;
      case ListStatus::kOutOfMemory:
        print(console, message::kOutOfMemory);
        break;
      default:
        print(console, message::cannot_read(names.image));
        break;
    }
    return kExitFatal;
  }

  print(console, message::output_file(names.listing));
  switch (listing.create()) {
    case ListingTarget::Created::kIsInput:
      print(console, message::is_input(names.listing_in_errors));
      return kExitFatal;
    case ListingTarget::Created::kCannotCreate:
      print(console, message::cannot_create(names.listing_in_errors));
      return kExitFatal;
    case ListingTarget::Created::kCreated:
      break;
  }

  print(console, "");
  print(console, message::kNowWorking);
  const ListStatus status = lister.list(listing.sink());
  if (status == ListStatus::kWriteFailed && listing.reader_gone()) {
    listing.abandon();
    return kExitReaderGone;
  }
  // A read that failed before a write did is reported too.
  if (watched.failed()) print(console, message::cannot_read(names.image));
  if (status == ListStatus::kWriteFailed) {
    listing.abandon();
    print(console, message::cannot_write(names.listing_in_errors));
    return kExitWriteFailed;
  }
  if (status == ListStatus::kOutOfMemory) {
    listing.abandon();
    print(console, message::kOutOfMemory);
    return kExitFatal;
  }
  if (!listing.finish()) {
    if (listing.reader_gone()) return kExitReaderGone;
    print(console, message::cannot_write(names.listing_in_errors));
    return kExitWriteFailed;
  }
  if (status == ListStatus::kCompleted) print(console, message::kCompleted);
  return status == ListStatus::kReadFailed ? kExitFatal : kExitOk;
}

int run(int argc, const char* const* argv, const StandardStreams& streams) {
  try {
    return run_command(argc, argv, streams);
  } catch (const std::bad_alloc&) {
    print(streams.out, message::kOutOfMemory);  // before any listing began
    return kExitFatal;
  }
}

}  // namespace pelmora
