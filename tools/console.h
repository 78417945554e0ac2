// Standard error: one-line messages and, on a terminal, a progress bar redrawn in place.
// Safe to use from several threads.
#ifndef PULSOR_TOOLS_CONSOLE_H
#define PULSOR_TOOLS_CONSOLE_H

#include <mutex>
#include <string>

namespace pulsor::cli {

class Console {
 public:
  // The bar is drawn only when allowed and standard error is a terminal.
  explicit Console(bool progressAllowed);
  ~Console();

  bool ShowsProgress() const { return progress_; }
  // One message line ("pulsor: " is prepended); the bar, if shown, is wiped first.
  void Message(const std::string& text);
  // Lines of text as they are (the bar, if shown, is wiped first).
  void Text(const std::string& text);
  // Replaces the bar's line with text (nothing when the bar is off).
  void Progress(const std::string& text);
  void ClearProgress();
  // The bar's last state, left on the screen, and a summary line under it (nothing when the
  // bar is off).
  void Finish(const std::string& bar, const std::string& summary);

 private:
  void ClearLocked();

  std::mutex mutex_;
  bool progress_ = false;
  bool drawn_ = false;
};

// The bar for fraction (0..1) and a caption: "[=======>      ]  53%  caption", about 78
// columns wide.
std::string ProgressLine(double fraction, const std::string& caption);

}  // namespace pulsor::cli

#endif
