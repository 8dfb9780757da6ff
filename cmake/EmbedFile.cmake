# Run as a script: cmake -DINPUT=<file> -DOUTPUT=<cpp> -DSYMBOL=<name> -DNAMESPACE=<ns> -P EmbedFile.cmake
# Writes a C++ source defining `extern const std::array<std::uint8_t, N> SYMBOL`
# holding the file's bytes, so binary resources are made by the build.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n  " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT} by the build; do not edit.\n"
"#include <array>\n#include <cstdint>\n\n"
"namespace ${NAMESPACE} {\n"
"extern const std::array<std::uint8_t, ${size}> ${SYMBOL};\n"
"const std::array<std::uint8_t, ${size}> ${SYMBOL} = {\n  ${bytes}\n};\n"
"}  // namespace ${NAMESPACE}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
