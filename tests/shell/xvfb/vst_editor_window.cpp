// A hosted plug-in's editor pane in a window of its own on the display, for the window cases:
//   kv_vst_editor_window show <plug-in>        opens the editor and prints "pane <id> children
//                                              <n> size <w> <h>" (the pane window's id on the
//                                              display and how many windows the plug-in put in
//                                              it), then runs until it is ended
//   kv_vst_editor_window cycle <plug-in> <n>   opens and closes the editor n times, printing
//                                              "cycle <i> pane <id> children <n>" while each is
//                                              open, then "closed"; exit status 0 when all went
//   kv_vst_editor_window replace <plug-in>...  for each plug-in in turn, as a document replaced
//                                              after its editor was opened: loads it, opens its
//                                              editor in a pane, closes the pane and unloads it,
//                                              then runs the event loop on; prints "editor <file>
//                                              children <n>" for each editor it opened ("none
//                                              <file>" for a plug-in without one, "refused <file>"
//                                              for one that does not load), then "done <n>"
// A plug-in that cannot be loaded ends show and cycle with status 2 and the reason.

#include "hosting/vst_wrapper.h"
#include "panels/wnd_ob.h"
#include "platform/dynlib/display_connections.h"
#include "platform/framework/user_services.h"
#include "platform/gui/gui_application.h"
#include "platform/gui/gui_thread.h"
#include "platform/gui/window.h"
#include "platform/vst/vst2.h"
#include "shell/vst_panes.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <X11/Xlib.h> // last: its macros would clash with names above

namespace {

class editor_host final : public kv::VST_HostApp {
  public:
    void StartIdle() override {}
    void StopIdle() override {}
    void ProcessEvents(kv::vst2::VstEvents* /*events*/) override {}
    int SetTime(kv::vst2::VstTimeInfo* /*info*/) override { return 0; }
    kv::vst2::VstTimeInfo* GetTimeInfo(int32_t /*filter*/) override { return &time_; }
    int GetSampleRate() override { return 48000; }
    int GetBlockSize() override { return 256; }
    int OpenFileSelector(int /*kind*/, const std::string& /*filter*/, std::string& /*result*/) override {
        return 0;
    }
    void OnAutomate(int /*index*/, float /*value*/) override {}
    bool IsAutoReloadEnabled() override { return false; }
    void UpdateDisplay() override {}

  private:
    kv::vst2::VstTimeInfo time_{0, 48000, 0, 0, 120.0, 0, 0, 0, 4, 4, 0, 0, 0, 0};
};

// Runs the event loop and the editor's idle calls for a while.
void pump(kv::VST_Wrapper& wrapper, std::chrono::milliseconds how_long) {
    const auto until = std::chrono::steady_clock::now() + how_long;
    while (std::chrono::steady_clock::now() < until) {
        kv::platform::process_gui_events();
        wrapper.Idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// How many windows are directly inside the window of that id; -1 when it is not there.
int children_of(uintptr_t id) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return -1;
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    const bool found = XQueryTree(display, static_cast<::Window>(id), &root, &parent, &children, &count) != 0;
    if (children != nullptr) XFree(children);
    XCloseDisplay(display);
    return found ? static_cast<int>(count) : -1;
}

kv::CControlClient_vst2* open_pane(kv::CWndOb& root, kv::VST_Wrapper& wrapper) {
    auto* pane = new kv::CControlClient_vst2(wrapper);
    const kv::VisualSize size = pane->GetPreferredSize();
    root.AddChild(pane, false);
    pane->SetRect({10, 10, 10 + size.cx, 10 + size.cy});
    pane->Open();
    return pane;
}

uintptr_t pane_id(kv::CControlClient_vst2& pane) {
    return pane.GetWnd() != nullptr ? kv::platform::native_window_id(*pane.GetWnd()) : 0;
}

std::string folder_of(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

int replace_each(editor_host& host, int count, char** plugins) {
    kv::CWndOb root;
    root.SetRect({0, 0, 1000, 700});
    kv::platform::Window& top = root.CreateWnd(nullptr);
    top.SetWindowText("Kv editor host");
    top.MoveWindow({40, 40, 1040, 740});
    top.ShowWindow(true);
    int editors = 0;
    for (int i = 0; i < count; ++i) {
        const std::string plugin = plugins[i];
        const std::string file = plugin.substr(plugin.rfind('/') + 1);
        // A new module for each, as a new document makes.
        auto wrapper = std::make_unique<kv::VST_Wrapper>(host);
        if (wrapper->Load(plugin, folder_of(plugin)) != 0) {
            std::printf("refused %s\n", file.c_str());
            std::fflush(stdout);
            continue;
        }
        if ((wrapper->GetFlags() & kv::vst2::eff_flags_has_editor) == 0) {
            std::printf("none %s\n", file.c_str());
            std::fflush(stdout);
            wrapper->Unload();
            continue;
        }
        kv::CControlClient_vst2* pane = open_pane(root, *wrapper);
        pump(*wrapper, std::chrono::milliseconds(150));
        std::printf("editor %s children %d\n", file.c_str(), children_of(pane_id(*pane)));
        std::fflush(stdout);
        // The document's end: the pane and its window go, then the module with its plug-in.
        pane->Close();
        root.RemoveChild(pane);
        delete pane;
        wrapper.reset();
        ++editors;
        // The loop turns on after the plug-in went: whatever its toolkit left in it runs here.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        while (std::chrono::steady_clock::now() < until) {
            kv::platform::process_gui_events();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::printf("done %d\n", editors);
    std::fflush(stdout);
    kv::platform::set_user_services(nullptr);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s show|cycle <plug-in> [times]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const std::string plugin = argv[2];
    kv::platform::GuiApplication app(argc, argv);
    kv::platform::RecordingUserServices user;
    kv::platform::set_user_services(&user);
    editor_host host;
    if (mode == "replace") return replace_each(host, argc - 2, argv + 2);
    kv::VST_Wrapper wrapper(host);
    if (wrapper.Load(plugin, plugin.substr(0, plugin.rfind('/'))) != 0) {
        std::printf("cannot load %s: %s\n", plugin.c_str(),
                    user.message_boxes.empty() ? "" : user.message_boxes.front().text.c_str());
        return 2;
    }
    kv::CWndOb root;
    root.SetRect({0, 0, 1000, 700});
    kv::platform::Window& top = root.CreateWnd(nullptr);
    top.SetWindowText("Kv editor host");
    top.MoveWindow({40, 40, 1040, 740});
    top.ShowWindow(true);
    pump(wrapper, std::chrono::milliseconds(200));

    if (mode == "show") {
        kv::CControlClient_vst2* pane = open_pane(root, wrapper);
        pump(wrapper, std::chrono::milliseconds(300));
        const kv::VisualSize size = pane->GetPreferredSize();
        std::printf("pane %lu children %d size %d %d\n", static_cast<unsigned long>(pane_id(*pane)),
                    children_of(pane_id(*pane)), size.cx, size.cy);
        std::fflush(stdout);
        for (;;) pump(wrapper, std::chrono::milliseconds(1000));
    }
    const int times = argc > 3 ? std::stoi(argv[3]) : 10;
    for (int i = 0; i < times; ++i) {
        kv::CControlClient_vst2* pane = open_pane(root, wrapper);
        pump(wrapper, std::chrono::milliseconds(300));
        const uintptr_t id = pane_id(*pane);
        std::printf("cycle %d pane %lu children %d open %d connections %zu\n", i,
                    static_cast<unsigned long>(id), children_of(id), wrapper.IsEditorOpen() ? 1 : 0,
                    kv::platform::display_connections().size());
        std::fflush(stdout);
        pane->Close();
        root.RemoveChild(pane);
        delete pane;
        pump(wrapper, std::chrono::milliseconds(100));
    }
    std::printf("closed\n");
    wrapper.Unload();
    kv::platform::set_user_services(nullptr);
    return 0;
}
