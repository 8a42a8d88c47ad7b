# Cross build for 64-bit Windows with Debian's mingw-w64 (the POSIX threads flavour, whose C++
# runtime has std::thread and the rest of the threading library).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_SYSTEM_VERSION 10.0)

set(ZELVIO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZELVIO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZELVIO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZELVIO_MINGW_TRIPLE}-windres)

# Only the cross environment is searched for libraries and headers; the build machine's own
# programs (cmake's helpers, the embed step) still run.
set(CMAKE_FIND_ROOT_PATH /usr/${ZELVIO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs carry their C and C++ runtimes and the threads library, so they run under Wine
# (or on a bare Windows) without any DLL beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Windows 10 APIs (SetThreadDescription, the known-folder calls) are declared.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE)

# The tests run under Wine.
find_program(ZELVIO_WINE64 NAMES wine64 wine PATHS /usr/lib/wine /usr/bin NO_CMAKE_FIND_ROOT_PATH)
if(ZELVIO_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZELVIO_WINE64})
endif()
