/*
 * Beeps the buzzer with the fixed duration and frequency on each mouse-down the shared mouse hook
 * reports while the object lives.
 */
#include "TouchBuzzer.h"

#include "MouseHook.h"

TouchBuzzer::TouchBuzzer(std::uint32_t durationMs, std::int32_t frequency) : durationMs_(durationMs), frequency_(frequency) {
  MouseHook::Instance().AddObserver(this);
}

TouchBuzzer::~TouchBuzzer() { MouseHook::Instance().RemoveObserver(this); }

void TouchBuzzer::OnMouseDown(int&) { buzzer_.Beep(durationMs_, frequency_); }
