# Cross-build for 64-bit Windows with Debian's MinGW-w64 (POSIX thread model,
# needed for std::thread and std::mutex). Set KELNIR_WINDOWS_DEPS to the
# folder holding the cross-built dependencies (see scripts/test-windows).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(KELNIR_WINDOWS_DEPS "$ENV{KELNIR_WINDOWS_DEPS}" CACHE PATH "Cross-built Windows dependencies")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KELNIR_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${KELNIR_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests run under Wine; ctest puts this in front of every test command.
find_program(KELNIR_WINE NAMES wine64 wine)
if(KELNIR_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KELNIR_WINE})
endif()
