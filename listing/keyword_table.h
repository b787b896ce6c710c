// The text of every keyword code that can follow the prefix 0xFE
// (kKeywordPrefix, image/format.h).
#pragma once

#include <array>
#include <string_view>

namespace pelmora {

// A code without a keyword holds this mark.
inline constexpr std::string_view UNDEFINED_MARK = "???";

// One 16-byte field: the text, zero-terminated, the rest zero.
struct KeywordEntry {
  char text[16];
};

namespace keyword_detail {
inline constexpr KeywordEntry U{"???"};

// clang-format off
// Eight codes a row; the comment gives the code of the row's first entry.
// Five texts begin with a space, which the listing keeps. "DELDBL" (0x46)
// and "CURCLE" (0x6F) are spelled so on purpose: listings hold them so.
inline constexpr std::array<KeywordEntry, 256> keyword_table{{
    /* 0x00 */ {"RESERVED"}, U, U, U, U, U, U, U,
    /* 0x08 */ U, U, U, {"BTEXT$"}, {"BDATA$"}, {"MEM$"}, U, U,
    /* 0x10 */ {"RUN"}, {"NEW"}, {"CONT"}, {"PASS"}, {"LIST"}, {"LLIST"}, {"CLOAD"}, {"MERGE"},
    /* 0x18 */ {"LOAD"}, {"RENUM"}, {"AUTO"}, {"DELETE"}, {"FILES"}, {"INIT"}, U, U,
    /* 0x20 */ {"CSAVE"}, {"OPEN"}, {"CLOSE"}, {"SAVE"}, {"CONSOLE"}, {"RANDOMIZE"}, {"DEGREE"}, {"RADIAN"},
    /* 0x28 */ {"GRAD"}, {"BEEP"}, {"WAIT"}, {"GOTO"}, {"TRON"}, {"TROFF"}, {"CLEAR"}, {"USING"},
    /* 0x30 */ {"DIM"}, {"CALL"}, {"POKE"}, {"GPRINT"}, {"PSET"}, {"PRESET"}, {"BASIC"}, {"TEXT"},
    /* 0x38 */ {"WIDTH"}, U, {"ERASE"}, {"LFILES"}, {"KILL"}, {"COPY"}, {"NAME"}, {"SET"},
    /* 0x40 */ {"LTEXT"}, {"GRAPH"}, {"LF"}, {"CSIZE"}, {"COLOR"}, {"ON"}, {"DELDBL"}, {"DEFSNG"},
    /* 0x48 */ U, U, U, U, U, {"TOUCH"}, {"SEEK"}, {"ICON"},
    /* 0x50 */ {"CLS"}, {"LOCATE"}, {"TO"}, {"STEP"}, {" THEN"}, {"ON"}, {"IF"}, {"FOR"},
    /* 0x58 */ {"LET"}, {"REM"}, {"END"}, {"NEXT"}, {"STOP"}, {"READ"}, {"DATA"}, {"PAUSE"},
    /* 0x60 */ {"PRINT"}, {"INPUT"}, {"GOSUB"}, U, {"LPRINT"}, {"RETURN"}, {"RESTORE"}, {"CHAIN"},
    /* 0x68 */ {"GCURSOR"}, {"LINE"}, {"LLINE"}, {"RLINE"}, {"GLCURSOR"}, {"SORGN"}, {"CROTATE"}, {"CURCLE"},
    /* 0x70 */ {"PAINT"}, {"OUTPUT"}, {"APPEND"}, {"AS"}, {"ARUN"}, {"AUTOGOTO"}, {" ELSE"}, {"RESUME"},
    /* 0x78 */ {"ERROR"}, {"KEY"}, {"OFF"}, {"BREAK"}, U, U, U, U,
    /* 0x80 */ {"MDF"}, {"REC"}, {"POL"}, {"ROT"}, {"DECI"}, {"HEX"}, {"TEN"}, {"RCP"},
    /* 0x88 */ {"SQU"}, {"CUR"}, {"HSN"}, {"HCS"}, {"HTN"}, {"AHS"}, {"AHC"}, {"AHT"},
    /* 0x90 */ {"FACT"}, {"LN"}, {"LOG"}, {"EXP"}, {"SQR"}, {"SIN"}, {"COS"}, {"TAN"},
    /* 0x98 */ {"INT"}, {"ABS"}, {"SGN"}, {"DEG"}, {"DMS"}, {"ASN"}, {"ACS"}, {"ATN"},
    /* 0xA0 */ {"RND"}, {" AND"}, {" OR"}, {"NOT"}, {"PEEK"}, {" XOR"}, U, {"EVAL"},
    /* 0xA8 */ U, U, U, U, U, {"POINT"}, {"PI"}, {"FRE"},
    /* 0xB0 */ {"EOF"}, {"DSKF"}, {"LOF"}, {"LOC"}, U, U, {"NCR"}, {"NPR"},
    /* 0xB8 */ U, U, U, U, U, U, {"AER"}, {"CUB"},
    /* 0xC0 */ {"ERN"}, {"ERL"}, U, U, U, U, U, U,
    /* 0xC8 */ U, U, U, U, U, U, U, U,
    /* 0xD0 */ {"ASC"}, {"VAL"}, {"LEN"}, U, U, {"INSTR"}, {"KINSTR"}, U,
    /* 0xD8 */ U, U, U, U, U, U, U, U,
    /* 0xE0 */ {"AKCNV$"}, {"KACNV$"}, {"JIS$"}, {"KLEN"}, U, U, {"DATE$"}, {"TIME$"},
    /* 0xE8 */ {"OPEN$"}, {"INKEY$"}, {"MID$"}, {"LEFT$"}, {"RIGHT$"}, {"KMID$"}, {"KLEFT$"}, {"KRIGHT$"},
    /* 0xF0 */ {"CHR$"}, {"STR$"}, {"HEX$"}, U, U, U, U, U,
    /* 0xF8 */ U, U, U, U, U, U, U, U,
}};
// clang-format on
}  // namespace keyword_detail
using keyword_detail::keyword_table;

// A row cut short would leave zeroed entries at the end; every code has a text.
static_assert([] {
  for (const KeywordEntry& entry : keyword_table) {
    if (entry.text[0] == '\0') return false;
  }
  return true;
}());

// Returns the zero-terminated text for the code; UNDEFINED_MARK where it has none.
constexpr const char* keyword_name(unsigned char code) { return keyword_table[code].text; }

constexpr bool keyword_is_undefined(unsigned char code) {
  return std::string_view(keyword_name(code)) == UNDEFINED_MARK;
}

}  // namespace pelmora
