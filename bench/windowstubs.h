// The window's desktop services for the window benchmarks: no boxes (errors
// go to stderr, questions answer Yes), no icons, no launcher, no sound.
#pragma once

#include "platform/fileicons.h"
#include "platform/prompter.h"
#include "platform/viewer.h"

#include <cstdio>
#include <functional>

namespace benchutil {

struct SilentPrompter : Prompter {
    void ErrorBox(const QString& Text) override { std::fprintf(stderr, "error: %s\n", qPrintable(Text)); }
    bool YesNo(const QString&) override { return true; }
    void Warning(const QString&) override {}
    void Information(const QString&) override {}
    std::optional<QString> InputBox(const QString&, const QString&, const QString&) override { return {}; }
    std::optional<QString> OpenFileName(const QString&, const QString&) override { return {}; }
    std::optional<QString> SaveFileName(const QString&, const QString&, const QString&, const QString&) override
    {
        return {};
    }
};
struct NoIcons : IconSource {
    QIcon IconForExtension(const QString&) override { return {}; }
};
struct NoLauncher : Launcher {
    Result Open(const QString&) override { return Result::Ok; }
};
struct NoPlayer : SoundPlayer {
    void Play(const QString&, const std::function<bool()>&) override {}
};

} // namespace benchutil
