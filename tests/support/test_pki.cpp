/*
 * Makes P-256 certificate authorities and server certificates with OpenSSL and passes them around
 * as PEM text. Each issue call parses the authority's PEM back into OpenSSL objects, makes a new
 * key and an unsigned certificate, adds the server extensions and signs the certificate with the
 * authority's key. The unique_ptr aliases free every OpenSSL object on every path, including when
 * fail throws midway. trusted loads its authority from the resource files once, and
 * test_server_names builds its list once.
 */
#include "tests/support/test_pki.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "catalogue/settings.h"
#include "sys/program_folder.h"
#include "tests/support/temp_dir.h"

namespace mirelo::testing {

namespace {

// One deleter serves all four OpenSSL types, with overloading picking the matching free function
// for each handle.
struct Free {
  void operator()(X509* x) const { X509_free(x); }
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  void operator()(BIO* b) const { BIO_free(b); }
  void operator()(X509_EXTENSION* e) const { X509_EXTENSION_free(e); }
};
using X509Ptr = std::unique_ptr<X509, Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Free>;
using BioPtr = std::unique_ptr<BIO, Free>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Free>;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("test certificates: " + what); }

KeyPtr new_key() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) fail("cannot make a key");
  return key;
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  // BIO_get_mem_data gives a pointer into the BIO's own buffer and its length. The length bounds
  // the copy because that buffer need not end in a NUL.
  const long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(length));
}

std::string pem_of(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) fail("cannot write a certificate");
  return bio_text(bio.get());
}

std::string pem_of(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // The null cipher and null callback arguments write the key unencrypted, so read_key can load it
  // with no passphrase.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    fail("cannot write a key");
  }
  return bio_text(bio.get());
}

X509Ptr read_certificate(const std::string& pem) {
  // The memory BIO reads the string's bytes in place, so pem must outlive bio, which it does
  // within this function.
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) fail("cannot read a certificate");
  return cert;
}

KeyPtr read_key(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) fail("cannot read a key");
  return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  // Giving the context both issuer and subject lets extensions such as the authority key
  // identifier read the issuer certificate. For a self-signed certificate both are the same
  // object.
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
  if (!extension || X509_add_ext(cert, extension.get(), -1) != 1) fail("cannot add extension " + value);
}

// A certificate for `key` with the common name `name`, not yet signed;
// `issuer` is null for a self-signed one.
X509Ptr new_certificate(EVP_PKEY* key, const std::string& name, X509* issuer, std::chrono::seconds from,
                        std::chrono::seconds until) {
  X509Ptr cert(X509_new());
  if (!cert) fail("out of memory");
  // The value 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[8];
  if (RAND_bytes(serial, sizeof serial) != 1) fail("no random bytes");
  uint64_t number = 0;
  for (unsigned char byte : serial) number = (number << 8) | byte;
  // Eight random bytes are folded big-endian into one number and shifted right once, dropping the
  // top bit. For example, bytes 80 00 00 00 00 00 00 01 give 0x8000000000000001, which becomes
  // 0x4000000000000000.
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), number >> 1);
  // Both bounds are offsets in seconds from the current time, so a negative value lies in the
  // past.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), static_cast<long>(from.count()));
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(until.count()));
  X509_set_pubkey(cert.get(), key);
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(name.c_str()), -1,
                             -1, 0);
  // With no issuer, the issuer name is the subject itself, which makes the certificate self-signed
  // once it is signed with its own key.
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : subject);
  return cert;
}

bool is_address(const std::string& name) {
  unsigned char buffer[16];
  // The 16-byte buffer is large enough for either address family. Only the parse result matters;
  // the bytes are thrown away.
  return inet_pton(AF_INET, name.c_str(), buffer) == 1 || inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

}  // namespace

const TestCa& TestCa::trusted() {
  // The function-local static reads both files on first use only. If read_file throws, the static
  // stays uninitialised and the next call tries again.
  static const TestCa ca(PemCertificate{read_file(resource_path("cacert.pem")), read_file(resource_path("test_ca.key"))});
  return ca;
}

TestCa TestCa::create(const std::string& common_name) {
  KeyPtr key = new_key();
  // The authority is valid from one hour ago until 365 days from now.
  X509Ptr cert = new_certificate(key.get(), common_name, nullptr, std::chrono::hours(-1), std::chrono::hours(24 * 365));
  // The authority is its own issuer, so the same certificate is passed as both issuer and subject.
  add_extension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) fail("cannot sign");
  return TestCa(PemCertificate{pem_of(cert.get()), pem_of(key.get())});
}

PemCertificate TestCa::issue(const std::vector<std::string>& names, std::chrono::seconds valid_from,
                             std::chrono::seconds valid_until) const {
  // The first name also becomes the common name, so at least one name is required.
  if (names.empty()) fail("a certificate needs a name");
  // The authority's PEM is parsed again on every call, because TestCa holds only text.
  X509Ptr ca_cert = read_certificate(ca_.certificate);
  KeyPtr ca_key = read_key(ca_.private_key);
  KeyPtr key = new_key();
  X509Ptr cert = new_certificate(key.get(), names.front(), ca_cert.get(), valid_from, valid_until);
  std::string alt_names;
  for (const std::string& name : names) {
    if (!alt_names.empty()) alt_names += ',';
    alt_names += (is_address(name) ? "IP:" : "DNS:") + name;
  }
  add_extension(cert.get(), ca_cert.get(), NID_subject_alt_name, alt_names);
  add_extension(cert.get(), ca_cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert.get(), ca_cert.get(), NID_key_usage, "critical,digitalSignature");
  add_extension(cert.get(), ca_cert.get(), NID_ext_key_usage, "serverAuth");
  add_extension(cert.get(), ca_cert.get(), NID_subject_key_identifier, "hash");
  add_extension(cert.get(), ca_cert.get(), NID_authority_key_identifier, "keyid:always");
  if (X509_sign(cert.get(), ca_key.get(), EVP_sha256()) == 0) fail("cannot sign");
  return PemCertificate{pem_of(cert.get()), pem_of(key.get())};
}

namespace {

// The host of an address such as "https://host:port/path".
std::string host_of(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = url.find_first_of(":/?#", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

const std::vector<std::string>& test_server_names() {
  static const std::vector<std::string> names = [] {
    // The list is built by a lambda on the first call only, so the build settings are read once.
    std::vector<std::string> all = {"localhost", "127.0.0.1", "downloads.mirelo.example",
                                    "xn--bcher-kva.mirelo.example"};
    // The hosts of the build's settings, which tests reach through a proxy.
    for (const std::string& host : {host_of(DOWNLOAD_BASE), host_of(PLACEHOLDER_PICTURE_URL)}) {
      // A settings host that matches a fixed name, or the other settings host, is added only once.
      if (std::find(all.begin(), all.end(), host) == all.end()) all.push_back(host);
    }
    return all;
  }();
  return names;
}

}  // namespace mirelo::testing
