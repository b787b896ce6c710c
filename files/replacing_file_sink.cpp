// The public face of the safe replacement (files/replacement.h), over the
// system's real calls.
#include "files/replacement.h"

namespace pelmora {

// Forwards each call to one Replacement, built over the real calls for options.folder, which holds
// the listing's state from open to commit or discard.
ReplacingFileSink::ReplacingFileSink(std::string path) : ReplacingFileSink(std::move(path), {}) {}

ReplacingFileSink::ReplacingFileSink(std::string path, Options options) {
  // Reads the folder before options is moved from on the next line.
  const SystemCalls calls(options.folder);
  replacement_ = std::make_unique<Replacement>(std::move(path), std::move(options), calls);
}

// Defaulted here, where Replacement is a complete type, as deleting it through a unique_ptr needs.
ReplacingFileSink::~ReplacingFileSink() = default;

ReplacingFileSink::Opened ReplacingFileSink::open_for_image(const std::string& image_path) {
  return replacement_->open(image_path);
}

bool ReplacingFileSink::write(std::span<const char> bytes) { return replacement_->write(bytes); }

bool ReplacingFileSink::commit() { return replacement_->commit(); }

void ReplacingFileSink::discard() { replacement_->discard(); }

int ReplacingFileSink::error() const { return replacement_->error(); }

}  // namespace pelmora
