// A second panel process for the window tests: window_child CLASS LOGFILE
// Owns a top-level window of class CLASS and a mouse hook, and writes what reaches it to LOGFILE:
//   WM_USER+0..99 posted to the window  -> "post <msg-WM_USER> <wParam> <lParam>"
//   WM_USER+50 posted to the thread     -> "thread <wParam>"
//   touches through the hook            -> "hook <message> <x> <y>"
//   "WindowTestAdd" sent                -> answers wParam + lParam
//   "WindowTestCallBack" sent           -> sends WM_USER+1 (wParam) to the window lParam, answers its answer + 1
//   "WindowTestShow" sent               -> wParam 1 shows the window and hides the cursor, 0 the reverse;
//                                          answers the cursor's display count
// It writes "ready <thread id>" once the window exists and ends when the window is closed.
#include <cstdio>
#include <string>

#include "ce/ce.h"

namespace {

FILE* gLog = nullptr;
ce::UINT gAdd = 0, gCallBack = 0, gShow = 0;

void Log(const std::string& line) {
  std::fprintf(gLog, "%s\n", line.c_str());
  std::fflush(gLog);
}

ce::LRESULT Proc(ce::HWND hwnd, ce::UINT msg, ce::WPARAM wParam, ce::LPARAM lParam) {
  if (msg >= ce::WM_USER && msg < ce::WM_USER + 100) {
    Log("post " + std::to_string(msg - ce::WM_USER) + " " + std::to_string(wParam) + " " + std::to_string(lParam));
    return 0;
  }
  if (msg == gAdd) return static_cast<ce::LRESULT>(wParam) + lParam;
  if (msg == gShow) {
    ce::ShowWindow(hwnd, wParam ? ce::SW_SHOW : ce::SW_HIDE);
    return ce::ShowCursor(wParam ? ce::FALSE : ce::TRUE);
  }
  if (msg == gCallBack)
    return ce::SendMessageW(reinterpret_cast<ce::HWND>(lParam), ce::WM_USER + 1, wParam, 0) + 1;
  if (msg == ce::WM_DESTROY) {
    ce::PostQuitMessage(0);
    return 0;
  }
  return ce::DefWindowProcW(hwnd, msg, wParam, lParam);
}

ce::HHOOK gHook = nullptr;
ce::LRESULT HookProc(int code, ce::WPARAM wParam, ce::LPARAM lParam) {
  auto* data = reinterpret_cast<ce::MSLLHOOKSTRUCT*>(lParam);
  Log("hook " + std::to_string(wParam) + " " + std::to_string(data->pt.x) + " " + std::to_string(data->pt.y));
  return ce::CallNextHookEx(gHook, code, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  gLog = std::fopen(argv[2], "a");
  if (!gLog) return 2;
  std::string cls8 = argv[1];
  std::wstring cls(cls8.begin(), cls8.end());
  gAdd = ce::RegisterWindowMessageW(L"WindowTestAdd");
  gCallBack = ce::RegisterWindowMessageW(L"windowtestcallback");
  gShow = ce::RegisterWindowMessageW(L"WindowTestShow");
  ce::WNDCLASSW wc{};
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = cls.c_str();
  if (!ce::RegisterClassW(&wc)) return 3;
  ce::HWND hwnd = ce::CreateWindowExW(0, cls.c_str(), L"child window", 0, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                                      nullptr);
  if (!hwnd) return 4;
  gHook = ce::SetWindowsHookExW(ce::WH_MOUSE_LL, HookProc, nullptr, 0);
  Log("ready " + std::to_string(ce::GetCurrentThreadId()));
  ce::MSG msg;
  while (ce::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (!msg.hwnd && msg.message == ce::WM_USER + 50) Log("thread " + std::to_string(msg.wParam));
    ce::TranslateMessage(&msg);
    ce::DispatchMessageW(&msg);
  }
  ce::UnhookWindowsHookEx(gHook);
  Log("quit");
  return 0;
}
