# Cross-compiles for 64-bit Windows with Debian's MinGW-w64, posix thread model (std::thread).
# The Windows libraries come from the MinGW sysroot and VANTREL_WINDOWS_PREFIX only, never
# from the Linux system.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

# Where scripts/build-windows-deps.sh puts Qt, fmt and the tools; the same default as there.
if(NOT VANTREL_WINDOWS_PREFIX)
  if(DEFINED ENV{VANTREL_WINDOWS_PREFIX})
    set(VANTREL_WINDOWS_PREFIX $ENV{VANTREL_WINDOWS_PREFIX})
  else()
    set(VANTREL_WINDOWS_PREFIX $ENV{HOME}/.cache/vantrel/windows)
  endif()
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${VANTREL_WINDOWS_PREFIX})
list(APPEND CMAKE_PREFIX_PATH ${VANTREL_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Passed on to try_compile projects, which run the toolchain file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VANTREL_WINDOWS_PREFIX)

# The Windows Qt is cross-built against the Linux Qt of the same version, whose moc, rcc, uic
# and lrelease the build runs.
set(QT_HOST_PATH /usr)
# The machine that builds is the one whose Qt runs; a query of the host would read CC, which is
# the cross compiler in the builds of other projects.
execute_process(COMMAND dpkg-architecture -qDEB_BUILD_MULTIARCH
                OUTPUT_VARIABLE build_multiarch OUTPUT_STRIP_TRAILING_WHITESPACE)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${build_multiarch}/cmake)
