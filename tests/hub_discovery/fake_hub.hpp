#pragma once
// A hub server for tests: answers every discovery request it receives with
// a fixed series of reply datagrams, sent back to the requester's address.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelnir::hub_discovery::testing {

class FakeHub {
 public:
  // Listens on `address` (host byte order) and `port` (0: any free port).
  FakeHub(std::uint32_t address, std::uint16_t port, std::vector<std::string> replies);
  ~FakeHub();
  FakeHub(const FakeHub&) = delete;
  FakeHub& operator=(const FakeHub&) = delete;

  bool listening() const { return listening_; }
  std::uint16_t port() const { return port_; }
  std::vector<std::string> requests() const;  // payloads received so far
  // The requests once `count` have arrived, or what arrived within `wait`.
  std::vector<std::string> requests_after(std::size_t count, std::chrono::milliseconds wait) const;

 private:
  struct Io;
  void receive_next();

  std::unique_ptr<Io> io_;
  bool listening_ = false;
  std::uint16_t port_ = 0;
  std::vector<std::string> replies_;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// Open socket descriptors of this process (Windows: open handles, sockets
// among them).
int open_socket_count();

}  // namespace kelnir::hub_discovery::testing
