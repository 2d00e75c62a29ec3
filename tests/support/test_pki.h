// Certificates for the local HTTPS servers of the tests and benchmarks.
//
// The build makes one certificate authority per test folder (cacert.pem
// and test_ca.key beside the test programs, see test_ca.cmake). The
// program trusts the cacert.pem beside its executable, so the test
// programs, which link the program's code, trust that authority too. The
// servers' own certificates are made at run time and signed with its key;
// other authorities made at run time are trusted by nobody.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace mirelo::testing {

// A certificate and its private key, both in PEM form.
struct PemCertificate {
  std::string certificate;
  std::string private_key;
};

class TestCa {
 public:
  // The authority that the test programs trust: "cacert.pem" and
  // "test_ca.key" beside the running executable.
  static const TestCa& trusted();
  // A new authority that nobody trusts.
  static TestCa create(const std::string& common_name);

  const std::string& certificate_pem() const { return ca_.certificate; }

  // A server certificate for `names`: host names become DNS entries,
  // addresses such as "127.0.0.1" IP entries. It is valid from now plus
  // `valid_from` to now plus `valid_until` (negative: in the past).
  PemCertificate issue(const std::vector<std::string>& names,
                       std::chrono::seconds valid_from = std::chrono::hours(-1),
                       std::chrono::seconds valid_until = std::chrono::hours(24 * 30)) const;

 private:
  explicit TestCa(PemCertificate ca) : ca_(std::move(ca)) {}
  PemCertificate ca_;
};

// The names of a test server's ordinary certificate: "localhost",
// "127.0.0.1", the program's download host "downloads.mirelo.example" (for
// transfers through a tunnelling proxy) and "xn--bcher-kva.mirelo.example"
// (the IDNA form of "bücher.mirelo.example"), and the hosts of the build's
// download settings.
const std::vector<std::string>& test_server_names();

}  // namespace mirelo::testing
