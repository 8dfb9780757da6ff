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

// Blocks the caller until the work has ended or been dropped. Error: the
// cause text above.
template <class T>
std::expected<T, std::string> run_blocking(shell::AsyncRuntime& runtime, std::function<T()> work) {
  using Outcome = std::expected<T, std::string>;
  // Owned by the queued task alone: when the runtime drops the task unrun,
  // the job's end answers "cancelled".
  struct Job {
    std::uint64_t id;
    std::function<T()> work;
    std::promise<Outcome> promise;
    bool answered = false;

    Job(std::uint64_t i, std::function<T()> w) : id(i), work(std::move(w)) {}
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    ~Job() {
      if (!answered) promise.set_value(std::unexpected(cancelled_cause(id)));
    }
    void run() {
      answered = true;
      try {
        promise.set_value(work());
      } catch (const std::exception& e) {
        promise.set_value(std::unexpected(panicked_cause(id, e.what())));
      } catch (...) {
        promise.set_value(std::unexpected(panicked_cause(id, std::nullopt)));
      }
    }
  };

  auto job = std::make_shared<Job>(next_blocking_task_id(), std::move(work));
  auto outcome = job->promise.get_future();
  try {
    runtime.spawn_blocking([job = std::move(job)] { job->run(); });
  } catch (...) {
    // The work was either dropped (and so answered "cancelled") or queued
    // before the pool failed to grow; the outcome tells which.
  }
  return outcome.get();
}

}  // namespace kelnir::hub_discovery
