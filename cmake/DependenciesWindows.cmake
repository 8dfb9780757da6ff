# Third-party libraries of the Windows cross-build: cross-built into
# KELNIR_WINDOWS_DEPS by scripts/test-windows (static libraries), zlib from
# Debian's MinGW package, the header-only ones copied beside them. Defines the
# same target names as the Linux build; HTTPS, randomness and folders come
# from Windows itself (WinHTTP, BCrypt, the shell's known folders).
if(NOT KELNIR_WINDOWS_DEPS OR NOT EXISTS "${KELNIR_WINDOWS_DEPS}/include")
  message(FATAL_ERROR "KELNIR_WINDOWS_DEPS must name the cross-built dependencies (see scripts/test-windows)")
endif()
set(CMAKE_THREAD_PREFER_PTHREAD ON)
find_package(Threads REQUIRED)
set(_deps_include ${KELNIR_WINDOWS_DEPS}/include)

# Targets Windows 10: the loopback and certificate-store calls need it.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)

function(kelnir_windows_library target)
  cmake_parse_arguments(ARG "" "" "NAMES;LINK;DEFINE" ${ARGN})
  unset(${target}_file CACHE)
  find_library(${target}_file NAMES ${ARG_NAMES} PATHS ${KELNIR_WINDOWS_DEPS}/lib NO_DEFAULT_PATH NO_CACHE REQUIRED)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${${target}_file})
  target_include_directories(${target} SYSTEM INTERFACE ${_deps_include})
  target_link_libraries(${target} INTERFACE ${ARG_LINK})
  target_compile_definitions(${target} INTERFACE ${ARG_DEFINE})
endfunction()

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${_deps_include})

kelnir_windows_library(fmt::fmt NAMES libfmt.a fmt)

add_library(asio_standalone INTERFACE)
target_include_directories(asio_standalone SYSTEM INTERFACE ${_deps_include})
target_compile_definitions(asio_standalone INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(asio_standalone INTERFACE Threads::Threads ws2_32 mswsock)

# zlib from Debian's libz-mingw-w64-dev, linked in (its static library), so
# the program needs no zlib1.dll beside it.
find_library(KELNIR_ZLIB_STATIC NAMES libz.a REQUIRED)
kelnir_windows_library(kelnir_brotli_common NAMES brotlicommon-static brotlicommon)
kelnir_windows_library(kelnir_brotli NAMES brotlidec-static brotlidec LINK kelnir_brotli_common)
kelnir_windows_library(kelnir_brotli_enc NAMES brotlienc-static brotlienc LINK kelnir_brotli_common)
add_library(PkgConfig::BROTLI INTERFACE IMPORTED GLOBAL)
target_link_libraries(PkgConfig::BROTLI INTERFACE kelnir_brotli kelnir_brotli_enc)
kelnir_windows_library(PkgConfig::SODIUM NAMES libsodium.a sodium DEFINE SODIUM_STATIC LINK advapi32)
kelnir_windows_library(PNG::PNG NAMES libpng16.a libpng.a png16 png LINK ${KELNIR_ZLIB_STATIC})
kelnir_windows_library(LibArchive::LibArchive NAMES archive_static libarchive_static.a archive
  DEFINE LIBARCHIVE_STATIC LINK ${KELNIR_ZLIB_STATIC} bcrypt)

if(KELNIR_BUILD_TESTS)
  # Found again each time: a build folder may have met another dependency folder.
  unset(GTest_DIR CACHE)
  find_package(GTest REQUIRED CONFIG PATHS ${KELNIR_WINDOWS_DEPS} NO_DEFAULT_PATH)
endif()

# Tools run at build or test time on this machine.
find_program(NODE_EXECUTABLE NAMES node nodejs)
find_program(BROTLI_EXECUTABLE brotli)
