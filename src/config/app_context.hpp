#pragma once
// The program's built-in application definition.
#include "constants.hpp"
#include "shell/context.hpp"
#include "shell/result.hpp"

namespace kelnir::config {

// Builds the definition from `constants`, taking ownership of `assets`.
// Fails only when the development address or the version text does not
// parse (or the permission table's patterns do not compile).
shell::Result<shell::AppContext> build_app_context_from(const Constants& constants, shell::EmbeddedAssets assets);

// The same from the built-in constants.
shell::Result<shell::AppContext> build_app_context(shell::EmbeddedAssets assets);

// Body of the start-up's context thread: build_app_context and nothing else.
shell::Result<shell::AppContext> create_app_context(shell::EmbeddedAssets assets);

}  // namespace kelnir::config
