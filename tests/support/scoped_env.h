// Environment variables changed for the length of a test and restored
// after it. Change them only while no other thread of the test reads them.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace mirelo::testing {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);
  // Unsets every variable that names a proxy or an exception to one
  // (http_proxy, https_proxy, all_proxy, no_proxy, in both cases), so that
  // transfers to the local servers go direct whatever the machine sets.
  void clear_proxies();

 private:
  void remember(const std::string& name);
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace mirelo::testing
