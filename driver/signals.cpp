#include "driver/signals.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace pelmora {
namespace {

// Program-wide, as a signal handler can reach nothing else: the temporary
// files to remove, one entry for each thread that is writing a listing (it
// writes one at a time). Entries are never freed, only taken again by a
// later thread, so that the handler can walk them at any moment with
// nothing but atomic loads; there are as many as threads have written at
// once.
struct Entry {
  // The temporary's name, or null. Once a signal has come, a name that is
  // replaced is not freed: the handler may be reading it.
  std::atomic<const char*> path{nullptr};
  // From the notice that the temporary is about to be made to the next
  // notice: its making is one system call on the owner's thread, which the
  // handler waits for, so that nothing is made under a name it removed.
  std::atomic<bool> making{false};
  std::atomic<bool> taken{true};
  Entry* next = nullptr;  // set before the entry is published, then never changed
};
std::atomic<Entry*> entries{nullptr};
// The signal that stops the run, once one has come: no temporary is made
// after it.
std::atomic<int> stopping{0};

// The calling thread's entry, for the handler: trivially made, so that
// reading it in a handler starts nothing.
thread_local Entry* own_entry = nullptr;

Entry* take_entry() {
  for (Entry* entry = entries.load(); entry != nullptr; entry = entry->next) {
    bool free = false;
    if (entry->taken.compare_exchange_strong(free, true)) return entry;
  }
  Entry* const entry = new Entry;
  Entry* head = entries.load();
  do {
    entry->next = head;
  } while (!entries.compare_exchange_weak(head, entry));
  return entry;
}

// Puts name (allocated with new[], or null) in the entry, and frees the
// name it replaces unless a signal has come.
void publish(Entry& entry, const char* name) {
  const char* const before = entry.path.exchange(name);
  if (before != nullptr && stopping.load() == 0) delete[] before;
}

// Gives the thread's entry back when the thread ends.
struct HeldEntry {
  ~HeldEntry() {
    if (own_entry == nullptr) return;
    publish(*own_entry, nullptr);
    own_entry->making.store(false);
    own_entry->taken.store(false);
    own_entry = nullptr;
  }
};

// A thread that would make a temporary once a signal has come waits for the
// process to end instead.
[[noreturn]] void wait_for_the_end() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

void remove_file(const char* path) {
#ifdef _WIN32
  _unlink(path);
#else
  unlink(path);
#endif
}

extern "C" void remove_and_stop(int signal) {
  stopping.store(signal);
  for (Entry* entry = entries.load(); entry != nullptr; entry = entry->next) {
    // Another thread's temporary being made comes into being or not: wait
    // for its one call. This thread's own cannot be waited for; its call
    // has returned or is never made, as the process ends when this
    // handler returns.
    if (entry != own_entry) {
      while (entry->making.load()) {
      }
    }
    if (const char* path = entry->path.load()) remove_file(path);
  }
  // Only default dispositions are replaced: this is the one to restore. The
  // signal stays blocked until the handler returns, and then ends the
  // process.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

#ifdef _WIN32

void catch_unless_ignored(int signal) {
  if (std::signal(signal, remove_and_stop) == SIG_IGN) std::signal(signal, SIG_IGN);
}

#else

void catch_unless_ignored(int signal) {
  struct sigaction now {};
  if (sigaction(signal, nullptr, &now) != 0) return;
  if ((now.sa_flags & SA_SIGINFO) != 0 || now.sa_handler != SIG_DFL) return;
  struct sigaction mine {};
  mine.sa_handler = remove_and_stop;
  sigfillset(&mine.sa_mask);  // one stop at a time
  sigaction(signal, &mine, nullptr);
}

#endif

}  // namespace

void prepare_signals() {
#ifdef _WIN32
  catch_unless_ignored(SIGINT);
  catch_unless_ignored(SIGTERM);
  catch_unless_ignored(SIGBREAK);
#else
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  // Every signal whose default ends the process, crashes included.
  for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1,
                     SIGSEGV, SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS})
    catch_unless_ignored(signal);
#ifdef SIGPOLL
  catch_unless_ignored(SIGPOLL);
#endif
#ifdef SIGSTKFLT
  catch_unless_ignored(SIGSTKFLT);
#endif
#ifdef SIGPWR
  catch_unless_ignored(SIGPWR);
#endif
#ifdef SIGEMT
  catch_unless_ignored(SIGEMT);
#endif
#ifdef SIGLOST
  catch_unless_ignored(SIGLOST);
#endif
#ifdef SIGRTMIN
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) catch_unless_ignored(signal);
#endif
#endif
}

void remove_on_signal(const std::string& path) {
  thread_local HeldEntry held;
  if (own_entry == nullptr) {
    if (path.empty()) return;
    own_entry = take_entry();
  }
  Entry& entry = *own_entry;
  const char* const now = entry.path.load();
  if (!path.empty() && now != nullptr && path == now) {
    // Told again: it has been made.
    entry.making.store(false);
    return;
  }
  char* name = nullptr;
  if (!path.empty()) {
    name = new char[path.size() + 1];
    std::memcpy(name, path.c_str(), path.size() + 1);
  }
  // The name is in place before its making is, and the making before the
  // look at whether a signal has come, as the handler does the same the
  // other way round: a temporary is either removed or never made.
  publish(entry, name);
  entry.making.store(name != nullptr);
  if (name != nullptr && stopping.load() != 0) {
    entry.path.store(nullptr);
    entry.making.store(false);
    wait_for_the_end();
  }
}

}  // namespace pelmora
