#include "driver/listing_file.h"

#include <filesystem>
#include <system_error>

namespace pelmora {
namespace {

// True iff writing output would overwrite input: the same name, or an existing
// file that is the input under another name (a symbolic or hard link).
bool is_input_file(const std::string& input_path, const std::string& output_path) {
  if (input_path == output_path) return true;
  std::error_code error;
  return std::filesystem::equivalent(input_path, output_path, error);
}

}  // namespace

ListingFile::ListingFile(std::string input_path, std::string output_path)
    : input_path_(std::move(input_path)), output_path_(std::move(output_path)) {}

ListingTarget::Created ListingFile::create() {
  if (is_input_file(input_path_, output_path_)) return Created::kIsInput;
  sink_.emplace(output_path_);
  return sink_->is_open() ? Created::kCreated : Created::kCannotCreate;
}

bool ListingFile::finish() { return sink_->close(); }

void ListingFile::abandon() { sink_->close(); }

}  // namespace pelmora
