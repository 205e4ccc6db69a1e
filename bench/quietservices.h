// Engine services for the benchmark programs: they say and ask nothing.
#pragma once

#include "services.h"

#include <string>

namespace benchutil {

struct QuietServices : pakfiles::PakServices {
    void LogMessage(const std::string&) override {}
    void ErrorBox(const std::string&) override {}
    bool AskYesNo(const std::string&) override { return true; }
    bool ConfirmDelete() override { return false; }
    bool ConfirmOverwrite() override { return false; }
    bool ConfirmUpdate() override { return false; }
    bool EscapePressed() override { return false; }
    void TreeRebuilt() override {}
};

} // namespace benchutil
