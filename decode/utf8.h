// UTF-8 text for the international list: bytes of unknown origin made into
// clean UTF-8, and cut by characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The length of the valid UTF-8 sequence at the start of s (not empty),
// or 0.
std::size_t sequenceLength(std::string_view s);

// The code point of a valid sequence, and a code point's sequence.
std::uint32_t codePoint(std::string_view sequence);
void appendCodePoint(std::string &out, std::uint32_t c);

// Appends bytes to out: sequences that are valid UTF-8 as they are, every
// other byte read as Windows-1252 (which Latin-1 text also reads right).
void appendAsUtf8(std::string &out, std::string_view bytes);

// Appends bytes that should be UTF-8 to out, each maximal part of them
// that is no valid sequence (a byte, or the start of a sequence cut
// short) as one U+FFFD.
void appendValidUtf8(std::string &out, std::string_view bytes);

// Makes valid UTF-8 text safe for one line of the list: a tab becomes a
// blank, every other control character (C0, DEL, C1) a "?".
void replaceControls(std::string &text);

// Makes each noncharacter of valid UTF-8 text (U+FDD0 to U+FDEF, and the
// last two code points of every plane) a U+FFFD: the session bus refuses
// any message that carries one.
void replaceNoncharacters(std::string &text);

// Cuts valid UTF-8 text to at most chars characters, never inside one.
void keepCharacters(std::string &text, std::size_t chars);

// U+FFFD, for what cannot be converted.
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
// U+2026, the end of text cut short.
inline constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
