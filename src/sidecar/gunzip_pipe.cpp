/*
 * Runs produce on its own thread: libarchive reads the file through its gzip filter as raw data,
 * and the bytes gather into chunks of kChunkBytes that are pushed onto a queue of at most
 * kMaxQueued; next pops them on the reader's side. One mutex and one condition variable serve both
 * sides and the cancelling: push waits while the queue is full, next while it is empty and not
 * finished. finish marks the end, queuing an error chunk first when there is one. The destructor
 * sets cancelled_, so a blocked push returns false and the thread can be joined.
 */
#include "sidecar/gunzip_pipe.hpp"

#include "shell/boundary_guard.hpp"
#include "sidecar/archive_util.hpp"

namespace kelnir::sidecar {

shell::Result<std::unique_ptr<GunzipPipe>> GunzipPipe::start(UniqueFd file) {
  std::unique_ptr<GunzipPipe> pipe(new GunzipPipe(std::move(file)));
  // The raw pointer stays valid because the destructor joins this thread before the object goes.
  auto thread = shell::DedicatedThread::start({"gunzip", 0}, [p = pipe.get()] {
    // A fault in the decompressor ends the data with an error, so the reader never waits for more.
    if (!shell::guard_boundary("gunzip", false, [p] {
          p->produce();
          return true;
        }))
      p->finish("decompression failed");
  });
  if (!thread) return shell::fail(thread.error());
  pipe->thread_ = std::move(*thread);
  return pipe;
}

GunzipPipe::~GunzipPipe() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

bool GunzipPipe::push(Chunk chunk) {
  std::unique_lock lock(mutex_);
  // The wait also ends on cancel, so a full queue cannot hold the destructor's join forever.
  changed_.wait(lock, [&] { return cancelled_ || queue_.size() < kMaxQueued; });
  if (cancelled_) return false;
  queue_.push_back(std::move(chunk));
  changed_.notify_all();
  return true;
}

void GunzipPipe::finish(std::optional<std::string> error) {
  // The error chunk is queued before finished_ is set, so next hands it out before the end; when
  // cancelled it is dropped.
  if (error) push(Chunk{{}, std::move(error)});
  std::lock_guard lock(mutex_);
  finished_ = true;
  changed_.notify_all();
}

void GunzipPipe::produce() {
  ReadArchive reader(archive_read_new());
  if (!reader) return finish("out of memory");
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_raw(reader.get());
  if (archive_read_open_fd(reader.get(), file_.get(), 256 * 1024) != ARCHIVE_OK)
    return finish(archive_message(reader.get()));
  // With the raw format a file that is not gzip would be read as plain bytes; this check rejects
  // it.
  if (archive_filter_code(reader.get(), 0) != ARCHIVE_FILTER_GZIP) return finish("not a gzip-compressed file");
  archive_entry* entry = nullptr;
  if (archive_read_next_header(reader.get(), &entry) != ARCHIVE_OK) return finish(archive_message(reader.get()));

  Chunk chunk;
  chunk.bytes.reserve(kChunkBytes);
  for (;;) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    int r = archive_read_data_block(reader.get(), &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    // Results down to ARCHIVE_WARN are taken as data; anything below is a failure.
    if (r < ARCHIVE_WARN) {
      // What was decompressed before the damage is handed over first.
      if (!chunk.bytes.empty() && !push(std::move(chunk))) return finish(std::nullopt);
      return finish(archive_message(reader.get()));
    }
    const char* bytes = static_cast<const char*>(block);
    chunk.bytes.insert(chunk.bytes.end(), bytes, bytes + size);
    if (chunk.bytes.size() >= kChunkBytes) {
      if (!push(std::move(chunk))) return finish(std::nullopt);
      chunk = Chunk{};
      chunk.bytes.reserve(kChunkBytes);
    }
  }
  if (!chunk.bytes.empty() && !push(std::move(chunk))) return finish(std::nullopt);
  finish(std::nullopt);
}

shell::Result<const std::vector<char>*> GunzipPipe::next() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !queue_.empty() || finished_; });
  // Empty and finished is the end: an empty vector, so the reader stops.
  if (queue_.empty()) {
    current_ = Chunk{};
    return &current_.bytes;  // the end
  }
  current_ = std::move(queue_.front());
  queue_.pop_front();
  // A slot has freed, so a push waiting on a full queue may go on.
  changed_.notify_all();
  if (current_.error) return shell::fail(*current_.error);
  return &current_.bytes;
}

}  // namespace kelnir::sidecar
