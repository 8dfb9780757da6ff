# Every project target links kelnir_warnings for the shared compile flags.
add_library(kelnir_warnings INTERFACE)
target_compile_options(kelnir_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wcast-align -Wimplicit-fallthrough
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual>
  # Records with member defaults are built with partial brace initialisers.
  -Wno-missing-field-initializers)
if(KELNIR_WERROR)
  target_compile_options(kelnir_warnings INTERFACE -Werror)
endif()
if(KELNIR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
