// Ctrl-C: the handler only sets a flag; a monitoring thread turns it into Abort calls.
#ifndef PULSOR_TOOLS_INTERRUPT_H
#define PULSOR_TOOLS_INTERRUPT_H

namespace pulsor::cli {

// Installs the SIGINT handler (once, before any thread starts).
void InstallInterruptHandler();
// True once SIGINT has arrived.
bool Interrupted();

inline constexpr int kInterruptedStatus = 130;  // 128 + SIGINT, as shells report it

}  // namespace pulsor::cli

#endif
