#include "driver/run.h"

#include <new>
#include <string_view>

#include "driver/messages.h"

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

}  // namespace

namespace {

int run_command(int argc, const char* const* argv, std::FILE* console) {
  print(console, message::banner());
  if (argc != 2) {
    print(console, message::kUsage);
    return kExitFatal;
  }
  const FileNames names = derive_names(argv[1]);
  print(console, message::input_file(names.input_path));
  FileSource image(names.input_path);
  if (!image.is_open()) {
    print(console, message::cannot_open(names.input_path));
    return kExitFatal;
  }
  ListingFile listing(names.input_path, names.output_path);
  return list_open_image(names, image, listing, console);
}

}  // namespace

int list_open_image(const FileNames& names, Source& image, ListingTarget& listing,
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
        print(console, message::cannot_read(names.input_path));
        break;
    }
    return kExitFatal;
  }

  print(console, message::output_file(names.output_path));
  switch (listing.create()) {
    case ListingTarget::Created::kIsInput:
      print(console, message::is_input(names.output_path));
      return kExitFatal;
    case ListingTarget::Created::kCannotCreate:
      print(console, message::cannot_create(names.output_path));
      return kExitFatal;
    case ListingTarget::Created::kCreated:
      break;
  }

  print(console, "");
  print(console, message::kNowWorking);
  const ListStatus status = lister.list(listing.sink());
  // A read that failed before a write did is reported too.
  if (watched.failed()) print(console, message::cannot_read(names.input_path));
  if (status == ListStatus::kWriteFailed) {
    listing.abandon();
    print(console, message::cannot_write(names.output_path));
    return kExitWriteFailed;
  }
  if (status == ListStatus::kOutOfMemory) {
    listing.abandon();
    print(console, message::kOutOfMemory);
    return kExitFatal;
  }
  if (!listing.finish()) {
    print(console, message::cannot_write(names.output_path));
    return kExitWriteFailed;
  }
  if (status == ListStatus::kCompleted) print(console, message::kCompleted);
  return status == ListStatus::kReadFailed ? kExitFatal : kExitOk;
}

int run(int argc, const char* const* argv, std::FILE* console) {
  try {
    return run_command(argc, argv, console);
  } catch (const std::bad_alloc&) {
    // Whatever was being written has been abandoned on the way out.
    print(console, message::kOutOfMemory);
    return kExitFatal;
  }
}

}  // namespace pelmora
