#pragma once
// Running one piece of blocking work on the runtime's blocking pool and
// waiting for its outcome, with the runtime's description of work that
// delivered nothing: dropped before it ran, or ended by an exception.
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "shell/runtime.hpp"

namespace kelnir::hub_discovery {

std::uint64_t next_blocking_task_id();
// "task {id} was cancelled"
std::string cancelled_cause(std::uint64_t id);
// "task {id} panicked with message {message}" with the message quoted and
// escaped; "task {id} panicked" when there is none.
std::string panicked_cause(std::uint64_t id, std::optional<std::string_view> message);

template <class T>
using BlockingOutcome = std::expected<T, std::string>;  // error: the cause text above

namespace detail {

// One piece of work and whoever waits for its outcome. `done` hears exactly
// once: after the work ran, or when the job is dropped unrun (a runtime that
// is shutting down lets go of its queue), as "cancelled".
template <class T>
struct BlockingJob {
  std::uint64_t id;
  std::function<T()> work;
  std::function<void(BlockingOutcome<T>)> done;
  bool answered = false;

  BlockingJob(std::uint64_t i, std::function<T()> w, std::function<void(BlockingOutcome<T>)> d)
      : id(i), work(std::move(w)), done(std::move(d)) {}
  BlockingJob(const BlockingJob&) = delete;
  BlockingJob& operator=(const BlockingJob&) = delete;
  ~BlockingJob() {
    if (answered) return;
    try {
      done(std::unexpected(cancelled_cause(id)));
    } catch (...) {
    }
  }
  void run() {
    answered = true;
    std::optional<BlockingOutcome<T>> outcome;
    try {
      outcome.emplace(work());
    } catch (const std::exception& e) {
      outcome.emplace(std::unexpected(panicked_cause(id, e.what())));
    } catch (...) {
      outcome.emplace(std::unexpected(panicked_cause(id, std::nullopt)));
    }
    done(std::move(*outcome));
  }
};

}  // namespace detail

// Queues `work` on the blocking pool; `done` gets its outcome exactly once:
// on the pool thread after the work, or on the thread that drops the work
// unrun (a runtime that is shutting down).
template <class T>
void start_blocking(shell::AsyncRuntime& runtime, std::function<T()> work,
                    std::function<void(BlockingOutcome<T>)> done) {
  // Owned by the queued task alone: when the runtime drops the task unrun,
  // the job's end answers "cancelled".
  auto job = std::make_shared<detail::BlockingJob<T>>(next_blocking_task_id(), std::move(work), std::move(done));
  try {
    runtime.spawn_blocking([job = std::move(job)] { job->run(); });
  } catch (...) {
    // The work was either dropped (and so answered "cancelled") or queued
    // before the pool failed to grow; either way `done` hears of it.
  }
}

// Blocks the caller until the work has ended or been dropped. Called from a
// thread of the blocking pool itself, it runs the work right there: queued
// behind other waiters on a full pool it might never run.
template <class T>
BlockingOutcome<T> run_blocking(shell::AsyncRuntime& runtime, std::function<T()> work) {
  std::optional<BlockingOutcome<T>> outcome;
  if (runtime.on_blocking_thread()) {
    detail::BlockingJob<T>(next_blocking_task_id(), std::move(work), [&outcome](BlockingOutcome<T> result) {
      outcome.emplace(std::move(result));
    }).run();
    return std::move(*outcome);
  }
  auto promise = std::make_shared<std::promise<BlockingOutcome<T>>>();
  auto future = promise->get_future();
  start_blocking<T>(runtime, std::move(work),
                    [promise](BlockingOutcome<T> result) { promise->set_value(std::move(result)); });
  return future.get();
}

}  // namespace kelnir::hub_discovery
