// The new lines of a summary, found by counting the lines of the summary
// before: a line that is in both as often is nothing new, whatever moved.
#include "desktop/news.h"
#include "decode/charset.h"
#include "decode/utf8.h"
#include "decode/words.h"
#include "scanner/headers.h"

#include <algorithm>
#include <unordered_map>

using std::string;
using std::string_view;

namespace {

constexpr std::string_view kOpen = " << ", kClose = " >>";
constexpr std::string_view kFailed = "Failed to open ";

// Each message's line of a summary.  A line ends at a newline after " >>"
// (or is one of a message that could not be opened): without the
// international list a decoded word may hold a newline of its own, which
// must neither make a second message nor leave the first cut short.
template <typename Each> void forEachEntry(string_view text, Each each)
{
	while (!text.empty()) {
		std::size_t end = text.find('\n');
		while (end != string_view::npos && !text.substr(0, end).ends_with(kClose) && !text.starts_with(kFailed))
			end = text.find('\n', end + 1);
		each(text.substr(0, end));
		if (end == string_view::npos)
			break;
		text.remove_prefix(end + 1);
	}
}

// A status word as the list shows one, "(RO)" or a Maildir's "(FS)":
// capital letters and nothing else, so that a full name's comment, which
// the list keeps, stays part of the sender.
bool isStatus(string_view word)
{
	return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

string_view withoutStatus(string_view sender)
{
	if (!sender.ends_with(')'))
		return sender;
	const std::size_t open = sender.rfind(" (");
	if (open == string_view::npos || !isStatus(sender.substr(open + 2, sender.size() - open - 3)))
		return sender;
	return sender.substr(0, open);
}

// Characters that a notification server's text layout obeys though they
// are no controls: the line and paragraph separators (U+2028, U+2029)
// would start lines of a stranger's own, and the bidirectional embeddings,
// overrides and isolates (U+202A to U+202E, U+2066 to U+2069) would show
// "gnp.exe" as "exe.png".  The separators become blanks, the others go.
void dropLayoutCharacters(string &text)
{
	string out;
	for (std::size_t at = 0; at < text.size(); ++at) {
		const auto c = [&](std::size_t i) { return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0; };
		if (c(0) == 0xE2 && c(1) == 0x80 && (c(2) == 0xA8 || c(2) == 0xA9)) {
			out += ' ';
			at += 2;
		} else if (c(0) == 0xE2 && ((c(1) == 0x80 && c(2) >= 0xAA && c(2) <= 0xAE) ||
		                            (c(1) == 0x81 && c(2) >= 0xA6 && c(2) <= 0xA9))) {
			at += 2;
		} else {
			out += text[at];
		}
	}
	text = std::move(out);
}

bool isUtf8(string_view bytes)
{
	for (std::size_t at = 0; at < bytes.size();) {
		if (static_cast<unsigned char>(bytes[at]) < 0x80) {
			++at;
			continue;
		}
		const std::size_t n = sequenceLength(bytes.substr(at));
		if (n == 0)
			return false;
		at += n;
	}
	return true;
}

// A field of the list in the font's charset, as its writer meant it: its
// encoded words decoded whatever their charset (the list decodes only the
// font's), and bytes that are UTF-8 read so; the rest are the font's, or,
// for Latin-1, Windows-1252, which mail sent as Latin-1 often is.
void appendForeign(string &text, string_view bytes, const Charset &charset)
{
	static const Charset *const latin1 = findCharset("iso-8859-1");
	if (bytes.find("=?") != string_view::npos)
		text += decodeHeaderWords(bytes, true);
	else if (isUtf8(bytes))
		text += bytes;
	else if (&charset == latin1)
		appendAsUtf8(text, bytes);
	else
		appendInUtf8(charset, bytes, text);
}

// Whether the list cut the field to fit: it holds as many characters as a
// field can (bytes, without the international list).
bool cut(string_view field, const Charset *charset)
{
	const auto characters = charset ? field.size()
	                                : static_cast<std::size_t>(std::count_if(field.begin(), field.end(), [](char c) {
		                                  return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
	                                  }));
	return characters >= kHeaderValueChars;
}

// A field, or with whole a line of another kind, as a notification tells it.
void appendText(string &out, string_view field, const Charset *charset, bool whole = false)
{
	string text;
	if (charset)
		appendForeign(text, field, *charset);
	else
		appendValidUtf8(text, field);
	std::replace_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
	replaceControls(text);
	replaceNoncharacters(text);
	dropLayoutCharacters(text);
	out += text;
	if (!whole && cut(field, charset))
		out += kEllipsis;
}

// A line as it stands for its message, whatever its status: a message
// read elsewhere (with allMail, its status word comes or changes) is no
// news.
string sameMessage(string_view line)
{
	const std::size_t open = line.find(kOpen);
	if (open == string_view::npos)
		return string(line);
	const string_view sender = line.substr(0, open);
	string same(withoutStatus(sender));
	same += line.substr(open);
	return same;
}

void appendEscaped(string &out, string_view text, bool markup)
{
	if (!markup) {
		out += text;
		return;
	}
	for (char c : text) {
		switch (c) {
		case '&': out += "&amp;"; break;
		case '<': out += "&lt;"; break;
		case '>': out += "&gt;"; break;
		default: out += c; break;
		}
	}
}

} // namespace

// "sender << subject >>" and "sender (status) << subject >>" become
// "sender: subject"; a line of another kind (a message that could not be
// opened) is shown as it is.
string newsLine(string_view line, const Charset *charset)
{
	const std::size_t open = line.find(kOpen);
	string out;
	if (open == string_view::npos || line.size() < open + kOpen.size() + kClose.size() || !line.ends_with(kClose)) {
		appendText(out, line, charset, true);
		return out;
	}
	const std::size_t from = open + kOpen.size();
	appendText(out, withoutStatus(line.substr(0, open)), charset);
	out += ": ";
	appendText(out, line.substr(from, line.size() - kClose.size() - from), charset);
	return out;
}

Fresh findFresh(string_view before, int countBefore, string_view now, int countNow)
{
	std::unordered_map<string, int> known;
	long linesBefore = 0;
	forEachEntry(before, [&](string_view line) {
		++known[sameMessage(line)];
		++linesBefore;
	});
	Fresh fresh;
	forEachEntry(now, [&](string_view line) {
		auto at = known.find(sameMessage(line));
		if (at != known.end() && at->second > 0)
			--at->second;
		else
			fresh.lines.emplace_back(line);
	});
	// A summary that had no room for every message hid the newest: a line
	// that shows now may be one of those, so none is named.
	if (countBefore > linesBefore)
		fresh.lines.clear();
	const long rise = static_cast<long>(countNow) - std::max(countBefore, 0);
	fresh.count = static_cast<int>(std::max<long>(static_cast<long>(fresh.lines.size()), rise));
	return fresh;
}

namespace {

News told(int count, const std::vector<string> &lines, const Charset *charset)
{
	News news;
	news.count = count;
	const std::size_t shown = std::min(lines.size(), kNewsLines);
	for (std::size_t i = lines.size() - shown; i < lines.size(); ++i)
		news.lines.push_back(newsLine(lines[i], charset));
	return news;
}

} // namespace

News findNews(string_view before, int countBefore, string_view now, int countNow, const Charset *charset)
{
	const Fresh fresh = findFresh(before, countBefore, now, countNow);
	return told(fresh.count, fresh.lines, charset);
}

void Unseen::add(const Fresh &fresh)
{
	lines_.insert(lines_.end(), fresh.lines.begin(), fresh.lines.end());
	unnamed_ += fresh.count - static_cast<int>(fresh.lines.size());
}

bool Unseen::dropGone(string_view now, int countNow)
{
	if (count() == 0)
		return false;
	std::unordered_map<string_view, int> there;
	forEachEntry(now, [&](string_view line) { ++there[line]; });
	std::erase_if(lines_, [&](const string &line) {
		auto at = there.find(line);
		if (at == there.end() || at->second == 0)
			return true;
		--at->second;
		return false;
	});
	// No more can be waiting than the mailbox holds.
	unnamed_ = std::clamp(countNow - static_cast<int>(lines_.size()), 0, unnamed_);
	return count() == 0;
}

void Unseen::clear()
{
	lines_.clear();
	unnamed_ = 0;
}

News Unseen::news(const Charset *charset) const
{
	return told(count(), lines_, charset);
}

string newsHeadline(const News &news)
{
	return news.count == 1 ? "1 new message" : std::to_string(news.count) + " new messages";
}

string newsBody(const News &news, bool markup)
{
	string body;
	for (const string &line : news.lines) {
		if (!body.empty())
			body += '\n';
		appendEscaped(body, line, markup);
	}
	const auto shown = static_cast<long>(news.lines.size());
	if (shown > 0 && news.count > shown)
		body += "\nand " + std::to_string(news.count - shown) + " more";
	return body;
}
