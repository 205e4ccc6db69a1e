// Checks every #include "..." of the sources against the table of layers
// (docs/layers.txt): which file each include names, which layer that file
// and the includer belong to, and whether the table lets the one include
// the other. Prints each include it refuses with the file, the line and the
// rule, and exits 1 if there was one.
//
//   checklayers TABLE SOURCE_DIR

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One path of a "layer" line and the layer that line names.
struct LayerPath
{
    std::string Path;   // relative to the source dir; a trailing '/' holds a folder
    std::string Layer;
};

// Scan lists the folders walked for sources and Roots the folders searched for includes. Paths
// keeps table order. Allowed maps a layer to the other layers it may include.
struct Table
{
    std::vector<std::string> Scan;
    std::vector<std::string> Roots;
    std::vector<LayerPath> Paths;
    std::map<std::string, std::set<std::string>> Allowed;
    std::map<std::string, int> RuleLine;   // the "may include" line of each layer
};

// Returns false so callers can write return Fail(...).
bool Fail(const std::string& Text)
{
    std::cerr << Text << "\n";
    return false;
}

// Accepts four line forms: "scan DIR...", "root DIR...", "layer NAME PATH..." and "NAME may
// include LAYER...". Any other nonblank line fails the whole table.
bool ReadTable(const fs::path& File, Table& T)
{
    std::ifstream In(File);
    if (!In)
        return Fail("cannot read " + File.string());
    std::set<std::string> Layers;
    std::vector<std::pair<int, std::string>> Named;   // layers a rule names, to check they exist
    std::string Line;
    for (int No = 1; std::getline(In, Line); ++No) {
        // A '#' anywhere starts a comment running to the end of the line.
        if (const auto Hash = Line.find('#'); Hash != std::string::npos)
            Line.erase(Hash);
        std::istringstream Words(Line);
        std::vector<std::string> W;
        for (std::string Word; Words >> Word;)
            W.push_back(Word);
        if (W.empty())
            continue;
        const std::string Where = File.string() + ":" + std::to_string(No) + ": ";
        // These may appear many times; their words are appended in order.
        if (W[0] == "scan" || W[0] == "root") {
            auto& To = W[0] == "scan" ? T.Scan : T.Roots;
            To.insert(To.end(), W.begin() + 1, W.end());
        } else if (W[0] == "layer" && W.size() >= 3) {
            Layers.insert(W[1]);
            for (size_t i = 2; i < W.size(); ++i)
                T.Paths.push_back({W[i], W[1]});
        } else if (W.size() >= 3 && W[1] == "may" && W[2] == "include") {
            // A layer may have only one rule, so RuleLine points to a single line.
            if (T.RuleLine.count(W[0]))
                return Fail(Where + "a second rule for " + W[0]);
            T.RuleLine[W[0]] = No;
            // operator[] makes the entry even when the rule lists nothing. "X may include" alone
            // then lets X include only itself, and Allowed.at finds X later.
            auto& Allowed = T.Allowed[W[0]];
            // The ruled layer is recorded too, so a rule for an undeclared layer is refused.
            Named.push_back({No, W[0]});
            for (size_t i = 3; i < W.size(); ++i) {
                Allowed.insert(W[i]);
                Named.push_back({No, W[i]});
            }
        } else {
            return Fail(Where + "cannot read this line");
        }
    }
    // Names are checked only after the whole table is read, so rules may come before their layer
    // lines.
    for (const auto& [No, Name] : Named)
        if (!Layers.count(Name))
            return Fail(File.string() + ":" + std::to_string(No) + ": no layer named " + Name);
    // Every layer needs a rule, so main's Allowed.at and RuleLine.at find every layer.
    for (const auto& Name : Layers)
        if (!T.RuleLine.count(Name))
            return Fail(File.string() + ": no \"may include\" rule for " + Name);
    if (T.Scan.empty())
        return Fail(File.string() + ": no folder to scan");
    return true;
}

// The layer of a file (relative path with '/'), by its longest matching path.
const LayerPath* LayerOf(const Table& T, const std::string& Rel)
{
    const LayerPath* Best = nullptr;
    for (const auto& P : T.Paths) {
        const bool Folder = !P.Path.empty() && P.Path.back() == '/';
        // A path ending in '/' matches any file under it; any other path matches only itself. For
        // "engine/pak.h", both "engine/" and "engine/pak.h" match and the longer wins. On equal
        // lengths the first in the table stays.
        const bool Match = Folder ? Rel.compare(0, P.Path.size(), P.Path) == 0 : Rel == P.Path;
        if (Match && (!Best || P.Path.size() > Best->Path.size()))
            Best = &P;
    }
    return Best;
}

// The extension must match exactly, so case counts.
bool IsSource(const fs::path& P)
{
    static const std::set<std::string> Exts = {".h", ".hpp", ".c", ".cc", ".cpp", ".inl"};
    return Exts.count(P.extension().string()) > 0;
}

// generic_string gives '/' separators, as LayerOf expects. A file outside Top comes out starting
// with "../".
std::string Rel(const fs::path& Top, const fs::path& P)
{
    return P.lexically_normal().lexically_relative(Top).generic_string();
}

} // namespace

// Exits 2 on bad arguments, table or scan folder, 1 if any include or file was refused, and 0
// otherwise.
int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: checklayers TABLE SOURCE_DIR\n";
        return 2;
    }
    const fs::path TableFile = argv[1];
    // Top is absolute and normalized, so Rel can relate it to the absolute paths built from it.
    const fs::path Top = fs::absolute(argv[2]).lexically_normal();
    Table T;
    if (!ReadTable(TableFile, T))
        return 2;
    const std::string TableName = Rel(Top, fs::absolute(TableFile));

    std::vector<fs::path> Files;
    for (const auto& Dir : T.Scan) {
        if (!fs::is_directory(Top / Dir)) {
            std::cerr << TableName << ": no folder " << Dir << "\n";
            return 2;
        }
        for (const auto& E : fs::recursive_directory_iterator(Top / Dir))
            if (E.is_regular_file() && IsSource(E.path()))
                Files.push_back(E.path());
    }
    // Sorting keeps the order of the messages the same from run to run.
    std::sort(Files.begin(), Files.end());

    // Quoted includes only: the system's and the libraries' come in <...>.
    const std::regex Include(R"(^\s*#\s*include\s*"([^"]+)\")");
    int Refused = 0;
    size_t Checked = 0;
    for (const auto& File : Files) {
        const std::string From = Rel(Top, File);
        const LayerPath* FromLayer = LayerOf(T, From);
        // A file in no layer is counted as refused and its includes are not read.
        if (!FromLayer) {
            std::cerr << From << ": in no layer of " << TableName << "\n";
            ++Refused;
            continue;
        }
        std::ifstream In(File);
        std::string Line;
        for (int No = 1; std::getline(In, Line); ++No) {
            std::smatch M;
            if (!std::regex_search(Line, M, Include))
                continue;
            ++Checked;
            const std::string Name = M[1];
            const std::string Where = From + ":" + std::to_string(No) + ": \"" + Name + "\"";
            // As the compiler looks: beside the includer first, then the roots.
            std::vector<std::string> Found;
            // A file beside the includer wins outright; the roots are searched only when there is
            // none.
            if (fs::is_regular_file(File.parent_path() / Name)) {
                Found.push_back(Rel(Top, File.parent_path() / Name));
            } else {
                for (const auto& Root : T.Roots)
                    if (fs::is_regular_file(Top / Root / Name))
                        Found.push_back(Rel(Top, Top / Root / Name));
            }
            // Zero matches, or a name found under more than one root, is refused.
            if (Found.size() != 1) {
                std::cerr << Where
                          << (Found.empty() ? " names no file beside it or under a root of "
                                            : " names more than one file under the roots of ")
                          << TableName << "\n";
                ++Refused;
                continue;
            }
            const LayerPath* ToLayer = LayerOf(T, Found[0]);
            if (!ToLayer) {
                std::cerr << Where << " (" << Found[0] << ") is in no layer of " << TableName << "\n";
                ++Refused;
                continue;
            }
            // A layer may always include itself.
            if (ToLayer->Layer == FromLayer->Layer || T.Allowed.at(FromLayer->Layer).count(ToLayer->Layer))
                continue;
            std::cerr << Where << ": " << FromLayer->Layer << " may not include " << ToLayer->Layer
                      << " (" << Found[0] << "); the rule is " << TableName << ":"
                      << T.RuleLine.at(FromLayer->Layer) << "\n";
            ++Refused;
        }
    }
    if (Refused) {
        std::cerr << Refused << " include(s) refused\n";
        return 1;
    }
    // Checked counts every quoted include read, refused ones included.
    std::cout << Checked << " includes in " << Files.size() << " files keep to " << TableName << "\n";
    return 0;
}
