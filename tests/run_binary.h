// Runs of the built pelmora in a directory, with what it printed (POSIX only).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_image.h"

namespace pelmora::test {

struct RunResult {
  std::string console;  // standard output, and standard error unless kept apart
  std::string error;    // standard error, when kept apart
  int status = -1;      // the exit status, or -1 if a signal ended the run
  int signal = 0;       // the signal that ended it, if one did
};

struct RunOptions {
  std::string shell_prefix;       // shell commands run first, such as "ulimit -f 8;"
  const Bytes* input = nullptr;   // standard input; /dev/null if none
  bool separate_error = false;    // keep standard error apart from standard output
  std::string output_to;          // standard output goes here instead (">>image", ">/dev/full")
  std::string pipe_to;            // a command that standard output is piped into, such as
                                  // "head -c 10"; its output is the console
  std::string last_redirections;  // after all the others, so that they win: "<&-", "1>&-",
                                  // "2>/dev/full"
};

// Options that only run shell commands first.
inline RunOptions after(std::string shell_prefix) {
  RunOptions options;
  options.shell_prefix = std::move(shell_prefix);
  return options;
}

// Runs the built pelmora with the arguments, in directory dir, through a shell.
RunResult run_pelmora(const std::filesystem::path& dir, const std::vector<std::string>& args,
                      const RunOptions& options = {});

// A pelmora started in dir and left running, its console going to a file;
// through a shell that runs shell_prefix first, if one is given (such as
// "trap '' HUP;", which leaves the run with SIGHUP ignored).
class Started {
 public:
  Started(const std::filesystem::path& dir, const std::vector<std::string>& args,
          const std::string& shell_prefix = {});
  ~Started();  // kills the run if it still goes on
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  void kill(int signal) const;
  RunResult wait();

 private:
  std::filesystem::path console_path_;
  pid_t pid_ = -1;
};

// The console lines of a run up to "Output file : NAME".
std::string console_through_output(const std::string& input, const std::string& output);

// What standard error adds after a run's lines: the warning of a damaged
// image (line: where its first damage's record has one, else negative;
// argument: the image as the command to paste names it, if not as image),
// and the system's cause of a failure.
std::string damage_warning(const std::string& image, int anomalies, int damage, long long offset,
                           long line, const std::string& argument = {});
std::string cause(const std::string& name, const std::string& what);

// Whether the file system of dir offers unnamed temporary files (O_TMPFILE),
// which the command uses where it can.
bool unnamed_temporaries_offered(const std::filesystem::path& dir);

extern const char* const kBanner;

}  // namespace pelmora::test
