# The Node.js executable a release carries (pinned in scripts/node-release),
# fetched once per machine into a cache outside the clone by
# scripts/fetch-node and copied into this tree's node/ folder for the tests
# that package or start it. It stays out of bin/: a development build runs
# the machine's own Node.js.
if(WIN32)
  set(KELNIR_NODE_PLATFORM win-x64)
  set(KELNIR_NODE_NAME node-x86_64-pc-windows-msvc.exe)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  set(KELNIR_NODE_PLATFORM linux-x64)
  set(KELNIR_NODE_NAME node-x86_64-unknown-linux-gnu)
else()
  return()
endif()
find_program(BASH_EXECUTABLE bash REQUIRED)
set(KELNIR_BUNDLED_NODE ${CMAKE_BINARY_DIR}/node/${KELNIR_NODE_NAME})
add_custom_command(
  OUTPUT ${KELNIR_BUNDLED_NODE}
  COMMAND ${BASH_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/fetch-node ${KELNIR_NODE_PLATFORM} --to ${KELNIR_BUNDLED_NODE}
  DEPENDS ${PROJECT_SOURCE_DIR}/scripts/node-release ${PROJECT_SOURCE_DIR}/scripts/fetch-node
  COMMENT "Fetching the pinned Node.js (${KELNIR_NODE_PLATFORM})"
  VERBATIM)
add_custom_target(kelnir_bundled_node DEPENDS ${KELNIR_BUNDLED_NODE})
