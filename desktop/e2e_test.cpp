// The program end to end: started as a process, driven through its loopback host as the page
// would, and (when Xvfb and Chromium are installed) with its window on a virtual display.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "core/testing/scoped_env.h"
#include "core/threads/sync.h"
#include "desktop/chromium_setup.h"
#include "desktop/chromium_window.h"
#include "desktop/file_dialogs.h"
#include "desktop/loopback_host.h"
#include "desktop/screens.h"
#include "desktop/testing/raw_http.h"
#include "desktop/testing/x_close.h"
#include "desktop/window_keys.h"
#include "model/workflow/package_intf.h"
#include "model/workflow/workflow_intf.h"
#include "nodes/io/exec_cmd_intf.h"
#include "remote/message_factory.h"
#include "remote/proxy_table.h"
#include "remote/remote_module.h"
#include "remote/session.h"
#include "remote/transport.h"
#include "server/server_intf.h"
#include "server/server_intf_ids.h"
#include "storage/testing/temp_folder.h"

extern char** environ;

namespace qz {

void RegisterGeneratedRemoteProxies();

namespace desktop {
namespace {

using json = nlohmann::json;

bool OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  return false;
}

// A child process with its standard output on a pipe.
class TChild {
 public:
  TChild(std::vector<std::string> argv, std::vector<std::string> env) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args, envp;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (::posix_spawn(&fPid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) fPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    fOut = out[0];
  }
  ~TChild() {
    if (fPid > 0 && !fDone) {
      ::kill(fPid, SIGTERM);  // Xvfb removes its lock file then
      Wait();
    }
    if (fOut >= 0) ::close(fOut);
  }
  pid_t Pid() const { return fPid; }
  // The next line of output ("" at the end).
  std::string ReadLine() {
    std::string line;
    char c;
    while (::read(fOut, &c, 1) == 1) {
      if (c == '\n') break;
      line += c;
    }
    return line;
  }
  // The next line of output, waiting at most limit for it ("" at the end or after the wait).
  std::string ReadLineWithin(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::string line;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      pollfd p{fOut, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) return {};
      char c;
      if (::read(fOut, &c, 1) != 1 || c == '\n') return line;
      line += c;
    }
  }
  // Everything up to the end of the output.
  std::string ReadAll() {
    std::string all;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fOut, buffer, sizeof buffer)) > 0)
      all.append(buffer, static_cast<size_t>(n));
    return all;
  }
  // Whether the process is still there (not yet waited for).
  bool Running() {
    if (fDone) return false;
    int status = 0;
    if (::waitpid(fPid, &status, WNOHANG) == 0) return true;
    fDone = true;
    return false;
  }
  // The exit status (-1 for a signal).
  int Wait() {
    int status = 0;
    while (::waitpid(fPid, &status, 0) < 0 && errno == EINTR) {
    }
    fDone = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t fPid = -1;
  int fOut = -1;
  bool fDone = false;
};

std::vector<std::string> Environment(const std::string& display) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0) continue;
    env.push_back(entry);
  }
  if (!display.empty()) env.push_back("DISPLAY=" + display);
  return env;
}

// The process ids of pid's children.
std::vector<pid_t> Children(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> out;
  pid_t child;
  while (in >> child) out.push_back(child);
  return out;
}

// The children of every thread of pid (a thread's children are listed under it).
std::vector<pid_t> ChildrenOfAnyThread(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code gone;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", gone)) {
    std::ifstream in(task.path() / "children");
    pid_t child;
    while (in >> child) out.push_back(child);
  }
  return out;
}

// A process that exists and is no zombie.
bool Alive(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Sends SIGTERM and gives the program a generous 20 s to end; prints the time it took (the
// figure; its speed is no assertion here). False when it still runs then.
bool EndsAfterSigterm(TChild& program, const std::string& state) {
  ::kill(program.Pid(), SIGTERM);
  const auto sent = std::chrono::steady_clock::now();
  while (program.Running() && std::chrono::steady_clock::now() - sent < std::chrono::seconds(20))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const bool ended = !program.Running();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  if (ended)
    std::printf("[ figures  ] %s: the program ended %.2f s after SIGTERM\n", state.c_str(),
                seconds);
  else
    std::printf("[ figures  ] %s: the program still runs %.2f s after SIGTERM\n", state.c_str(),
                seconds);
  return ended;
}

// The page's side: spends the launch token and opens the control socket.
struct TPage {
  int Port = 0;
  std::string Cookie;
  std::unique_ptr<testing::TWebSocket> Control;

  bool Open(const std::string& address) {
    const std::string prefix = "http://127.0.0.1:";
    if (address.rfind(prefix, 0) != 0) return false;
    Port = std::atoi(address.c_str() + prefix.size());
    const size_t path = address.find('/', prefix.size());
    const testing::THttpAnswer launch =
        testing::Get(Port, address.substr(path, address.find('#') - path));
    if (launch.Status != 303) return false;
    const std::string set = launch.Header("Set-Cookie");
    Cookie = set.substr(0, set.find(';'));
    const std::string origin = "http://127.0.0.1:" + std::to_string(Port);
    Control = std::make_unique<testing::TWebSocket>(Port, kControlSocketPath,
                                                    "Host: 127.0.0.1:" + std::to_string(Port) +
                                                        "\r\nOrigin: " + origin +
                                                        "\r\nCookie: " + Cookie + "\r\n");
    return Control->Status() == 101;
  }
  json Call(const std::string& method, json args) {
    static int id = 0;
    Control->Send(json{{"id", ++id}, {"method", method}, {"args", args}}.dump(), false);
    std::string reply;
    if (!Control->Receive(reply)) return nullptr;
    return json::parse(reply, nullptr, false);
  }
};

std::string AddressOf(const std::string& line) {
  const std::string prefix = "Tavrelo Vessa: ";
  return line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : std::string();
}

TEST(EndToEnd, WithoutAWindowThePageClosesTheProgram) {
  qz::testing::TTempFolder work;
  TChild program({TAVRELO_PROGRAM, "--no-window", "-workdir=" + work.Path()}, Environment(""));
  ASSERT_GT(program.Pid(), 0);
  const std::string address = AddressOf(program.ReadLine());
  ASSERT_FALSE(address.empty());
  TPage page;
  ASSERT_TRUE(page.Open(address));
  // The start page and the host script are served to the page.
  EXPECT_EQ(testing::Get(page.Port, "/index.html", page.Cookie).Status, 200);
  EXPECT_EQ(testing::Get(page.Port, "/host/external.js", page.Cookie).Status, 200);
  // The page's transport socket, and after a reload a new one.
  const std::string socketHeaders = "Host: 127.0.0.1:" + std::to_string(page.Port) +
                                    "\r\nOrigin: http://127.0.0.1:" + std::to_string(page.Port) +
                                    "\r\nCookie: " + page.Cookie + "\r\n";
  EXPECT_EQ(testing::TWebSocket(page.Port, kSocketPath, socketHeaders).Status(), 101);
  EXPECT_EQ(testing::Get(page.Port, "/index.html", page.Cookie).Status, 200);
  EXPECT_EQ(testing::TWebSocket(page.Port, kSocketPath, socketHeaders).Status(), 101);
  EXPECT_EQ(page.Call("LocalStorage.Set", {"a=1"})["result"], nullptr);
  EXPECT_EQ(page.Call("OpenURL", {"help:///../x.html"})["error"],
            "Failed to go to the following address: help:///../x.html");
  page.Call("Window.Close", json::array());
  page.Control->Send(json{{"id", 99}, {"method", "Window.Close"}, {"args", json::array()}}.dump(),
                     false);  // a second close does nothing more
  EXPECT_EQ(program.Wait(), 0);
  EXPECT_EQ(work.Read("LocalStorage/LocalStorage.txt"), "a=1");
  EXPECT_TRUE(work.Exists("Options.cfg"));
  EXPECT_TRUE(work.Exists("Settings.cfg"));  // the server ran on the work folder
}

// The program's thread count.
// A number of the process's /proc/<pid>/status ("Threads:", "VmRSS:" in KiB); -1 without it.
int64_t StatusNumberOf(pid_t pid, std::string_view field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atoll(line.c_str() + field.size());
  return -1;
}

int ThreadsOf(pid_t pid) { return static_cast<int>(StatusNumberOf(pid, "Threads:")); }

// Connections that send nothing, or part of a request head and then nothing, leave the page
// answered at once; another user's connections are cut as soon as they come.
TEST(EndToEnd, IdleAndSlowConnectionsLeaveThePageAnswered) {
  qz::testing::TTempFolder work;
  TChild program({TAVRELO_PROGRAM, "--no-window", "-workdir=" + work.Path()}, Environment(""));
  const std::string address = AddressOf(program.ReadLine());
  TPage page;
  ASSERT_TRUE(page.Open(address));
  std::vector<int> held;
  for (int i = 0; i < 8; ++i) held.push_back(testing::ConnectLoopback(page.Port));
  const std::string partial =
      "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(page.Port) + "\r\n";
  for (int i = 0; i < 200; ++i) {
    const int fd = testing::ConnectLoopback(page.Port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, partial.data(), partial.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(partial.size()));
    held.push_back(fd);
  }
  const auto answered = [&](const char* what) {
    double slowest = 0;
    for (int i = 0; i < 10; ++i) {
      const auto start = std::chrono::steady_clock::now();
      // A generous bound: "answered", not a timing.
      const int status = testing::Get(page.Port, "/host/external.js", page.Cookie, {}, 5000).Status;
      slowest = std::max(
          slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      if (status != 200) {
        ADD_FAILURE() << what << ": page request " << i + 1 << " not answered (" << status << ")";
        return;
      }
    }
    EXPECT_LT(slowest, 5.0) << what;
    std::printf("[ figures  ] %s: slowest of 10 page requests %.3f s\n", what, slowest);
  };
  answered("208 idle and slow connections");
  if (::geteuid() == 0) {
    // 300 connections of another user, each waiting for its end.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(fds[0]);
      ::alarm(30);  // ends a child whose connections the server never takes
      int cut = -1;
      if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
        std::vector<int> own;
        for (int i = 0; i < 300; ++i) own.push_back(testing::ConnectLoopback(page.Port));
        cut = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (int fd : own) {
          pollfd p{fd, POLLIN, 0};
          const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
              until - std::chrono::steady_clock::now());
          char c;
          if (fd >= 0 && ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) == 1 &&
              ::recv(fd, &c, 1, 0) <= 0)
            ++cut;
        }
      }
      (void)!::write(fds[1], &cut, sizeof cut);
      ::_exit(0);
    }
    ::close(fds[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    answered("and 300 connections of another user");
    int cut = -2;
    EXPECT_EQ(::read(fds[0], &cut, sizeof cut), static_cast<ssize_t>(sizeof cut));
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(cut, 300) << "another user's connections stay open";
  }
  for (int fd : held) ::close(fd);
  page.Call("Window.Close", json::array());
  EXPECT_EQ(program.Wait(), 0);
}

// Each load of the page gets a bridge of its own; the earlier ones go once their sockets have
// closed, and with them their threads.
TEST(EndToEnd, PageLoadsLeaveNoThreadsBehind) {
  qz::testing::TTempFolder work;
  TChild program({TAVRELO_PROGRAM, "--no-window", "-workdir=" + work.Path()}, Environment(""));
  const std::string address = AddressOf(program.ReadLine());
  TPage page;
  ASSERT_TRUE(page.Open(address));
  const std::string headers = "Host: 127.0.0.1:" + std::to_string(page.Port) +
                              "\r\nOrigin: http://127.0.0.1:" + std::to_string(page.Port) +
                              "\r\nCookie: " + page.Cookie + "\r\n";
  const auto load = [&] {
    EXPECT_EQ(testing::Get(page.Port, "/index.html", page.Cookie).Status, 200);
    testing::TWebSocket socket(page.Port, kSocketPath, headers);
    testing::TWebSocket notify(page.Port, kNotifySocketPath, headers);
    EXPECT_EQ(socket.Status(), 101);
    EXPECT_EQ(notify.Status(), 101);
  };
  for (int i = 0; i < 5; ++i) load();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const int before = ThreadsOf(program.Pid());
  for (int i = 0; i < 60; ++i) load();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const int after = ThreadsOf(program.Pid());
  std::printf("[ figures  ] threads after 5 loads: %d, after 60 more: %d\n", before, after);
  EXPECT_LT(after - before, 10);
  page.Call("Window.Close", json::array());
  EXPECT_EQ(program.Wait(), 0);
}

// The page's messages are bounded by the server's MaxMessageSize (64 MiB unless its settings
// say otherwise): a WebSocket frame that announces more is refused on its head, and a message
// announcing a longer transport frame ends the transport, before anything of either is read or
// allocated (the program's resident memory grows by far less than what was announced); the
// program goes on serving.
TEST(EndToEnd, AMessageAboveTheLimitIsRefusedOnItsHead) {
  struct TCase {
    const char* Settings;  // the settings' attributes ("" for no settings file)
    uint64_t FrameAbove;   // a WebSocket frame size above the limit in force
    uint32_t WordAbove;    // a transport frame size above it, announced in a 64-byte message
  };
  const TCase cases[] = {
      {"", uint64_t{100} << 20, 500u << 20},
      {" MaxMessageSize=\"1048576\"", uint64_t{2} << 20, 2u << 20},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(*c.Settings ? c.Settings : "the default limit");
    qz::testing::TTempFolder work;
    if (*c.Settings)
      work.Write("Settings.cfg",
                 std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Settings") + c.Settings +
                     "/>\n");
    TChild program({TAVRELO_PROGRAM, "--no-window", "-workdir=" + work.Path()}, Environment(""));
    const std::string address = AddressOf(program.ReadLine());
    TPage page;
    ASSERT_TRUE(page.Open(address));
    const std::string headers = "Host: 127.0.0.1:" + std::to_string(page.Port) +
                                "\r\nOrigin: http://127.0.0.1:" + std::to_string(page.Port) +
                                "\r\nCookie: " + page.Cookie + "\r\n";
    const int64_t residentBefore = StatusNumberOf(program.Pid(), "VmRSS:");
    ASSERT_GT(residentBefore, 0);
    // A WebSocket frame above the limit (and one of 2^40 bytes) announced, nothing of it sent.
    for (uint64_t size : {c.FrameAbove, uint64_t{1} << 40}) {
      EXPECT_EQ(testing::Get(page.Port, "/index.html", page.Cookie).Status, 200);
      testing::TWebSocket socket(page.Port, kSocketPath, headers);
      ASSERT_EQ(socket.Status(), 101);
      ASSERT_TRUE(socket.SendFrameHead(size, true));
      EXPECT_TRUE(socket.ClosedWithin(10000)) << size;
    }
    {
      // A 64-byte message whose frame word announces a transport frame above the limit.
      EXPECT_EQ(testing::Get(page.Port, "/index.html", page.Cookie).Status, 200);
      testing::TWebSocket socket(page.Port, kSocketPath, headers);
      ASSERT_EQ(socket.Status(), 101);
      std::string frame(64, '\0');
      for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((c.WordAbove >> (8 * i)) & 0xFF);
      ASSERT_TRUE(socket.Send(frame, true));
      EXPECT_TRUE(socket.ClosedWithin(10000)) << c.WordAbove;
    }
    const int64_t residentAfter = StatusNumberOf(program.Pid(), "VmRSS:");
    std::printf(
        "[ figures  ] resident memory before the announcements: %lld KiB, after: %lld KiB\n",
        static_cast<long long>(residentBefore), static_cast<long long>(residentAfter));
    EXPECT_LT(residentAfter - residentBefore, int64_t{64} << 10);  // KiB: below 64 MiB
    // The program serves the next page.
    EXPECT_EQ(testing::Get(page.Port, "/index.html", page.Cookie).Status, 200);
    EXPECT_EQ(testing::TWebSocket(page.Port, kSocketPath, headers).Status(), 101);
    page.Call("Window.Close", json::array());
    EXPECT_EQ(program.Wait(), 0);
  }
}

// The files below a folder that hold the text.
std::vector<std::string> FilesHolding(const std::string& folder, const std::string& text) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(in), {}};
    if (content.find(text) != std::string::npos) found.push_back(entry.path().string());
  }
  return found;
}

TEST(EndToEnd, TheLaunchTokenIsPrintedButNeverLogged) {
  qz::testing::TTempFolder work;
  TChild program({TAVRELO_PROGRAM, "--no-window", "-workdir=" + work.Path()}, Environment(""));
  const std::string address = AddressOf(program.ReadLine());
  const size_t at = address.find("launch=");
  ASSERT_NE(at, std::string::npos);
  const std::string token = address.substr(at + 7, address.find('#', at) - at - 7);
  ASSERT_GE(token.size(), 32u);
  TPage page;
  ASSERT_TRUE(page.Open(address));
  // A second use of the token is refused (and must not be logged with it either).
  const size_t path = address.find('/', std::string("http://").size());
  EXPECT_EQ(testing::Get(page.Port, address.substr(path, address.find('#') - path)).Status, 403);
  page.Call("Window.Close", json::array());
  EXPECT_EQ(program.Wait(), 0);
  EXPECT_EQ(FilesHolding(work.Path(), token), std::vector<std::string>{});
}

TEST(EndToEnd, SigtermSavesAndEndsWithZero) {
  qz::testing::TTempFolder work;
  work.Write("LocalStorage/LocalStorage.txt", "kept=1");
  work.Write("Options.cfg", "<Options><broken");
  TChild program({TAVRELO_PROGRAM, "--no-window", "-workdir=" + work.Path()}, Environment(""));
  const std::string address = AddressOf(program.ReadLine());
  ASSERT_FALSE(address.empty());
  TPage page;
  ASSERT_TRUE(page.Open(address));
  EXPECT_EQ(page.Call("LocalStorage.Get", json::array())["result"], "kept=1");
  ::kill(program.Pid(), SIGTERM);
  EXPECT_EQ(program.Wait(), 0);
  EXPECT_EQ(work.Read("LocalStorage/LocalStorage.txt"), "kept=1");
  EXPECT_EQ(work.Read("Options.cfg.damaged"), "<Options><broken");
  EXPECT_NE(work.Read("Options.cfg").find("<Window"), std::string::npos);
}

// The page's transport over the host's sockets, as the web client's is: frames go out on the
// request socket as binary messages, and whatever the host sends comes there too, whole frames
// per message (the notification socket is opened and stays unused).
class TSocketTransport final : public TQZMessageTransport {
  QZ_CLASS(TSocketTransport, TQZMessageTransport)

 public:
  TSocketTransport(int port, const std::string& headers)
      : TQZMessageTransport(false, true, -1),
        fSocket(port, kSocketPath, headers),
        fNotifications(port, kNotifySocketPath, headers) {
    CreateEventHandle(fArrival, false, false);
    fReader = std::thread([this] { Read(); });
    SetWaitHandles(fArrival, {});
  }
  bool Open() const { return fSocket.Status() == 101 && fNotifications.Status() == 101; }

 protected:
  ~TSocketTransport() override {
    Stop();
    CloseHandleVar(fArrival);
  }
  void DoDispose() override {
    Stop();
    TQZMessageTransport::DoDispose();
  }
  void RawSend(TQZConstBytePtr data, int32_t size, bool) override {
    if (!fSocket.Send(std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(size)),
                      true))
      RaiseConnectionLost();
  }
  void RawReceive(TQZBytePtr buffer, int32_t size, bool) override {
    std::unique_lock lock(fLock);
    const auto wanted = static_cast<size_t>(size);
    fChanged.wait(lock, [&] { return fBytes.size() >= wanted || fClosed; });
    if (fBytes.size() < wanted) RaiseConnectionLost();
    std::memcpy(buffer, fBytes.data(), wanted);
    fBytes.erase(0, wanted);
  }
  // A closed socket counts as readable: the read that follows fails and breaks the transport.
  bool RawDataAvailable(bool notification) override {
    if (notification) return false;
    std::lock_guard lock(fLock);
    return !fBytes.empty() || fClosed;
  }

 private:
  void Read() {
    std::string message;
    for (bool open = true; open;) {
      open = fSocket.Receive(message);
      {
        std::lock_guard lock(fLock);
        if (open)
          fBytes += message;
        else
          fClosed = true;
      }
      fChanged.notify_all();
      SetEventHandle(fArrival);
    }
  }
  void Stop() noexcept {
    if (fStopped.exchange(true)) return;
    fSocket.Shutdown();
    fNotifications.Shutdown();
    if (fReader.joinable()) fReader.join();
    StopThreads();
  }

  testing::TWebSocket fSocket;
  testing::TWebSocket fNotifications;
  std::mutex fLock;
  std::condition_variable fChanged;
  std::string fBytes;
  bool fClosed = false;
  TQZHandle fArrival = nullptr;
  std::thread fReader;
  std::atomic<bool> fStopped{false};
};

// The page's session with the program's server over the host's sockets, reached through the
// generated proxies as the web client reaches it.
struct TRemotePage {
  TQZProxyTable Proxies;
  TQZSessionHost Host{0};
  Ref<TSocketTransport> Transport;
  Ref<TQZSession> Session;
  Ref<IQZLocalOrmelinServer> Server;

  bool Connect(const TPage& page) {
    RegisterRemoteModule();
    static std::once_flag proxies;
    std::call_once(proxies, [] { RegisterGeneratedRemoteProxies(); });
    Host.SetInvokerFactory(nullptr);
    Host.SetProxyProvider(&Proxies);
    const std::string origin = "http://127.0.0.1:" + std::to_string(page.Port);
    Transport = Make<TSocketTransport>(page.Port, "Host: 127.0.0.1:" + std::to_string(page.Port) +
                                                      "\r\nOrigin: " + origin +
                                                      "\r\nCookie: " + page.Cookie + "\r\n");
    if (!Transport->Open()) return false;
    Session = Host.AddSession(Make<TQZBinaryMessage>(), Transport);
    const TQZRemoteObjectRef main = Session->RequestMainObject(IQZLocalOrmelinServer::IID);
    Ref<IUnknown> u = Proxies.GetObjectProxy(*Session, main.OwnerID, main.ObjectID,
                                             IQZLocalOrmelinServer_InterfaceID);
    Server = Ref<IQZLocalOrmelinServer>::Adopt(static_cast<IQZLocalOrmelinServer*>(u.detach()));
    return Server != nullptr;
  }
  ~TRemotePage() {
    Server = nullptr;
    if (Session) Session->Close();
    Session = nullptr;
    Transport = nullptr;
  }
};

// The name a process runs under ("" once it is gone).
std::string CommandOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// A workflow run is under way, its program node's command still running: SIGTERM ends the
// program within seconds, with exit code 0, and the command goes with it.
TEST(EndToEnd, SigtermDuringARunEndsTheProgramAndItsCommand) {
  qz::testing::TTempFolder work;
  TChild program({TAVRELO_PROGRAM, "--no-window", "-workdir=" + work.Path()}, Environment(""));
  const std::string address = AddressOf(program.ReadLine());
  ASSERT_FALSE(address.empty());
  TPage page;
  ASSERT_TRUE(page.Open(address));
  std::vector<pid_t> commands;
  {
    TRemotePage remote;
    ASSERT_TRUE(remote.Connect(page));
    // The page's road: a session, a new package with its first module, a program node from the
    // module's palette, its command line, and the run of the whole workflow.
    Ref<IQZLocalOrmelinServerSession> session;
    remote.Server->CreateSession(session);
    ASSERT_TRUE(session);
    Ref<IQZModelPackage> package = session->CreatePackage();
    ASSERT_TRUE(package);
    Ref<IQZModelUnitItem> unit = package->get_ModelUnits()->AddDefaultUnit();
    ASSERT_TRUE(unit);
    Ref<IQZModelWorkFlow> workflow =
        unit->get_ModelUnit()->GetPackageWorkFlow().As<IQZModelWorkFlow>();
    ASSERT_TRUE(workflow);
    Ref<IQZInterfacesScope> scope = workflow.As<IQZInterfacesScopeContainer>()->get_Scope();
    Ref<IUnknown> found;
    ASSERT_TRUE(scope && scope->FindObject(IQZClientModelComponentVendorsLocator::IID, found));
    Ref<IQZModelComponentVendor> kind;
    found.As<IQZClientModelComponentVendorsLocator>()->GetObject(IQZExecCmdComponentVendor::IID,
                                                                 kind);
    ASSERT_TRUE(kind);
    Ref<IQZModelNode> node = workflow->GetModelNodes()->AddModelNodeOf(kind.get(), true);
    ASSERT_TRUE(node);
    node->get_Component()->get_Engine().As<IQZExecCmdEngine>()->set_CmdLine("sleep 300");
    Ref<IQZCancellationCookie> cookie;
    Ref<IQZWorkItem> run = workflow->ActivateAllCancellable(pmExecute, cookie, namAsynchronous);
    ASSERT_TRUE(run);
    for (int i = 0; i < 600 && commands.empty(); ++i) {
      for (pid_t child : ChildrenOfAnyThread(program.Pid()))
        if (CommandOf(child) == "sleep") commands.push_back(child);
      if (commands.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(commands.size(), 1u) << "the command did not start";
    EXPECT_FALSE(run->get_Finished());
    const bool ended = EndsAfterSigterm(program, "a run under way");
    EXPECT_TRUE(ended) << "the program still runs 20 s after SIGTERM";
    if (!ended) ::kill(program.Pid(), SIGKILL);
    EXPECT_EQ(program.Wait(), ended ? 0 : -1);
  }
  for (pid_t command : commands) {
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
      gone = CommandOf(command) != "sleep" || !Alive(command);
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(gone) << "the command outlived the program";
    if (!gone) ::kill(command, SIGKILL);
  }
}

// A display, but a browser that cannot be started: the program serves without a window, says
// so in its log, and prints the start address as it does without a display.
TEST(EndToEnd, ABrowserThatCannotStartLeavesTheProgramServing) {
  qz::testing::TTempFolder work;
  work.Write("browser", "no program at all");
  ASSERT_EQ(::chmod((work / "browser").c_str(), 0755), 0);
  std::vector<std::string> env = Environment(":97");
  env.push_back("TAVRELO_CHROMIUM=" + work / "browser");
  TChild program({TAVRELO_PROGRAM, "-workdir=" + work.Path()}, env);
  const std::string address = AddressOf(program.ReadLine());
  ASSERT_FALSE(address.empty());
  TPage page;
  ASSERT_TRUE(page.Open(address));
  page.Call("Window.Close", json::array());
  EXPECT_EQ(program.Wait(), 0);
  EXPECT_FALSE(
      FilesHolding(work.Path(), "Chromium could not be started; serving without a window").empty());
  EXPECT_NE(work.Read("Options.cfg").find("<Window"), std::string::npos);
}

TEST(EndToEnd, AFailedStartWritesNoOptionsAndNoStorage) {
  qz::testing::TTempFolder work;
  const std::string options =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Options><Window Left=\"10\" Top=\"20\" "
      "Width=\"800\" Height=\"600\" Zoom=\"125\"/></Options>\n";
  work.Write("Options.cfg", options);
  work.Write("LocalStorage/LocalStorage.txt", "kept=1");
  work.Write("Settings.cfg", "<Settings><broken");  // the server cannot start
  TChild program({TAVRELO_PROGRAM, "--no-window", "-workdir=" + work.Path()}, Environment(""));
  ASSERT_GT(program.Pid(), 0);
  EXPECT_EQ(program.ReadAll(), "");  // no start address
  EXPECT_EQ(program.Wait(), 1);
  EXPECT_EQ(work.Read("Options.cfg"), options);
  EXPECT_FALSE(work.Exists("Options.~cfg"));
  EXPECT_EQ(work.Read("LocalStorage/LocalStorage.txt"), "kept=1");
}

// A virtual display for the window tests; skipped where Xvfb or Chromium is missing.
class XvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!OnPath("Xvfb") || !OnPath("xwininfo") ||
        !(OnPath("chromium") || OnPath("chromium-browser")))
      GTEST_SKIP() << "Xvfb, xwininfo or chromium is not installed";
    fXvfb = std::make_unique<TChild>(
        std::vector<std::string>{"/usr/bin/env", "Xvfb", "-displayfd", "1", "-screen", "0",
                                 "1280x800x24", "-nolisten", "tcp"},
        Environment(""));
    const std::string number = fXvfb->ReadLine();
    ASSERT_FALSE(number.empty());
    fDisplay = ":" + number;
  }

  // The window tree of the display holds a window of that title.
  bool WindowShown(const std::string& title) {
    for (int i = 0; i < 600; ++i) {
      TChild tree({"/usr/bin/env", "xwininfo", "-root", "-tree"}, Environment(fDisplay));
      const std::string all = tree.ReadAll();
      tree.Wait();
      if (all.find("\"" + title + "\"") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  std::unique_ptr<TChild> fXvfb;
  std::string fDisplay;
};

TEST_F(XvfbTest, TheScreensAreReadFromTheDisplay) {
  const TQZScreens screens = ReadScreens(fDisplay);
  EXPECT_EQ(screens.Displays, std::vector<TQZRect>{(TQZRect{0, 0, 1280, 800})});
  EXPECT_EQ(screens.PrimaryWorkArea, (TQZRect{0, 0, 1280, 800}));
}

// With a display and Chromium at hand, the switch keeps the window away however it is written:
// the start address is printed, the page reaches the program, and no browser is started.
TEST_F(XvfbTest, NoWindowHoldsWithADisplayInEveryWriting) {
  for (const char* written : {"--no-window", "-no-window", "/No-Window"}) {
    SCOPED_TRACE(written);
    qz::testing::TTempFolder work;
    TChild program({TAVRELO_PROGRAM, written, "-workdir=" + work.Path()}, Environment(fDisplay));
    ASSERT_GT(program.Pid(), 0);
    const std::string address = AddressOf(program.ReadLineWithin(std::chrono::seconds(60)));
    ASSERT_FALSE(address.empty()) << "no start address: a window was opened instead";
    EXPECT_EQ(Children(program.Pid()), std::vector<pid_t>{});
    TPage page;
    ASSERT_TRUE(page.Open(address));
    page.Call("Window.Close", json::array());
    EXPECT_EQ(program.Wait(), 0);
  }
}

// A file dialog is open, asked by the page's waiting call or over its control socket: SIGTERM
// still ends the program within seconds, and the dialog goes with it.
TEST_F(XvfbTest, SigtermEndsTheProgramWhileAFileDialogIsOpen) {
  for (const bool waitingCall : {true, false}) {
    SCOPED_TRACE(waitingCall ? "the page's waiting call" : "the control socket");
    qz::testing::TTempFolder work;
    TChild program({TAVRELO_PROGRAM, "-no-window", "-workdir=" + work.Path()},
                   Environment(fDisplay));
    const std::string address = AddressOf(program.ReadLineWithin(std::chrono::seconds(60)));
    ASSERT_FALSE(address.empty());
    TPage page;
    ASSERT_TRUE(page.Open(address));
    const json call = {{"id", 1},
                       {"method", "Dialogs.OpenDialog"},
                       {"args", {"x.csv", "All files|*", 1, work.Path(), 0}}};
    std::thread asking([&] {
      if (waitingCall) {
        std::string query;
        for (unsigned char c : call.dump()) {
          char hex[4];
          std::snprintf(hex, sizeof hex, "%%%02X", c);
          query += hex;
        }
        testing::Get(page.Port, std::string(kSyncCallPath) + "?m=" + query, page.Cookie);
      } else {
        page.Control->Send(call.dump(), false);
        std::string reply;
        page.Control->Receive(reply);
      }
    });
    std::vector<pid_t> dialogs;
    for (int i = 0; i < 600 && dialogs.empty(); ++i) {
      dialogs = ChildrenOfAnyThread(program.Pid());
      if (dialogs.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(dialogs.size(), 1u);
    EXPECT_TRUE(WindowShown("Open - x.csv"));
    const bool ended =
        EndsAfterSigterm(program, waitingCall ? "a file dialog asked by the page's waiting call"
                                              : "a file dialog asked over the control socket");
    EXPECT_TRUE(ended) << "the program still runs 20 s after SIGTERM";
    for (pid_t dialog : dialogs) {
      bool dialogGone = false;
      for (int i = 0; i < 100 && !dialogGone; ++i) {
        dialogGone = !Alive(dialog);
        if (!dialogGone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      EXPECT_TRUE(dialogGone) << "the dialog was left behind";
      if (!dialogGone) ::kill(dialog, SIGKILL);
    }
    if (!ended) ::kill(program.Pid(), SIGKILL);
    EXPECT_EQ(program.Wait(), ended ? 0 : -1);
    asking.join();
  }
}

TEST_F(XvfbTest, TheWindowAppearsAndSigtermSaves) {
  qz::testing::TTempFolder work;
  TChild program({TAVRELO_PROGRAM, "-workdir=" + work.Path()}, Environment(fDisplay));
  ASSERT_GT(program.Pid(), 0);
  EXPECT_TRUE(WindowShown("Tavrelo Vessa"));
  ::kill(program.Pid(), SIGTERM);
  EXPECT_EQ(program.Wait(), 0);
  EXPECT_NE(work.Read("Options.cfg").find("<Window"), std::string::npos);
  EXPECT_TRUE(work.Exists("CEF"));  // the browser's profile in the work folder
}

}  // namespace
}  // namespace desktop
}  // namespace qz

namespace qz::desktop {
namespace {

TEST_F(XvfbTest, ChromiumDyingRunsTheSameSaves) {
  qz::testing::TTempFolder work;
  work.Write("LocalStorage/LocalStorage.txt", "kept=1");
  TChild program({TAVRELO_PROGRAM, "-workdir=" + work.Path()}, Environment(fDisplay));
  ASSERT_TRUE(WindowShown("Tavrelo Vessa"));
  const std::vector<pid_t> children = Children(program.Pid());
  ASSERT_FALSE(children.empty());
  for (pid_t child : children) ::kill(child, SIGKILL);
  EXPECT_EQ(program.Wait(), 0);
  EXPECT_NE(work.Read("Options.cfg").find("<Window"), std::string::npos);
  EXPECT_EQ(work.Read("LocalStorage/LocalStorage.txt"), "kept=1");
}

// The dialog process itself, as the host starts it, with a key pressed from outside.
class FileDialogTest : public XvfbTest {
 protected:
  bool Run(const std::string& key, std::string& chosen, bool& shown) {
    if (!OnPath("xdotool")) return false;
    fData.Write("in/sales.csv", "a,b\n");
    TQZDialogRequest request;
    request.FileName = "in/sales.csv";
    request.InitialDir = fData.Path();
    request.Filter = "CSV files|*.csv|All files|*";
    bool result = false;
    // RunFileDialog passes the environment on: DISPLAY names the virtual display.
    ScopedEnv display("DISPLAY", fDisplay.c_str());
    std::thread dialog(
        [&] { result = RunFileDialog(TAVRELO_PROGRAM, request, "Tavrelo Vessa", chosen); });
    shown = WindowShown("Tavrelo Vessa - in/sales.csv");
    TChild press({"/usr/bin/env", "xdotool", "search", "--sync", "--name", "Tavrelo Vessa",
                  "windowfocus", "--sync", "key", key},
                 Environment(fDisplay));
    press.Wait();
    dialog.join();
    return result;
  }
  qz::testing::TTempFolder fData;
};

TEST_F(FileDialogTest, CancelGivesNothing) {
  if (!OnPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  std::string chosen = "unchanged";
  bool shown = false;
  EXPECT_FALSE(Run("Escape", chosen, shown));
  EXPECT_TRUE(shown);  // the title names the relative path that would be returned
  EXPECT_EQ(chosen, "unchanged");
}

TEST_F(FileDialogTest, ThePresetFileComesBackRelative) {
  if (!OnPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  std::string chosen;
  bool shown = false;
  EXPECT_TRUE(Run("Return", chosen, shown));
  EXPECT_TRUE(shown);
  EXPECT_EQ(chosen, "in/sales.csv");
}

// The page gives no title: the dialog's own, then the path. A name whose folder does not exist
// stands in the open dialog's location entry: here the user mends its folder's name (deletes
// the "X" of "inX") and opens the file.
TEST_F(FileDialogTest, TheOwnTitleAndAPresetNameWithoutItsFolder) {
  if (!OnPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  fData.Write("in/sales.csv", "a,b\n");
  TQZDialogRequest request;
  request.FileName = fData / "inX/sales.csv";
  std::string chosen;
  bool result = false;
  std::atomic<bool> done{false};
  TQZDialogProcesses processes;
  ScopedEnv display("DISPLAY", fDisplay.c_str());
  std::thread dialog([&] {
    result = RunFileDialog(TAVRELO_PROGRAM, request, "", chosen, &processes);
    done = true;
  });
  const auto waitDone = [&](std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return done.load();
  };
  const bool shown = WindowShown("Open - " + request.FileName);
  EXPECT_TRUE(shown);
  if (!shown) {  // no window to type into: end the dialog rather than wait on it
    processes.EndAll();
    dialog.join();
    return;
  }
  // The user mends the preset's folder name: before "/sales.csv", the "X" of "inX" goes.
  // Only a mapped window takes the focus (a window found by its title before it is mapped
  // refuses it, and xdotool ends there).
  std::vector<std::string> edit = {
      "/usr/bin/env", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^Open - ",
      "windowfocus",  "--sync",  "sleep",  "1",      "key",           "End"};
  for (int i = 0; i < 10; ++i) edit.emplace_back("Left");
  edit.emplace_back("BackSpace");
  edit.emplace_back("Return");
  TChild(edit, Environment(fDisplay)).Wait();
  bool edited = waitDone(std::chrono::seconds(15));
  // Keys sent before the location entry took the focus are lost on a busy machine: then the
  // whole path is typed over the entry, again until the dialog answers.
  for (int attempt = 0; !edited && attempt < 5; ++attempt) {
    TChild({"/usr/bin/env", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^Open - ",
            "windowfocus", "--sync", "sleep", "1", "key", "ctrl+a", "type", "--delay", "20",
            fData / "in/sales.csv", "key", "Return"},
           Environment(fDisplay))
        .Wait();
    edited = waitDone(std::chrono::seconds(10));
  }
  if (!edited) processes.EndAll();
  dialog.join();
  EXPECT_TRUE(edited) << "the dialog never answered";
  EXPECT_TRUE(result);
  EXPECT_EQ(chosen, fData / "in/sales.csv");
}

// The folder dialog: the preset folder selected in its parent, "Select" (Alt+S) returns it
// relative to the base folder.
TEST_F(FileDialogTest, TheFolderDialogReturnsThePresetFolderRelative) {
  if (!OnPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  fData.MakeDir("out/dumps");
  TQZDialogRequest request;
  request.Folder = true;
  request.FileName = "out/dumps";
  request.InitialDir = fData.Path();
  std::string chosen;
  bool result = false;
  TQZDialogProcesses processes;
  ScopedEnv display("DISPLAY", fDisplay.c_str());
  std::thread dialog([&] {
    result = RunFileDialog(TAVRELO_PROGRAM, request, "Tavrelo Vessa", chosen, &processes);
  });
  const bool shown = WindowShown("Tavrelo Vessa - out/dumps");
  EXPECT_TRUE(shown);
  if (shown)
    TChild({"/usr/bin/env", "xdotool", "search", "--sync", "--onlyvisible", "--name",
            "^Tavrelo Vessa", "windowfocus", "--sync", "sleep", "1", "key", "alt+s"},
           Environment(fDisplay))
        .Wait();
  else
    processes.EndAll();
  dialog.join();
  EXPECT_TRUE(result);
  EXPECT_EQ(chosen, "out/dumps");
}

}  // namespace
}  // namespace qz::desktop

namespace qz::desktop {
namespace {

TEST_F(XvfbTest, AWindowManagerCloseGoesToThePage) {
  qz::testing::TTempFolder work;
  TChild program({TAVRELO_PROGRAM, "-workdir=" + work.Path()}, Environment(fDisplay));
  ASSERT_TRUE(WindowShown("Tavrelo Vessa"));
  // The stand-in page registers its close handler, which drops itself and closes the window.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ASSERT_TRUE(testing::AskWindowToClose(fDisplay, "Tavrelo Vessa"));
  EXPECT_EQ(program.Wait(), 0);
  EXPECT_EQ(work.Read("LocalStorage/LocalStorage.txt"),
            "closedByPage=1");  // the page's handler ran
  EXPECT_NE(work.Read("Options.cfg").find("<Window"), std::string::npos);
}

TEST_F(XvfbTest, TheZoomKeysReachTheBrowser) {
  const std::string chromium = FindChromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed";
  qz::testing::TTempFolder profile;
  ScopedEnv display("DISPLAY", fDisplay.c_str());
  TQZChromiumWindow window;
  std::vector<std::string> args = {"--app=data:text/html,<title>zoom</title>",
                                   "--user-data-dir=" + profile.Path(), "--remote-debugging-pipe",
                                   "--no-first-run", "--disable-gpu"};
  if (::geteuid() == 0) args.insert(args.end(), {"--no-sandbox", "--test-type"});
  ASSERT_TRUE(window.Start(chromium, args));
  ASSERT_TRUE(WindowShown("zoom"));
  auto zoomAfter = [&](int32_t direction, int32_t expected) {
    EXPECT_TRUE(SendZoomKey(window.Pid(), direction, fDisplay));
    int32_t percent = -1;
    for (int i = 0; i < 100; ++i) {
      if (window.GetZoom(percent) && percent == expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return percent;
  };
  EXPECT_EQ(zoomAfter(1, 110), 110);
  EXPECT_EQ(zoomAfter(1, 125), 125);
  EXPECT_EQ(zoomAfter(0, 100), 100);
  EXPECT_EQ(zoomAfter(-1, 90), 90);
  EXPECT_FALSE(SendZoomKey(::getpid(), 1, fDisplay));  // no window of that process
  window.Close();
}

TEST_F(XvfbTest, TheStoredZoomComesBackAsTheNearestStep) {
  qz::testing::TTempFolder work;
  work.Write("Options.cfg",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Options><Window Left=\"100\" "
             "Top=\"80\" Width=\"800\" Height=\"600\" Zoom=\"80\"/></Options>\n");
  TChild program({TAVRELO_PROGRAM, "-workdir=" + work.Path()}, Environment(fDisplay));
  ASSERT_TRUE(WindowShown("Tavrelo Vessa"));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ::kill(program.Pid(), SIGTERM);
  EXPECT_EQ(program.Wait(), 0);
  // The page ran at 75 %, and the browser's zoom is what the close wrote.
  const std::string options = work.Read("Options.cfg");
  EXPECT_NE(options.find("Zoom=\"75\""), std::string::npos) << options;
}

TEST_F(XvfbTest, AReloadByKeyKeepsTheProgramAndTheCloseGoesToTheNewPage) {
  if (!OnPath("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  qz::testing::TTempFolder work;
  TChild program({TAVRELO_PROGRAM, "-workdir=" + work.Path()}, Environment(fDisplay));
  ASSERT_TRUE(WindowShown("Tavrelo Vessa"));
  for (const char* key : {"F5", "ctrl+r"}) {
    // The page has registered its close handler by then.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    TChild press({"/usr/bin/env", "xdotool", "search", "--sync", "--name", "Tavrelo Vessa",
                  "windowfocus", "--sync", "key", key},
                 Environment(fDisplay));
    press.Wait();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(program.Running()) << key << " ended the program";
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  // The third load of the page registered its handler again: the close goes to it.
  ASSERT_TRUE(testing::AskWindowToClose(fDisplay, "Tavrelo Vessa"));
  EXPECT_EQ(program.Wait(), 0);
  EXPECT_EQ(work.Read("LocalStorage/LocalStorage.txt"), "closedByPage=1;loads=3");
}

}  // namespace
}  // namespace qz::desktop

namespace qz::desktop {
namespace {

std::string CommandLineOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (char& c : all)
    if (c == '\0') c = ' ';
  return all;
}

TEST_F(XvfbTest, ASecondInstanceRunsOnATemporaryProfile) {
  qz::testing::TTempFolder work;
  TChild first({TAVRELO_PROGRAM, "-workdir=" + work.Path()}, Environment(fDisplay));
  ASSERT_TRUE(WindowShown("Tavrelo Vessa"));
  TChild second({TAVRELO_PROGRAM, "-workdir=" + work.Path()}, Environment(fDisplay));
  std::vector<pid_t> browsers;
  for (int i = 0; i < 600 && browsers.empty(); ++i) {
    browsers = Children(second.Pid());
    if (browsers.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(browsers.empty());
  // Between its fork and its exec the browser still shows the program's command line.
  std::string line = CommandLineOf(browsers[0]);
  for (int i = 0; i < 100 && line.find("--user-data-dir=") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    line = CommandLineOf(browsers[0]);
  }
  const size_t at = line.find("--user-data-dir=");
  ASSERT_NE(at, std::string::npos) << line;
  const std::string profile = line.substr(at + 16, line.find(' ', at) - at - 16);
  EXPECT_NE(profile, work / "CEF");
  EXPECT_NE(line.find("--disable-gpu-shader-disk-cache"), std::string::npos);
  ::kill(second.Pid(), SIGTERM);
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_NE(::access(profile.c_str(), F_OK), 0);  // removed with its browser
  ::kill(first.Pid(), SIGTERM);
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_TRUE(work.Exists("CEF"));
}

}  // namespace
}  // namespace qz::desktop
