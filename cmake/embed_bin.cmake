# Writes the bytes of IN as the C++ arrays tq_guest_code_NAME and
# tq_guest_code_NAME_size into OUT (cmake -P).
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUT}"
     "// Generated from ${NAME}'s guest code; do not edit.\n"
     "#include <cstddef>\n#include <cstdint>\n\n"
     "extern const uint8_t tq_guest_code_${NAME}[] = {\n    ${bytes}\n};\n"
     "extern const size_t tq_guest_code_${NAME}_size = ${size};\n")
