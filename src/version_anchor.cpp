// Keeps the desktop-shell library non-empty while its parts are added.
namespace kelnir {
int desktop_library_anchor() { return 0; }
}  // namespace kelnir
