#include "helptext.h"

namespace varnexhelp {

namespace {

// Option texts start in this column of "--help"; longer lines wrap below it.
constexpr size_t kTextColumn = 18;
constexpr size_t kWidth = 79;

const Option kHelpOption{"-h, --help", "show this help"};
const Option kVersionOption{"--version", "print the program's name and version"};

// Text wrapped at Width, every line after the first indented by Indent.
std::string Wrapped(std::string_view Text, size_t FirstColumn, size_t Indent, size_t Width = kWidth)
{
    std::string out;
    size_t column = FirstColumn;
    bool first = true;
    while (!Text.empty()) {
        size_t space = Text.find(' ');
        std::string_view word = Text.substr(0, space);
        Text.remove_prefix(space == std::string_view::npos ? Text.size() : space + 1);
        if (!first) {
            if (column + 1 + word.size() > Width) {
                out += "\n" + std::string(Indent, ' ');
                column = Indent;
            } else {
                out += ' ';
                ++column;
            }
        }
        out += word;
        column += word.size();
        first = false;
    }
    return out;
}

std::string OptionLine(const Option& O)
{
    std::string head = "  " + std::string(O.first);
    head += head.size() + 1 < kTextColumn ? std::string(kTextColumn - head.size(), ' ')
                                          : "\n" + std::string(kTextColumn, ' ');
    return head + Wrapped(O.second, kTextColumn, kTextColumn) + "\n";
}

// Splits a command's help into its running text and its option lines.
std::pair<std::string, std::string> SplitOptions(std::string_view Help)
{
    std::string text, options;
    bool inOption = false;
    while (!Help.empty()) {
        size_t nl = Help.find('\n');
        std::string_view line = Help.substr(0, nl == std::string_view::npos ? Help.size() : nl + 1);
        Help.remove_prefix(line.size());
        // An option's text that runs on is indented past the option's names:
        // it stays with its option.
        inOption = line.substr(0, 3) == "  -" || (inOption && line.substr(0, 4) == "    ");
        (inOption ? options : text) += line;
    }
    return {text, options};
}

// --- manual pages

// Text for the page body: roff's escape character and a leading control
// character are neutralised, and "-" becomes a real hyphen-minus so options
// can be copied from the page.
std::string Roff(std::string_view Text)
{
    std::string out;
    bool lineStart = true;
    for (char c : Text) {
        if (lineStart && (c == '.' || c == '\''))
            out += "\\&";
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
        lineStart = c == '\n';
    }
    return out;
}

// A block of help text: running lines as they are (man fills them), a blank
// line as a new paragraph, indented lines kept as they stand.
std::string RoffBlock(std::string_view Text)
{
    std::string out;
    bool verbatim = false;
    while (!Text.empty()) {
        size_t nl = Text.find('\n');
        std::string_view line = Text.substr(0, nl);
        Text.remove_prefix(nl == std::string_view::npos ? Text.size() : nl + 1);
        bool indented = line.substr(0, 2) == "  ";
        if (indented != verbatim) {
            out += indented ? ".RS 4\n.nf\n" : ".fi\n.RE\n";
            verbatim = indented;
        }
        if (line.empty())
            out += ".PP\n";
        else
            out += Roff(indented ? line.substr(2) : line) + "\n";
    }
    if (verbatim)
        out += ".fi\n.RE\n";
    return out;
}

// One option item of a page.
std::string RoffOption(std::string_view Names, std::string_view Text)
{
    return ".TP\n.B " + Roff(Names) + "\n" + Roff(Text) + "\n";
}

// The "  -C DIR          text" lines of a command's help as option items.
std::string RoffOptionLines(std::string_view Lines)
{
    std::string out;
    std::string names, text;
    auto item = [&] {
        if (!names.empty())
            out += RoffOption(names, text);
    };
    while (!Lines.empty()) {
        size_t nl = Lines.find('\n');
        std::string_view line = Lines.substr(0, nl);
        Lines.remove_prefix(nl == std::string_view::npos ? Lines.size() : nl + 1);
        if (line.substr(0, 3) != "  -") {
            // The text of the option above, run on to this line.
            const size_t at = line.find_first_not_of(' ');
            if (at != std::string_view::npos)
                text += (text.empty() ? "" : " ") + std::string(line.substr(at));
            continue;
        }
        item();
        line.remove_prefix(2);
        size_t gap = line.find("  ");
        names = line.substr(0, gap);
        text.clear();
        if (gap != std::string_view::npos) {
            std::string_view rest = line.substr(gap);
            rest.remove_prefix(rest.find_first_not_of(' '));
            text = rest;
        }
    }
    item();
    return out;
}

std::string Upper(std::string_view S)
{
    std::string out(S);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return out;
}

} // namespace

const ProgramText& EditorText()
{
    static const ProgramText text{
        "varnex",
        "editor for the pak archives of Corvane",
        "[PAK]",
        "Opens the editor for the pak archives in which the game Corvane keeps its\n"
        "data, with PAK open when it is given. The window shows the pak's folders in\n"
        "a tree beside a file list; its menus extract, import, delete, rename and\n"
        "view stored files. Every change goes to the pak file at once.\n"
        "\n"
        "Paks of 72-byte records (the game's own), of 64-byte records and of\n"
        "128-byte \"SPAK\" records are opened and changed alike; the layout is told\n"
        "from the pak's bytes (see varnex-cli(1)) and shown in the status bar and\n"
        "the title. File > New pak takes the layout from the save dialog's file\n"
        "type; File > Convert to... writes the open pak in another layout.\n",
        {kHelpOption, kVersionOption},
        "",
        "The settings are kept in varnex.ini beside the program when the program's\n"
        "folder is writable, else in $XDG_CONFIG_HOME/varnex/varnex.ini\n"
        "(~/.config/varnex/varnex.ini when XDG_CONFIG_HOME is not set).\n"
        "Help > Contents opens the manual readme.htm: the one beside the program,\n"
        "else the installed one in ../share/doc/varnex/ seen from the program's folder.\n",
        "varnex-cli(1)",
    };
    return text;
}

const ProgramText& ToolText()
{
    static const ProgramText text{
        "varnex-cli",
        "read and change pak archives from the command line",
        "[-v] COMMAND ARGS...",
        "Reads and changes pak archives.\n"
        "\n"
        "Names are printed as stored, except that a control byte (below 0x20, and\n"
        "0x7F) is printed as \\xHH (two hex digits), and a \"\\\" as \"\\\\\" where it comes\n"
        "before a \"\\\", a control byte, or \"x\" and two hex digits. So one record is\n"
        "always one line, and a name like maps\\e1m1.bsp prints as it is. Commands\n"
        "take names in the printed form: \"\\\\\" stands for \"\\\", \\xHH for the byte HH,\n"
        "any other \"\\\" for itself. Messages print names and paths the same way.\n"
        "\n"
        "A name that add or rename gives must not be empty, begin with \"/\", have a\n"
        "\"..\" level or an empty or \".\" level, or hold a colon or a control byte;\n"
        "it must not be the path of a stored folder (maps beside maps/a.bsp), nor\n"
        "run through a stored file as if it were a folder. A new entry's name has\n"
        "at most 55 bytes, a renamed one at most 56 (119 and 120 in a pak of\n"
        "128-byte records). The editor holds names to the same rules.\n"
        "\n"
        "Three record layouts share the 12-byte header (ident, directory offset,\n"
        "directory length): 72-byte records under \"PACK\" (the game's own, with\n"
        "packed entries), 64-byte records under \"PACK\", and 128-byte records with\n"
        "120-byte names under \"SPAK\". A pak's layout is told from its bytes alone,\n"
        "never from its file name: \"SPAK\" is 128; under \"PACK\" a directory\n"
        "length that only 72 divides is 72, one that only 64 divides is 64. A\n"
        "length both divide (a multiple of 576) is read as the layout whose every\n"
        "record is plausible (a name without control bytes, which may fill its\n"
        "field, and data inside the file), 72 when both are, else the one that\n"
        "reads best (control bytes in names forgiven first); list and extract\n"
        "then say so on stderr.\n"
        "An empty directory\n"
        "reads as 72. Every command works on every layout; what is stored in a pak\n"
        "of 64- or 128-byte records is stored whole.\n",
        {{"-v, --verbose", "write the engine's messages to stderr"},
         {"-h, --help", "show this help; \"varnex-cli COMMAND --help\" or \"varnex-cli help COMMAND\" for a command"},
         kVersionOption},
        "0 success, 1 failure (one line on stderr names the file or entry), 2 wrong usage.",
        "",
        "varnex(1)",
    };
    return text;
}

std::string HelpOf(const ProgramText& P, const std::vector<CommandText>& Commands)
{
    std::string s = "usage: " + std::string(P.Name) + " " + std::string(P.Synopsis) + "\n\n" +
                    std::string(P.Description);
    if (!Commands.empty()) {
        s += "\nCommands:\n";
        for (const CommandText& c : Commands) {
            std::string head = "  " + std::string(c.Name) + " " + std::string(c.Synopsis);
            s += head;
            s += head.size() < 44 ? std::string(44 - head.size(), ' ') : std::string("\n") + std::string(44, ' ');
            s += Wrapped(c.Summary, 44, 44) + "\n";
        }
    }
    s += "\nOptions:\n";
    for (const Option& o : P.Options)
        s += OptionLine(o);
    if (!P.Files.empty())
        s += "\nFiles:\n" + std::string(P.Files);
    if (!P.ExitStatus.empty())
        s += "\n" + Wrapped("Exit status: " + std::string(P.ExitStatus), 0, 0) + "\n";
    return s;
}

std::string CommandHelpOf(const ProgramText& P, const CommandText& C)
{
    auto [text, options] = SplitOptions(C.Help);
    std::string s = "usage: " + std::string(P.Name) + " " + std::string(C.Name) + " " + std::string(C.Synopsis) +
                    "\n\n" + text + "\nOptions:\n" + options;
    // The tool's options, with the plain help line: the pointer to the
    // commands' help is no news here.
    for (const Option& o : P.Options)
        if (o.first != kVersionOption.first)
            s += OptionLine(o.first == kHelpOption.first ? kHelpOption : o);
    return s;
}

std::string WrapText(std::string_view Text, size_t Width)
{
    return Wrapped(Text, 0, 0, Width) + "\n";
}

std::string VersionOf(const ProgramText& P)
{
    return std::string(P.Name) + " " VARNEX_VERSION "\n";
}

std::string ManPageOf(const ProgramText& P, const std::vector<CommandText>& Commands, std::string_view Version)
{
    std::string s = ".\\\" Written by varnex-mkdoc from the programs' help texts; do not edit.\n";
    s += ".TH " + Upper(Roff(P.Name)) + " 1 \"\" \"Varnex " + std::string(Version) + "\" \"User Commands\"\n";
    // Names and paths must not be split at a line's end.
    s += ".nh\n";
    s += ".SH NAME\n" + Roff(P.Name) + " \\- " + Roff(P.Summary) + "\n";
    s += ".SH SYNOPSIS\n.B " + Roff(P.Name) + "\n" + Roff(P.Synopsis) + "\n";
    s += ".SH DESCRIPTION\n" + RoffBlock(P.Description);
    if (!Commands.empty()) {
        s += ".SH COMMANDS\n";
        for (const CommandText& c : Commands) {
            auto [text, options] = SplitOptions(c.Help);
            s += ".TP\n\\fB" + Roff(c.Name) + "\\fR " + Roff(c.Synopsis) + "\n" + Roff(c.Summary) + ".\n";
            s += ".RS\n" + RoffBlock(text);
            s += RoffOptionLines(options);
            s += ".RE\n";
        }
    }
    s += ".SH OPTIONS\n";
    for (const auto& [names, text] : P.Options)
        s += RoffOption(names, text);
    if (!P.Files.empty())
        s += ".SH FILES\n" + RoffBlock(P.Files);
    if (!P.ExitStatus.empty())
        s += ".SH EXIT STATUS\n" + Roff(P.ExitStatus) + "\n";
    if (!P.SeeAlso.empty()) {
        std::string_view see = P.SeeAlso;
        size_t paren = see.find('(');
        s += ".SH SEE ALSO\n.BR " + Roff(see.substr(0, paren)) + " " + std::string(see.substr(paren)) + "\n";
    }
    return s;
}

} // namespace varnexhelp
