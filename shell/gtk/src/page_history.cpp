/*
 * Records, for each view, the address of its last committed document under an object data key. It
 * then refuses a Back or Forward navigation to one of the program's own content pages unless the
 * page shown is one too. The load-changed handler writes the key, and the decide-policy handler
 * only reads it.
 */
#include "page_history.hpp"

#include "shell/assets.hpp"
#include "shell/boundary_guard.hpp"

namespace shell::gtk::detail {
namespace {

constexpr const char* kShownKey = "shell-shown-page";

// The address of the document the view shows. During a Back the view's own
// address is already the one it goes to.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  // Replacing the key frees the earlier copy with g_free; a null address is stored as an empty
  // string.
  g_object_set_data_full(G_OBJECT(view), kShownKey, g_strdup(uri ? uri : ""), g_free);
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_BACK_FORWARD) return FALSE;
  const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const char* current = static_cast<const char*>(g_object_get_data(G_OBJECT(view), kShownKey));
  // Before the first commit current is null, so a Back or Forward to a program page is then
  // ignored as well.
  if (!target || !app_content_path(target)) return FALSE;
  if (current && app_content_path(current)) return FALSE;  // among the program's own pages
  webkit_policy_decision_ignore(decision);
  // TRUE tells WebKit the decision was handled; each FALSE above leaves it to the default policy.
  return TRUE;
}

}  // namespace

void skip_app_pages_in_history(WebKitWebView* view) {
  g_signal_connect(view, "load-changed", G_CALLBACK(shell::guarded<on_load_changed>), nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(shell::guarded<on_decide_policy>), nullptr);
}

}  // namespace shell::gtk::detail
