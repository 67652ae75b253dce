// Warnings of trouble with the server, on standard error.  A server's
// words are a stranger's: nothing reaches the terminal that it would obey
// (decode/terminal.h), no more than a line, and never a password or token
// in any form it was sent in, whole or in part, should a server send it
// back.  A server that fails and recovers again and again is told of once.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// In a reason, where the server's own words begin: they alone are masked,
// so that what masks hide of the helper's words gives nothing away.
inline constexpr char kServerWords = '\x1f';
inline std::string serverWords(std::string_view words)
{
	return kServerWords + std::string(words);
}

class Trouble {
public:
	Trouble(std::string name, std::string url) : name_(std::move(name)), url_(std::move(url)) {}

	// The password, and the user it goes with, to be masked from now on.
	void keepSecret(const std::string &user, const std::string &password);
	// An OAuth 2.0 token, to be masked from now on with the token taken
	// before it (a login may take two).
	void keepToken(const std::string &token);
	// A message that carried the latest password or token to the server,
	// as it was sent (libcurl builds the SASL messages: they are taken
	// from what it sent, not built again here).
	void keepSent(const std::string &message);
	// Trouble is told when it starts, and when it is over; but a kind of
	// trouble told in the last hour is not told again, nor its end.
	using Clock = std::chrono::steady_clock;
	void started(const std::string &why, Clock::time_point now = Clock::now());
	void over();
	// Tells of something else, once each time it is called.
	void tell(const std::string &what) const;
	// A reason as a warning shows it.
	std::string shown(const std::string &why) const;

private:
	struct Secret {
		std::string text;
		bool encoded; // base64, whose case matters
	};
	void forget(std::size_t keep);
	void keep(std::string text, bool encoded);

	std::string name_, url_;
	// The forms of the password, or of the last two tokens, the latest
	// from current_ on.
	std::vector<Secret> secrets_;
	std::size_t current_ = 0;
	bool in_ = false;
	std::vector<std::pair<std::string, Clock::time_point>> told_; // the kinds told, and when
	bool toldStart_ = false; // of the trouble we are in
};
