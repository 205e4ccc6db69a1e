// The help texts of varnex and varnex-cli, and the manual pages written from
// them: each sentence lives here once, so "--help" and "man" cannot drift.
// Standard library only; the editor links this without the engine.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnexhelp {

// One option: its spellings as shown ("-v, --verbose", "-C DIR") and its text.
using Option = std::pair<std::string_view, std::string_view>;

// One sub-command of a tool, as its help shows it.
struct CommandText {
    std::string_view Name;
    std::string_view Synopsis;   // the arguments, as in "PAK NAME..."
    std::string_view Summary;    // one line for the tool's help
    std::string_view Help;       // the rest of the command's help; "  -X ..." lines are its options
};

// A program's help. Texts are lines ending in "\n"; a line indented by two
// blanks is shown as it stands (a layout example), the others are running
// text that a manual page may fill anew.
struct ProgramText {
    std::string_view Name;         // "varnex-cli"
    std::string_view Summary;      // the manual page's NAME line, after the dash
    std::string_view Synopsis;     // after the program name in "usage:"
    std::string_view Description;
    std::vector<Option> Options;
    std::string_view ExitStatus;   // empty: no such section
    std::string_view Files;        // empty: no such section
    std::string_view SeeAlso;      // the other page, as "varnex(1)"
};

const ProgramText& EditorText();
const ProgramText& ToolText();

// Running text as lines of at most Width columns (a word longer than that
// stands alone), for a help text that is put together from parts.
std::string WrapText(std::string_view Text, size_t Width);

// "--version": the program's name and the project's version, one line.
std::string VersionOf(const ProgramText& P);

// "--help" of a program; Commands are listed between the description and the
// options (varnex-cli).
std::string HelpOf(const ProgramText& P, const std::vector<CommandText>& Commands = {});
// "varnex-cli COMMAND --help": the command's text, then its options and the
// tool's own.
std::string CommandHelpOf(const ProgramText& P, const CommandText& C);

// The manual page (man(7) macros) of a program: the same texts, with a
// COMMANDS section that holds every command's whole help.
std::string ManPageOf(const ProgramText& P, const std::vector<CommandText>& Commands, std::string_view Version);

} // namespace varnexhelp
