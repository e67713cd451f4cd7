/*
 * Wraps a platform critical section that is initialized with the object and deleted with it. Enter
 * and Leave pass straight through, so each Enter needs a matching Leave.
 */
#include "OrvaUtils/Concurrency/WindowsCriticalSection.h"

namespace OrvaUtils::Concurrency {

WindowsCriticalSection::WindowsCriticalSection() { ce::InitializeCriticalSection(&section_); }

WindowsCriticalSection::~WindowsCriticalSection() { ce::DeleteCriticalSection(&section_); }

void WindowsCriticalSection::Enter() { ce::EnterCriticalSection(&section_); }

void WindowsCriticalSection::Leave() { ce::LeaveCriticalSection(&section_); }

}  // namespace OrvaUtils::Concurrency
