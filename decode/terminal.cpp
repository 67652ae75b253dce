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
// bidirectional marks, embeddings, overrides and isolates, and the line
// and paragraph separators.
constexpr std::array<Range, 5> kUnshown{{
	{0x061c, 0x061c},
	{0x200e, 0x200f},
	{0x2028, 0x202e},
	{0x2066, 0x2069},
	{0xfff9, 0xfffb}, // interlinear annotations, which hide text
}};

std::uint32_t codePoint(std::string_view sequence)
{
	const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(sequence[i]); };
	if (sequence.size() == 1)
		return byte(0);
	std::uint32_t c = byte(0) & (0x7fu >> sequence.size());
	for (std::size_t i = 1; i < sequence.size(); ++i)
		c = c << 6 | (byte(i) & 0x3fu);
	return c;
}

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
