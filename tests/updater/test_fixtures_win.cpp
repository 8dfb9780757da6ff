// The updater fixtures under Wine. windows_fixture.js made the certificates
// and the minisign keys on the build machine, put its CA into this user's
// Root store and runs the loopback HTTPS server; every UpdateServer of a test
// is that one server with its routes and request log reset. Signatures are
// made here with libsodium in minisign's format, as there is no minisign.exe.
#include <gtest/gtest.h>

#include <windows.h>

#include <sodium.h>

#include <sstream>

#include "test_support.hpp"
#include "windows_fixture.hpp"

namespace kelnir::updater::testing {
namespace {

constexpr const char* kServer = "trusted";

// The raw bytes of a base64 text; empty when it is none.
std::string decode_base64(const std::string& text) {
  std::string bytes(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(), nullptr,
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return {};
  bytes.resize(length);
  return bytes;
}

// The key id and Ed25519 secret key of an unencrypted minisign secret key
// file (`minisign -G -W`): "Ed", no key derivation, "B2", salt, limits, then
// the key id and the key.
struct SecretKey {
  std::string key_id;  // 8 bytes
  std::string secret;  // 64 bytes
};

SecretKey read_secret_key(const std::filesystem::path& file) {
  std::istringstream lines(read_file(file));
  std::string comment, encoded;
  std::getline(lines, comment);
  std::getline(lines, encoded);
  const std::string bytes = decode_base64(encoded);
  EXPECT_EQ(bytes.size(), 158u) << file;
  EXPECT_EQ(bytes.substr(0, 4), std::string("Ed\0\0", 4)) << "not an unencrypted minisign key: " << file;
  if (bytes.size() != 158) return {};
  return {bytes.substr(54, 8), bytes.substr(62, 64)};
}

std::string ed25519(const std::string& message, const std::string& secret) {
  std::string signature(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       reinterpret_cast<const unsigned char*>(secret.data()));
  return signature;
}

// The build machine's path of a file under Wine, for the server there.
std::string unix_path(const std::filesystem::path& path) {
  using Convert = char*(CDECL*)(const wchar_t*);
  static const auto convert = reinterpret_cast<Convert>(
      reinterpret_cast<void (*)()>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (convert == nullptr) {
    ADD_FAILURE() << "not running under Wine";
    return path.string();
  }
  char* text = convert(path.c_str());
  std::string out = text != nullptr ? text : "";
  ::HeapFree(::GetProcessHeap(), 0, text);
  return out;
}

}  // namespace

bool under_wine() {
  static const bool wine = ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

const Fixtures& fixtures() {
  static const Fixtures f = [] {
    Fixtures made;
    made.dir = fixture_dir();
    if (made.dir.empty()) ADD_FAILURE() << "run the tests through windows_fixture.js";
    // Windows trusts only its certificate stores: no CA file.
    made.server_key = made.dir / "trusted.key";
    made.server_cert = made.dir / "trusted.pem";
    made.secret_key = made.dir / "update.sec";
    made.other_secret_key = made.dir / "other.sec";
    made.pubkey_base64 = base64(read_file(made.dir / "update.pub"));
    made.other_pubkey_base64 = base64(read_file(made.dir / "other.pub"));
    return made;
  }();
  return f;
}

std::string sign(const std::filesystem::path& file, bool legacy, bool other_key) {
  const auto& f = fixtures();
  const SecretKey key = read_secret_key(other_key ? f.other_secret_key : f.secret_key);
  if (key.secret.empty()) return {};
  std::string signed_bytes = read_file(file);
  if (!legacy) {  // prehashed: the signature is over the file's BLAKE2b-512
    std::string hash(crypto_generichash_BYTES_MAX, '\0');
    crypto_generichash(reinterpret_cast<unsigned char*>(hash.data()), hash.size(),
                       reinterpret_cast<const unsigned char*>(signed_bytes.data()), signed_bytes.size(), nullptr, 0);
    signed_bytes = hash;
  }
  const std::string signature = ed25519(signed_bytes, key.secret);
  const std::string trusted_comment = "kelnir test package";
  const std::string text = "untrusted comment: signature from minisign secret key\n" +
                           base64((legacy ? "Ed" : "ED") + key.key_id + signature) +
                           "\ntrusted comment: " + trusted_comment + "\n" +
                           base64(ed25519(signature + trusted_comment, key.secret)) + "\n";
  return base64(text);
}

UpdateServer::UpdateServer() : dir_(fixture_dir()), port_(fixture_port(kServer)) {
  if (port_ <= 0) ADD_FAILURE() << "run the tests through windows_fixture.js";
  set_routes(nlohmann::json::object());
  write_file(dir_ / (std::string(kServer) + ".log"), "");
}

// The next test finds the server answering nothing.
UpdateServer::~UpdateServer() { set_routes(nlohmann::json::object()); }

void UpdateServer::set_routes(const nlohmann::json& routes) {
  nlohmann::json served = routes;
  for (auto& route : served) {
    if (route.is_object() && route.contains("file")) route["file"] = unix_path(route["file"].get<std::string>());
  }
  set_fixture_routes(kServer, served);
}

std::string UpdateServer::url(const std::string& path) const { return fixture_url(kServer, path); }

std::vector<std::string> UpdateServer::requests() const { return fixture_requests(kServer); }

}  // namespace kelnir::updater::testing
