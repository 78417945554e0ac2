// Ctrl-C (SIGINT) and SIGTERM: the handler only notes the signal; a monitoring thread turns
// it into cancellations, and the command ends without partial output.
#ifndef PULSOR_TOOLS_INTERRUPT_H
#define PULSOR_TOOLS_INTERRUPT_H

namespace pulsor::cli {

// Installs the handlers (once, before any thread starts).
void InstallInterruptHandler();
// True once SIGINT or SIGTERM has arrived.
bool Interrupted();
// The exit status after it, as shells report a death by that signal: 130 for SIGINT, 143
// for SIGTERM.
int InterruptedStatus();

}  // namespace pulsor::cli

#endif
