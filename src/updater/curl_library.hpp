#pragma once
// libcurl, opened the first time a request is made. The library and the TLS
// stack behind it (some twenty libraries, and their constructors) would
// otherwise load with the program, before its first window, though only an
// update check uses them.
#include <curl/curl.h>

#include "shell/result.hpp"

namespace kelnir::updater {

// The functions of libcurl the HTTP client calls.
struct CurlLibrary {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* handle);
  void (*easy_cleanup)(CURL* handle);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
};

// Any thread: the library, opened and initialised once for the life of the
// process, or why it could not be.
shell::Result<const CurlLibrary*> curl_library();

}  // namespace kelnir::updater
