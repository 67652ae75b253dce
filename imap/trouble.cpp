#include "imap/trouble.h"
#include "decode/terminal.h"
#include "decode/utf8.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_set>

using std::string;
using std::string_view;

namespace {

constexpr std::size_t kLongestReason = 200; // characters
// A character a terminal is shown stands for four bytes at most.
constexpr std::size_t kMostBytesPerCharacter = 4;
// A piece of a secret this long is masked wherever it stands, whole or
// not: a server may cut a secret by a line break or a literal, or send it
// back in another case.  Of base64, whose case matters, a shorter piece
// holds a few bytes at most, and would match ordinary words.
constexpr std::size_t kShortestPiece = 4;
constexpr std::size_t kShortestEncodedPiece = 8;
// A trouble after the folder has been read this long without one is news
// again, whatever its kind.
constexpr std::chrono::hours kNewsAgainAfter{1};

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

string folded(string_view text)
{
	string out(text);
	for (char &c : out)
		if (c >= 'A' && c <= 'Z')
			c = static_cast<char>(c - 'A' + 'a');
	return out;
}

// Marks every byte of text that is part of a piece of secret at least
// shortest bytes long, or of the whole of a shorter secret.
void markPieces(string_view text, string_view secret, std::size_t shortest, std::vector<bool> &hidden)
{
	const std::size_t k = std::min(shortest, secret.size());
	if (k == 0 || text.size() < k)
		return;
	std::unordered_set<string_view> pieces;
	for (std::size_t i = 0; i + k <= secret.size(); ++i)
		pieces.insert(secret.substr(i, k));
	for (std::size_t at = 0; at + k <= text.size(); ++at)
		if (pieces.contains(text.substr(at, k)))
			std::fill_n(hidden.begin() + static_cast<long>(at), k, true);
}

// A trouble's kind: its reason up to the server's own words, which follow
// the first colon, and any number in it aside (a port, a time, a count).
string kindOf(const string &why)
{
	string kind;
	for (char c : string_view(why).substr(0, why.find(':')))
		if (c < '0' || c > '9')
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

void Trouble::keepSent(const string &message)
{
	// A shorter one holds none of the secret ("*" to cancel, "AQ==" after
	// an error), and would be masked wherever it stands.
	if (message.size() >= kShortestEncodedPiece)
		keep(message, true);
}

// Each byte of the reason that is part of a secret, or of a piece of one
// long enough to give it away, is hidden, and each run of them shows as
// "...": all of the reason is masked before it is cut to a line, so that
// no part of a secret is left where the cut falls.  A mask is never looked
// at again, so that a secret that is part of it (".") is masked once.
string Trouble::shown(const string &why) const
{
	std::vector<bool> hidden(why.size());
	const string lower = folded(why);
	for (const Secret &s : secrets_) {
		if (s.encoded)
			markPieces(why, s.text, kShortestEncodedPiece, hidden);
		else
			markPieces(lower, folded(s.text), kShortestPiece, hidden);
	}
	string masked;
	for (std::size_t at = 0; at < why.size() && masked.size() < kLongestReason * kMostBytesPerCharacter; ++at) {
		if (!hidden[at])
			masked += why[at];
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
	if (overAt_ && now - *overAt_ >= kNewsAgainAfter)
		toldKind_.clear();
	const string kind = kindOf(why);
	toldStart_ = kind != toldKind_;
	if (toldStart_)
		tell(shown(why));
	toldKind_ = kind;
}

void Trouble::over(Clock::time_point now)
{
	if (in_ && toldStart_)
		tell("can be read again");
	if (in_)
		overAt_ = now;
	in_ = false;
}

void Trouble::tell(const string &what) const
{
	string line;
	appendForTerminal(line, name_ + ": " + url_ + ": " + what);
	std::fprintf(stderr, "%s\n", line.c_str());
}
