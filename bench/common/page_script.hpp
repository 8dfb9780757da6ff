#pragma once
// Runs a script in a web view from a bench and waits for its answer by
// blocking in the main loop between events, so a page message is handled the
// moment it arrives, as in the program's own loop (the tests' helpers poll
// with short sleeps, which would add their sleeps to every call).
#include <webkit2/webkit2.h>

#include <chrono>
#include <string>

#include "shell/gtk/gobject_ptr.hpp"

namespace bench {

// How a script's result comes back: as JSON, or as JavaScript's own text of it.
enum class Answer { json, text };

// Calls `function_body` (the body of a function, which may return a promise)
// in `view` and answers its result, or "error: <message>".
inline std::string call_function(WebKitWebView* view, const std::string& function_body, Answer answer = Answer::json,
                                 std::chrono::seconds timeout = std::chrono::seconds(600)) {
  struct Call {
    Answer answer;
    bool done = false;
    std::string result;
  } call{answer};
  webkit_web_view_call_async_javascript_function(
      view, function_body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* res, gpointer data) {
        auto* c = static_cast<Call*>(data);
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &err);
        if (!v) {
          c->result = std::string("error: ") + (err ? err->message : "?");
          if (err) g_error_free(err);
        } else {
          shell::gtk::GCharPtr text(c->answer == Answer::json ? jsc_value_to_json(v, 0) : jsc_value_to_string(v));
          c->result = text ? text.get() : "undefined";
          g_object_unref(v);
        }
        c->done = true;
      },
      &call);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A timer wakes the loop now and then, so the deadline is seen.
  guint tick = g_timeout_add(
      100, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!call.done && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return call.done ? call.result : "error: timed out";
}

// Runs `body` (an async function body) in `view` and answers its JSON result.
inline std::string run_script(WebKitWebView* view, const std::string& body,
                              std::chrono::seconds timeout = std::chrono::seconds(600)) {
  return call_function(view, "return await (async function () {" + body + "})();", Answer::json, timeout);
}

}  // namespace bench
