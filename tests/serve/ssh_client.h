// OpenSSH's client against the server: in a pseudo-terminal of the test's own (as a person at a
// terminal runs it), or with pipes (ssh -T, ssh HOST COMMAND), with keys made by ssh-keygen.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pseudo_terminal.h"
#include "serve_support.h"

extern char** environ;

namespace kestrel::test {

inline const char* kSsh = "/usr/bin/ssh";
inline const char* kSshKeygen = "/usr/bin/ssh-keygen";

inline bool HaveOpenSsh() {
  return ::access(kSsh, X_OK) == 0 && ::access(kSshKeygen, X_OK) == 0;
}

// ssh's arguments for the server on port: no configuration, host key or agent of the user's
// own, no questions.
inline std::vector<std::string> SshArguments(int port, const std::string& user = "visitor") {
  return {kSsh,
          "-F",
          "/dev/null",
          "-o",
          "StrictHostKeyChecking=no",
          "-o",
          "UserKnownHostsFile=/dev/null",
          "-o",
          "GlobalKnownHostsFile=/dev/null",
          "-o",
          "LogLevel=ERROR",
          "-o",
          "BatchMode=yes",
          "-o",
          "IdentityAgent=none",
          "-o",
          "ConnectTimeout=30",
          "-p",
          std::to_string(port),
          "-l",
          user};
}

// A program run to its end with its standard output and error in one pipe, its input empty.
struct Ran {
  int status = -1;  // the exit status, -1 when it did not exit
  std::string output;
};

inline Ran RunToEnd(const std::vector<std::string>& arguments) {
  int out[2];
  if (::pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  Ran ran;
  if (spawned != 0) {
    ::close(out[0]);
    return ran;
  }
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    ran.output.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) ran.status = WEXITSTATUS(status);
  return ran;
}

// A key pair made by ssh-keygen: path (private) and path.pub.
inline std::string MakeKey(const std::string& path) {
  RunToEnd({kSshKeygen, "-q", "-t", "ed25519", "-N", "", "-C", "test", "-f", path});
  return path;
}

// ssh in a pseudo-terminal of its own, as its session leader, with TERM=term (and more_env).
class SshInTerminal {
 public:
  SshInTerminal(const std::vector<std::string>& arguments, int columns, int rows,
                const std::string& term = "xterm-256color",
                const std::vector<std::string>& more_env = {})
      : pty_(columns, rows) {
    std::vector<std::string> env = {"TERM=" + term, "PATH=/usr/bin:/bin", "HOME=/nonexistent"};
    env.insert(env.end(), more_env.begin(), more_env.end());
    std::vector<char*> argv, envp;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const int terminal = pty_.terminal();
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only what is safe after a fork of a program with threads, up to exec.
      ::setsid();
      ::ioctl(terminal, TIOCSCTTY, 0);
      ::dup2(terminal, 0);
      ::dup2(terminal, 1);
      ::dup2(terminal, 2);
      for (int fd = 3; fd < 1024; ++fd) ::close(fd);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }
  ~SshInTerminal() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  SshInTerminal(const SshInTerminal&) = delete;
  SshInTerminal& operator=(const SshInTerminal&) = delete;

  Pty& pty() { return pty_; }
  pid_t pid() const { return pid_; }
  // The terminal's size changes, as when its window is resized.
  void Resize(int columns, int rows) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(columns);
    ws.ws_row = static_cast<unsigned short>(rows);
    ::ioctl(pty_.terminal(), TIOCSWINSZ, &ws);
  }
  // Waits for ssh to exit; its exit status, or none when it has not within patience.
  std::optional<int> Wait(std::chrono::milliseconds patience = kPatience) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!status_) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      if (std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(5ms);
    }
    return status_;
  }

 private:
  Pty pty_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace kestrel::test
