#include "main/session_end.h"

#ifdef _WIN32
#include <windows.h>

#include <cstdlib>

namespace vantrel {

namespace {

constexpr wchar_t windowClass[] = L"VantrelSessionEnd";

LRESULT CALLBACK onMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_QUERYENDSESSION) {
    return TRUE;  // nothing to ask the user: the shutdown saves what there is
  }
  if (message == WM_ENDSESSION && wParam != FALSE) {
    auto* onEnd =
        reinterpret_cast<std::function<void()>*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (onEnd != nullptr && *onEnd) {
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);  // once, though every window is told
      (*onEnd)();
    }
    // The system ends the process once this returns; ending it here runs no destructor that
    // would wait for what the shutdown already stopped.
    std::_Exit(0);
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

SessionEnd::SessionEnd(std::function<void()> onEnd) : onEnd_(std::move(onEnd)) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW kind{};
  kind.lpfnWndProc = onMessage;
  kind.hInstance = instance;
  kind.lpszClassName = windowClass;
  RegisterClassW(&kind);
  // Top-level, never shown: a message-only window is not told that the session ends.
  HWND window = CreateWindowExW(0, windowClass, L"Vantrel", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                nullptr, instance, nullptr);
  if (window != nullptr) {
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&onEnd_));
    window_ = window;
  }
}

SessionEnd::~SessionEnd() {
  if (window_ != nullptr) {
    DestroyWindow(static_cast<HWND>(window_));
  }
}

}  // namespace vantrel

#else

namespace vantrel {

SessionEnd::SessionEnd(std::function<void()> onEnd) : onEnd_(std::move(onEnd)) {}

SessionEnd::~SessionEnd() = default;

}  // namespace vantrel

#endif
