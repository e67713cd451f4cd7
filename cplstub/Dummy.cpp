// The control panel asks an applet library for its applets; this one refuses CPL_INIT, so the
// control panel unloads it and lists nothing under its file name. Thread notifications, which the
// entry point of such a library turns off, do not exist on this platform, so it has no entry point.
#include "ce/types.h"

namespace {

constexpr ce::UINT kCplDblClk = 5;
constexpr ce::UINT kCplNewInquire = 8;

}  // namespace

extern "C" __attribute__((visibility("default"))) ce::LONG CPlApplet(ce::HWND, ce::UINT message, ce::LPARAM,
                                                                      ce::LPARAM) {
  // CPL_INIT, CPL_GETCOUNT, CPL_INQUIRE, CPL_SELECT and unknown messages: 0. Double click, stop,
  // exit and new-inquire: 1, so a control panel that goes on regardless finds nothing to run.
  return message >= kCplDblClk && message <= kCplNewInquire ? 1 : 0;
}
