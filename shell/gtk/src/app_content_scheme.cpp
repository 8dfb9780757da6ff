/*
 * Serves requests of the app-content scheme from the back end host's assets. on_app_content turns
 * the request's address into an asset path and asks the host for that asset. It answers 200 with
 * the asset's bytes, MIME type and content-security policy, 404 with an empty text/plain body when
 * there is none, or an error when serving fails. register_app_content_scheme installs the handler
 * on a web context with the host as its data, so the host has to outlive the context's use of the
 * scheme.
 */
#include "app_content_scheme.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/assets.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace shell::gtk::detail {
namespace {

void on_app_content(WebKitURISchemeRequest* request, gpointer data) {
  auto* host = static_cast<BackendHost*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto path = app_content_path(uri ? uri : "");
  // When app_content_path yields no path, the result is an empty optional, so the request gets the
  // same 404 as a missing asset instead of an error.
  Result<std::optional<ServedAsset>> asset = path ? host->serve_asset(*path) : std::optional<ServedAsset>{};
  if (!asset) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, asset.error().text().c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  std::vector<std::uint8_t> body;
  std::string mime = "text/plain";
  int status = 404;
  if (*asset) {
    body = std::move((*asset)->bytes);
    mime = (*asset)->mime_type;
    status = 200;
  }
  // GLib owns the body from here on and hands it back to the free function.
  using Body = std::vector<std::uint8_t>;
  auto owned = std::make_unique<Body>(std::move(body));
  GBytesPtr bytes(g_bytes_new_with_free_func(
      owned->data(), owned->size(), +[](gpointer p) { std::unique_ptr<Body>(static_cast<Body*>(p)); }, owned.get()));
  // Released only after the GBytes holds the pointer; the heap vector never moves, so the data
  // pointer handed to GLib stays valid until the free function deletes it.
  owned.release();
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), status == 200 ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (*asset && (*asset)->csp) soup_message_headers_append(headers, "Content-Security-Policy", (*asset)->csp->c_str());
  // Nothing is cached, so every load goes back to serve_asset and gets the current bytes and
  // policy.
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_app_content_scheme(WebKitWebContext* web_context, BackendHost& host) {
  const std::string scheme(kAppContentScheme);
  // The host is passed as a raw pointer with no destroy function: the context never owns or frees
  // it.
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), on_app_content, &host, nullptr);
  auto* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
}

}  // namespace shell::gtk::detail
