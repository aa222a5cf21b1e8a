#include "core/platform/process_utils.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "core/platform/sysutils.h"

extern char** environ;

namespace qz {
namespace {

constexpr size_t MaxExpandLength = 32768;

std::string_view EntryName(std::string_view entry) {
  size_t eq = entry.find('=');
  return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

// The first executable regular file named name in a folder of path (":"-separated; an empty
// entry is "."). Relative folders count from childFolder, or are skipped when absoluteOnly.
// Empty with errno set when there is none.
std::string SearchPathFolders(const std::string& name, std::string_view path,
                              std::string_view childFolder, bool absoluteOnly) {
  int error = ENOENT;
  for (;;) {
    const size_t colon = path.find(':');
    std::string_view dir = path.substr(0, colon);
    std::string candidate(dir.empty() ? std::string_view(".") : dir);
    if (!absoluteOnly || candidate[0] == '/') {
      candidate += '/';
      candidate += name;
      std::string probe = candidate;
      if (probe[0] != '/' && !childFolder.empty()) probe = std::string(childFolder) + "/" + probe;
      struct stat st {};
      if (::stat(probe.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        if (::access(probe.c_str(), X_OK) == 0) return candidate;
        error = EACCES;
      }
    }
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  errno = error;
  return {};
}

constexpr std::string_view kDefaultSearchPath = "/bin:/usr/bin";

// The program a child started with the environment env runs for name: name itself when it
// holds a "/", else the first executable regular file name in a folder of env's PATH (the
// system's default search path when env has none). Relative folders count from the child's
// folder. Empty with errno set when there is none.
std::string SearchChildPath(const std::string& name, const TEnvironmentBlock& env,
                            std::string_view childFolder) {
  if (name.find('/') != std::string::npos) return name;
  std::string_view path = kDefaultSearchPath;
  for (const std::string& entry : env)
    if (EntryName(entry) == "PATH") {
      path = std::string_view(entry).substr(5);
      break;
    }
  return SearchPathFolders(name, path, childFolder, false);
}

int64_t MonotonicMs() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int32_t DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return ProcessStillActive;
}

// The read end of a child's output pipe (non-blocking) and the sink its lines go to.
class TOutputPipe {
 public:
  TOutputPipe(int fd, TProcessOutputSink sink) noexcept : fFd(fd), fSink(std::move(sink)) {}
  ~TOutputPipe() { Close(); }
  TOutputPipe(const TOutputPipe&) = delete;
  TOutputPipe& operator=(const TOutputPipe&) = delete;

  int Fd() const noexcept { return fFd; }
  // Still to be read: open, and not at its end.
  bool Reading() const noexcept { return fFd >= 0 && !fAtEnd; }

  // Delivers the lines of what can be read now.
  void Drain() {
    char buffer[4096];
    while (Reading()) {
      const ssize_t n = ::read(fFd, buffer, sizeof buffer);
      if (n > 0) {
        Add(std::string_view(buffer, static_cast<size_t>(n)));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        // The end (every writer gone), nothing more for now, or an error: stop.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) fAtEnd = true;
        return;
      }
    }
  }
  // What is there still, then the last line without a break; the pipe is closed.
  void Finish() {
    Drain();
    if (!fLine.empty()) Deliver();
    Close();
  }

 private:
  void Add(std::string_view data) {
    while (!data.empty()) {
      const size_t room = kProcessOutputLineLimit - fLine.size();
      const size_t end = data.substr(0, room).find('\n');
      if (end == std::string_view::npos) {
        const size_t take = std::min(room, data.size());
        fLine.append(data.substr(0, take));
        data.remove_prefix(take);
        if (fLine.size() == kProcessOutputLineLimit) Deliver();
        continue;
      }
      fLine.append(data.substr(0, end));
      data.remove_prefix(end + 1);
      if (!fLine.empty() && fLine.back() == '\r') fLine.pop_back();
      Deliver();
    }
  }
  void Deliver() {
    std::string line;
    line.swap(fLine);
    fSink(line);
  }
  void Close() noexcept {
    if (fFd >= 0) ::close(fFd);
    fFd = -1;
  }

  int fFd;
  bool fAtEnd = false;
  TProcessOutputSink fSink;
  std::string fLine;
};

// How long a child asked to end (SIGTERM) gets before it is killed.
constexpr uint32_t kTerminateGraceMs = 1000;

// A started child: waits through a process descriptor when the kernel offers one, else by
// polling waitpid.
class TChild {
 public:
  explicit TChild(pid_t pid) noexcept
      : fPid(pid), fPidFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
  ~TChild() {
    const int error = errno;  // what the run answers with stays for its caller
    if (fPidFd >= 0) ::close(fPidFd);
    errno = error;
  }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;

  bool Ended() const noexcept { return fEnded; }
  // Ended, but reaped elsewhere: the status is not known.
  bool Lost() const noexcept { return fLost; }
  int Status() const noexcept { return fStatus; }

  // Waits up to timeoutMs (ProcessInfinite: no limit); true when the child has ended. The
  // output pipe, when there is one, is read meanwhile.
  bool Wait(uint32_t timeoutMs, TOutputPipe* output = nullptr) {
    if (fEnded) return true;
    const bool infinite = timeoutMs == ProcessInfinite;
    const int64_t deadline = MonotonicMs() + (infinite ? 0 : timeoutMs);
    for (;;) {
      if (TryReap()) return true;
      int64_t remaining = infinite ? -1 : deadline - MonotonicMs();
      if (!infinite && remaining <= 0) return false;
      const bool reading = output && output->Reading();
      struct pollfd p[2]{};
      nfds_t count = 0;
      if (fPidFd >= 0) p[count++] = {fPidFd, POLLIN, 0};
      if (reading) p[count++] = {output->Fd(), POLLIN, 0};
      int slice = remaining < 0 || remaining > INT_MAX ? -1 : static_cast<int>(remaining);
      // Without a process descriptor the end is asked for every millisecond.
      if (fPidFd < 0 && (slice < 0 || slice > 1)) slice = 1;
      if (count == 0) {
        struct timespec pause {
          0, 1000000
        };
        ::nanosleep(&pause, nullptr);
        continue;
      }
      const int rc = ::poll(p, count, slice);
      if (rc < 0 && errno != EINTR && fPidFd >= 0) fPidFd = CloseAndFallBack();
      if (rc > 0 && reading && p[count - 1].revents != 0) output->Drain();
    }
  }

  // SIGTERM first, so that the child may end in order; SIGKILL when it is still there after
  // kTerminateGraceMs.
  void Kill(TOutputPipe* output = nullptr) {
    if (fEnded) return;
    ::kill(fPid, SIGTERM);
    if (Wait(kTerminateGraceMs, output)) return;
    ::kill(fPid, SIGKILL);
    int status = 0;
    while (::waitpid(fPid, &status, 0) < 0 && errno == EINTR) {
    }
    fEnded = true;
    fStatus = status;
  }

  // A child left running is reaped when it ends, so that it does not linger as a zombie; its
  // output is read until then.
  void Detach(std::unique_ptr<TOutputPipe> output = nullptr) {
    if (fEnded) return;
    pid_t pid = fPid;
    std::thread([pid, output = std::move(output)] {
      int status = 0;
      try {
        while (output && output->Reading()) {
          struct pollfd p {
            output->Fd(), POLLIN, 0
          };
          if (::poll(&p, 1, 100) > 0) output->Drain();
          const pid_t rc = ::waitpid(pid, &status, WNOHANG);
          if (rc == pid || (rc < 0 && errno != EINTR)) {
            output->Finish();
            return;
          }
        }
        if (output) output->Finish();
      } catch (...) {
        // A sink that raises gets nothing more; the child is still reaped.
      }
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    fEnded = true;
  }

 private:
  bool TryReap() {
    int status = 0;
    pid_t rc = ::waitpid(fPid, &status, WNOHANG);
    if (rc == fPid) {
      fEnded = true;
      fStatus = status;
    } else if (rc < 0 && errno == ECHILD) {
      fEnded = true;  // reaped elsewhere; the status is lost
      fLost = true;
    }
    return fEnded;
  }
  int CloseAndFallBack() {
    ::close(fPidFd);
    return -1;
  }

  pid_t fPid;
  int fPidFd;
  bool fEnded = false;
  bool fLost = false;
  int fStatus = 0;
};

}  // namespace

TEnvironmentBlock BuildEnvironmentBlock(const std::vector<std::string>& names,
                                        const std::vector<std::string>& values) {
  std::vector<std::string> spelled(names);
  TEnvironmentBlock block;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view name = EntryName(*entry);
    bool replaced = false;
    for (size_t i = 0; i < names.size(); ++i) {
      if (SameText(name, names[i])) {
        spelled[i] = std::string(name);
        replaced = true;
      }
    }
    if (!replaced) block.emplace_back(*entry);
  }
  for (size_t i = 0; i < names.size(); ++i) {
    std::string entry = spelled[i];
    entry += '=';
    if (i < values.size()) entry += values[i];
    block.push_back(std::move(entry));
  }
  return block;
}

std::string ExpandEnvironmentVariables(std::string_view text) {
  if (text.find('%') == std::string_view::npos || text.size() >= MaxExpandLength)
    return std::string(text);
  std::string result;
  result.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t open = text.find('%', pos);
    if (open == std::string_view::npos) {
      result += text.substr(pos);
      break;
    }
    result += text.substr(pos, open - pos);
    size_t close = text.find('%', open + 1);
    if (close == std::string_view::npos) {
      result += text.substr(open);
      break;
    }
    std::string name(text.substr(open + 1, close - open - 1));
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (value)
      result += value;
    else
      result += text.substr(open, close - open + 1);
    pos = close + 1;
  }
  return result;
}

std::string FindProgramOnPath(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    errno = ENOENT;
    return {};
  }
  const char* path = std::getenv("PATH");
  return SearchPathFolders(std::string(name), path ? std::string_view(path) : kDefaultSearchPath,
                           {}, true);
}

int32_t RunProcess(std::string_view applicationName, const std::vector<std::string>& arguments,
                   const TEnvironmentBlock* environment, std::string_view currentFolder,
                   int32_t& exitCode, uint32_t timeoutMs, bool terminateOnTimeout,
                   TProcessContinueTest continueTest, void* userData, TProcessOutputSink output) {
  std::string program(applicationName);
  if (program.empty() && arguments.empty()) {
    errno = EINVAL;
    return rpStartFailed;
  }
  std::vector<char*> argv;
  if (arguments.empty()) {
    argv.push_back(program.data());
  } else {
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (environment) {
    for (const std::string& e : *environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  std::string folder(currentFolder);
  // posix_spawnp searches this process's PATH; the child's own environment decides instead.
  if (program.empty() && environment) {
    program = SearchChildPath(argv[0], *environment, folder);
    if (program.empty()) return rpStartFailed;
  }

  // The output pipe: its write end becomes the child's descriptors 1 and 2.
  int pipeEnds[2] = {-1, -1};
  if (output && ::pipe2(pipeEnds, O_CLOEXEC) != 0) return rpStartFailed;
  auto closePipe = [&pipeEnds] {
    const int error = errno;
    for (int& fd : pipeEnds)
      if (fd >= 0) ::close(std::exchange(fd, -1));
    errno = error;
  };

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attr);
  int rc = 0;
  if (!folder.empty()) rc = ::posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  if (rc == 0 && output) rc = ::posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  if (rc == 0 && output) rc = ::posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t signals;
  sigemptyset(&signals);
  if (rc == 0) rc = ::posix_spawnattr_setsigmask(&attr, &signals);
  sigfillset(&signals);
  if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&attr, &signals);
  if (rc == 0)
    rc = ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  if (rc == 0) {
    char** env = environment ? envp.data() : environ;
    rc = program.empty() ? ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), env)
                         : ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), env);
  }
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    closePipe();
    errno = rc;
    return rpStartFailed;
  }
  std::unique_ptr<TOutputPipe> pipe;
  if (output) {
    ::close(std::exchange(pipeEnds[1], -1));
    const int fd = std::exchange(pipeEnds[0], -1);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    pipe = std::make_unique<TOutputPipe>(fd, std::move(output));
  }

  TChild child(pid);
  bool timedOut = false;
  bool cancelled = false;
  try {
    if (!continueTest) {
      timedOut = !child.Wait(timeoutMs, pipe.get());
    } else {
      const bool finite = timeoutMs != ProcessInfinite;
      const int64_t start = finite ? MonotonicMs() : 0;
      for (;;) {
        if (finite && MonotonicMs() - start >= timeoutMs) {
          timedOut = true;
          break;
        }
        if (child.Wait(1, pipe.get())) break;
        if (!continueTest(userData)) {
          cancelled = timedOut = true;
          break;
        }
      }
    }
  } catch (...) {
    child.Kill();  // a failing test or sink must not leave the child behind
    throw;
  }
  if (child.Lost()) {
    if (pipe) pipe->Finish();
    exitCode = ProcessStillActive;
    errno = ECHILD;
    return rpStatusLost;
  }
  exitCode = child.Ended() ? DecodeStatus(child.Status()) : ProcessStillActive;
  if (!child.Ended()) {
    if (cancelled || terminateOnTimeout)
      child.Kill(pipe.get());
    else
      child.Detach(std::move(pipe));
  }
  if (pipe) pipe->Finish();
  return timedOut ? rpTimedOut : rpFinished;
}

bool GetProcessMemory(uint64_t& privateBytes, uint64_t& workingSetBytes) {
  std::ifstream in("/proc/self/status");
  if (!in) return false;
  uint64_t anon = 0, swap = 0, rss = 0;
  bool haveRss = false;
  std::string line;
  while (std::getline(in, line)) {
    auto read = [&](std::string_view key, uint64_t& out) {
      if (line.compare(0, key.size(), key) != 0) return false;
      out = std::strtoull(line.c_str() + key.size(), nullptr, 10) * 1024;
      return true;
    };
    if (read("VmRSS:", rss)) haveRss = true;
    read("RssAnon:", anon);
    read("VmSwap:", swap);
  }
  if (!haveRss) return false;
  privateBytes = anon + swap;
  workingSetBytes = rss;
  return true;
}

bool GetPhysicalMemory(uint64_t& totalPhysical, uint64_t& totalPageFile) {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) {
    totalPhysical = 0;
    return false;
  }
  totalPhysical = static_cast<uint64_t>(info.totalram) * info.mem_unit;
  totalPageFile = (static_cast<uint64_t>(info.totalram) + info.totalswap) * info.mem_unit;
  return true;
}

}  // namespace qz
