# What a build keeps on disk. Debug information is most of it: it is kept,
# compressed (gdb, addr2line and the sanitizers' symbolizer read it as it is),
# and a static library refers to its objects instead of holding a second copy
# of them. A test build with the sanitizer build beside it then fits on a
# machine with a few gigabytes free.
include(CheckCXXSourceCompiles)

if(NOT WIN32 AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(CMAKE_REQUIRED_FLAGS "-gz")
  set(CMAKE_REQUIRED_LINK_OPTIONS "-gz")
  check_cxx_source_compiles("int main() { return 0; }" KELNIR_HAS_COMPRESSED_DEBUG)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(KELNIR_HAS_COMPRESSED_DEBUG)
    add_compile_options(-gz)
    add_link_options(-gz)
  endif()
endif()

# GNU ar's thin archives: the archive lists the objects' paths in the build
# tree, which stays where it is.
if(NOT WIN32 AND CMAKE_AR MATCHES "(^|/)(x86_64-linux-gnu-)?(gcc-)?ar$")
  foreach(lang C CXX)
    set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
    set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
  endforeach()
endif()
