/*
 * Starts the built command as a separate process and gathers its exit status or signal and what it
 * printed. run_pelmora() builds one bash command line, waits for it and reads the output back from
 * files in a temporary directory. Started leaves the process running so that a test can signal it,
 * and wait() then collects the result. Both go through spawn() for a known signal state and
 * fill_result() for the status. The remaining functions build the messages that tests expect, or
 * probe the file system.
 */
#include "run_binary.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace pelmora::test {

const char* const kBanner = "<<< Pelmora  Version 1.1  BASIC image lister >>>\n";

namespace {

// Within single quotes bash takes everything literally except the quote itself, which has to close
// the string, stand escaped and open it again: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Starts a program with every signal back at its default, whatever this
// test process (or whoever started it) has done with them.
pid_t spawn(const char* program, std::vector<std::string> words,
            const posix_spawn_file_actions_t* actions) {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal = 1; signal <= SIGRTMAX; ++signal) {
    // The system does not let the action of these two be changed, so they stay out of the set.
    if (signal != SIGKILL && signal != SIGSTOP) sigaddset(&defaults, signal);
  }
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // Without this flag the set of signals given above would be ignored.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> argv;
  // The pointers lead into words, this function's own copy, which has to stay unchanged until
  // posix_spawn() returns.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // The error comes back as the return value, not in errno, so the attributes can be destroyed
  // before it is looked at.
  const int failed = posix_spawn(&pid, program, actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) throw std::runtime_error(std::string("cannot start ") + program);
  return pid;
}

// Sets one of the two members; the other keeps its default, so a status of -1 means that a signal
// ended the run.
void fill_result(int wait_status, RunResult& result) {
  if (WIFEXITED(wait_status)) {
    result.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    result.signal = WTERMSIG(wait_status);
  }
}

std::string read_text(const std::filesystem::path& path) { return text(read_file(path)); }

}  // namespace

RunResult run_pelmora(const std::filesystem::path& dir, const std::vector<std::string>& args,
                      const RunOptions& options) {
  const TempDir streams;
  std::string input = "/dev/null";
  if (options.input != nullptr) {
    write_file(streams / "in", *options.input);
    input = (streams / "in").string();
  }
  const std::string out = " >" + shell_quote((streams / "out").string());
  std::string command = "cd ";
  command.append(shell_quote(dir.string())).append(" && ").append(options.shell_prefix);
  // With exec, pelmora takes over the shell's process, so a signal that kills it shows up in
  // waitpid(). In a pipeline the shell has to stay, to pass on the status of the first command.
  command.append(options.pipe_to.empty() ? " exec " : " ").append(shell_quote(PELMORA_BINARY));
  for (const std::string& arg : args) command.append(" ").append(shell_quote(arg));
  command.append(" <").append(shell_quote(input));
  if (options.separate_error) command.append(" 2>").append(shell_quote((streams / "err").string()));
  if (!options.pipe_to.empty()) {
    // The status is pelmora's, as bash reports it: 128 + N for signal N.
    command.append(" | ").append(options.pipe_to).append(out).append("; exit ${PIPESTATUS[0]}");
  } else {
    command.append(options.output_to.empty() ? out : " " + options.output_to);
    // Where standard output now goes, after it has been sent there.
    if (!options.separate_error) command.append(" 2>&1");
  }
  if (!options.last_redirections.empty()) command.append(" ").append(options.last_redirections);
  RunResult result;
  const pid_t shell = spawn("/bin/bash", {"bash", "-c", command}, nullptr);
  int wait_status = 0;
  waitpid(shell, &wait_status, 0);
  fill_result(wait_status, result);
  // With output_to set, standard output goes elsewhere and this file is never made, so the console
  // stays empty.
  if (std::filesystem::exists(streams / "out")) result.console = read_text(streams / "out");
  if (options.separate_error) result.error = read_text(streams / "err");
  return result;
}

Started::Started(const std::filesystem::path& dir, const std::vector<std::string>& args,
                 const std::string& shell_prefix)
    : console_path_(dir / ".console") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These run in the child in the order added: standard output must be open on the console file
  // before standard error is made a copy of it.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, console_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<std::string> words = {PELMORA_BINARY};
  words.insert(words.end(), args.begin(), args.end());
  const char* program = PELMORA_BINARY;
  if (!shell_prefix.empty()) {
    // exec: the shell's process becomes the run, so that signals reach it.
    std::string command = shell_prefix + " exec";
    for (const std::string& word : words) command.append(" ").append(shell_quote(word));
    words = {"bash", "-c", command};
    program = "/bin/bash";
  }
  // The run's directory: the names it is given are relative to it.
  const std::filesystem::path before = std::filesystem::current_path();
  // The child inherits this directory, and the console path is opened from there, so dir should be
  // absolute. The change holds for the whole test process, hence the way back on both paths, with
  // and without an exception.
  std::filesystem::current_path(dir);
  try {
    pid_ = spawn(program, words, &actions);
  } catch (...) {
    std::filesystem::current_path(before);
    posix_spawn_file_actions_destroy(&actions);
    throw;
  }
  std::filesystem::current_path(before);
  posix_spawn_file_actions_destroy(&actions);
}

Started::~Started() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    // Collects the killed process, which would otherwise stay behind as a zombie.
    waitpid(pid_, nullptr, 0);
  }
}

// To be called before wait(): that sets pid_ to -1, which the system call takes to mean many
// processes, not one.
void Started::kill(int signal) const { ::kill(pid_, signal); }

RunResult Started::wait() {
  int wait_status = 0;
  waitpid(pid_, &wait_status, 0);
  // The number may now be given to another process, so the destructor must not kill it.
  pid_ = -1;
  RunResult result;
  fill_result(wait_status, result);
  result.console = read_text(console_path_);
  std::filesystem::remove(console_path_);
  return result;
}

std::string console_through_output(const std::string& input, const std::string& output) {
  return std::string(kBanner) + "Input file  : " + input + "\nOutput file : " + output + "\n";
}

std::string damage_warning(const std::string& image, int anomalies, int damage, long long offset,
                           long line, const std::string& argument) {
  std::string text = "pelmora: " + image + " is damaged: " + std::to_string(anomalies) +
                     (anomalies == 1 ? " anomaly (" : " anomalies (") + std::to_string(damage) +
                     " damage), the first damage at byte " + std::to_string(offset);
  if (line >= 0) text += " (line " + std::to_string(line) + ")";
  return text + "; pelmora --check " + (argument.empty() ? image : argument) + " lists them\n";
}

std::string cause(const std::string& name, const std::string& what) {
  return "pelmora: " + name + ": " + what + "\n";
}

bool unnamed_temporaries_offered(const std::filesystem::path& dir) {
#ifdef O_TMPFILE
  // An unnamed file is commonly given its name through its entry in this folder, so without it the
  // answer is no.
  if (access("/proc/self/fd", X_OK) != 0) return false;
  // Support depends on the file system, so it is tried out; the file has no name and is gone once
  // closed.
  const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
#else
  (void)dir;
  return false;
#endif
}

}  // namespace pelmora::test
