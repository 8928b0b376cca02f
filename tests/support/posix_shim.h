// The few POSIX calls the portable tests make, for the Windows build (force-included there):
// folders made afresh, the environment set and unset, pipes.
#pragma once

#ifdef _WIN32
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>

#include <cstdlib>
#include <cstring>

// A folder of a name of its own, from a template ending in XXXXXX, as mkdtemp makes it.
inline char* mkdtemp(char* name) {
  if (::_mktemp_s(name, std::strlen(name) + 1) != 0) return nullptr;
  return ::_mkdir(name) == 0 ? name : nullptr;
}
inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && std::getenv(name) != nullptr) return 0;
  return ::_putenv_s(name, value);
}
inline int unsetenv(const char* name) {
  return ::_putenv_s(name, "");
}
// A pipe of bytes as they are.
inline int pipe(int fds[2]) {
  return ::_pipe(fds, 1 << 16, _O_BINARY);
}
#endif
