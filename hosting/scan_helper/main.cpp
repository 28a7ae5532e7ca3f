// korvantis-plugin-scan vst|module LIBRARY
//
// Loads one plug-in library the way the program does and lets it go. Exit status 0: it loaded;
// 2: it lied while loading (impossible counts or texts) and is refused, with the reason on
// standard output; 3: it is no plug-in or cannot be loaded at all, which the program finds out
// safely by itself whenever a document asks for it; 4: a library that opens but has no plug-in
// entry (code the plug-ins beside it share), to be passed over without a word; 1: bad use. A library that
// crashes or hangs takes only this process with it; the program that started it reads the ending.

#include "hosting/plugin_scan.h"
#include "hosting/vst_wrapper.h"
#include "model/catalogue/module_factory.h"
#include "platform/dynlib/dynlib.h"
#include "platform/framework/program_start.h"
#include "platform/framework/user_services.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace kv;

// The host a plug-in sees while it loads: nothing plays, nothing is shown.
class quiet_host final : public VST_HostApp {
  public:
    void StartIdle() override {}
    void StopIdle() override {}
    void ProcessEvents(vst2::VstEvents*) override {}
    int SetTime(vst2::VstTimeInfo*) override { return 0; }
    vst2::VstTimeInfo* GetTimeInfo(int32_t) override { return &time_; }
    int GetSampleRate() override { return 44100; }
    int GetBlockSize() override { return 96; }
    int OpenFileSelector(int, const std::string&, std::string&) override { return 0; }
    void OnAutomate(int, float) override {}
    bool IsAutoReloadEnabled() override { return false; }
    void UpdateDisplay() override {}

  private:
    vst2::VstTimeInfo time_{};
};

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string file_name_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Ends without running the library's or the program's exit code: what ran while loading is all
// that was asked.
[[noreturn]] void finish(int status, const std::string& said) {
    if (!said.empty()) std::printf("%s\n", said.c_str());
    std::fflush(stdout);
    std::_Exit(status);
}

} // namespace

int main(int argc, char** argv) {
    kv::platform::ignore_file_size_signal();
    if (argc != 3 || (std::string(argv[1]) != "vst" && std::string(argv[1]) != "module")) {
        std::fprintf(stderr, "usage: korvantis-plugin-scan vst|module LIBRARY\n");
        return 1;
    }
    const std::string kind = argv[1];
    const std::string path = argv[2];
    platform::RecordingUserServices ui;
    platform::set_user_services(&ui);
    if (kind == "vst") {
        quiet_host host;
        VST_Wrapper wrapper(host);
        if (wrapper.Load(path, folder_of(path)) == 0) {
            wrapper.Unload();
            finish(0, {});
        }
        if (wrapper.LoadFoundNoEntry()) finish(no_plugin_entry_status, {});
        if (!wrapper.LoadRefusedCounts())
            finish(3, ui.message_boxes.empty() ? "" : ui.message_boxes.front().text);
    } else {
        // The catalogue names a library it cannot open as refused; here that is no plug-in at
        // all. A hosted plug-in's wrapper tells the two apart itself, so that library is not
        // loaded, run and unloaded twice.
        {
            platform::DynamicLibrary library;
            if (!library.open(path)) finish(3, library.error());
        }
        ModuleFactory::Instance().AddModuleFile("", file_name_of(path), path);
        if (ui.message_boxes.empty()) finish(0, {});
    }
    std::string said =
        ui.message_boxes.empty() ? std::string("it failed to load") : ui.message_boxes.front().text;
    for (char& c : said)
        if (c == '\n') c = ' ';
    finish(2, said);
}
