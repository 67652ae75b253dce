/*
 * Reads what the watcher's windows show straight from the X server, through XSession's tree,
 * attribute and image queries, and loads standard bitmaps to compare against. The list is found by
 * position in the window tree: the shell's first child, then that child's children, of which the
 * clip window is the one with exactly one child. stableLabelImage repeats labelImage until the
 * pixels hold still, optionally checking the watcher's process state in /proc around each grab.
 */
#include "tests/x/view.h"

#include <algorithm>
#include <fstream>
#include <string>

ListView listView(XSession &x, Window shell)
{
	ListView view;
	auto top = x.children(shell);
	if (top.empty())
		return view;
	// The viewport holds the clip window, whose only child is the
	// label, and the scrollbar once there is one.
	auto parts = x.children(top.front());
	// The part with exactly one child is taken as the clip window; a later such part would
	// overwrite the earlier values.
	for (Window part : parts) {
		auto inside = x.children(part);
		if (inside.size() == 1) {
			view.clipHeight = x.attributes(part).height;
			XWindowAttributes label = x.attributes(inside.front());
			view.labelY = label.y;
			view.labelHeight = label.height;
		}
	}
	// Any second child of the viewport counts as the scrollbar.
	view.scrollbar = parts.size() > 1;
	return view;
}

std::vector<unsigned long> labelImage(XSession &x, Window shell)
{
	std::vector<unsigned long> image;
	auto top = x.children(shell);
	auto parts = top.empty() ? std::vector<Window>{} : x.children(top.front());
	// Every grandchild is grabbed in turn and each grab replaces the last, so the one kept is the
	// last in stacking order.
	for (Window part : parts)
		for (Window label : x.children(part))
			image = x.image(label);
	return image;
}

namespace {

// Whether the process sleeps (waits for input) just now.
bool sleeping(pid_t pid)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
	std::string text;
	std::getline(in, text);
	// /proc/<pid>/stat reads "pid (name) S ...": the state letter sits two characters past the
	// last ')'. A missing file gives an empty line and so "not sleeping".
	const auto end = text.rfind(')'); // the name may hold blanks
	return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S';
}

} // namespace

std::vector<unsigned long> stableLabelImage(XSession &x, Window shell, pid_t watcher)
{
	constexpr auto kSettled = std::chrono::milliseconds(500);
	std::vector<unsigned long> image;
	auto since = Clock::now();
	x.waitUntil([&] {
		// The state is checked before and after the grab, so an image counts only if the watcher
		// slept on both sides of it. A watcher that has exited never sleeps, and the wait then
		// runs until waitUntil gives up, returning the last image.
		if (watcher > 0 && !sleeping(watcher)) {
			since = Clock::now();
			return false;
		}
		std::vector<unsigned long> now = labelImage(x, shell);
		if (watcher > 0 && !sleeping(watcher)) {
			since = Clock::now();
			return false;
		}
		// An empty grab or any change restarts the 500 ms clock.
		if (now.empty() || now != image) {
			image = std::move(now);
			since = Clock::now();
			return false;
		}
		return Clock::now() - since >= kSettled;
	});
	return image;
}

Window iconWidget(XSession &x)
{
	Window shell = x.findClient("boxwardenIcon");
	auto inside = shell ? x.children(shell) : std::vector<Window>{};
	return inside.empty() ? 0 : inside.front();
}

unsigned long iconBackground(XSession &x)
{
	Window icon = iconWidget(x);
	// ~0ul stands for "not there", since no pixel of depth 24 or less has that value.
	return icon && x.isViewable(icon) ? x.pixel(icon, 1, 1) : ~0ul;
}

Window dockedIcon(XSession &x, TrayProcess &tray)
{
	const Window icon = x.findClient("boxwardenTray");
	if (!icon || !x.isViewable(icon))
		return 0;
	// parent() stops below the root, so the walk ends at the top-level window; an icon that sits
	// in a window manager's frame instead of the tray yields 0.
	for (Window up = x.parent(icon); up; up = x.parent(up))
		if (up == tray.window())
			return icon;
	return 0;
}

double darkShare(XSession &x, Window w)
{
	const std::vector<unsigned long> pixels = x.image(w);
	if (pixels.empty())
		return -1;
	const auto dark = std::count_if(pixels.begin(), pixels.end(), [](unsigned long p) {
		// Dark means the channel sum is under 384, i.e. a mean under 128: 0x707070 gives 336 and
		// counts, 0x808080 gives 384 and does not.
		return (p >> 16 & 0xff) + (p >> 8 & 0xff) + (p & 0xff) < 3 * 128;
	});
	return static_cast<double>(dark) / static_cast<double>(pixels.size());
}

std::vector<unsigned long> bitmapAsArgb(const std::string &name, unsigned long foreground, unsigned long background)
{
	unsigned width = 0, height = 0;
	unsigned char *data = nullptr;
	int xHot, yHot;
	if (XReadBitmapFileData(("/usr/include/X11/bitmaps/" + name).c_str(), &width, &height, &data, &xHot, &yHot) !=
	    BitmapSuccess)
		return {};
	std::vector<unsigned long> argb;
	// XBM rows are padded to whole bytes with the leftmost pixel in the lowest bit, so a 10-pixel
	// row takes 2 bytes and pixel 9 is bit 1 of byte 1.
	const unsigned rowBytes = (width + 7) / 8;
	for (unsigned y = 0; y < height; ++y)
		for (unsigned x = 0; x < width; ++x)
			argb.push_back(data[y * rowBytes + x / 8] >> (x % 8) & 1 ? foreground : background);
	XFree(data);
	return argb;
}
