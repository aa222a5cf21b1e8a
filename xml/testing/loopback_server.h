// Test helpers of the XML library: a tiny HTTP server on 127.0.0.1 (an ephemeral port, one
// thread, stopped by its destructor), a temporary folder with a connected root storage, and a
// logger that keeps what it is given.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log/log.h"
#include "storage/file_storage_engine.h"

namespace qz::testing {

// Connections are handled one at a time on the thread that runs Run(). Serve and Requests may be
// called from the test's thread meanwhile, since fLock guards both containers they share with it.
class TLoopbackServer {
 public:
  struct TResponse {
    int Status = 200;
    std::string Body;
    // A hanging response occupies the only thread until the destructor runs, so no later request
    // is answered.
    bool Hang = false;  // never answers (time-out tests)
  };

  TLoopbackServer() {
    fSocket = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fSocket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname then reads the chosen one back for
    // URL().
    addr.sin_port = 0;
    ::bind(fSocket, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fSocket, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fSocket, reinterpret_cast<sockaddr*>(&addr), &len);
    fPort = ntohs(addr.sin_port);
    // Started last, because Run() uses the listening socket at once.
    fThread = std::thread([this] { Run(); });
  }
  // The order matters: the flag ends the loop, join waits for it, and only then is the socket
  // closed, so Run() never polls a closed descriptor.
  ~TLoopbackServer() {
    fStop = true;
    fThread.join();
    ::close(fSocket);
  }

  std::string URL(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(fPort) + path;
  }
  // Serving a path again replaces its response. The key is compared with the whole request target,
  // so a query string is part of it.
  void Serve(const std::string& path, TResponse response) {
    std::lock_guard g(fLock);
    fResponses[path] = std::move(response);
  }
  std::vector<std::string> Requests() {
    std::lock_guard g(fLock);
    return fRequests;
  }

 private:
  void Run() {
    while (!fStop) {
      pollfd p{fSocket, POLLIN, 0};
      // The 50 ms time-out makes an idle loop look at fStop again; without it the destructor could
      // wait forever in join.
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept(fSocket, nullptr, nullptr);
      if (c < 0) continue;
      std::string request;
      char buf[4096];
      // Reads up to the blank line that ends the headers, which may arrive in several pieces. A
      // client silent for a second, or one that closes, ends the read early, and what came so far
      // is still parsed.
      while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd q{c, POLLIN, 0};
        if (::poll(&q, 1, 1000) <= 0) break;
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      // For "GET /a.xsd HTTP/1.1" the spaces are at 3 and 10, so the path is the 6 characters from
      // 4, "/a.xsd". Without a second space substr clips to the end of the text.
      size_t sp1 = request.find(' '), sp2 = request.find(' ', sp1 + 1);
      std::string path = sp1 == std::string::npos ? "" : request.substr(sp1 + 1, sp2 - sp1 - 1);
      TResponse r{404, "not found", false};
      {
        // The response is copied under the lock, which is released before sending or hanging, so
        // Serve and Requests are not held up by a slow client.
        std::lock_guard g(fLock);
        fRequests.push_back(path);
        if (auto it = fResponses.find(path); it != fResponses.end()) r = it->second;
      }
      if (r.Hang) {
        while (!fStop) ::poll(nullptr, 0, 50);
      } else {
        std::string out = "HTTP/1.1 " + std::to_string(r.Status) +
                          (r.Status == 200 ? " OK" : " Error") +
                          "\r\nContent-Type: application/xml\r\nX-Test: yes\r\nContent-Length: " +
                          std::to_string(r.Body.size()) + "\r\nConnection: close\r\n\r\n" + r.Body;
        ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
      }
      ::close(c);
    }
  }

  int fSocket = -1;
  int fPort = 0;
  std::atomic<bool> fStop{false};
  std::thread fThread;
  std::mutex fLock;
  std::map<std::string, TResponse> fResponses;
  std::vector<std::string> fRequests;
};

// A temporary folder removed with its content afterwards.
class TTempDir {
 public:
  TTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qzxml-XXXXXX").string();
    // mkdtemp replaces the X's in place, hence the mutable buffer; fPath stays empty if it fails.
    fPath = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TTempDir() {
    // The error_code overload reports file system errors without throwing, which a destructor must
    // not do.
    std::error_code ec;
    std::filesystem::remove_all(fPath, ec);
  }
  const std::string& Path() const { return fPath; }
  void Write(const std::string& name, const std::string& content) const {
    std::filesystem::path p = std::filesystem::path(fPath) / name;
    // Lets name contain subfolders, such as "sub/a.xsd".
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }

 private:
  std::string fPath;
};

// A root storage over the file system (current folder: dir), or a child storage whose root
// is dir, so that nothing outside dir can be reached.
inline Ref<IQZFileStorage> RootStorageAt(const std::string& dir) {
  Ref<TQZSimpleRootFileStorage> s = Make<TQZSimpleRootFileStorage>();
  s->SetRootPath(dir);
  s->Connect();
  return Ref<IQZFileStorage>(
      static_cast<IQZFileStorage*>(static_cast<IQZRootFileStorage*>(s.get())));
}

inline Ref<IQZFileStorage> ConfinedStorageAt(const std::string& parentDir, const std::string& sub) {
  Ref<TQZSimpleRootFileStorage> parent = Make<TQZSimpleRootFileStorage>();
  parent->SetRootPath(parentDir);
  parent->Connect();
  Ref<IQZFileStorage> p(
      static_cast<IQZFileStorage*>(static_cast<IQZRootFileStorage*>(parent.get())));
  Ref<TQZRootDirectoryChildFileStorage> child = Make<TQZRootDirectoryChildFileStorage>(p);
  child->set_RootDirectory(sub);
  child->Connect();
  return Ref<IQZFileStorage>(
      static_cast<IQZFileStorage*>(static_cast<IQZRootFileStorage*>(child.get())));
}

// Keeps every record; installed for the lifetime of the object.
class TRecordingLogger : public TQZImplements<TQZCustomInterfacedObject, IQZLogger> {
  QZ_CLASS(TRecordingLogger, TQZCustomInterfacedObject)

 public:
  TQZLogLevels get_LogLevels() override { return llAll; }
  void Log(TQZLogLevel /*level*/, std::string_view msg) override {
    std::lock_guard g(fLock);
    fLines.emplace_back(msg);
  }
  // The arguments are dropped, so Contains has to look for the unformatted text.
  void LogFmt(TQZLogLevel level, std::string_view fmt, TQZLogArgs) override { Log(level, fmt); }
  void LogFmtEx(TQZLogLevel level, std::string_view fmt, TQZLogArgNames, TQZLogArgs) override {
    Log(level, fmt);
  }
  void LogException(TQZLogLevel level, std::string_view msg, const std::exception*) override {
    Log(level, msg);
  }
  void Flush() override {}
  std::vector<std::string> Lines() {
    std::lock_guard g(fLock);
    return fLines;
  }
  // Searches the copy made by Lines(), which takes fLock itself; locking here as well would
  // deadlock.
  bool Contains(std::string_view part) {
    for (const std::string& l : Lines())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

 private:
  std::mutex fLock;
  std::vector<std::string> fLines;
};

struct TLogCapture {
  Ref<TRecordingLogger> Logger = Make<TRecordingLogger>();
  // Member initializers run before the constructor body, so the previous levels and logger are
  // saved before being replaced.
  TQZLogLevels PreviousLevels = GetLogLevels();
  Ref<IQZLogger> PreviousLogger = GetLogger();
  TLogCapture() {
    SetLogLevels(llAll);
    SetLogger(Logger.get());
  }
  ~TLogCapture() {
    SetLogger(PreviousLogger);
    SetLogLevels(PreviousLevels);
  }
};

}  // namespace qz::testing
