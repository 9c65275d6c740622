#pragma once
// setenv and unsetenv for the shared test fixtures, which MinGW's C library
// lacks. _putenv_s also updates the environment that Windows calls read.
#include <stdlib.h>

inline int setenv(char const* name, char const* value, int overwrite) {
  if (!overwrite && getenv(name)) return 0;
  return _putenv_s(name, value) == 0 ? 0 : -1;
}

inline int unsetenv(char const* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }
