// varnex-mkdoc: writes, at build time, what is made from the programs' own
// help texts and command table:
//   varnex-mkdoc man varnex|varnex-cli VERSION OUT     a manual page
//   varnex-mkdoc completion TEMPLATE OUT               the bash completion
#include "cli.h"
#include "helptext.h"

#include <fstream>
#include <iostream>
#include <sstream>

namespace {

bool WriteFile(const std::string& Path, const std::string& Text)
{
    // Binary mode writes the text's "\n" line ends unchanged; trunc replaces any earlier output.
    std::ofstream out(Path, std::ios::binary | std::ios::trunc);
    out << Text;
    out.close();
    // The stream is checked after close, so a write that fails only when the file is flushed still
    // counts as a failure.
    if (!out) {
        std::cerr << "varnex-mkdoc: cannot write " << Path << "\n";
        return false;
    }
    return true;
}

void Replace(std::string& Text, const std::string& Key, const std::string& Value)
{
    // The search resumes past the inserted Value, so a Value that contains Key is not replaced
    // again and the loop ends.
    for (size_t at = Text.find(Key); at != std::string::npos; at = Text.find(Key, at + Value.size()))
        Text.replace(at, Key.size(), Value);
}

std::string Completion(std::string Template)
{
    std::string names, options;
    for (const varnexcli::Command& c : varnexcli::Commands()) {
        // Every command's name is collected, space-separated, for @COMMANDS@.
        names += (names.empty() ? "" : " ") + std::string(c.Name);
        // A command with neither kind of option gets no case arm.
        if (c.ValueOptions.empty() && c.FlagOptions.empty())
            continue;
        std::string opts, flags;
        for (std::string_view o : c.ValueOptions)
            opts += (opts.empty() ? "" : " ") + std::string(o);
        for (std::string_view o : c.FlagOptions)
            flags += (flags.empty() ? "" : " ") + std::string(o);
        // Each arm is one bash case line: name) valueopts="..." followed by flagopts="..." only
        // when the command has flags, ending in ;;.
        options += "                    " + std::string(c.Name) + ") valueopts=\"" + opts + "\"" +
                   (flags.empty() ? "" : " flagopts=\"" + flags + "\"") + " ;;\n";
    }
    // This drops the last newline, so the template's own line end follows the final arm.
    if (!options.empty())
        options.pop_back();
    Replace(Template, "@COMMANDS@", names);
    Replace(Template, "@VALUE_OPTIONS@", options);
    return Template;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> a(argv + 1, argv + argc);
    // The page needs exactly four arguments: VERSION goes into the page, and OUT is the file that
    // gets written.
    if (a.size() == 4 && a[0] == "man" && (a[1] == "varnex" || a[1] == "varnex-cli")) {
        std::string page = a[1] == "varnex" ? varnexhelp::ManPageOf(varnexhelp::EditorText(), {}, a[2])
                                            : varnexcli::ManPage(a[2]);
        return WriteFile(a[3], page) ? 0 : 1;
    }
    if (a.size() == 3 && a[0] == "completion") {
        std::ifstream in(a[1], std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        // An input file that cannot be opened leaves in failed, so a missing template is reported
        // instead of writing an empty completion.
        if (!in) {
            std::cerr << "varnex-mkdoc: cannot read " << a[1] << "\n";
            return 1;
        }
        return WriteFile(a[2], Completion(text.str())) ? 0 : 1;
    }
    std::cerr << "usage: varnex-mkdoc man varnex|varnex-cli VERSION OUT\n"
                 "       varnex-mkdoc completion TEMPLATE OUT\n";
    // Exit status 2 means wrong usage, as with the other tools.
    return 2;
}
