#pragma once
// What the document-writing tools share: a document host that extracts nothing, and a builder
// that places modules and wires through the document model.

#include "model/base/model_services.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/ug.h"
#include "model/document/storage/imbedded_file.h"
#include "platform/framework/user_services.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace kv::test {

class quiet_host final : public document_host {
  public:
    void ExtractEmbeddedFiles(std::vector<std::unique_ptr<imbedded_file>>) override {}
};

// The modules of a patch, placed inside one container the way a user would place them and draw
// their wires. A failed step names itself on standard error, with the tool's name, and clears ok.
struct patch_builder {
    CContainer& main;
    const char* tool = "kv_make_examples";
    bool ok = true;

    CUG* add(const std::string& type, const std::string& title, int x, int y) {
        std::unique_ptr<CDocOb> made(CDocOb::CreateModuleByName(type));
        if (!made) {
            std::fprintf(stderr, "%s: no module type \"%s\"\n", tool, type.c_str());
            ok = false;
            return nullptr;
        }
        auto* module = static_cast<CUG*>(main.AddChild(std::move(made)));
        module->Initialise(false);
        module->SetTitle(title);
        module->SetViewRect(VIEW_STRUCTURE, {x, y, x + 120, y + 80});
        return module;
    }
    CPlug2* plug(CUG* module, const std::string& name) {
        CPlug2* p = module ? module->FindPlug(name) : nullptr;
        if (!p) {
            std::fprintf(stderr, "%s: no plug \"%s\"\n", tool, name.c_str());
            ok = false;
        }
        return p;
    }
    void set(CUG* module, const std::string& name, const std::string& value) {
        if (CPlug2* p = plug(module, name)) p->SetValueText(value);
    }
    void wire(CUG* from, const std::string& output, CUG* to, const std::string& input) {
        CPlug2* out = plug(from, output);
        CPlug2* in = plug(to, input);
        if (out && in) main.AddWire(out, in);
    }
    // A wire from the output through the wall of `box` to the input inside it.
    void wire_in(CUG* from, const std::string& output, CContainer* box, CUG* to, const std::string& input) {
        CPlug2* wall = box ? box->FindContainerIoPlug() : nullptr;
        CPlug2* out = plug(from, output);
        CPlug2* in = plug(to, input);
        if (!wall || !out || !in || !out->Connect(wall) || !wall->GetPartner() ||
            !wall->GetPartner()->Connect(in)) {
            std::fprintf(stderr, "%s: no wire into the container for \"%s\"\n", tool, input.c_str());
            ok = false;
        }
    }
    // A wire from the output inside `box` through its wall to the input outside.
    void wire_out(CContainer* box, CUG* from, const std::string& output, CUG* to, const std::string& input) {
        CPlug2* wall = box ? box->FindContainerIoPlug() : nullptr;
        CPlug2* out = plug(from, output);
        CPlug2* in = plug(to, input);
        if (!wall || !out || !in || !wall->Connect(in) || !wall->GetPartner() ||
            !out->Connect(wall->GetPartner())) {
            std::fprintf(stderr, "%s: no wire out of the container for \"%s\"\n", tool, output.c_str());
            ok = false;
        }
    }
    // Both channels of the sound card from one output.
    void to_speakers(CUG* from, const std::string& output, int x, int y) {
        CUG* speakers = add("Audio Out", "Speakers", x, y);
        wire(from, output, speakers, "Left (Mono)");
        wire(from, output, speakers, "Right");
    }
};

// Saves a new document as `path`, its modules placed by `build(patch_builder&)`, with messages
// and embedded files kept away from the user; false when a step or the save failed. The module
// types must be registered.
template <class Build>
bool save_document(const std::string& path, Build build, const char* tool = "test") {
    platform::RecordingUserServices ui;
    platform::UserServices* before = platform::installed_user_services();
    platform::set_user_services(&ui);
    quiet_host host;
    program_model_services().documents = &host;
    bool ok = false;
    {
        CKorvantisDocBase document;
        if (document.OnNewDocument()) {
            patch_builder b{*document.GetMainContainer(), tool};
            build(b);
            ok = b.ok && document.OnSaveDocument(path);
        }
    }
    program_model_services().documents = nullptr;
    platform::set_user_services(before);
    return ok;
}

} // namespace kv::test
