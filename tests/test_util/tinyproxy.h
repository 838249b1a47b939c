// A real HTTP proxy on loopback for one test: Debian's tinyproxy in the
// foreground with a configuration of its own in a temporary folder, on a
// port that was free a moment before. It ends with the object. Linux only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "base/fs.h"
#include "test_util/process.h"
#include "test_util/temp_dir.h"

namespace orv {

class Tinyproxy {
 public:
  struct Login {
    std::string user, password;
  };

  // Started and listening, or Started() false with the reason in Failure().
  // `extra` is more of its configuration, a directive a line.
  explicit Tinyproxy(std::optional<Login> login = std::nullopt, std::string extra = "") : extra_(std::move(extra)) {
    for (int attempt = 0; attempt < 3 && !child_; ++attempt) Start(login);
  }
  ~Tinyproxy() {
    if (child_) {
      (void)child_.Terminate();
      for (int i = 0; i < 100 && !child_.Poll(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (!child_.Poll()) child_.Kill();
      (void)child_.Wait();
    }
  }
  Tinyproxy(const Tinyproxy&) = delete;
  Tinyproxy& operator=(const Tinyproxy&) = delete;

  [[nodiscard]] bool Started() const { return static_cast<bool>(child_); }
  [[nodiscard]] const std::string& Failure() const { return failure_; }
  [[nodiscard]] int Port() const { return port_; }
  [[nodiscard]] std::string Address() const { return "http://127.0.0.1:" + std::to_string(port_); }
  [[nodiscard]] std::string Log() const { return ReadFile(dir_.Path() + "/proxy.log").value_or(""); }
  // How many requests the proxy passed on whose request line holds `needle`.
  [[nodiscard]] int Requests(const std::string& needle) const {
    int n = 0;
    const std::string log = Log();
    for (size_t at = log.find("Request ("); at != std::string::npos; at = log.find("Request (", at + 1)) {
      const size_t end = log.find('\n', at);
      if (log.substr(at, end - at).find(needle) != std::string::npos) ++n;
    }
    return n;
  }

  // A loopback port on which nothing listens, for a proxy that is not there.
  static int UnusedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port = ntohs(a.sin_port);
    }
    if (fd >= 0) ::close(fd);
    return port;
  }

 private:
  void Start(const std::optional<Login>& login) {
    port_ = UnusedPort();
    std::string conf = "Port " + std::to_string(port_) +
                       "\nListen 127.0.0.1\nTimeout 30\nMaxClients 64\nLogLevel Connect\nLogFile \"" + dir_.Path() +
                       "/proxy.log\"\n";
    if (login) conf += "BasicAuth " + login->user + " " + login->password + "\n";
    conf += extra_;
    if (auto w = WriteFile(dir_.Path() + "/tinyproxy.conf", conf); !w) {
      failure_ = w.error().Message();
      return;
    }
    (void)RemoveAll(dir_.Path() + "/proxy.log");
    ChildProcess child = StartProcess(dir_.Path(), {"/usr/bin/tinyproxy", "-d", "-c", dir_.Path() + "/tinyproxy.conf"});
    if (!child) {
      failure_ = "tinyproxy did not start: apt-get install tinyproxy";
      return;
    }
    // Listening once a connection is taken; given up after 5 s or its end.
    for (int i = 0; i < 250; ++i) {
      if (child.Poll()) break;
      if (Accepts()) {
        child_ = std::move(child);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    failure_ = "tinyproxy did not listen on port " + std::to_string(port_) + ": " +
               ReadFile(dir_.Path() + "/.stderr").value_or("") + Log();
    if (!child.Poll()) child.Kill();
    (void)child.Wait();
  }

  [[nodiscard]] bool Accepts() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port_));
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
  }

  TempDir dir_;
  ChildProcess child_;
  int port_ = 0;
  std::string extra_;
  std::string failure_;
};

}  // namespace orv
