#include "shell/confirmed_thread.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "shell/log.hpp"

namespace shell {

namespace {

constexpr std::string_view kTarget = "shell::thread";

// Who has the body: the thread that began in time, or the starter that gave
// up on it. Whoever takes it first decides.
struct Ticket {
  enum class Holder { nobody, thread, starter };
  std::mutex mutex;
  std::condition_variable changed;
  Holder holder = Holder::nobody;

  bool take(Holder who) {
    std::lock_guard lock(mutex);
    if (holder != Holder::nobody) return false;
    holder = who;
    changed.notify_all();
    return true;
  }
};

}  // namespace

Status start_confirmed_thread(std::string_view purpose, std::function<void()> body,
                              std::chrono::milliseconds start_wait) {
  return detail::start_confirmed_thread(purpose, std::move(body), start_wait, {});
}

Status detail::start_confirmed_thread(std::string_view purpose, std::function<void()> body,
                                      std::chrono::milliseconds start_wait,
                                      std::function<void(int attempt)> on_begin) {
  auto shared_body = std::make_shared<std::function<void()>>(std::move(body));
  for (int attempt = 1; attempt <= THREAD_START_ATTEMPTS; ++attempt) {
    auto ticket = std::make_shared<Ticket>();
    std::thread thread;
    try {
      thread = std::thread([ticket, shared_body, on_begin, attempt] {
        if (on_begin) on_begin(attempt);
        if (!ticket->take(Ticket::Holder::thread)) return;  // given up on: another thread runs it
        (*shared_body)();
      });
    } catch (const std::system_error& e) {
      return fail(std::string("Could not start a thread for ") + std::string(purpose) + ": " + e.what());
    }
    // Detached only once it has begun (or been given up on): the lost
    // threads came from a detach that raced the thread's start.
    bool began = false;
    {
      std::unique_lock lock(ticket->mutex);
      began = ticket->changed.wait_for(lock, start_wait, [&] { return ticket->holder != Ticket::Holder::nobody; });
    }
    if (began || !ticket->take(Ticket::Holder::starter)) {  // began in time, or just now
      thread.detach();
      return {};
    }
    thread.detach();
    log::error(kTarget, "A thread started for {} did not run within {} ms (attempt {} of {})", purpose,
               start_wait.count(), attempt, THREAD_START_ATTEMPTS);
  }
  return fail(std::string("No thread started for ") + std::string(purpose) + " ran");
}

}  // namespace shell
