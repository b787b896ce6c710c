// Lists an image file through the file source and sink, with the files'
// header included before the library's: either order gives the whole
// library. Its threads' header stands alone (thread_alone.cpp).
#include <pelmora/files.h>
#include <pelmora/pelmora.h>

#include <cstdio>

// thread_alone.cpp: true iff a helper thread ran.
bool helper_thread_runs();

int main(int argc, char** argv) {
  if (argc != 2 || !helper_thread_runs()) return 2;
  pelmora::FileSource image(argv[1]);
  if (!image.is_open() || image.error() != 0) return 3;
  pelmora::FileSink listing(stdout, pelmora::Ownership::kBorrowed);
  const pelmora::ListStatus status = pelmora::list_image(image, listing);
  return status == pelmora::ListStatus::kCompleted && listing.close() ? 0 : 1;
}
