// Trusts the tests' certificate authority in the Wine prefix the Windows tests run in: adds it to
// the current user's Root store, which Wine keeps in the prefix's registry. It runs only under
// Wine, so that no real machine's store is ever touched; trusted_ca.sh beside it calls it only for
// the throw-away prefix of scripts/wine-prefix.
//   trust_test_ca <CA certificate, PEM, as a Unix path>
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: trust_test_ca <ca.pem>\n");
    return 2;
  }
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr) {
    std::fprintf(stderr, "trust_test_ca: not under Wine; a real machine's store is left alone\n");
    return 1;
  }
  using ToDos = wchar_t*(CDECL*)(const char*);
  const auto to_dos = reinterpret_cast<ToDos>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  wchar_t* path = to_dos != nullptr ? to_dos(argv[1]) : nullptr;
  if (path == nullptr) {
    std::fprintf(stderr, "trust_test_ca: no Windows path for %s\n", argv[1]);
    return 1;
  }
  std::ifstream in(path, std::ios::binary);
  HeapFree(GetProcessHeap(), 0, path);
  std::stringstream pem;
  pem << in.rdbuf();
  const std::string text = pem.str();
  DWORD size = 0;
  if (text.empty() || !CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER,
                                            nullptr, &size, nullptr, nullptr)) {
    std::fprintf(stderr, "trust_test_ca: %s is not a PEM certificate\n", argv[1]);
    return 1;
  }
  std::string der(size, '\0');
  CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64HEADER,
                       reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr);
  HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (root == nullptr) {
    std::fprintf(stderr, "trust_test_ca: cannot open the Root store (0x%08lX)\n", GetLastError());
    return 1;
  }
  const BOOL added = CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                      size, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  const DWORD error = GetLastError();
  CertCloseStore(root, 0);
  if (!added) {
    std::fprintf(stderr, "trust_test_ca: cannot add the CA to the Root store (0x%08lX)\n", error);
    return 1;
  }
  std::printf("trust_test_ca: the test CA is trusted in this Wine prefix\n");
  return 0;
}
