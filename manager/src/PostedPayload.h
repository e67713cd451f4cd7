// Heap payloads that the manager's worker threads post to its dialogs (WM_USER+n with a pointer in
// lParam). Posted messages also arrive from other panel processes, where lParam is any integer: a
// dialog takes a payload only when this process registered it, so a foreign lParam is never read.
#pragma once

#include <memory>
#include <typeinfo>

#include "ce/ce.h"

namespace posted_payload {

namespace detail {
ce::LPARAM Register(void* object, const std::type_info& type, void (*destroy)(void*));
void* Take(ce::LPARAM lParam, const std::type_info& type);
}  // namespace detail

// Posts message with the payload; the payload is freed again when the post fails.
template <class T>
bool Post(ce::HWND window, ce::UINT message, std::unique_ptr<T> payload) {
  T* raw = payload.release();
  ce::LPARAM token = detail::Register(raw, typeid(T), [](void* p) { delete static_cast<T*>(p); });
  if (ce::PostMessageW(window, message, 0, token)) return true;
  delete static_cast<T*>(detail::Take(token, typeid(T)));
  return false;
}

// The payload posted with lParam, now owned by the caller; null when lParam is not a payload of
// type T that this process posted and nobody took yet.
template <class T>
std::unique_ptr<T> Take(ce::LPARAM lParam) {
  return std::unique_ptr<T>(static_cast<T*>(detail::Take(lParam, typeid(T))));
}

}  // namespace posted_payload
