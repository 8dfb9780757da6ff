/*
 * Decides whether a command sent from a given origin, window label and web view label may run,
 * using a PermissionTable. The channel fetch command is exempt. Commands without a facility that
 * come from local content are also exempt when the table has no own manifest. Otherwise any
 * matching deny entry refuses the command, and then the first matching grant admits it. An
 * admitted decision carries that grant, the grant's command scope if it has one, and the global
 * scope of the command's facility. An entry matches when its origin kind agrees, its URL pattern
 * matches the page for remote entries, and a window or web view glob matches.
 */
#include "shell/acl/decision.hpp"

#include "shell/acl/vocabulary.hpp"

namespace shell::acl {
namespace {

// Parses the page address at most once per decision, and only when a remote
// entry is tested.
class LazyPage {
 public:
  explicit LazyPage(const Origin& origin) : origin_(origin) {}
  // The result is cached. A failed parse also sets parsed_, so it is not retried, and every later
  // call returns nullptr.
  const PageAddress* get() {
    if (!parsed_) {
      page_ = PageAddress::parse(origin_.address());
      parsed_ = true;
    }
    return page_ ? &*page_ : nullptr;
  }

 private:
  // Held by reference, so a LazyPage must not outlive its Origin; decide keeps both within its own
  // call.
  const Origin& origin_;
  bool parsed_ = false;
  std::optional<PageAddress> page_;
};

bool any_matches(const std::vector<GlobPattern>& patterns, std::string_view label) {
  for (const auto& pattern : patterns) {
    if (pattern.matches(label)) return true;
  }
  return false;
}

// Local entries match only local origins, and remote entries match only non-local ones. The labels
// are then tested with OR: one matching window glob or one matching web view glob is enough. An
// empty list contributes no match.
bool entry_matches(const CommandGrant& entry, const Origin& origin, LazyPage& page, std::string_view window_label,
                   std::string_view webview_label) {
  if (entry.context.is_local()) {
    if (!origin.is_local()) return false;
  } else {
    if (origin.is_local()) return false;
    // A page address that fails to parse makes every remote entry fail, so such an origin can only
    // ever be refused.
    const PageAddress* address = page.get();
    if (address == nullptr || !entry.context.url()->matches(*address)) return false;
  }
  return any_matches(entry.windows, window_label) || any_matches(entry.webviews, webview_label);
}

// Returns a pointer into the table's vector for that command, or nullptr when the command has no
// key or no entry matches. Entries are tried in stored order, so the earliest matching grant is
// the one whose scope is attached.
const CommandGrant* first_match(const KeyedTable<std::vector<CommandGrant>>& table, std::string_view command,
                                const Origin& origin, LazyPage& page, std::string_view window_label,
                                std::string_view webview_label) {
  const auto found = table.find(command);
  if (found == table.end()) return nullptr;
  for (const auto& entry : found->second) {
    if (entry_matches(entry, origin, page, window_label, webview_label)) return &entry;
  }
  return nullptr;
}

}  // namespace

Decision decide(const PermissionTable& table, const Origin& origin, std::string_view window_label,
                std::string_view webview_label, std::string_view command) {
  // Handled before any table lookup, so no entry can refuse it.
  if (command == vocab::channel_fetch_command) return Decision{Verdict::exempt};

  // Set only when the command splits into a facility and an operation; bare commands belong to the
  // own manifest.
  const auto operation = vocab::split_dispatch_name(command);
  // Without an own manifest, program commands from our own content go untested.
  if (!operation && origin.is_local() && !table.has_own_manifest) {
    return Decision{Verdict::exempt};
  }

  // One LazyPage serves both lookups, so the page address is parsed at most once per call.
  LazyPage page(origin);
  // Denials are checked first, so a matching deny entry wins even when a grant also matches.
  if (first_match(table.denied_commands, command, origin, page, window_label, webview_label)) {
    return Decision{Verdict::refused};
  }
  const CommandGrant* grant = first_match(table.grants, command, origin, page, window_label, webview_label);
  // A command with no matching grant is refused by default.
  if (grant == nullptr) return Decision{Verdict::refused};

  Decision decision{Verdict::admitted, grant};
  // The grant's scope is an index into command_scopes. If that index has no entry, command_scope
  // stays unset and the decision is still admitted.
  if (grant->scope) {
    const auto scope = table.command_scopes.find(*grant->scope);
    if (scope != table.command_scopes.end()) decision.command_scope = &scope->second;
  }
  // Only facility-qualified commands can carry a global scope.
  if (operation) {
    const auto global = table.global_scopes.find(operation->facility);
    if (global != table.global_scopes.end()) decision.global_scope = &global->second;
  }
  return decision;
}

std::string refusal_text(std::string_view command) {
  std::string text = "Command ";
  // For a command "x" this gives "Command x not allowed by ACL".
  text.append(command).append(" not allowed by ACL");
  return text;
}

}  // namespace shell::acl
