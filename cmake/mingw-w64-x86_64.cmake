# Cross-building the Windows programs with MinGW-w64 (the posix thread model,
# for std::thread). The libraries come from VELLOMI_WINDOWS_PREFIX, which
# scripts/windows.sh fills; the host's own headers and libraries are never
# searched.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELLOMI_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELLOMI_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELLOMI_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VELLOMI_MINGW}-windres)
set(CMAKE_AR ${VELLOMI_MINGW}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${VELLOMI_MINGW}-gcc-ranlib-posix CACHE FILEPATH "")

# try_compile re-reads this file without the cache, so the prefix also comes
# through the environment.
if(NOT VELLOMI_WINDOWS_PREFIX AND DEFINED ENV{VELLOMI_WINDOWS_PREFIX})
  set(VELLOMI_WINDOWS_PREFIX $ENV{VELLOMI_WINDOWS_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${VELLOMI_MINGW} ${VELLOMI_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives only, so the programs import nothing but system DLLs.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(ZLIB_USE_STATIC_LIBS TRUE)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
