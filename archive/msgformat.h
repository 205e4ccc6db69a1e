// Message texts with "%s" and "%d" directives, filled from an argument list.
// Argument text is copied as it is: a "%" inside an argument is never read as
// a directive.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace pakfiles {

class MsgArg {
public:
    MsgArg(std::string_view s) : v_(s) {}
    MsgArg(const std::string& s) : v_(std::string_view(s)) {}
    MsgArg(const char* s) : v_(std::string_view(s)) {}
    MsgArg(int v) : v_(static_cast<int64_t>(v)) {}
    MsgArg(long v) : v_(static_cast<int64_t>(v)) {}
    MsgArg(long long v) : v_(static_cast<int64_t>(v)) {}
    MsgArg(unsigned v) : v_(static_cast<int64_t>(v)) {}
    MsgArg(unsigned long v) : v_(static_cast<int64_t>(v)) {}
    MsgArg(unsigned long long v) : v_(static_cast<int64_t>(v)) {}

    bool IsText() const { return std::holds_alternative<std::string_view>(v_); }
    std::string_view Text() const { return std::get<std::string_view>(v_); }
    int64_t Number() const { return std::get<int64_t>(v_); }

private:
    std::variant<std::string_view, int64_t> v_;
};

// "%s" takes the next argument as text, "%d" as a decimal integer, "%%" is a
// single "%". A directive without a matching argument, or any other "%"
// sequence, is copied unchanged.
std::string FormatMessage(std::string_view Format, std::initializer_list<MsgArg> Args = {});

} // namespace pakfiles
