// The keyboard as the windowing system holds it. Long runs dispatch only a
// few events between items, so a key held down since before the run sends
// no press the window could see; this asks the display server instead.
#pragma once

#include <optional>

// Whether Esc is held down at this moment; nullopt when the platform cannot
// tell, and then only the presses delivered to the window count.
std::optional<bool> EscapeHeldDown();
