# Turns the code-page tables into a C++ source for the native build:
#   cmake -DINPUT=CodePageTables.bin -DOUTPUT=CodePageTableData.cpp -P EmbedTables.cmake
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f])" "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}" "// Made from message/codepages/CodePageTables.bin by EmbedTables.cmake.
#include <cstddef>

extern \"C\" {
extern const unsigned char oskiva_codepage_tables[];
extern const size_t oskiva_codepage_tables_size;
alignas(16) const unsigned char oskiva_codepage_tables[] = {
${bytes}};
const size_t oskiva_codepage_tables_size = sizeof oskiva_codepage_tables;
}
")
