#pragma once
// A real window that shows the visuals of modules that draw themselves, for picture tests: the
// modules are registered, their hosts installed, and the settings read from a folder of the test's
// own ("config" in `folder`).

#include "editors/module_families.h"
#include "model/base/model_services.h"
#include "model/document/objects/ug.h"
#include "panels/drawn_editor_visuals.h"
#include "panels/group.h"
#include "panels/owner_drawn.h"
#include "platform/gui/gui_thread.h"
#include "support/temp_dir.h"

#include "tests/panels/panel_fixture.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace kv::test {

class DrawnPictureTest : public PanelTest {
  protected:
    DrawnPictureTest() {
        register_all_modules();
        setenv("KORVANTIS_CONFIG_DIR", (folder / "config").c_str(), 1);
        program_model_services().owner_drawn_hosts = &hosts;
        program_model_services().owner_drawn_visuals = &visuals;
    }
    ~DrawnPictureTest() override {
        root.Close();
        program_model_services().owner_drawn_visuals = nullptr;
        program_model_services().owner_drawn_hosts = nullptr;
        unsetenv("KORVANTIS_CONFIG_DIR");
    }

    // The module of that id as its class; null when it is another. Initialised as a new module
    // when asked to.
    template <class T>
    std::unique_ptr<T> make_module(const std::string& id, bool initialise) {
        std::unique_ptr<CUG> module{CDocOb::CreateModuleByName(id)};
        auto* typed = dynamic_cast<T*>(module.get());
        if (typed != nullptr) {
            (void)module.release();
            if (initialise) typed->Initialise(false);
        }
        return std::unique_ptr<T>(typed);
    }
    // The window the modules are shown in.
    void open_root(int width, int height) {
        root.SetRect({0, 0, width, height});
        root.CreateWnd(nullptr);
        root.Open();
    }
    // The module's visual in a frame of the picture's size at that place.
    GroupLoose* place(CUG& module, const VisualRect& at) {
        auto* frame = new GroupLoose;
        frame->SetRect(at);
        root.AddOwnedChild(frame, true);
        module.BuildVisual(frame);
        frame->Open();
        return frame;
    }
    platform::Surface shown() {
        root.GetWnd()->ShowWindow(true);
        platform::process_gui_events();
        return root.GetWnd()->RenderOffscreen();
    }

    TempDir folder;
    owner_drawn_hosts hosts;
    drawn_editor_visuals visuals;
    test_view root;
};

} // namespace kv::test
