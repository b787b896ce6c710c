// A way into ReplacingFileSink's steps for this tree's own tests: a step can
// be failed with a chosen errno, or used to stop the process at a chosen
// point, as no file system does on demand. Not installed; nothing in the
// product sets one.
#pragma once

#include <functional>

#include "pelmora/pelmora.h"

namespace pelmora {

enum class ReplacementStep {
  kCreateUnnamed,   // the open of the unnamed temporary
  kCreateNamed,     // each open of a named temporary
  kOpenInPlace,     // the open of the listing itself, once its name has been checked
  kFlush,           // the flush of the listing's data to the disk (Options::fsync)
  kLink,            // each naming of the unnamed temporary, once it is whole
  kRename,          // the rename that puts the listing in place
  kFlushDirectory,  // the flush of the directory after the rename (Options::fsync)
};

// Told of each step just before it is taken; a return other than 0 fails
// the step with that errno instead of taking it.
using ReplacementSeam = std::function<int(ReplacementStep)>;

struct ReplacingFileSinkSeam {
  // REQUIRES: before open().
  static void set(ReplacingFileSink& sink, ReplacementSeam seam);
};

}  // namespace pelmora
