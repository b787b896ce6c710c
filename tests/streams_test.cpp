// The library's file source and sink over pipes, with a signal arriving
// every few hundred microseconds: an interrupted read or write is continued,
// never taken as a failure (POSIX only).
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "pelmora/pelmora.h"

namespace pelmora {
namespace {

extern "C" void ignore_alarm(int) {}

// SIGALRM every 200 microseconds, with a handler that lets interrupted
// system calls fail with EINTR, as long as the object lives.
class Interruptions {
 public:
  Interruptions() {
    struct sigaction action {};
    action.sa_handler = ignore_alarm;
    action.sa_flags = 0;  // no SA_RESTART
    sigaction(SIGALRM, &action, &previous_);
    const itimerval every{{0, 200}, {0, 200}};
    setitimer(ITIMER_REAL, &every, nullptr);
  }
  ~Interruptions() {
    const itimerval stop{};
    setitimer(ITIMER_REAL, &stop, nullptr);
    sigaction(SIGALRM, &previous_, nullptr);
  }

 private:
  struct sigaction previous_ {};
};

// Runs body on a thread that never takes SIGALRM, so that it interrupts the
// thread under test.
std::thread without_alarms(std::function<void()> body) {
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &alarm, &before);
  std::thread thread(std::move(body));
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return thread;
}

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 % 251);
  return bytes;
}

TEST(FileStreams, InterruptedReadsAreContinued) {
  std::signal(SIGPIPE, SIG_IGN);  // a reader that stops early must not end the test
  const std::string sent = pattern(3 * 1024 * 1024);
  for (bool buffered : {false, true}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread writer = without_alarms([&] {
      // In pieces, with pauses, so that the reader waits in read().
      for (std::size_t at = 0; at < sent.size(); at += 65536) {
        const std::size_t size = std::min<std::size_t>(65536, sent.size() - at);
        for (std::size_t done = 0; done < size;) {
          const ssize_t put = write(fds[1], sent.data() + at + done, size - done);
          if (put <= 0) break;
          done += static_cast<std::size_t>(put);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
      close(fds[1]);
    });
    std::string got;
    bool failed = false;
    {
      std::FILE* stream = fdopen(fds[0], "rb");
      if (!buffered) std::setvbuf(stream, nullptr, _IONBF, 0);
      FileSource source(stream,
                        Ownership::kOwned);  // closes the pipe at the end, which ends the writer
      Interruptions interruptions;
      unsigned char buffer[4096];
      std::optional<std::size_t> size;
      while ((size = source.read(buffer)) && *size > 0)
        got.append(reinterpret_cast<const char*>(buffer), *size);
      failed = !size || source.error() != 0;
    }
    writer.join();
    EXPECT_FALSE(failed) << "buffered " << buffered;
    EXPECT_TRUE(got == sent) << got.size() << " of " << sent.size() << " bytes";
  }
}

TEST(FileStreams, InterruptedAndShortWritesAreContinued) {
  const std::string sent = pattern(3 * 1024 * 1024);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string got;
  std::thread reader = without_alarms([&] {
    char buffer[8192];
    ssize_t size;
    while ((size = read(fds[0], buffer, sizeof buffer)) > 0) {
      got.append(buffer, static_cast<std::size_t>(size));
      if (got.size() % 65536 < 8192) std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    close(fds[0]);
  });
  bool written = true;
  {
    std::FILE* stream = fdopen(fds[1], "wb");
    std::setvbuf(stream, nullptr, _IONBF, 0);
    FileSink sink(stream, Ownership::kOwned);
    Interruptions interruptions;
    for (std::size_t at = 0; written && at < sent.size(); at += 200000) {
      const std::size_t size = std::min<std::size_t>(200000, sent.size() - at);
      written = sink.write(std::span(sent.data() + at, size));
    }
    written = sink.close() && written;  // which ends the reader
  }
  reader.join();
  EXPECT_TRUE(written);
  EXPECT_TRUE(got == sent) << got.size() << " of " << sent.size() << " bytes";
}

}  // namespace
}  // namespace pelmora
