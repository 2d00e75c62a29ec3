// The program's entry point.
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>

#include "catalogue/startup.h"

int main() {
  int status = 0;
  try {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("cannot set up the HTTP client");
    mirelo::run_app();
  } catch (const std::exception& e) {
    std::cerr << "mirelo: " << e.what() << "\n";
    status = 1;
  } catch (...) {
    std::cerr << "mirelo: unknown error during start-up\n";
    status = 1;
  }
  // End at once: an update worker that is still running must not keep the
  // process alive, nor see the program's data torn down under it.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}
