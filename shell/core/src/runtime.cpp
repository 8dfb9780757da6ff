/*
 * Runs tasks on worker threads that serve an asio io_context, plus a separate growing pool of
 * blocking threads, and tears both down in shutdown. spawn and after store each task in a map
 * keyed by id and post only the id, so shutdown can destroy captures the stopped io_context would
 * keep. spawn_blocking queues on a deque served by blocking threads, which are added while no idle
 * one is left, up to max_blocking. Lanes cap how many tasks of one name run at once and queue the
 * rest; each finished lane task queues the next. One mutex guards Impl's state, and every thread
 * holds a shared_ptr to Impl.
 */
#include "shell/runtime.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <string>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <thread>
#include <vector>

#include "shell/log.hpp"

namespace shell {

namespace {
constexpr std::string_view kTarget = "shell::runtime";

// The runtime whose blocking pool the current thread belongs to, if any.
thread_local const void* blocking_pool_of_thread = nullptr;

// A task that throws must not take a pool thread down with it.
void run_guarded(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    log::error(kTarget, "A task ended with an exception: {}", e.what());
  } catch (...) {
    log::error(kTarget, "A task ended with an unknown exception");
  }
}
}  // namespace

struct AsyncRuntime::Impl : std::enable_shared_from_this<Impl> {
  asio::io_context io;
  // Keeps io.run() from returning while no work is queued; shutdown resets it before stopping the
  // io_context.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard{asio::make_work_guard(io)};

  std::mutex mutex;  // everything below
  std::condition_variable blocking_cv;
  std::condition_variable finished_cv;
  std::condition_variable stopping_cv;
  std::deque<std::function<void()>> blocking_queue;
  // idle_blocking counts threads parked in blocking_loop; blocking_threads only ever grows, since
  // blocking threads leave only at shutdown.
  std::size_t idle_blocking = 0;
  std::size_t max_blocking = 64;
  std::size_t blocking_threads = 0;
  bool stopping = false;
  std::vector<std::thread> threads;
  // shutdown compares finished against pool_ids to know how many started threads have ended,
  // leaving out its own thread.
  std::set<std::thread::id> pool_ids;
  std::set<std::thread::id> finished;
  // Tasks and timers not yet run. The io_context only holds their ids, so
  // shutdown() can release what they captured (handles that keep an
  // application alive) even though the stopped io_context keeps its queue.
  std::uint64_t next_id = 1;
  std::unordered_map<std::uint64_t, std::function<void()>> waiting;
  std::unordered_map<std::uint64_t, std::shared_ptr<asio::steady_timer>> timers;
  struct Lane {
    std::size_t running = 0;
    std::deque<std::function<void()>> waiting;
  };
  std::map<std::string, Lane, std::less<>> lanes;

  // Moves a waiting task out; empty when shutdown() dropped it.
  std::function<void()> take(std::uint64_t id) {
    std::scoped_lock lock(mutex);
    // The timer entry goes whether or not the task is still waiting, so a fired or cancelled timer
    // does not linger in the map.
    timers.erase(id);
    auto it = waiting.find(id);
    if (it == waiting.end()) return {};
    auto task = std::move(it->second);
    waiting.erase(it);
    return task;
  }

  void thread_finished() {
    std::scoped_lock lock(mutex);
    finished.insert(std::this_thread::get_id());
    finished_cv.notify_all();
  }

  void start_worker() {
    // The thread keeps the internals alive in case it outlives shutdown().
    threads.emplace_back([self = shared_from_this()] {
      // run returns after io.stop() in shutdown; thread_finished then records the thread so
      // shutdown's wait can count it.
      self->io.run();
      self->thread_finished();
    });
    pool_ids.insert(threads.back().get_id());
  }

  void start_blocking_thread() {
    threads.emplace_back([self = shared_from_this()] {
      self->blocking_loop();
      self->thread_finished();
    });
    pool_ids.insert(threads.back().get_id());
  }

  // Under the lock: queues `task` on the pool, growing it like spawn_blocking.
  void queue_blocking(std::function<void()> task) {
    blocking_queue.push_back(std::move(task));
    // Grow while every blocking thread is busy, so waits never queue behind
    // each other until the cap is reached.
    if (idle_blocking < blocking_queue.size() && blocking_threads < max_blocking) {
      // Example: with 2 idle threads and 3 queued tasks one thread is added; at the cap (64 by
      // default) the task just waits for a free thread.
      start_blocking_thread();
      ++blocking_threads;
    }
    blocking_cv.notify_one();
  }

  // Under the lock: a task of `lane` that runs the lane's next one when done.
  std::function<void()> lane_task(const std::string& lane, std::function<void()> task) {
    // Holds a weak pointer so a lane task still running after shutdown does not keep Impl alive;
    // the task is cleared before lane_finished takes the lock, so its captures are released
    // outside it.
    return [weak = weak_from_this(), lane, task = std::move(task)]() mutable {
      run_guarded(task);
      task = nullptr;
      if (auto self = weak.lock()) self->lane_finished(lane);
    };
  }

  void lane_finished(const std::string& name) {
    std::scoped_lock lock(mutex);
    auto it = lanes.find(name);
    if (it == lanes.end()) return;
    auto& lane = it->second;
    // With nothing waiting the lane gives its slot back; otherwise the slot passes directly to the
    // next task and running stays unchanged.
    if (stopping || lane.waiting.empty()) {
      --lane.running;
      return;
    }
    auto next = std::move(lane.waiting.front());
    lane.waiting.pop_front();
    queue_blocking(lane_task(name, std::move(next)));
  }

  void blocking_loop() {
    blocking_pool_of_thread = this;
    std::unique_lock lock(mutex);
    for (;;) {
      ++idle_blocking;
      // idle_blocking is raised before waiting so queue_blocking counts this thread as free and
      // starts no extra one.
      blocking_cv.wait(lock, [&] { return stopping || !blocking_queue.empty(); });
      --idle_blocking;
      // At shutdown a thread leaves without taking further tasks; shutdown has already moved the
      // queue out under the same lock.
      if (stopping) return;
      auto task = std::move(blocking_queue.front());
      blocking_queue.pop_front();
      lock.unlock();
      run_guarded(task);
      task = nullptr;  // release captures outside the lock
      lock.lock();
    }
  }
};

AsyncRuntime::AsyncRuntime() : AsyncRuntime(Options{}) {}

AsyncRuntime::AsyncRuntime(Options options) : impl_(std::make_shared<Impl>()) {
  std::size_t workers = options.worker_threads;
  // Zero workers means hardware_concurrency with a floor of 2; a hardware_concurrency of 0 also
  // gives 2.
  if (workers == 0) workers = std::max<std::size_t>(2, std::thread::hardware_concurrency());
  // A cap of 0 becomes 1 so blocking tasks can still run.
  impl_->max_blocking = std::max<std::size_t>(1, options.max_blocking_threads);
  // start_worker changes threads and pool_ids, which shutdown reads under this mutex.
  std::scoped_lock lock(impl_->mutex);
  for (std::size_t i = 0; i < workers; ++i) impl_->start_worker();
}

AsyncRuntime::~AsyncRuntime() { shutdown(); }

// An empty task, or any task after shutdown, is dropped without notice.
void AsyncRuntime::spawn(std::function<void()> task) {
  if (!task) return;
  std::scoped_lock lock(impl_->mutex);
  if (impl_->stopping) return;
  const auto id = impl_->next_id++;
  impl_->waiting.emplace(id, std::move(task));
  // Only the id is posted; if take finds nothing, shutdown got there first and the task is not
  // run.
  asio::post(impl_->io, [weak = std::weak_ptr<Impl>(impl_), id] {
    auto impl = weak.lock();
    if (!impl) return;
    if (auto t = impl->take(id)) run_guarded(t);
  });
}

void AsyncRuntime::spawn_blocking(std::function<void()> task) {
  if (!task) return;
  std::scoped_lock lock(impl_->mutex);
  if (impl_->stopping) return;
  impl_->queue_blocking(std::move(task));
}

bool AsyncRuntime::spawn_blocking_in_lane(std::string_view name, LaneLimits limits, std::function<void()> task) {
  if (!task) return false;
  std::unique_lock lock(impl_->mutex);
  if (impl_->stopping) return false;
  auto it = impl_->lanes.find(name);
  // A lane is created on first use and stays in the map, even when idle, until shutdown clears it.
  if (it == impl_->lanes.end()) it = impl_->lanes.emplace(std::string(name), Impl::Lane{}).first;
  auto& lane = it->second;
  // A running limit of 0 counts as 1. Example: with limits.running 2 and 2 running, a third task
  // waits if fewer than limits.waiting already wait, else it is refused with false; limits.waiting
  // 0 refuses every extra task.
  if (lane.running < std::max<std::size_t>(1, limits.running)) {
    ++lane.running;
    impl_->queue_blocking(impl_->lane_task(it->first, std::move(task)));
    return true;
  }
  if (lane.waiting.size() >= limits.waiting) {
    lock.unlock();
    task = nullptr;  // released outside the lock: it may answer a page
    return false;
  }
  lane.waiting.push_back(std::move(task));
  return true;
}

void AsyncRuntime::after(std::chrono::milliseconds delay, std::function<void()> task) {
  if (!task) return;
  std::scoped_lock lock(impl_->mutex);
  if (impl_->stopping) return;
  const auto id = impl_->next_id++;
  impl_->waiting.emplace(id, std::move(task));
  auto timer = std::make_shared<asio::steady_timer>(impl_->io, delay);
  impl_->timers.emplace(id, timer);
  // On an error code, such as cancellation, take still runs, so the stored task is released
  // without being run.
  timer->async_wait([weak = std::weak_ptr<Impl>(impl_), id](const std::error_code& ec) {
    auto impl = weak.lock();
    if (!impl) return;
    auto t = impl->take(id);
    if (!ec && t) run_guarded(t);
  });
}

asio::io_context& AsyncRuntime::io() { return impl_->io; }

// Compares against the address set in blocking_loop, so worker threads and threads of another
// runtime's pool give false.
bool AsyncRuntime::on_blocking_thread() const { return blocking_pool_of_thread == impl_.get(); }

bool AsyncRuntime::is_shut_down() const {
  std::scoped_lock lock(impl_->mutex);
  return impl_->stopping;
}

void AsyncRuntime::wait_until_shut_down() const {
  std::unique_lock lock(impl_->mutex);
  impl_->stopping_cv.wait(lock, [&] { return impl_->stopping; });
}

bool AsyncRuntime::wait_for_shut_down(std::chrono::milliseconds longest) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->stopping_cv.wait_for(lock, longest, [&] { return impl_->stopping; });
}

// Only the first call acts; later calls and the destructor return at once. Unrun tasks are moved
// into dropped under the lock and destroyed after it is released.
void AsyncRuntime::shutdown(std::chrono::milliseconds grace) {
  auto impl = impl_;  // keeps the internals alive while tasks are released
  std::deque<std::function<void()>> dropped;
  std::vector<std::thread> threads;
  {
    std::scoped_lock lock(impl->mutex);
    if (impl->stopping) return;
    impl->stopping = true;
    impl->stopping_cv.notify_all();
    dropped.swap(impl->blocking_queue);
    for (auto& [id, task] : impl->waiting) dropped.push_back(std::move(task));
    impl->waiting.clear();
    for (auto& [name, lane] : impl->lanes)
      for (auto& task : lane.waiting) dropped.push_back(std::move(task));
    impl->lanes.clear();
  }
  impl->guard.reset();
  impl->io.stop();
  impl->blocking_cv.notify_all();
  dropped.clear();

  const auto self = std::this_thread::get_id();
  std::unique_lock lock(impl->mutex);
  // The caller may itself be a pool thread, which cannot wait for itself, so it is left out.
  // Example: 4 threads including the caller need 3 others finished.
  const std::size_t others = impl->pool_ids.size() - (impl->pool_ids.contains(self) ? 1 : 0);
  // Waits at most grace; threads still running after it are detached rather than joined.
  impl->finished_cv.wait_for(lock, grace,
                             [&] { return impl->finished.size() - (impl->finished.contains(self) ? 1 : 0) >= others; });
  threads.swap(impl->threads);
  std::set<std::thread::id> finished = impl->finished;
  lock.unlock();

  for (auto& t : threads) {
    // Joined only when the thread recorded finishing; the calling thread is always detached
    // because a thread cannot join itself.
    if (t.get_id() != self && finished.contains(t.get_id())) {
      t.join();
    } else {
      if (t.get_id() != self) log::warn(kTarget, "A runtime thread was still busy at shutdown; left running");
      t.detach();
    }
  }
}

}  // namespace shell
