/*
 * Implements the lock interface over one platform critical section, which is initialized at
 * construction and deleted at destruction, and makes new locks for callers through a factory.
 */
#include "wendix/CriticalSection.h"

namespace wendix {

WindowsCriticalSection::WindowsCriticalSection() { ce::InitializeCriticalSection(&section_); }
WindowsCriticalSection::~WindowsCriticalSection() { ce::DeleteCriticalSection(&section_); }
void WindowsCriticalSection::Enter() { ce::EnterCriticalSection(&section_); }
void WindowsCriticalSection::Leave() { ce::LeaveCriticalSection(&section_); }

std::unique_ptr<ICriticalSection> CreateCriticalSection() { return std::make_unique<WindowsCriticalSection>(); }

}  // namespace wendix
