# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix thread model): static
# veshdlc_make_tbls.exe and veshdlc.exe, which need no DLL beyond the system's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VESHDLC_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VESHDLC_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VESHDLC_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VESHDLC_MINGW_PREFIX}-windres)

# Headers and libraries come from the cross tree only: the host's /usr/include holds glibc's
# headers, which break the cross compiler.
set(CMAKE_FIND_ROOT_PATH /usr/${VESHDLC_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# RapidJSON is header-only and not built for the cross tree: give the build a folder that holds
# nothing but a link to the host's rapidjson headers.
set(VESHDLC_HOST_RAPIDJSON "/usr/include/rapidjson" CACHE PATH "The host's rapidjson header folder")
if(NOT CMAKE_IN_TRY_COMPILE AND NOT DEFINED CACHE{RAPIDJSON_INCLUDE_DIR})
  set(veshdlc_cross_include "${CMAKE_BINARY_DIR}/cross-include")
  if(NOT EXISTS "${VESHDLC_HOST_RAPIDJSON}/reader.h")
    message(FATAL_ERROR "RapidJSON headers not found in ${VESHDLC_HOST_RAPIDJSON} (Debian: rapidjson-dev)")
  endif()
  file(MAKE_DIRECTORY "${veshdlc_cross_include}")
  if(NOT EXISTS "${veshdlc_cross_include}/rapidjson")
    file(CREATE_LINK "${VESHDLC_HOST_RAPIDJSON}" "${veshdlc_cross_include}/rapidjson" SYMBOLIC)
  endif()
  set(RAPIDJSON_INCLUDE_DIR "${veshdlc_cross_include}" CACHE PATH "Folder holding rapidjson/")
endif()
# CLI11, for veshdlc's arguments, is header-only too.
set(VESHDLC_HOST_CLI11 "/usr/include/CLI" CACHE PATH "The host's CLI11 header folder")
if(NOT CMAKE_IN_TRY_COMPILE AND NOT DEFINED CACHE{CLI11_INCLUDE_DIR})
  set(veshdlc_cross_include "${CMAKE_BINARY_DIR}/cross-include")
  if(NOT EXISTS "${VESHDLC_HOST_CLI11}/CLI.hpp")
    message(FATAL_ERROR "CLI11 headers not found in ${VESHDLC_HOST_CLI11} (Debian: libcli11-dev)")
  endif()
  file(MAKE_DIRECTORY "${veshdlc_cross_include}")
  if(NOT EXISTS "${veshdlc_cross_include}/CLI")
    file(CREATE_LINK "${VESHDLC_HOST_CLI11}" "${veshdlc_cross_include}/CLI" SYMBOLIC)
  endif()
  set(CLI11_INCLUDE_DIR "${veshdlc_cross_include}" CACHE PATH "Folder holding CLI/")
endif()
