#pragma once
// Decompresses a gzip file on a thread of its own and hands the bytes over
// in bounded chunks, so decompression and writing files overlap (as with
// `tar -xzf`, where gzip runs as a separate process). At most a few chunks
// are held at any time: the archive is never held in memory.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/dedicated_thread.hpp"
#include "shell/result.hpp"
#include "sidecar/os_util.hpp"

namespace kelnir::sidecar {

class GunzipPipe {
 public:
  // Starts decompressing the open file; fails only when no thread can start.
  static shell::Result<std::unique_ptr<GunzipPipe>> start(UniqueFd file);
  ~GunzipPipe();  // stops the decompression and waits for its thread
  GunzipPipe(const GunzipPipe&) = delete;
  GunzipPipe& operator=(const GunzipPipe&) = delete;

  // The next decompressed bytes, valid until the next call; an empty chunk
  // at the end; the decompressor's error text when the data is damaged.
  shell::Result<const std::vector<char>*> next();

 private:
  struct Chunk {
    std::vector<char> bytes;
    std::optional<std::string> error;
  };
  explicit GunzipPipe(UniqueFd file) : file_(std::move(file)) {}
  void produce();
  void finish(std::optional<std::string> error);  // the last chunk: the end, or an error
  bool push(Chunk chunk);                         // false when cancelled

  static constexpr std::size_t kChunkBytes = 512 * 1024;
  static constexpr std::size_t kMaxQueued = 8;

  UniqueFd file_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Chunk> queue_;
  bool cancelled_ = false;
  bool finished_ = false;  // the producer has pushed its last chunk
  Chunk current_;
  shell::DedicatedThread thread_;  // last: joined before the rest goes
};

}  // namespace kelnir::sidecar
