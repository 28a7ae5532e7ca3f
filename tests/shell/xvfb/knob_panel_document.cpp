// The document the knob case of the window suite plays, and its reader.
//
//   kv_knob_panel_document make IN OUT   IN (the polyphonic example) with the voices' release
//                                        control drawn as a knob on their panel and a Patch
//                                        Select in the voices listening to their MIDI input, which
//                                        keeps their patch and its program in step; the voices'
//                                        layout locked, so that their panel works its controls;
//                                        saved as OUT
//   kv_knob_panel_document read DOC      prints the voices' current patch and the release
//                                        control's value in each patch: "current v0 v1 ..."
//
// The example itself stays as it is; the case makes its copy from it at every run, so a change
// to the example or to the stored form reaches the case too.

#include "editors/control.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "model/document/objects/line.h"
#include "model/document/objects/plug.h"
#include "tests/shell/xvfb/document_tool.h"
#include "tests/tools/patch_builder.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace kv;

struct voices_and_release {
    CContainer* voices = nullptr;
    Ctl_Slider* release = nullptr;
};

voices_and_release find_release(CKorvantisDocBase& document) {
    voices_and_release found;
    for (CDocOb* child : document.GetMainContainer()->GetChildren())
        if (auto* c = dynamic_cast<CContainer*>(child); c != nullptr && c->GetTitle() == "Voices")
            found.voices = c;
    if (found.voices == nullptr) return found;
    for (CDocOb* child : found.voices->GetChildren())
        if (auto* s = dynamic_cast<Ctl_Slider*>(child); s != nullptr && s->GetTitle() == "Release")
            found.release = s;
    return found;
}

int make(CKorvantisDocBase& document, const std::string& in, const std::string& out) {
    if (!document.OnOpenDocument(in)) {
        std::fprintf(stderr, "cannot open %s\n", in.c_str());
        return 2;
    }
    const voices_and_release found = find_release(document);
    if (found.release == nullptr) {
        std::fprintf(stderr, "%s has no release control in a container called Voices\n", in.c_str());
        return 2;
    }
    CContainer& voices = *found.voices;
    test::patch_builder inside{voices, "kv_knob_panel_document"};
    inside.set(found.release, "Appearance", "3"); // a knob
    // The case's drag counts on a travel of 0 to 100 V (20 pixels of a tenth of a percent make
    // 2 V); the example's control spans the envelope's own 0 to 10 V.
    inside.set(found.release, "Hi Value", "100");
    // The notes' MIDI comes through the wall: the Patch Select hears the same.
    CPlug2* notes_in = nullptr;
    for (CDocOb* child : voices.GetChildren())
        if (auto* m = dynamic_cast<CUG*>(child); m != nullptr && m->GetTitle() == "Notes")
            notes_in = m->FindPlug("MIDI In");
    if (notes_in == nullptr || notes_in->GetWireCount() != 1) {
        std::fprintf(stderr, "the voices' notes have no single MIDI wire\n");
        return 2;
    }
    CPlug2* wall = notes_in->GetWires()[0]->GetFromPlug();
    CUG* select = inside.add("Patch Select", "Patch Select", 40, 400);
    if (CPlug2* select_in = inside.plug(select, "MIDI In");
        select_in != nullptr && voices.AddWire(wall, select_in) == nullptr) {
        std::fprintf(stderr, "no wire from the voices' MIDI input to the Patch Select\n");
        return 2;
    }
    if (!inside.ok) return 2;
    // The knob is turned by the mouse, which a panel takes only out of edit mode: in edit mode a
    // press picks the item up instead.
    if (!voices.IsLocked()) voices.ToggleLocked();
    if (!document.OnSaveDocument(out)) return 2;
    return 0;
}

int read(CKorvantisDocBase& document, const std::string& path) {
    if (!document.OnOpenDocument(path)) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return 2;
    }
    const voices_and_release found = find_release(document);
    if (found.release == nullptr) {
        std::fprintf(stderr, "%s has no release control in a container called Voices\n", path.c_str());
        return 2;
    }
    Ctl_Slider& release = *found.release;
    std::printf("%d", found.voices->GetCurrentPatch());
    for (int32_t i = 0; i < release.GetPatchCount(); ++i)
        std::printf(" %.6f", release.GetPatchValueDouble(i));
    std::printf("\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const test::document_tool tool;
    return test::document_tool::run(
        argc, argv,
        {{"make", 2,
          [](CKorvantisDocBase& d, const std::vector<std::string>& a) { return make(d, a[0], a[1]); }},
         {"read", 1, [](CKorvantisDocBase& d, const std::vector<std::string>& a) { return read(d, a[0]); }}},
        "kv_knob_panel_document make IN OUT | read DOC");
}
