/*
 * Starts a pthread with an optional stack size and gives it a heap Job holding the name and the
 * body. The thread owns the Job, names itself on Linux and runs the body under the boundary guard.
 * DedicatedThread keeps the handle and joins it on destruction or move-assignment; the handle is
 * then cleared, so each thread is joined or detached once.
 */
#include "shell/dedicated_thread.hpp"

#include <cstring>
#include <memory>
#include <utility>

#include "shell/boundary_guard.hpp"

namespace shell {
namespace {

// What the new thread takes over; it frees it when the body ends.
struct Job {
  std::string name;
  std::move_only_function<void()> body;
};

void* run_job(void* argument) {
  // Owning the Job here frees it when run_job returns, after the guarded body has ended.
  std::unique_ptr<Job> job(static_cast<Job*>(argument));
#if defined(__linux__)
  // The system keeps 15 bytes of a thread's name.
  pthread_setname_np(pthread_self(), job->name.substr(0, 15).c_str());
#endif
  guard_boundary(job->name + " thread", [&] { job->body(); });
  return nullptr;
}

// Owns pthread attributes for the start.
class Attributes {
 public:
  Attributes() { ready_ = pthread_attr_init(&attributes_) == 0; }
  ~Attributes() {
    if (ready_) pthread_attr_destroy(&attributes_);
  }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  // Null makes pthread_create use the default attributes, so a failed init only matters when a
  // stack size must be set.
  pthread_attr_t* get() { return ready_ ? &attributes_ : nullptr; }

 private:
  pthread_attr_t attributes_{};
  bool ready_ = false;
};

}  // namespace

Result<DedicatedThread> DedicatedThread::start(Options options, std::move_only_function<void()> body) {
  Attributes attributes;
  if (options.stack_bytes != 0) {
    if (!attributes.get()) return fail("Could not prepare a thread for " + options.name);
    if (int error = pthread_attr_setstacksize(attributes.get(), options.stack_bytes); error != 0)
      return fail("Could not give the thread for " + options.name + " its stack: " + std::strerror(error));
  }
  // The name is copied, not moved: options.name is still needed for the error text below.
  auto job = std::make_unique<Job>(Job{options.name, std::move(body)});
  pthread_t handle;
  if (int error = pthread_create(&handle, attributes.get(), run_job, job.get()); error != 0)
    return fail("Could not start a thread for " + options.name + ": " + std::strerror(error));
  // Released only after pthread_create succeeded; on failure the unique_ptr still frees the Job.
  job.release();  // the thread frees it
  return DedicatedThread(handle);
}

DedicatedThread::DedicatedThread(DedicatedThread&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}

DedicatedThread& DedicatedThread::operator=(DedicatedThread&& other) noexcept {
  if (this != &other) {
    join();
    handle_ = std::exchange(other.handle_, {});
  }
  return *this;
}

DedicatedThread::~DedicatedThread() { join(); }

void DedicatedThread::join() noexcept {
  if (!handle_) return;
  // A thread cannot join itself, so it is detached and its resources go when it exits.
  if (pthread_equal(*handle_, pthread_self()))
    pthread_detach(*handle_);
  else
    pthread_join(*handle_, nullptr);
  handle_.reset();
}

void DedicatedThread::detach() noexcept {
  if (!handle_) return;
  pthread_detach(*handle_);
  handle_.reset();
}

Status run_on_dedicated_thread(DedicatedThread::Options options, std::move_only_function<void()> body) {
  auto thread = DedicatedThread::start(std::move(options), std::move(body));
  if (!thread) return fail(thread.error());
  thread->join();
  return {};
}

}  // namespace shell
