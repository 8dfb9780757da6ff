// The application definition, built on a thread of its own. Kept apart from
// the rest of start-up so the executable can build the definition without
// linking the subsystems the window module brings.
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "config/embedded_assets.hpp"
#include "shell/boundary_guard.hpp"
#include "start_application.hpp"

namespace kelnir {
namespace {

struct ContextJob {
  const std::function<shell::Result<shell::AppContext>(shell::EmbeddedAssets)>* create_context;
  shell::EmbeddedAssets assets;
  std::optional<shell::Result<shell::AppContext>> result;
};

void* context_thread_body(void* argument) {
  auto* job = static_cast<ContextJob*>(argument);
  pthread_setname_np(pthread_self(), "app-context");
  // A factory that throws leaves no result, which start-up reports as a failed build.
  shell::guard_boundary("app-context thread", [job] { job->result = (*job->create_context)(std::move(job->assets)); });
  return nullptr;
}

}  // namespace

std::optional<shell::AppContext> build_context_on_thread(
    const std::function<shell::Result<shell::AppContext>(shell::EmbeddedAssets)>& create_context) {
  ContextJob job{&create_context, config::embedded_assets(), std::nullopt};

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, CONTEXT_THREAD_STACK_BYTES);
  pthread_t thread;
  int created = pthread_create(&thread, &attributes, context_thread_body, &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(created));
    return std::nullopt;
  }
  pthread_join(thread, nullptr);

  if (!job.result || !*job.result) {
    std::string cause = job.result ? job.result->error().text() : std::string("no result");
    std::fprintf(stderr, "The generated application context failed during its creation: %s\n", cause.c_str());
    return std::nullopt;
  }
  return std::move(**job.result);
}

}  // namespace kelnir
