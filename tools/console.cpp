/*
 * Writes messages and a progress bar to standard error so that neither garbles the other. The
 * writing methods hold one mutex for a whole write, and drawn_ remembers whether a bar occupies
 * the current line, so that the next message wipes it first. ProgressLine only builds a string and
 * needs no lock.
 */
#include "console.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace pulsor::cli {

Console::Console(bool progressAllowed) : progress_(progressAllowed && ::isatty(STDERR_FILENO) == 1) {}

Console::~Console() { ClearProgress(); }

void Console::Message(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  ClearLocked();
  const std::string line = "pulsor: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void Console::Text(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  ClearLocked();
  std::fwrite(text.data(), 1, text.size(), stderr);
}

void Console::Progress(const std::string& text) {
  // progress_ is set once, in the constructor, so it can be read before the lock is taken.
  if (!progress_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string line = "\r" + text + "\033[K";
  std::fwrite(line.data(), 1, line.size(), stderr);
  drawn_ = true;
}

void Console::ClearProgress() {
  std::lock_guard<std::mutex> lock(mutex_);
  ClearLocked();
}

void Console::Finish(const std::string& bar, const std::string& summary) {
  if (!progress_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string text = "\r" + bar + "\033[K\npulsor: " + summary + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  // The cursor is now on an empty line below the summary, so no bar is left to wipe.
  drawn_ = false;
}

// The caller must already hold mutex_; it is not recursive, so locking it again here would
// deadlock.
void Console::ClearLocked() {
  if (!drawn_) return;
  std::fputs("\r\033[K", stderr);
  drawn_ = false;
}

std::string ProgressLine(double fraction, const std::string& caption) {
  constexpr int kWidth = 30;
  fraction = std::clamp(fraction, 0.0, 1.0);
  // 0.53 gives 15 '=', one '>' and 14 spaces; at 1.0 filled is 30 and no '>' is drawn.
  const int filled = static_cast<int>(fraction * kWidth);
  std::string bar = "[";
  for (int i = 0; i < kWidth; ++i) bar.push_back(i < filled ? '=' : (i == filled ? '>' : ' '));
  bar += "]";
  char percent[16];
  std::snprintf(percent, sizeof percent, " %3d%%  ", static_cast<int>(fraction * 100.0));
  std::string line = bar + percent;
  // Keep the line inside 79 columns; a long name keeps its end, where the file name is.
  constexpr size_t kRoom = 79;
  const size_t left = kRoom > line.size() ? kRoom - line.size() : 0;
  if (caption.size() <= left) {
    line += caption;
  } else if (left > 3) {
    // With 40 bytes left, a 50-byte caption starts at byte 13 (50 - 37), then moves past UTF-8
    // continuation bytes so that no character is cut.
    size_t from = caption.size() - (left - 3);
    while (from < caption.size() && (static_cast<unsigned char>(caption[from]) & 0xC0) == 0x80) ++from;
    line += "..." + caption.substr(from);
  }
  return line;
}

}  // namespace pulsor::cli
