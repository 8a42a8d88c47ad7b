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

# This C++ runtime has no futex on Windows, and its fallback for atomic waits loses wake-ups: the
# waiter checks the value, then blocks on a condition variable that the notifier signals without
# taking the waiter's mutex, so a notify between the two is missed for good. std::stop_callback's
# destructor waits through it (std::binary_semaphore) whenever the stop request is running the
# callback on another thread, so a task woken by the stop hung in that destructor now and then,
# and the runner's join with it. The runtime's POSIX semaphores (the threads library's, on
# Windows semaphores) do not lose a release. Every C++ file of the build must agree on it: the
# semaphore is part of the stop state's layout. shell/tasks.h refuses a build without it.
add_compile_definitions(_GLIBCXX_USE_POSIX_SEMAPHORE=1)

# The tests run under Wine.
find_program(ZELVIO_WINE64 NAMES wine64 wine PATHS /usr/lib/wine /usr/bin NO_CMAKE_FIND_ROOT_PATH)
if(ZELVIO_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZELVIO_WINE64})
endif()
