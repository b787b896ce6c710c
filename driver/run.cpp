#include "driver/run.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "driver/names.h"
#include "driver/parallel_pass.h"
#include "image/byte_source.h"
#include "image/format.h"
#include "image/reader.h"
#include "listing/listing_stream.h"

namespace pelmora {
namespace {

constexpr const char* kBanner = "<<< Pelmora  Version 1.1  BASIC image lister >>>";

constexpr int kExitOk = 0;
constexpr int kExitFatal = 1;
constexpr int kExitWriteFailed = 255;

// Program-wide state: the two streams and the record between them.
ByteSource input;
ListingStream listing;
LineRecord record_buffer{};

enum class PassResult { kCompleted, kEndedInPreamble, kReadFailed, kWriteFailed };

// True iff writing output would overwrite input: the same name, or an existing
// file that is the input under another name (a symbolic or hard link).
bool is_input_file(const std::string& input_path, const std::string& output_path) {
  if (input_path == output_path) return true;
  std::error_code error;
  return std::filesystem::equivalent(input_path, output_path, error);
}

PassResult work_pass() {
  std::puts("");
  std::puts("Now working...");
  if (skip_preamble(input) < 0) {
    return input.read_failed ? PassResult::kReadFailed : PassResult::kEndedInPreamble;
  }
  list_records_in_parallel(input, record_buffer, listing, default_plan());
  if (listing.failed) return PassResult::kWriteFailed;
  if (input.read_failed) return PassResult::kReadFailed;
  // Everything must be on its way to the file before the run says it is done.
  if (!flush_output(listing)) return PassResult::kWriteFailed;
  std::puts("Completed.");
  return PassResult::kCompleted;
}

// Closes the input, then the listing; returns true iff the listing closed cleanly.
bool close_files() {
  close_input(input);
  return close_output(listing);
}

}  // namespace

int run(int argc, const char* const* argv) {
  std::puts(kBanner);
  if (argc != 2) {
    std::puts("Usage: pelmora filename");
    return kExitFatal;
  }
  const FileNames names = derive_names(argv[1]);
  const char* input_path = names.input_path.c_str();
  const char* output_path = names.output_path.c_str();

  std::printf("Input file  : %s\n", input_path);
  if (!open_input(input, input_path)) {
    std::printf("%s cannot open.\n", input_path);
    return kExitFatal;
  }
  if (!check_header(input)) {
    if (input.read_failed) {
      std::printf("Error: %s cannot read.\n", input_path);
    } else {
      std::puts("Error: Illegal header.");
    }
    close_input(input);
    return kExitFatal;
  }

  std::printf("Output file : %s\n", output_path);
  if (is_input_file(names.input_path, names.output_path)) {
    std::printf("Error: %s is the input file.\n", output_path);
    close_input(input);
    return kExitFatal;
  }
  if (!open_output(listing, output_path)) {
    std::printf("Error: %s cannot create.\n", output_path);
    close_input(input);
    return kExitFatal;
  }

  const PassResult result = work_pass();
  if (result == PassResult::kReadFailed) std::printf("Error: %s cannot read.\n", input_path);
  const bool listing_closed = close_files();
  if (result == PassResult::kWriteFailed || !listing_closed) {
    std::printf("Error: %s cannot write.\n", output_path);
    return kExitWriteFailed;
  }
  return result == PassResult::kReadFailed ? kExitFatal : kExitOk;
}

}  // namespace pelmora
