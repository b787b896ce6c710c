// The safe replacement of a listing file, behind ReplacingFileSink: the
// steps that both systems take (files/replacement.cpp), and those that
// differ (files/replacement_posix.cpp, files/replacement_windows.cpp), all
// through the system calls the object was given. Not installed: the tree's
// own tests make one over calls that fail on purpose.
#pragma once

#include <cerrno>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "files/system_calls.h"
#include "pelmora/files.h"

namespace pelmora {

// What the listing's name stood for when it was looked at.
struct Earlier {
  bool replaceable = false;   // a rename may put a new listing in its place
  bool exists = false;        // something of that name was there
  bool link = false;          // a symbolic link, followed when written in place
  bool foreign_link = false;  // a symbolic link of another user's (not root's): never followed
  bool foreign_fifo = false;  // a FIFO of another user's (not root's)
  unsigned bits = 0;          // its permission bits, which its replacement gets
  // Which file it was (the name's own, a link not followed), for the file
  // opened in its place to be checked against, and its group (POSIX).
  std::uint64_t device = 0;
  std::uint64_t number = 0;
  unsigned group = 0;
};

class Replacement final : public Sink {
 public:
  using Options = ReplacingFileSink::Options;
  using Opened = ReplacingFileSink::Opened;

  Replacement(std::string path, Options options, const SystemCalls& system = SystemCalls());
  ~Replacement() override;  // discards a listing not committed
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // As ReplacingFileSink's.
  Opened open(const std::string& image_path);
  bool write(std::span<const char> bytes) override;
  bool commit();
  void discard();
  int error() const { return error_; }

 private:
  enum class Made { kOpened, kInPlace, kFailed };

  // Both systems.
  Made open_replacement(const Earlier& earlier);
  int open_retrying(const char* path, int flags, int mode);
  bool flush(int fd);
  void fail(int failure) {
    if (error_ == 0) error_ = failure != 0 ? failure : EIO;
  }
  // The listing's directory as the calls name it, its last separator
  // included; empty for the current one (or options_.folder).
  std::string directory() const;
  // Draws a new name beside the listing, in directory, for the temporary,
  // and registers it.
  void name_new_temporary(const std::string& directory);
  // Tells on_temporary that the temporary named exists now.
  void temporary_made();
  void forget_temporary();
  void abandon();

  // What the earlier file makes open() refuse, as another user's link or
  // FIFO; none if it may be written.
  std::optional<Opened> refusal(const Earlier& earlier) const;

  // Each system's own.
  Earlier inspect();
  Opened open_in_place(const Earlier& earlier);
  // An unnamed temporary beside the listing, where the system offers one:
  // its descriptor, else -1.
  int create_unnamed(int mode);
  // The named temporary at temporary_path_, made anew: its descriptor, or -1.
  int create_named(int mode);
  // The earlier file's bits and group on its replacement, once made.
  void take_on_earlier(int fd, const Earlier& earlier);
  // Cuts a file written in place to nothing, once the listing's first
  // bytes are there to take its place: false if that failed (error_ says why).
  bool truncate_in_place();
  // The listing's sink, writing to fd: false if no stream could be made
  // for it (error_ says why; fd is still the caller's to close).
  bool start_sink(int fd);
  // Sets room aside for options_.expected_size bytes: true if it was.
  bool set_room_aside(int fd);
  // Before the rename, with the temporary still open: the room set aside and
  // not used goes back, with fsync the data is flushed and the directory
  // opened for its own flush, an unnamed temporary is named, the earlier
  // bits are put on. False: the listing was given up (error_ says why).
  bool ready_for_rename();
  // After the rename, whole or not: the directory's flush. The result.
  bool after_rename(bool whole);

  std::string path_;  // as the listing was named, for what is told of it
  std::string name_;  // as the calls name it: path_, or its file name in options_.folder
  Options options_;
  SystemCalls system_;
  std::optional<FileSink> sink_;
  int descriptor_ = -1;              // of the file sink_ writes, while it is open
  bool unnamed_ = false;             // an unnamed temporary file, not yet linked
  std::string temporary_path_;       // a named temporary file, until renamed or removed
  std::string told_prefix_;          // what goes before temporary_path_ when it is told
  bool truncation_pending_ = false;  // written in place: cut to nothing at the first write
  unsigned permission_bits_ = 0;     // for the replacement
  bool reserved_ = false;            // room was set aside past the end of the file
  int directory_ = -1;               // the listing's directory, open for its flush
  int error_ = 0;
};

}  // namespace pelmora
