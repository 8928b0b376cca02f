# Cross-compiling for 64-bit Windows with Debian's mingw-w64, its posix variant (std::thread and
# thread_local through winpthreads). Libraries are looked for in mingw-w64's own root and in the
# roots CMAKE_FIND_ROOT_PATH already names (the Windows preset adds the one its giflib, libpng
# and GoogleTest are built into), never in the host's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KESTREL_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KESTREL_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KESTREL_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${KESTREL_MINGW}-windres)
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${KESTREL_MINGW})
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# One .exe that runs alone: the C and C++ run-times and winpthreads linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
# Static archives only (libz.a, not the import library of its DLL).
set(ZLIB_USE_STATIC_LIBS ON)
