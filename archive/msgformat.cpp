/*
 * Fills "%s" and "%d" directives from Args in one left-to-right pass, taking the arguments in
 * order. Argument text is appended and never scanned again, so a "%" inside it stays literal. For
 * example, ("%d%% of %s", {5, "maps"}) gives "5% of maps".
 */
#include "msgformat.h"

#include <vector>

namespace pakfiles {

std::string FormatMessage(std::string_view Format, std::initializer_list<MsgArg> Args)
{
    std::vector<const MsgArg*> args;
    args.reserve(Args.size());
    for (const MsgArg& a : Args)
        args.push_back(&a);

    std::string out;
    out.reserve(Format.size() + 32);
    size_t next = 0;
    for (size_t i = 0; i < Format.size(); ++i) {
        char c = Format[i];
        // A "%" that is the last byte has no letter after it and is copied as it stands.
        if (c != '%' || i + 1 >= Format.size()) {
            out += c;
            continue;
        }
        char d = Format[i + 1];
        if (d == '%') {
            out += '%';
            ++i;
        } else if ((d == 's' || d == 'd') && next < args.size()) {
            const MsgArg& a = *args[next++];
            if (a.IsText())
                out += a.Text();
            else
                out += std::to_string(a.Number());
            ++i;
        } else {
            // This covers "%x" and also "%s" once the arguments are used up. Only the "%" is
            // copied here; the next byte follows on the next turn, so the text comes out
            // unchanged.
            out += c;
        }
    }
    return out;
}

} // namespace pakfiles
