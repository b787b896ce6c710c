// Where the command's run writes one listing: a file beside the image, the
// terminal's standard output, or the page's memory.
#pragma once

#include <string>

#include "pelmora/pelmora.h"

namespace pelmora {

class ListingTarget {
 public:
  enum class Created {
    kCreated,
    kIsInput,
    kCannotCreate,
    kForeignLink,  // a symbolic link of another user's: not followed, nothing written
    kForeignFifo,  // a FIFO of another user's where none is waited for: nothing written
  };

  virtual ~ListingTarget() = default;
  // Creates the listing, empty, unless that would replace the image.
  virtual Created create() = 0;
  // Where the lines go. REQUIRES: create() returned kCreated.
  virtual Sink& sink() = 0;
  // Told of the listing's lines and anomalies while it is made, if not
  // null, with the lines' items of the kinds observed_items() names.
  virtual ListObserver* observer() { return nullptr; }
  virtual ItemKinds observed_items() const { return ItemKinds::all(); }
  // Finishes the listing that was written; true iff it is whole and in place.
  virtual bool finish() = 0;
  // Gives up on a listing whose writing failed.
  virtual void abandon() = 0;
  // True iff the listing failed because its reader went away, which is no
  // error of the run's (a pipe into head).
  virtual bool reader_gone() const { return false; }
  // What create() refused as another user's (kForeignLink, kForeignFifo):
  // a folder on the listing's way, as the path names it; empty: the
  // listing itself.
  virtual std::string refused() const { return {}; }
  // Why create(), a write or finish() failed, as the system says it ("No
  // space left on device"); empty when not known.
  virtual std::string failure() const { return {}; }
};

}  // namespace pelmora
