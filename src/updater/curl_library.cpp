/*
 * Loads libcurl by its ABI name at run time, fills a CurlLibrary table with each function the HTTP
 * client calls and runs curl's global initialisation, all once per process. Later calls get the
 * same table or the same failure.
 */
#include "updater/curl_library.hpp"

#include <dlfcn.h>

#include <fmt/format.h>

#include <cstring>
#include <mutex>

namespace kelnir::updater {
namespace {

// The library's ABI name since libcurl 7.16; stable across its versions.
constexpr const char* kLibraryName = "libcurl.so.4";

template <class Function>
bool look_up(void* library, const char* name, Function& function, std::string& missing) {
  void* symbol = ::dlsym(library, name);
  if (symbol == nullptr) {
    missing = name;
    return false;
  }
  // dlsym returns an object pointer; copying its bytes fills the function pointer without a cast
  // between the two pointer kinds.
  std::memcpy(&function, &symbol, sizeof function);  // object to function pointer, as POSIX allows
  return true;
}

shell::Result<CurlLibrary> open_library() {
  // Never closed: curl keeps global state for the life of the process.
  void* library = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* error = ::dlerror();
    return shell::fail(fmt::format("cannot load {}: {}", kLibraryName, error != nullptr ? error : "unknown error"));
  }
  CurlLibrary curl{};
  std::string missing;
  // The chain stops at the first absent symbol, whose name is left in missing for the error text.
  if (!look_up(library, "curl_global_init", curl.global_init, missing) ||
      !look_up(library, "curl_easy_init", curl.easy_init, missing) ||
      !look_up(library, "curl_easy_setopt", curl.easy_setopt, missing) ||
      !look_up(library, "curl_easy_perform", curl.easy_perform, missing) ||
      !look_up(library, "curl_easy_cleanup", curl.easy_cleanup, missing) ||
      !look_up(library, "curl_slist_append", curl.slist_append, missing) ||
      !look_up(library, "curl_slist_free_all", curl.slist_free_all, missing))
    return shell::fail(fmt::format("{} has no {}", kLibraryName, missing));
  if (const CURLcode code = curl.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
    return shell::fail(fmt::format("{} failed to initialise (code {})", kLibraryName, static_cast<int>(code)));
  return curl;
}

}  // namespace

shell::Result<const CurlLibrary*> curl_library() {
  static std::once_flag once;
  // The result is kept for the life of the process, a failure included, so a failed load is never
  // retried.
  static shell::Result<CurlLibrary> library = shell::fail("not opened");
  std::call_once(once, [] { library = open_library(); });
  if (!library) return shell::fail(library.error());
  // The pointer refers to the static table and stays valid for the rest of the process.
  return &*library;
}

}  // namespace kelnir::updater
