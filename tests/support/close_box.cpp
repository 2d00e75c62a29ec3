/*
 * Sends a WM_DELETE_WINDOW client message to a Tk toplevel's frame window over a separate X
 * connection, then runs Tk's event loop for about 300 ms so that Tk can handle it.
 */
#include "tests/support/close_box.h"

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace mirelo::testing {

void press_close_box(tk::Interp& interp, const std::string& toplevel) {
  // update maps the window first, so wm frame has a window to report.
  interp.update();
  const std::string frame = interp.call({"wm", "frame", toplevel}).str();
  // Base 0 lets strtoul accept the 0x prefix of the id.
  const Window window = std::strtoul(frame.c_str(), nullptr, 0);
  Display* display = XOpenDisplay(nullptr);
  if (!display) throw std::runtime_error("no X display");
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  // XSync makes sure the server has the event before the connection is closed.
  XSync(display, False);
  XCloseDisplay(display);
  // Let Tk receive and handle it.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < end) {
    // It sleeps only when no event was waiting, so queued events are handled without delay.
    if (!interp.do_one_event(false)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace mirelo::testing
