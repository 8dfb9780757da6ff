# The WebView2 SDK of the Windows window (pinned in scripts/webview2-release):
# KELNIR_WEBVIEW2_SDK names the unpacked package (scripts/test-windows passes
# what scripts/fetch-webview2-sdk printed); when it is not set, configuring
# runs that script, which fetches the package once into a cache outside the
# clone. Defines the target webview2_sdk (its headers) and
# KELNIR_WEBVIEW2_LOADER, the x64 WebView2Loader.dll a program ships beside
# its executable.
if(NOT WIN32)
  return()
endif()
set(KELNIR_WEBVIEW2_SDK "" CACHE PATH "The unpacked Microsoft.Web.WebView2 package (empty: fetch the pinned one)")
set(sdk "${KELNIR_WEBVIEW2_SDK}")
if(sdk STREQUAL "")
  find_program(BASH_EXECUTABLE bash REQUIRED)
  execute_process(
    COMMAND ${BASH_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/fetch-webview2-sdk
    OUTPUT_VARIABLE sdk OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE fetched)
  if(NOT fetched EQUAL 0)
    message(FATAL_ERROR "Could not fetch the WebView2 SDK (scripts/fetch-webview2-sdk); set KELNIR_WEBVIEW2_SDK to an unpacked one")
  endif()
endif()
set(include_dir "${sdk}/build/native/include")
set(KELNIR_WEBVIEW2_LOADER "${sdk}/build/native/x64/WebView2Loader.dll")
if(NOT EXISTS "${include_dir}/WebView2.h" OR NOT EXISTS "${KELNIR_WEBVIEW2_LOADER}")
  message(FATAL_ERROR "${sdk} is no WebView2 SDK: it holds no build/native/include/WebView2.h and build/native/x64/WebView2Loader.dll")
endif()
message(STATUS "WebView2 SDK: ${sdk}")
add_library(webview2_sdk INTERFACE)
# MinGW-w64 spells the header the SDK includes as "EventToken.h" in lower
# case; cmake/webview2 holds a one-line header of that name.
target_include_directories(webview2_sdk SYSTEM INTERFACE "${include_dir}" "${PROJECT_SOURCE_DIR}/cmake/webview2")
# The oldest runtime the SDK's interfaces need, as its options header says
# (that header itself needs WRL's implementation parts, which MinGW lacks).
file(STRINGS "${include_dir}/WebView2EnvironmentOptions.h" target_line REGEX "define CORE_WEBVIEW_TARGET_PRODUCT_VERSION")
string(REGEX MATCH "L\"[0-9.]+\"" target_version "${target_line}")
if(NOT target_version)
  message(FATAL_ERROR "The WebView2 SDK's WebView2EnvironmentOptions.h names no CORE_WEBVIEW_TARGET_PRODUCT_VERSION")
endif()
target_compile_definitions(webview2_sdk INTERFACE "KELNIR_WEBVIEW2_TARGET_VERSION=${target_version}")
