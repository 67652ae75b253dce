#include "imap/trouble.h"
#include "decode/terminal.h"
#include "decode/utf8.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <string_view>
#include <wctype.h>

using std::string;
using std::string_view;

namespace {

constexpr std::size_t kLongestReason = 200; // characters
// A character a terminal is shown stands for four bytes at most.
constexpr std::size_t kMostBytesPerCharacter = 4;
// What of a reason is looked at: far more than a warning shows, however
// much is masked; where it is cut, a secret may be cut too.
constexpr std::size_t kMostLookedAt = 64 * 1024;
// A piece of a secret this long is masked where a server can have cut the
// secret; shorter ones give next to nothing away, and are words that any
// server says.
constexpr std::size_t kShortestPiece = 4;
// Of base64, whose four letters are three bytes, and which ordinary words
// can look like.
constexpr std::size_t kShortestEncodedPiece = 8;
// Literals whose neighbours are looked at: "{n}" shows for each, so that
// the words after these many are past what a warning shows.
constexpr std::size_t kMostLiteralsLookedAt = kLongestReason;
// A message of a login shorter than this carries no secret: "*" to cancel,
// "AQ==" after an error.
constexpr std::size_t kShortestSentMessage = 8;
// A kind of trouble is told again after this long, and no more kinds are
// remembered than this.
constexpr std::chrono::hours kNewsAgainAfter{1};
constexpr std::size_t kMostKinds = 32;

string base64(const string &bytes)
{
	static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	string out;
	for (std::size_t i = 0; i < bytes.size(); i += 3) {
		const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
		unsigned bits = 0;
		for (std::size_t k = 0; k < 3; ++k)
			bits = bits << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
		for (std::size_t k = 0; k < 4; ++k)
			out += k <= n ? kDigits[bits >> (18 - 6 * k) & 63] : '=';
	}
	return out;
}

// Text in lower case, where that is as long as it: ASCII, and the letters
// of other scripts, as the C.UTF-8 locale has them.
string folded(string_view text)
{
	static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
	string out;
	out.reserve(text.size());
	while (!text.empty()) {
		const std::size_t n = std::max<std::size_t>(sequenceLength(text), 1);
		const string_view sequence = text.substr(0, n);
		const char c = sequence[0];
		if (c >= 'A' && c <= 'Z') {
			out += static_cast<char>(c - 'A' + 'a');
		} else if (n > 1 && utf8 != static_cast<locale_t>(nullptr)) {
			string lower;
			const auto c32 = static_cast<wint_t>(codePoint(sequence));
			appendCodePoint(lower, static_cast<std::uint32_t>(towlower_l(towupper_l(c32, utf8), utf8)));
			out += lower.size() == n ? string_view(lower) : sequence;
		} else {
			out += sequence;
		}
		text.remove_prefix(n);
	}
	return out;
}

// Knuth, Morris and Pratt: for each length k of a start of pattern, the
// longest start of it shorter than k that ends its first k bytes.
std::vector<std::size_t> failures(string_view pattern)
{
	std::vector<std::size_t> f(pattern.size() + 1, 0);
	for (std::size_t i = 1, k = 0; i < pattern.size(); ++i) {
		while (k > 0 && pattern[i] != pattern[k])
			k = f[k];
		if (pattern[i] == pattern[k])
			++k;
		f[i + 1] = k;
	}
	return f;
}

// Walks text for pattern, in time of their lengths whatever either holds:
// at(i, k) before each byte i, with the length k of the longest start of
// pattern, not all of it, that ends just before it; found(end) for each
// whole occurrence; and then that length at the end of text.
template <typename At, typename Found>
std::size_t walk(string_view text, string_view pattern, const std::vector<std::size_t> &f, At at, Found found)
{
	std::size_t k = 0;
	for (std::size_t i = 0; i < text.size(); ++i) {
		at(i, k);
		while (k > 0 && text[i] != pattern[k])
			k = f[k];
		if (text[i] == pattern[k])
			++k;
		if (k == pattern.size()) {
			found(i + 1);
			k = f[k];
		}
	}
	return k;
}

// Where a server's words may have cut a secret: at a blank, a mark or a
// control, as a server that shortens what it quotes leaves one ("...", a
// quote, a full stop, a line's end); and at a literal, which the words
// show as "{n}".
bool cuts(char c)
{
	const auto u = static_cast<unsigned char>(c);
	return u < 0x80 && std::isalnum(u) == 0;
}

// One secret as a reason is searched for it: forwards, and backwards for
// the end of it that starts a stretch.
struct Pattern {
	explicit Pattern(string text) : forwards(std::move(text)), backwards(forwards.rbegin(), forwards.rend())
	{
		forwardFailures = failures(forwards);
		backwardFailures = failures(backwards);
	}
	~Pattern()
	{
		explicit_bzero(forwards.data(), forwards.size());
		explicit_bzero(backwards.data(), backwards.size());
	}
	Pattern(const Pattern &) = delete;
	Pattern &operator=(const Pattern &) = delete;

	string forwards, backwards;
	std::vector<std::size_t> forwardFailures, backwardFailures;
};

// The stretches of a reason between the places where a server can have
// cut a secret: its ends, and each literal, which it shows as "{n}" or
// "{n+}" where the literal's bytes were.
std::vector<std::pair<std::size_t, std::size_t>> stretches(string_view text)
{
	std::vector<std::pair<std::size_t, std::size_t>> out;
	std::size_t from = 0;
	for (std::size_t at = text.find('{'); at != string_view::npos; at = text.find('{', at + 1)) {
		std::size_t end = at + 1;
		while (end < text.size() && text[end] >= '0' && text[end] <= '9')
			++end;
		if (end < text.size() && text[end] == '+' && end > at + 1)
			++end;
		if (end == at + 1 || end >= text.size() || text[end] != '}')
			continue;
		out.emplace_back(from, at);
		from = end + 1;
		at = end;
	}
	out.emplace_back(from, text.size());
	return out;
}

// Marks every byte of text within a whole occurrence of the secret; within
// a piece of it shortest long or more that ends where the words may have
// been cut (its start) or starts there (its end); and within a stretch
// between literals, or the words' ends, that is wholly a piece of it (its
// middle).
void markSecret(string_view text, const Pattern &secret, std::size_t shortest, std::vector<bool> &hidden)
{
	const string_view p = secret.forwards;
	if (p.empty())
		return;
	const std::size_t n = text.size();
	auto mark = [&](std::size_t from, std::size_t to) {
		std::fill(hidden.begin() + static_cast<long>(from), hidden.begin() + static_cast<long>(to), true);
	};
	auto none = [](auto...) {};
	const std::size_t ending = walk(
		text, p, secret.forwardFailures,
		[&](std::size_t i, std::size_t k) {
			if (k >= shortest && cuts(text[i]))
				mark(i - k, i);
		},
		[&](std::size_t end) { mark(end - p.size(), end); });
	if (p.size() <= shortest)
		return;
	if (ending >= shortest)
		mark(n - ending, n);
	// Backwards, for the ends of it: j bytes from the end of text.
	const string back(text.rbegin(), text.rend());
	const std::size_t starting = walk(
		back, secret.backwards, secret.backwardFailures,
		[&](std::size_t j, std::size_t k) {
			if (k >= shortest && cuts(back[j]))
				mark(n - j, n - j + k);
		},
		none);
	if (starting >= shortest)
		mark(0, starting);
	// Each literal's "{n}" shows: past the first few, no stretch can reach
	// a warning.
	const auto between = stretches(text);
	for (std::size_t i = 0; i < between.size() && i < kMostLiteralsLookedAt; ++i) {
		const auto [from, to] = between[i];
		const string_view stretch = text.substr(from, to - from);
		if (stretch.size() >= shortest && stretch.size() < p.size() && p.find(stretch) != string_view::npos)
			mark(from, to);
	}
}

// A trouble's kind: its reason up to the server's own words, which follow
// the first colon, and any number in it aside (a port, a time, a count).
string kindOf(const string &why)
{
	string kind;
	for (char c : string_view(why).substr(0, why.find(':')))
		if (c == kServerWords)
			continue;
		else if (c < '0' || c > '9')
			kind += c;
		else if (kind.empty() || kind.back() != '#')
			kind += '#';
	return kind;
}

} // namespace

void Trouble::forget(std::size_t first)
{
	first = std::min(first, secrets_.size());
	for (std::size_t i = 0; i < first; ++i)
		explicit_bzero(secrets_[i].text.data(), secrets_[i].text.size());
	secrets_.erase(secrets_.begin(), secrets_.begin() + static_cast<long>(first));
	current_ -= std::min(current_, first);
}

void Trouble::keep(string text, bool encoded)
{
	if (!text.empty())
		secrets_.push_back({std::move(text), encoded});
}

void Trouble::keepSecret(const string &user, const string &password)
{
	// As it is, as a LOGIN quotes it, and as AUTHENTICATE PLAIN and LOGIN
	// encode it.
	string quoted;
	for (char c : password) {
		if (c == '"' || c == '\\')
			quoted += '\\';
		quoted += c;
	}
	forget(secrets_.size());
	keep(base64(string(1, '\0') + user + '\0' + password), true);
	keep(base64(password), true);
	keep(quoted, false);
	keep(password, false);
	explicit_bzero(quoted.data(), quoted.size());
}

void Trouble::keepToken(const string &token)
{
	forget(current_);
	current_ = secrets_.size();
	keep(token, false);
}

// Each login with a password sends the same messages: they are kept once.
void Trouble::keepSent(const string &message)
{
	const bool kept = std::any_of(secrets_.begin(), secrets_.end(), [&](const Secret &s) { return s.text == message; });
	if (message.size() >= kShortestSentMessage && !kept)
		keep(message, true);
}

// Each byte of the server's words that is part of a secret, or of a piece
// of one where the server can have cut it, is hidden, and each run of them
// shows as "...": the reason is masked before it is cut to a line, so that
// no part of a secret is left where the cut falls.  A mask is never looked at
// again, so that a secret that is part of it (".") is masked once.
// Passwords and tokens are matched in any case; their base64 in its own.
string Trouble::shown(const string &why) const
{
	const auto start = why.find(kServerWords);
	const string_view ours = string_view(why).substr(0, start);
	const string_view text =
		start == string::npos ? string_view() : string_view(why).substr(start + 1, kMostLookedAt);
	const string lower = folded(text);
	std::vector<bool> hidden(text.size());
	for (const Secret &s : secrets_) {
		const Pattern secret(s.encoded ? s.text : folded(s.text));
		markSecret(s.encoded ? text : lower, secret, s.encoded ? kShortestEncodedPiece : kShortestPiece, hidden);
	}
	string masked(ours.substr(0, kLongestReason * kMostBytesPerCharacter));
	for (std::size_t at = 0; at < text.size() && masked.size() < kLongestReason * kMostBytesPerCharacter; ++at) {
		if (!hidden[at])
			masked += text[at];
		else if (at == 0 || !hidden[at - 1])
			masked += "...";
	}
	string out;
	appendForTerminal(out, masked);
	keepCharacters(out, kLongestReason);
	return out;
}

void Trouble::started(const string &why, Clock::time_point now)
{
	if (in_)
		return;
	in_ = true;
	std::erase_if(told_, [&](const auto &k) { return now - k.second >= kNewsAgainAfter; });
	const string kind = kindOf(why);
	toldStart_ = std::none_of(told_.begin(), told_.end(), [&](const auto &k) { return k.first == kind; });
	if (!toldStart_)
		return;
	tell(shown(why));
	if (told_.size() == kMostKinds)
		told_.erase(told_.begin());
	told_.emplace_back(kind, now);
}

void Trouble::over()
{
	if (in_ && toldStart_)
		tell("can be read again");
	in_ = false;
}

void Trouble::tell(const string &what) const
{
	string line;
	appendForTerminal(line, name_ + ": " + url_ + ": " + what);
	std::fprintf(stderr, "%s\n", line.c_str());
}
