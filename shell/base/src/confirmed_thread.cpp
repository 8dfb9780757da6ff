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
  auto shared_body = std::make_shared<std::function<void()>>(std::move(body));
  for (int attempt = 1; attempt <= THREAD_START_ATTEMPTS; ++attempt) {
    auto ticket = std::make_shared<Ticket>();
    try {
      std::thread([ticket, shared_body] {
        if (!ticket->take(Ticket::Holder::thread)) return;  // given up on: another thread runs it
        (*shared_body)();
      }).detach();
    } catch (const std::system_error& e) {
      return fail(std::string("Could not start a thread for ") + std::string(purpose) + ": " + e.what());
    }
    {
      std::unique_lock lock(ticket->mutex);
      if (ticket->changed.wait_for(lock, start_wait, [&] { return ticket->holder != Ticket::Holder::nobody; }))
        return {};
    }
    if (!ticket->take(Ticket::Holder::starter)) return {};  // it began just now
    log::error(kTarget, "A thread started for {} did not run within {} ms (attempt {} of {})", purpose,
               start_wait.count(), attempt, THREAD_START_ATTEMPTS);
  }
  return fail(std::string("No thread started for ") + std::string(purpose) + " ran");
}

}  // namespace shell
