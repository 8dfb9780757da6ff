#pragma once
// What the process settles before any library reads its environment or
// writes a file.
#include <string>
#include <string_view>

namespace kelnir {

// Makes everything the program and the libraries it loads (GTK, WebKit and
// its web processes, the local server) create owner-only: new folders 0700,
// new files 0600, whatever umask the session gave. Drops relative values of
// the XDG base-directory variables, which the XDG rules call invalid, so
// every library applies the defaults (a list variable keeps its absolute
// entries). POSIX only; a no-op elsewhere.
void settle_process_environment();

// The value of an XDG base-directory variable with its relative parts
// dropped: a single folder stays only when absolute; in a ':'-separated list
// (`list`) each relative entry goes. Empty: the variable is to be unset.
std::string absolute_xdg_value(std::string_view value, bool list);

}  // namespace kelnir
