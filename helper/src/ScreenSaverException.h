// Exceptions of the screen saver: its black window, the back-light and the inactivity monitor.
#pragma once

#include "OrvaUtils/Exception.h"

class ScreenSaverException : public OrvaUtils::Exception {
 public:
  using Exception::Exception;
};

class BlackScreenException : public ScreenSaverException {
 public:
  using ScreenSaverException::ScreenSaverException;
};

class ScreenBackLightException : public ScreenSaverException {
 public:
  using ScreenSaverException::ScreenSaverException;
};

class UserInactivityMonitorException : public ScreenSaverException {
 public:
  using ScreenSaverException::ScreenSaverException;
};
