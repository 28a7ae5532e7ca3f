// The document the panel play cases open, and its reader.
//
//   kv_panel_play_document make OUT   a sine ("Tone") into both speakers whose pitch is set by a
//                                     knob ("Pitch", 3 to 7 V, at 5 V: 440 Hz) on Main's own panel;
//                                     Main unlocked, as a new document is; saved as OUT
//   kv_panel_play_document read DOC   prints "locked value left top": whether Main is locked (0 or
//                                     1), the knob's value in volts and the top-left of its item on
//                                     the panel

#include "editors/control.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "tests/shell/xvfb/document_tool.h"
#include "tests/tools/patch_builder.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace kv;

int make(CKorvantisDocBase& document, const std::string& out) {
    if (!document.OnNewDocument()) return 2;
    CContainer& main = *document.GetMainContainer();
    test::patch_builder p{main, "kv_panel_play_document"};
    CUG* tone = p.add("Oscillator", "Tone", 240, 40);
    CUG* knob = p.add("Slider", "Pitch", 40, 40);
    p.set(tone, "Waveform", "0");
    p.set(knob, "Appearance", "3");
    p.set(knob, "Lo Value", "3");
    p.set(knob, "Hi Value", "7");
    p.wire(knob, "Signal Out", tone, "Pitch");
    p.to_speakers(tone, "Audio Out", 440, 40);
    auto* control = dynamic_cast<CControl*>(knob);
    if (control == nullptr) {
        std::fprintf(stderr, "kv_panel_play_document: the slider is no control\n");
        return 2;
    }
    control->SetAllPatches("5");
    control->SetViewRect(VIEW_PANEL, {60, 60, 80, 80});
    if (!p.ok || main.IsLocked()) return 2;
    return document.OnSaveDocument(out) ? 0 : 2;
}

int read(CKorvantisDocBase& document, const std::string& path) {
    if (!document.OnOpenDocument(path)) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return 2;
    }
    CContainer& main = *document.GetMainContainer();
    for (CDocOb* child : main.GetChildren())
        if (auto* control = dynamic_cast<CControl*>(child);
            control != nullptr && control->GetTitle() == "Pitch") {
            const DocRect r = control->GetViewRect(VIEW_PANEL);
            std::printf("%d %.6f %d %d\n", main.IsLocked() ? 1 : 0,
                        control->GetPatchValueDouble(control->GetCurrentPatchIndex()), r.left, r.top);
            return 0;
        }
    std::fprintf(stderr, "%s has no control called Pitch in Main\n", path.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    const test::document_tool tool;
    return test::document_tool::run(
        argc, argv,
        {{"make", 1, [](CKorvantisDocBase& d, const std::vector<std::string>& a) { return make(d, a[0]); }},
         {"read", 1, [](CKorvantisDocBase& d, const std::vector<std::string>& a) { return read(d, a[0]); }}},
        "kv_panel_play_document make OUT | read DOC");
}
