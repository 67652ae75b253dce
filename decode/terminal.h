// A stranger's words on standard error.  A terminal obeys what it is sent:
// an escape sequence can set its title, move its cursor or worse, and in a
// locale of an 8-bit charset every byte from 0x80 to 0x9f is such a control
// (so are the bytes of much valid UTF-8).  Bidirectional overrides make
// text read other than it is.
#pragma once

#include <string>
#include <string_view>

// Appends bytes as the terminal may show them: in a UTF-8 locale, the
// printable characters of valid UTF-8; in any other, printable ASCII.  A
// tab becomes a blank; every other character, and every byte that is no
// part of a valid sequence, a "?".
void appendForTerminal(std::string &out, std::string_view bytes);

// Whether standard error's locale (LC_ALL, LC_CTYPE or LANG) is UTF-8.
bool terminalTakesUtf8();
