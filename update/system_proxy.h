// The system's own proxy settings, for transfers when the environment names
// no proxy. On macOS they come from the network settings (System
// Settings > Network > Proxies); elsewhere there are none.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace mirelo {

struct SystemProxy {
  std::string proxy;                    // "http://host:port"
  std::vector<std::string> exceptions;  // hosts and domains reached directly
};

// The proxy the system sets for addresses of `scheme` ("http" or "https"),
// or nothing when it sets none or cannot be asked.
std::optional<SystemProxy> system_proxy_for(const std::string& scheme);

}  // namespace mirelo
