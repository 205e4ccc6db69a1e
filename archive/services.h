// The engine's only way to reach the user. The window implements it with real
// boxes, varnex-cli with stderr and fixed answers, the tests with a script.
#pragma once

#include <cstdint>
#include <string>

namespace pakfiles {

class PakServices {
public:
    virtual ~PakServices() = default;

    // One finished line for the Messages pane (already formatted).
    virtual void LogMessage(const std::string& line) = 0;
    // A modal error box with an OK button; returns when it is closed.
    virtual void ErrorBox(const std::string& text) = 0;
    // Something the user must read that does not make the command fail (a
    // pak that is only read, and why); an error box unless told otherwise.
    virtual void Notice(const std::string& text) { ErrorBox(text); }
    // A line that whoever reads the pak is told once, even when messages
    // are not shown otherwise (a pak whose bytes read more than one way):
    // the Messages pane, never a box.
    virtual void Caution(const std::string& text) { LogMessage(text); }
    // A confirmation box with Yes and No; true for Yes.
    virtual bool AskYesNo(const std::string& text) = 0;

    // The three confirmation options, read at the moment they are needed.
    virtual bool ConfirmDelete() = 0;     // "Confirm before deleting a file"
    virtual bool ConfirmOverwrite() = 0;  // "Confirm before overwriting an extracted file"
    virtual bool ConfirmUpdate() = 0;     // "Confirm before overwriting an imported file"

    // The Esc poll of long loops: true when the user asked to stop.
    virtual bool EscapePressed() = 0;

    // The records and the tree are about to change: DirTree is freed or
    // PakDir changes (records added, removed, renamed or moved, or read
    // again), and every pointer into them may dangle until TreeRebuilt.
    // Whoever shows them lets go of them now. Said once after each
    // TreeRebuilt, before the first such change.
    virtual void TreeChanging() {}
    // DirTree was built again; the window refills its folder tree and
    // selects the top level.
    virtual void TreeRebuilt() = 0;

    // Progress of a long run: Done of Total items. Optional.
    virtual void Progress(int64_t Done, int64_t Total) { (void)Done; (void)Total; }
};

} // namespace pakfiles
