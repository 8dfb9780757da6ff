// A small stand-in for the local server, for the Windows process tests.
// Listens on 127.0.0.1 (port argv[1], 0 for any) and answers every request
// with the status in argv[2] ("silent": never answers). Reports on standard
// output the port, its working folder, the variable KELNIR_STAND_IN_NOTE
// and whether it has a console window; says it started on standard error.
#include <winsock2.h>
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

std::string utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

void say(DWORD stream, const std::string& line) {
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(stream), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::wstring variable(const wchar_t* name) {
  wchar_t value[512];
  const DWORD n = GetEnvironmentVariableW(name, value, 512);
  return n > 0 && n < 512 ? std::wstring(value, n) : std::wstring();
}

}  // namespace

int main(int argc, char** argv) {
  const int port = argc > 1 ? std::atoi(argv[1]) : 0;
  const std::string status = argc > 2 ? argv[2] : "200";
  WSADATA data{};
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 3;
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener == INVALID_SOCKET || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 8) != 0)
    return 4;
  int length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

  wchar_t folder[MAX_PATH * 2];
  const DWORD folder_length = GetCurrentDirectoryW(MAX_PATH * 2, folder);
  say(STD_ERROR_HANDLE, "stand-in started");
  say(STD_OUTPUT_HANDLE, "folder " + utf8(std::wstring(folder, folder_length)));
  say(STD_OUTPUT_HANDLE, "note " + utf8(variable(L"KELNIR_STAND_IN_NOTE")));
  say(STD_OUTPUT_HANDLE, std::string("console-window ") + (GetConsoleWindow() != nullptr ? "1" : "0"));
  say(STD_OUTPUT_HANDLE, "port " + std::to_string(ntohs(address.sin_port)));

  for (;;) {
    SOCKET client = accept(listener, nullptr, nullptr);
    if (client == INVALID_SOCKET) continue;
    if (status == "silent") continue;  // kept open, never answered
    char request[1024];
    recv(client, request, sizeof request, 0);
    const std::string reply = "HTTP/1.1 " + status + " Stand-in\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    send(client, reply.data(), static_cast<int>(reply.size()), 0);
    shutdown(client, SD_SEND);
    closesocket(client);
  }
}
