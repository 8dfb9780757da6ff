// Cost of deciding one page request against the program's permission table.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>

#include "config/permissions_table.hpp"
#include "shell/acl/decision.hpp"

namespace {

const shell::acl::PermissionTable& table() {
  static const shell::acl::PermissionTable built = [] {
    auto result = kelnir::config::build_permission_table();
    if (!result) {
      std::cerr << result.error() << '\n';
      std::abort();
    }
    return std::move(*result);
  }();
  return built;
}

constexpr std::string_view login_page = "http://127.0.0.1:50872/login?desktop=1&v=1.0.37";

void decide(benchmark::State& state, shell::acl::Origin origin, std::string_view window, std::string_view command,
            bool expect_allowed) {
  const auto& t = table();
  for (auto _ : state) {
    auto decision = shell::acl::decide(t, origin, window, "", command);
    benchmark::DoNotOptimize(decision);
    if (decision.allowed() != expect_allowed) state.SkipWithError("unexpected decision");
  }
}

// Hits: the local entry matches first; a remote page matches the second or
// third entry after parsing its address once; a key with nine entries.
BENCHMARK_CAPTURE(decide, hit_local, shell::acl::Origin::local(), "main", "get_app_version", true);
BENCHMARK_CAPTURE(decide, hit_remote_127, shell::acl::Origin::remote(login_page), "main", "set_hub_url", true);
BENCHMARK_CAPTURE(decide, hit_remote_localhost, shell::acl::Origin::remote("http://localhost:50872/login"), "main",
                  "window:is-maximized", true);
// Misses: no key; a key but the wrong window; a key but a foreign page (all
// nine entries of the message dialog tested).
BENCHMARK_CAPTURE(decide, miss_unknown_command, shell::acl::Origin::remote(login_page), "main", "get_update_status",
                  false);
BENCHMARK_CAPTURE(decide, miss_window, shell::acl::Origin::local(), "main2", "get_app_config", false);
BENCHMARK_CAPTURE(decide, miss_foreign_page, shell::acl::Origin::remote("https://example.org/index.html"), "main",
                  "dialog:message", false);

void assemble(benchmark::State& state) {
  for (auto _ : state) {
    auto built = kelnir::config::build_permission_table();
    benchmark::DoNotOptimize(built);
  }
}
BENCHMARK(assemble)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
