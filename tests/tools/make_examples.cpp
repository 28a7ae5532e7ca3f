// kv_make_examples: builds the example documents of examples/ through the document model, the
// way a user would place modules and draw wires, and saves them. Run it again after a change to
// the modules or the file format:
//
//   kv_make_examples FOLDER [RELEASE]
//
// RELEASE (0 to 1) puts the polyphonic synth's release slider at that part of its range instead
// of the shipped 4 V, for tests that play the slider's travel. A document in which two module
// boxes of one container overlap is not written: a box hidden under another is lost to the user.
//
// Exit codes: 0 written, 1 bad use, 2 a document could not be built or saved.

#include "editors/control.h"
#include "editors/module_families.h"
#include "model/base/model_services.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/ug.h"
#include "model/document/storage/imbedded_file.h"
#include "platform/framework/program_start.h"
#include "platform/framework/user_services.h"
#include "tests/tools/patch_builder.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace kv;

using test::patch_builder;
using test::quiet_host;

// The first pair of module boxes that overlap in the structure views of the container and those
// inside it, as a message; empty when every box stands apart.
std::string overlapping_boxes(CContainer& container) {
    std::vector<CUG*> modules;
    for (CDocOb* child : container.GetChildren())
        if (auto* module = dynamic_cast<CUG*>(child)) modules.push_back(module);
    for (size_t i = 0; i < modules.size(); ++i) {
        for (size_t j = i + 1; j < modules.size(); ++j)
            if (!modules[i]
                     ->GetViewRect(VIEW_STRUCTURE)
                     .intersect(modules[j]->GetViewRect(VIEW_STRUCTURE))
                     .empty())
                return "\"" + modules[i]->GetTitle() + "\" lies over \"" + modules[j]->GetTitle() + "\"";
        if (auto* inner = dynamic_cast<CContainer*>(modules[i]))
            if (std::string found = overlapping_boxes(*inner); !found.empty()) return found;
    }
    return {};
}

bool write_example(const std::string& path, const std::string& message,
                   const std::function<void(patch_builder&)>& build) {
    CKorvantisDocBase document;
    if (!document.OnNewDocument()) return false;
    patch_builder patch{*document.GetMainContainer()};
    build(patch);
    document.SetOpenMessage(message);
    if (const std::string overlap = overlapping_boxes(*document.GetMainContainer()); !overlap.empty()) {
        std::fprintf(stderr, "kv_make_examples: in %s %s\n", path.c_str(), overlap.c_str());
        return false;
    }
    if (!patch.ok || !document.OnSaveDocument(path)) {
        std::fprintf(stderr, "kv_make_examples: %s was not written\n", path.c_str());
        return false;
    }
    std::printf("%s\n", path.c_str());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    kv::platform::ignore_file_size_signal();
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: kv_make_examples FOLDER [RELEASE]\n");
        return 1;
    }
    const std::string folder = argv[1];
    float release_part = -1.0f;
    if (argc == 3) {
        char* end = nullptr;
        release_part = std::strtof(argv[2], &end);
        if (end == argv[2] || *end != '\0' || !(release_part >= 0.0f && release_part <= 1.0f)) {
            std::fprintf(stderr, "kv_make_examples: RELEASE must be a number from 0 to 1, not \"%s\"\n",
                         argv[2]);
            return 1;
        }
    }
    register_all_modules();
    platform::HeadlessUserServices ui;
    platform::set_user_services(&ui);
    quiet_host host;
    program_model_services().documents = &host;
    document_core_link link;
    program_model_services().document_links = &link;

    bool ok = write_example(folder + "/sine.kv1", "A 440 Hz sine on both speakers", [](patch_builder& p) {
        CUG* osc = p.add("Oscillator", "Sine", 40, 40);
        p.set(osc, "Waveform", "0");
        p.set(osc, "Pitch", "5");
        p.to_speakers(osc, "Audio Out", 240, 40);
    });
    ok = write_example(folder + "/phase_dist.kv1", "Phase distortion: a resonant wave alternating with a saw",
                       [](patch_builder& p) {
                           CUG* pd = p.add("Phase Dist Osc", "Phase Dist", 40, 40);
                           p.set(pd, "Pitch", "3");
                           p.set(pd, "Modulation Depth", "6");
                           p.set(pd, "Wave1", "6");
                           p.set(pd, "Wave2", "0");
                           p.to_speakers(pd, "Audio Out", 240, 40);
                       }) &&
         ok;
    ok = write_example(folder + "/poly_synth.kv1",
                       "A polyphonic synth: play it from a MIDI keyboard; the slider sets the release",
                       [release_part](patch_builder& p) {
                           CUG* keys = p.add("MIDI In", "Keyboard", 40, 40);
                           auto* voices = static_cast<CContainer*>(p.add("Container", "Voices", 240, 40));
                           CUG* speakers = p.add("Audio Out", "Speakers", 440, 40);
                           if (!p.ok) return;
                           p.set(voices, "Polyphony", "8");
                           patch_builder inside{*voices};
                           // The container's wall module keeps the left column to itself.
                           if (CUG* wall = voices->FindOrCreateIoModule())
                               wall->SetViewRect(VIEW_STRUCTURE, {40, 40, 160, 120});
                           CUG* notes = inside.add("Midi to CV", "Notes", 240, 40);
                           CUG* saw = inside.add("Oscillator", "Saw", 440, 40);
                           CUG* envelope = inside.add("ADSR", "Envelope", 440, 160);
                           CUG* release = inside.add("Slider", "Release", 240, 280);
                           CUG* amp = inside.add("VCA", "Amp", 640, 40);
                           inside.set(saw, "Waveform", "1");
                           inside.set(envelope, "Attack", "0");
                           inside.set(envelope, "Decay", "5");
                           inside.set(envelope, "Sustain", "7");
                           inside.wire(notes, "Pitch", saw, "Pitch");
                           inside.wire(notes, "Gate", envelope, "Gate");
                           inside.wire(release, "Signal Out", envelope, "Release");
                           inside.wire(saw, "Audio Out", amp, "Signal");
                           inside.wire(envelope, "Signal Out", amp, "Volume");
                           // 4 V on the envelope's time scale: a release of about 0.15 s.
                           if (auto* slider = dynamic_cast<CControl*>(release)) slider->SetAllPatches("4");
                           if (auto* slider = dynamic_cast<Ctl_Slider*>(release);
                               slider && release_part >= 0.0f)
                               slider->set_normalised(release_part);
                           p.wire_in(keys, "MIDI Data", voices, notes, "MIDI In");
                           p.wire_out(voices, amp, "Output", speakers, "Left (Mono)");
                           p.ok = p.ok && inside.ok;
                           if (CPlug2* left = p.plug(speakers, "Left (Mono)"))
                               if (CPlug2* right = p.plug(speakers, "Right"))
                                   if (CPlug2* wall = left->GetFirstPartner()) p.main.AddWire(wall, right);
                       }) &&
         ok;
    return ok ? 0 : 2;
}
