// The masking of a server's words in warnings, on any secret and any
// words: nothing read or written out of bounds, a warning a line at most,
// and a secret the words hold whole never shown whole.  The check takes
// secrets of printable ASCII but for what masks and the terminal's filter
// write themselves (".", "?", a blank).
#include "fuzz/input.h"
#include "imap/trouble.h"

#include <algorithm>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	constexpr std::size_t kLongestSecret = 64;
	constexpr std::size_t kLongestShown = 200 * 4 + 64; // characters of four bytes, and our own words
	const std::size_t wanted = takeByte(data, size) % kLongestSecret;
	const bool token = (takeByte(data, size) & 1) != 0;
	const std::size_t length = std::min(wanted, size);
	const std::string secret(reinterpret_cast<const char *>(data), length);
	const std::string words(reinterpret_cast<const char *>(data) + length, size - length);

	Trouble t("fuzz", "imaps://localhost/INBOX");
	if (token)
		t.keepToken(secret);
	else
		t.keepSecret("alice", secret);
	const std::string shown = t.shown("the server refused STATUS: " + serverWords(words));
	if (shown.size() > kLongestShown)
		std::abort();
	const bool checkable = secret.size() >= 4 && std::all_of(secret.begin(), secret.end(), [](char c) {
		return c > ' ' && c < 0x7f && c != '.' && c != '?';
	});
	if (checkable && words.find(secret) != std::string::npos && shown.find(secret) != std::string::npos)
		std::abort();
	return 0;
}
