// A small stand-in for the local server, for the Windows process tests.
// Listens on 127.0.0.1 (port argv[1], 0 for any) and answers every request
// with the status in argv[2] ("silent": never answers). Reports on standard
// output the port, its working folder, the variable KELNIR_STAND_IN_NOTE
// and whether it has a console window; says it started on standard error.
//
// Started the way the program starts Node.js (one argument, a server.js),
// it stands in for the bundled server instead: the port comes from PORT and
// the script's text says what to do: "serve" (answer 200), "silent",
// "exit N" (say so on standard error and end with code N) or "once N"
// (answer one request with 200, then end with code N a second later, as the
// Linux tests' server does). It also reports its
// argument and the server's variables on standard output.
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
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
  wchar_t value[2048];
  const DWORD n = GetEnvironmentVariableW(name, value, 2048);
  return n > 0 && n < 2048 ? std::wstring(value, n) : std::wstring();
}

// The first argument as the program got it, in UTF-16.
std::wstring first_argument() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  std::wstring first = arguments != nullptr && count > 1 ? arguments[1] : L"";
  LocalFree(arguments);
  return first;
}

// What a server.js asks for: its first word and the number after it.
struct Script {
  std::string mode = "serve";
  int code = 0;
};

Script read_script(const std::wstring& path) {
  Script script;
  if (FILE* file = _wfopen(path.c_str(), L"rb")) {
    char text[256] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    const std::string content(text, n);
    const auto blank = content.find(' ');
    script.mode = content.substr(0, content.find_first_of(" \r\n"));
    if (blank != std::string::npos) script.code = std::atoi(content.c_str() + blank + 1);
  }
  return script;
}

}  // namespace

int main(int argc, char** argv) {
  const std::wstring argument = first_argument();
  const bool bundled = argument.size() >= 9 && argument.ends_with(L"server.js");
  Script script;
  int port = argc > 1 ? std::atoi(argv[1]) : 0;
  std::string status = argc > 2 ? argv[2] : "200";
  if (bundled) {
    script = read_script(argument);
    if (script.mode == "exit") {
      say(STD_ERROR_HANDLE, "stand-in failing on purpose");
      return script.code;
    }
    port = _wtoi(variable(L"PORT").c_str());
    status = script.mode == "silent" ? "silent" : "200";
    say(STD_OUTPUT_HANDLE, "arg " + utf8(argument));
    for (const wchar_t* name : {L"PORT", L"HOSTNAME", L"NEXT_PUBLIC_API_URL", L"KELNIR_DESKTOP", L"NODE_PATH"})
      say(STD_OUTPUT_HANDLE, "env " + utf8(name) + "=" + utf8(variable(name)));
  }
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
  if (!bundled) say(STD_ERROR_HANDLE, "stand-in started");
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
    if (script.mode == "once") {
      Sleep(1000);
      return script.code;
    }
  }
}
