// Test tool: adds a DER certificate to this user's Root store, or removes
// it again. windows_fixture.js runs it under Wine before and after the tests,
// in a process of its own: Windows' chain engine reads the stores once per
// process, so the tests see the CA as a program started later would.
// Usage: kelnir_user_root add|remove <certificate.der>
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  const std::wstring action = argv[1];
  std::ifstream in(argv[2], std::ios::binary);
  const std::string der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (der.empty() || !store) return 1;
  PCCERT_CONTEXT cert = nullptr;
  bool ok = ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                               static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, &cert);
  if (ok && action == L"remove") {
    ok = ::CertDeleteCertificateFromStore(cert);  // frees the context too
  } else if (cert) {
    ::CertFreeCertificateContext(cert);
  }
  ::CertCloseStore(store, 0);
  if (!ok) std::fprintf(stderr, "kelnir_user_root: %lu\n", ::GetLastError());
  return ok ? 0 : 1;
}
