// pelmora's files: an image read from a file, a listing written to one, the
// command's naming rule, and its safe replacement of a listing file. Part of
// <pelmora/pelmora.h>, which includes it; either may be included first.
#pragma once

#include <pelmora/pelmora.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pelmora {

// Who closes a stream handed to FileSource or FileSink.
enum class Ownership {
  kBorrowed,  // the caller: the stream stays open
  kOwned,     // the source or sink, when it is closed or goes
};

// An image file, read in binary mode. Interrupted reads are retried.
class FileSource final : public Source {
 public:
  // Opens the named file; is_open() tells whether that worked, error() why not.
  explicit FileSource(const std::string& path);
  // Reads a stream that is already open for binary reading, such as stdin.
  FileSource(std::FILE* stream, Ownership ownership);
  [[deprecated(
      "say who closes the stream: FileSource(stream, Ownership::kOwned or kBorrowed)")]] FileSource(std::FILE*
                                                                                                        stream,
                                                                                                    bool
                                                                                                        owned)
      : FileSource(stream, owned ? Ownership::kOwned : Ownership::kBorrowed) {}
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  bool is_open() const { return file_ != nullptr; }
  std::optional<std::size_t> read(std::span<unsigned char> buffer) override;
  // The errno of the failed open, or of the failed read; 0 if neither failed.
  int error() const override { return error_; }

 private:
  std::FILE* file_ = nullptr;
  bool owned_ = true;
  int error_ = 0;
};

// A listing file, created (or truncated) and written in binary mode.
// Interrupted and short writes are continued. Only close() says whether the
// listing reached the file whole: call it and check it.
class FileSink final : public Sink {
 public:
  // Creates or truncates the named file; is_open() tells whether that
  // worked, error() why not.
  explicit FileSink(const std::string& path);
  // Writes a stream that is already open for binary writing, such as
  // stdout; an owned one is closed by close() or when the sink goes.
  FileSink(std::FILE* stream, Ownership ownership);
  [[deprecated(
      "say who closes the stream: FileSink(stream, Ownership::kOwned or kBorrowed)")]] FileSink(std::FILE*
                                                                                                    stream,
                                                                                                bool
                                                                                                    owned)
      : FileSink(stream, owned ? Ownership::kOwned : Ownership::kBorrowed) {}
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  bool is_open() const { return file_ != nullptr; }
  bool write(std::span<const char> bytes) override;
  // The errno of the failed open, or of the first failed write, flush or
  // close; 0 if none failed.
  int error() const { return error_; }
  // Flushes the stream, and closes it if owned. Returns true iff every write,
  // the flush and the close succeeded.
  bool close();

 private:
  std::FILE* file_ = nullptr;
  bool owned_ = true;
  int error_ = 0;
  bool failed_ = false;
};

// How a path splits into its folder part and its file name.
enum class PathStyle {
  kNative,   // as this system splits it: kWindows on Windows, else kPosix
  kPosix,    // after the last '/'
  kWindows,  // after the last '/', '\\' or drive colon
};

// The characters that end the folder part of a path: "/", or "/\\:".
std::string_view path_separators(PathStyle style = PathStyle::kNative);

// Where the file-name part of path starts: after its last separator; 0
// where it has none.
std::size_t file_name_start(std::string_view path, PathStyle style = PathStyle::kNative);

// The listing's name that the command gives an image: the image's name with
// its file-name part cut at its first dot and ".out" added; folder parts
// stay as given. "dir.d/prog.bas" gives "dir.d/prog.out"; "a.b.c" gives
// "a.out"; "prog" gives "prog.out". Dots at the start of the file-name part
// stay in the name, the cut at the first dot after them: ".dot.bas" gives
// ".dot.out", ".game" gives ".game.out". A file-name part that is empty,
// dots alone, or dots and "bas" in any case (".bas", "..BAS") leaves no
// name: the result is empty.
std::string listing_name_for(std::string_view image_name, PathStyle style = PathStyle::kNative);

// The same string for two paths iff they lead to one file: once it exists,
// the file, whichever name or link leads to it; before that, the nearest
// folder on its way that exists (through a link that leads nowhere yet),
// by its device and number, whichever name, link or second mount leads to
// it, and the names below it; where the system has no file numbers
// (Windows), the path it would have, made absolute, through the links on
// the way, in one spelling (in one case, with '\\' between its parts).
std::string file_identity(const std::string& path);

// The insides of a ReplacingFileSink.
class Replacement;

// A listing file as the command writes one: it takes the place of an
// earlier file of its name only once it is whole. The listing goes to a
// temporary file beside it (unnamed where the system offers one), which
// commit() renames over the earlier file; discard(), a failed commit or
// the sink's end without a commit removes it and leaves the earlier file
// as it was. A temporary that cannot be made (a full disk, a quota, no
// descriptor left) fails open() and touches nothing. Where a rename would
// change what the user has (the name is a symbolic link, has other hard
// links, is not a regular file, belongs to another user, or its directory
// refuses new files (EACCES, EPERM, EROFS) while the file itself can be
// written), the listing is written in place instead, as an ordinary create
// would, under an advisory lock (flock) that makes writers in place take
// turns; the file is cut to nothing only as the first bytes are written, so
// that a failure before them leaves it as it was. A symbolic link is
// followed only when it belongs to the caller or to root. A replaced file
// keeps its permission bits.
class ReplacingFileSink final : public Sink {
 public:
  enum class Temporary {
    kUnnamedWhereOffered,  // unnamed until it is whole, where the system offers it
    kNamed,                // always named (to reach that path on any system)
  };
  struct Options {
    Temporary temporary = Temporary::kUnnamedWhereOffered;
    // The listing's expected size, if known: room is set aside at once where
    // the system can, which makes writing and the rename cheaper. The file
    // ends up exactly as long as what was written.
    std::uint64_t expected_size = 0;
    // Told the path of a named temporary just before it is created, the same
    // path again once it is (another path, or an empty one, after a try that
    // made nothing), and an empty path once it is gone or in place: a
    // program that removes it when a signal stops it (as the command does)
    // keeps track this way, and knows when a making has ended.
    std::function<void(const std::string& path)> on_temporary;
    // POSIX: a folder that holds the listing, open (a descriptor, kept open
    // by the caller while the sink lives): the listing and its temporary are
    // looked up in it by the path's file name alone, so that no folder on
    // the path, swapped for a link meanwhile, can redirect them; the path
    // still names the listing in what is told (on_temporary) and in the
    // comparison with the image. -1: along the path. Windows: unused.
    int folder = -1;
    // POSIX: the listing is opened without waiting: a FIFO with no reader
    // fails at once (kCannotCreate, ENXIO), and one that belongs to another
    // user (not root) is refused (kForeignFifo), for a listing the user did
    // not name (the command's below -d). Off: a FIFO waits for its reader.
    bool open_without_blocking = false;
    // commit() asks the system to put the listing's data on the disk before
    // the rename, and the directory after it (fsync), so that a power loss
    // leaves the earlier file or the whole new one. Slower; off by default.
    bool fsync = false;
  };
  enum class Opened {
    kOpened,        // write, then commit()
    kIsInput,       // the file is the image (by name or through a link): nothing done
    kCannotCreate,  // error() says why
    kForeignLink,   // the name is a symbolic link of another user's (not root's): nothing done
    kMisuse,        // called while a listing it opened is neither committed nor discarded:
                    // nothing done, that listing still open
    kForeignFifo,   // with open_without_blocking, a FIFO of another user's (not root's):
                    // nothing done
  };

  explicit ReplacingFileSink(std::string path);
  ReplacingFileSink(std::string path, Options options);
  ~ReplacingFileSink() override;  // discards a listing not committed
  ReplacingFileSink(const ReplacingFileSink&) = delete;
  ReplacingFileSink& operator=(const ReplacingFileSink&) = delete;

  // Creates the listing, empty, unless it would be the file at image_path,
  // the image it is the listing of, which is only compared, never opened
  // (empty: no such file). Before any write; again only once the listing
  // is committed or discarded (else kMisuse).
  Opened open_for_image(const std::string& image_path = {});
  [[deprecated("open_for_image: the path is the image's, to compare the listing with")]] Opened
  open(const std::string& image_path = {}) {
    return open_for_image(image_path);
  }
  bool write(std::span<const char> bytes) override;
  // Puts the listing in place. Returns true iff every write, the close and
  // the rename succeeded (and with fsync, every flush); otherwise the
  // earlier file stays as it was, except after a failed flush of the
  // directory, which comes once the new listing is in place.
  bool commit();
  // Gives up on the listing: a temporary is removed.
  void discard();
  // The errno of the first failure; 0 if none.
  int error() const;

 private:
  std::unique_ptr<Replacement> replacement_;
};

}  // namespace pelmora
