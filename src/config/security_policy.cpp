/*
 * Formats the page content-security policy from three domains and wraps it in a shell policy that
 * has every other switch set explicitly.
 */
#include "security_policy.hpp"

#include <fmt/format.h>

namespace kelnir::config {

std::string content_security_policy(const CspDomains& d) {
  // {0} is the service domain, {1} the container domain and {2} the sync domain. Each is allowed
  // for any subdomain over https and wss, but frames come only from the service domain.
  return fmt::format(
      "default-src 'self'; "
      "connect-src 'self' http://127.0.0.1:* "
      "https://*.{0} wss://*.{0} https://*.{1} wss://*.{1} https://*.{2} wss://*.{2}; "
      "script-src 'self' 'unsafe-inline' 'unsafe-eval'; "
      "style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data: blob: https:; "
      "font-src 'self' data:; "
      "worker-src 'self' blob:; "
      "frame-src 'self' https://*.{0}",
      d.service, d.container, d.sync);
}

shell::SecurityPolicy security_policy(const CspDomains& domains) {
  shell::SecurityPolicy policy;
  policy.csp = content_security_policy(domains);
  // Each field is assigned here rather than left at its default.
  policy.dev_csp.reset();
  policy.freeze_prototype = false;
  policy.csp_modification_disabled = false;
  policy.asset_protocol_enabled = false;
  policy.asset_protocol_scope.clear();
  policy.isolation_enabled = false;
  policy.extra_headers.reset();
  policy.capabilities.clear();
  policy.page_api_enabled = true;
  return policy;
}

}  // namespace kelnir::config
