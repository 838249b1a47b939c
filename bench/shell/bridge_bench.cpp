// Latency through the bridge, side by side with a bare loopback HTTP server
// on the same machine in the same run:
//   - a bound call (token check, argument decoding, result encoding) against
//     a bare POST handler, with 1 and 8 concurrent callers;
//   - a front-end event from Emit to a page reading the event stream, with 1
//     and 8 concurrent emitters.
// Prints p50 and p99 in microseconds and the ratios to the baseline.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "shell/bridge.h"

namespace {

using Clock = std::chrono::steady_clock;
using orv::shell::Bridge;

class Echo {
 public:
  std::string Say(const std::string& s) { return s; }
};

struct Stats {
  double p50 = 0, p99 = 0;
};

Stats Percentiles(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return {};
  return Stats{v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

// Runs `callers` threads, each doing `per` calls through its own keep-alive client.
std::vector<double> RunCalls(int port, const httplib::Headers& headers, const std::string& path,
                             const std::string& body, int callers, int per) {
  std::mutex mu;
  std::vector<double> all;
  std::vector<std::jthread> threads;
  for (int t = 0; t < callers; ++t) {
    threads.emplace_back([&] {
      httplib::Client c("127.0.0.1", port);
      c.set_keep_alive(true);
      c.set_tcp_nodelay(true);
      std::vector<double> mine;
      mine.reserve(static_cast<size_t>(per));
      for (int i = 0; i < per + 50; ++i) {
        const auto start = Clock::now();
        auto res = c.Post(path, headers, body, "application/json");
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        if (!res || res->status != 200) std::abort();
        if (i >= 50) mine.push_back(us);  // the first calls warm up the connection
      }
      std::lock_guard lock(mu);
      all.insert(all.end(), mine.begin(), mine.end());
    });
  }
  threads.clear();
  return all;
}

// Emits `per` events from each of `emitters` threads to one reading page.
std::vector<double> RunEvents(Bridge& bridge, int emitters, int per) {
  std::vector<double> latencies;
  std::mutex mu;
  std::atomic<int> seen{0};
  const int total = emitters * per;
  const auto epoch = Clock::now();
  std::atomic<bool> connected{false};
  httplib::Client reader("127.0.0.1", bridge.Port());
  std::jthread page([&] {
    std::string buffer;
    reader.Get("/api/events", {{std::string(orv::shell::kTokenHeader), bridge.Token()}},
               [&](const char* data, size_t n) {
                 const double now = std::chrono::duration<double, std::micro>(Clock::now() - epoch).count();
                 buffer.append(data, n);
                 size_t cut;
                 while ((cut = buffer.find("\n\n")) != std::string::npos) {
                   const std::string frame = buffer.substr(0, cut);
                   buffer.erase(0, cut + 2);
                   if (frame.find("shell:connected") != std::string::npos) {
                     connected = true;
                     continue;
                   }
                   const size_t open = frame.find("\"data\":[");
                   if (open == std::string::npos) continue;
                   const double sent = std::stod(frame.substr(open + 8));
                   std::lock_guard lock(mu);
                   latencies.push_back(now - sent);
                   ++seen;
                 }
                 return seen.load() < total;
               });
  });
  while (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::vector<std::jthread> threads;
  for (int t = 0; t < emitters; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < per; ++i) {
        const double now = std::chrono::duration<double, std::micro>(Clock::now() - epoch).count();
        bridge.Emit("bench:tick", "[" + std::to_string(now) + "]");
        // Paced like a page would see them, not a flood.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  threads.clear();
  page.join();
  return latencies;
}

}  // namespace

int main() {
  orv::shell::BindingRegistry registry;
  Echo echo;
  registry.Service<Echo>("Echo").Method<&Echo::Say>("Say");
  registry.Provide(&echo);
  auto bridge = Bridge::Start(orv::shell::BridgeOptions{.bindings = &registry});
  if (!bridge) return 1;

  // The baseline: the same HTTP server library answering a bare POST.
  httplib::Server bare;
  bare.new_task_queue = [] { return new httplib::ThreadPool(32); };
  bare.set_tcp_nodelay(true);
  bare.Post("/echo",
            [](const httplib::Request& req, httplib::Response& res) { res.set_content(req.body, "application/json"); });
  const int bare_port = bare.bind_to_any_port("127.0.0.1");
  std::jthread bare_thread([&] { bare.listen_after_bind(); });

  const httplib::Headers token = {{std::string(orv::shell::kTokenHeader), (*bridge)->Token()}};
  const std::string call = R"({"service":"Echo","method":"Say","args":["hello"]})";
  std::printf("%-34s %10s %10s %10s %10s\n", "", "p50 us", "p99 us", "p50 ratio", "p99 ratio");
  for (int callers : {1, 8}) {
    const Stats base = Percentiles(RunCalls(bare_port, {}, "/echo", call, callers, 2000));
    const Stats bound = Percentiles(RunCalls((*bridge)->Port(), token, "/api/call", call, callers, 2000));
    std::printf("bare POST, %d caller%-14s %10.1f %10.1f\n", callers, callers == 1 ? "" : "s", base.p50, base.p99);
    std::printf("bound call, %d caller%-13s %10.1f %10.1f %10.2f %10.2f\n", callers, callers == 1 ? "" : "s", bound.p50,
                bound.p99, bound.p50 / base.p50, bound.p99 / base.p99);
  }
  for (int emitters : {1, 8}) {
    const Stats ev = Percentiles(RunEvents(**bridge, emitters, 1000));
    std::printf("event emit->page, %d emitter%-7s %10.1f %10.1f\n", emitters, emitters == 1 ? "" : "s", ev.p50, ev.p99);
  }
  bare.stop();
  (*bridge)->Stop();
  return 0;
}
