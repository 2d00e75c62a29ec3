/*
 * Reads the proxy that the macOS dynamic store sets for HTTP or HTTPS and returns it as a proxy
 * address plus a no-proxy list. On other platforms the lookup always returns nothing. The two
 * helpers each read one dictionary value. They answer nothing when the value is missing or is
 * another Core Foundation type, so a malformed setting reads the same as an absent one.
 */
#include "update/system_proxy.h"

#if defined(__APPLE__)
#include <CoreFoundation/CoreFoundation.h>
#include <SystemConfiguration/SystemConfiguration.h>
#endif

namespace mirelo {

#if defined(__APPLE__)

namespace {

std::optional<std::string> text_of(CFTypeRef value) {
  if (!value || CFGetTypeID(value) != CFStringGetTypeID()) return std::nullopt;
  auto text = static_cast<CFStringRef>(value);
  const CFIndex length = CFStringGetLength(text);
  // The maximum UTF-8 size is an upper bound, and one byte is added for the terminator; the resize
  // below cuts the buffer back to the converted bytes before the first NUL.
  const CFIndex capacity = CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8) + 1;
  std::string buffer(static_cast<size_t>(capacity), '\0');
  if (!CFStringGetCString(text, buffer.data(), capacity, kCFStringEncodingUTF8)) return std::nullopt;
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return buffer;
}

std::optional<int> number_of(CFTypeRef value) {
  if (!value || CFGetTypeID(value) != CFNumberGetTypeID()) return std::nullopt;
  int number = 0;
  if (!CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberIntType, &number)) return std::nullopt;
  return number;
}

// A macOS exception such as "*.local" in the form libcurl's no-proxy list
// understands ("local" covers the domain and every host under it).
std::string no_proxy_entry(std::string entry) {
  if (entry.rfind("*.", 0) == 0) entry.erase(0, 2);
  return entry;
}

}  // namespace

std::optional<SystemProxy> system_proxy_for(const std::string& scheme) {
  // This is a Copy call, so the dictionary is released at the end, after every value read from it
  // has become a std::string or an int.
  CFDictionaryRef settings = SCDynamicStoreCopyProxies(nullptr);
  if (!settings) return std::nullopt;
  const bool https = scheme == "https";
  std::optional<SystemProxy> result;
  const auto enabled = number_of(
      CFDictionaryGetValue(settings, https ? kSCPropNetProxiesHTTPSEnable : kSCPropNetProxiesHTTPEnable));
  const auto host =
      text_of(CFDictionaryGetValue(settings, https ? kSCPropNetProxiesHTTPSProxy : kSCPropNetProxiesHTTPProxy));
  const auto port =
      number_of(CFDictionaryGetValue(settings, https ? kSCPropNetProxiesHTTPSPort : kSCPropNetProxiesHTTPPort));
  // A missing enable flag counts as off, and an empty host counts as no proxy.
  if (enabled.value_or(0) != 0 && host && !host->empty()) {
    SystemProxy proxy;
    const bool ipv6 = host->find(':') != std::string::npos;
    proxy.proxy = "http://" + (ipv6 ? "[" + *host + "]" : *host);
    // A missing, zero or negative port leaves the address without one.
    if (port && *port > 0) proxy.proxy += ":" + std::to_string(*port);
    CFTypeRef list = CFDictionaryGetValue(settings, kSCPropNetProxiesExceptionsList);
    if (list && CFGetTypeID(list) == CFArrayGetTypeID()) {
      auto array = static_cast<CFArrayRef>(list);
      for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
        // Entries that are not strings, or are empty, are skipped.
        if (auto entry = text_of(CFArrayGetValueAtIndex(array, i)); entry && !entry->empty()) {
          proxy.exceptions.push_back(no_proxy_entry(*entry));
        }
      }
    }
    result = std::move(proxy);
  }
  CFRelease(settings);
  return result;
}

#else

std::optional<SystemProxy> system_proxy_for(const std::string&) { return std::nullopt; }

#endif

}  // namespace mirelo
