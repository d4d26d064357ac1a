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

# RapidJSON, CLI11 and {fmt} (used header-only) are not built for the cross tree: give the build a
# folder that holds nothing but links to the host's header folders of the three.
# veshdlc_cross_headers(VARIABLE HOST_FOLDER LINK_NAME A_HEADER DEBIAN_PACKAGE)
function(veshdlc_cross_headers variable host link header package)
  if(CMAKE_IN_TRY_COMPILE OR DEFINED CACHE{${variable}})
    return()
  endif()
  if(NOT EXISTS "${host}/${header}")
    message(FATAL_ERROR "${link} headers not found in ${host} (Debian: ${package})")
  endif()
  set(cross_include "${CMAKE_BINARY_DIR}/cross-include")
  file(MAKE_DIRECTORY "${cross_include}")
  if(NOT EXISTS "${cross_include}/${link}")
    file(CREATE_LINK "${host}" "${cross_include}/${link}" SYMBOLIC)
  endif()
  set(${variable} "${cross_include}" CACHE PATH "Folder holding ${link}/")
endfunction()
set(VESHDLC_HOST_RAPIDJSON "/usr/include/rapidjson" CACHE PATH "The host's rapidjson header folder")
set(VESHDLC_HOST_CLI11 "/usr/include/CLI" CACHE PATH "The host's CLI11 header folder")
set(VESHDLC_HOST_FMT "/usr/include/fmt" CACHE PATH "The host's {fmt} header folder")
veshdlc_cross_headers(RAPIDJSON_INCLUDE_DIR "${VESHDLC_HOST_RAPIDJSON}" rapidjson reader.h rapidjson-dev)
veshdlc_cross_headers(CLI11_INCLUDE_DIR "${VESHDLC_HOST_CLI11}" CLI CLI.hpp libcli11-dev)
veshdlc_cross_headers(FMT_INCLUDE_DIR "${VESHDLC_HOST_FMT}" fmt format.h libfmt-dev)
