#include "decode/terminal.h"
#include "decode/utf8.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <langinfo.h>
#include <locale.h>

namespace {

struct Range {
	std::uint32_t first, last;
};

// Characters no terminal should be given, beyond C0, DEL and C1: the
// bidirectional marks, embeddings, overrides and isolates, the line and
// paragraph separators, and what shows as nothing (soft hyphens, joiners,
// fillers, tags, the byte order mark): placed between the letters of a
// word, those would hide that it is not the word it looks like.
constexpr std::array<Range, 19> kUnshown{{
	{0x00ad, 0x00ad},
	{0x034f, 0x034f},
	{0x061c, 0x061c},
	{0x115f, 0x1160},
	{0x17b4, 0x17b5},
	{0x180b, 0x180f},
	{0x200b, 0x200f},
	{0x2028, 0x202e},
	{0x2060, 0x206f},
	{0x3164, 0x3164},
	{0xfe00, 0xfe0f},
	{0xfeff, 0xfeff},
	{0xffa0, 0xffa0},
	{0xfff0, 0xfffb}, // interlinear annotations too, which hide text
	{0xfffe, 0xffff},
	{0x13430, 0x1343f},
	{0x1bca0, 0x1bca3},
	{0x1d173, 0x1d17a},
	{0xe0000, 0xe0fff},
}};

bool printable(std::uint32_t c)
{
	if (c < 0x20 || (c >= 0x7f && c < 0xa0))
		return false;
	return std::none_of(kUnshown.begin(), kUnshown.end(), [&](Range r) { return c >= r.first && c <= r.last; });
}

} // namespace

bool terminalTakesUtf8()
{
	static const bool utf8 = [] {
		const locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
		if (locale == static_cast<locale_t>(nullptr))
			return false;
		const bool yes = std::string_view(nl_langinfo_l(CODESET, locale)) == "UTF-8";
		freelocale(locale);
		return yes;
	}();
	return utf8;
}

void appendForTerminal(std::string &out, std::string_view bytes)
{
	const bool utf8 = terminalTakesUtf8();
	while (!bytes.empty()) {
		const std::size_t valid = sequenceLength(bytes);
		const std::string_view sequence = bytes.substr(0, std::max<std::size_t>(valid, 1));
		const std::uint32_t c = codePoint(sequence);
		if (c == '\t')
			out += ' ';
		else if (!valid || !printable(c) || (!utf8 && c >= 0x80))
			out += '?';
		else
			out += sequence;
		bytes.remove_prefix(sequence.size());
	}
}
