#include "shell/download_name.hpp"

namespace shell {

std::string download_name(std::string_view suggested, int n) {
  std::string name(suggested);
  if (auto slash = name.find_last_of("/\\"); slash != std::string::npos) name.erase(0, slash + 1);
  if (name.empty() || name == "." || name == "..") name = "download";
  if (n == 0) return name;
  // The extension stays at the end; a leading dot (".bashrc") is no extension.
  auto dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) dot = name.size();
  return name.substr(0, dot) + " (" + std::to_string(n) + ")" + name.substr(dot);
}

}  // namespace shell
