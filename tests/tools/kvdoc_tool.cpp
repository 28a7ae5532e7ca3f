// kvdoc_tool: a test tool for document files.
//
//   kvdoc_tool new OUT                 writes a new document
//   kvdoc_tool random SEED OUT         writes a random patch: nested containers, modules of the
//                                      catalogue's types and wires between them
//   kvdoc_tool dump IN                 prints the settings and the patch tree
//   kvdoc_tool roundtrip IN OUT        reads IN and saves it as OUT; exit 3 when OUT differs
//                                      from IN
//
// Exit codes: 0 done, 1 bad use, 2 a document could not be read or written, 3 a round trip
// changed the bytes.

#include "editors/module_families.h"
#include "model/base/model_services.h"
#include "model/catalogue/module_factory.h"
#include "model/document/container.h"
#include "model/document/container_registration.h"
#include "model/document/document.h"
#include "model/document/objects/line.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/ug.h"
#include "model/document/storage/imbedded_file.h"
#include "platform/framework/archive.h"
#include "platform/framework/file.h"
#include "platform/framework/program_start.h"
#include "platform/framework/user_services.h"
#include "tests/tools/document_probe.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace kv;

// Embedded files are only listed: a tool never writes them into the plug-in folder.
class listing_host : public document_host {
  public:
    void ExtractEmbeddedFiles(std::vector<std::unique_ptr<imbedded_file>> files) override {
        for (const auto& f : files)
            std::cerr << "embedded file (not written): " << f->GetPath() << " (" << f->GetLength()
                      << " bytes)\n";
    }
};

using test::plug_ref;
using test::stream_of;
using test::wire_text;

void dump(CDocOb* object, const std::string& indent) {
    if (auto* wire = dynamic_cast<CLine2*>(object)) {
        std::cout << indent << wire_text(*wire) << "\n";
        return;
    }
    auto* module = dynamic_cast<CUG*>(object);
    if (module == nullptr) return;
    std::cout << indent << (module->GetRecord() != nullptr ? module->GetRecord()->GetId() : "?") << " '"
              << module->GetTitle() << "'" << (module->GetMuteByte() ? " muted" : "")
              << (module->HasMissingType() ? " (missing type)" : "") << "\n";
    for (CPlug2* plug : module->GetPlugs()) {
        std::cout << indent << "  plug " << plug->GetIndex() << " '" << plug->get_name() << "' = '"
                  << plug->get_value_text() << "'";
        for (CLine2* wire : plug->GetWires()) std::cout << " [" << plug_ref(wire->GetFromPlug()) << "]";
        std::cout << "\n";
    }
    if (auto* container = dynamic_cast<CContainer*>(object))
        for (CDocOb* child : container->GetChildren()) dump(child, indent + "    ");
}

void dump(CKorvantisDocBase& document) {
    const auto& e = document.GetExportSettings();
    std::cout << "open message: '" << document.GetOpenMessage() << "'\n"
              << "auto play: " << document.GetAutoPlay() << "\n"
              << "export: id '" << e.identifier << "' file '" << e.file_name << "' info '" << e.info_text
              << "' product '" << e.product << "' files '" << e.embedded_files << "' mono " << e.mono_use
              << " options " << e.options << " programs " << e.programs << "\n"
              << "skin data flag: " << document.GetSkinDataFlag() << "\n";
    if (CContainer* main = document.GetMainContainer()) dump(main, "");
}

// Whether a module of this type can be stored. Types that exist only to read older documents
// replace themselves by their successors once loaded and refuse to be stored: no user can place
// one, so a random patch leaves them out.
bool stores(CUG& module) {
    try {
        platform::MemFile file;
        platform::Archive ar(file, platform::Archive::Mode::store);
        module.Serialize(ar);
        ar.Close();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Whether a module of this type is still of this type once a document holding it is read: an
// obsolete type gives way to its successor on every open, so the file it was saved in can
// never be saved back the same.
bool current_type(const std::string& id) {
    CKorvantisDocBase document;
    if (!document.OnNewDocument()) return false;
    std::unique_ptr<CDocOb> made(CDocOb::CreateModuleByName(id));
    auto* module = static_cast<CUG*>(document.GetMainContainer()->AddChild(std::move(made)));
    if (module == nullptr) return false;
    module->Initialise(false);
    CKorvantisDocBase read;
    if (!read.OpenFromMemory(stream_of(document))) return false;
    const std::vector<CDocOb*> children = read.GetMainContainer()->GetChildren();
    return children.size() == 1 && children[0]->GetRecord() != nullptr &&
           children[0]->GetRecord()->GetId() == id;
}

// The catalogue's current types that make a module with plugs and can be stored, containers
// aside: what a user places today.
std::vector<std::string> plain_types() {
    std::vector<std::string> ids;
    for (const auto& [id, record] : ModuleFactory::Instance().GetRecords()) {
        if (id == "Container" || (record->GetFlags() & (MI_CONTAINER_LIKE | MI_OBSOLETE)) != 0) continue;
        std::unique_ptr<CUG> probe(CDocOb::CreateModuleByName(id));
        if (!probe || probe->GetPlugs().empty()) continue;
        probe->Initialise(false);
        if (stores(*probe) && current_type(id)) ids.push_back(id);
    }
    return ids;
}

CUG* add(CContainer& parent, const std::string& type, const std::string& title) {
    std::unique_ptr<CDocOb> made(CDocOb::CreateModuleByName(type));
    if (!made) return nullptr;
    auto* module = static_cast<CUG*>(parent.AddChild(std::move(made)));
    module->Initialise(false);
    module->SetTitle(title);
    return module;
}

void populate(CContainer& c, std::mt19937& rng, const std::vector<std::string>& types, int depth,
              const std::string& prefix) {
    std::vector<CUG*> modules;
    const int count = 2 + static_cast<int>(rng() % 4);
    for (int i = 0; i < count; ++i) {
        const std::string title = prefix + std::to_string(i);
        const bool nest = depth < 2 && (types.empty() || rng() % 4 == 0);
        CUG* m = add(c, nest ? "Container" : types[rng() % types.size()], title);
        if (m == nullptr) continue;
        if (rng() % 5 == 0) m->ToggleMute();
        m->SetViewRect(VIEW_STRUCTURE, {int(rng() % 400), int(rng() % 300), 500, 400});
        modules.push_back(m);
        if (auto* inner = dynamic_cast<CContainer*>(m)) populate(*inner, rng, types, depth + 1, title + ".");
    }
    for (int k = 0; k < count * 2 && modules.size() > 1; ++k) {
        CUG* from = modules[rng() % modules.size()];
        CUG* to = modules[rng() % modules.size()];
        std::vector<CPlug2*> outs, ins;
        for (CPlug2* p : from->GetPlugs())
            if (p->GetDirection() == DR_OUT || p->GetDirection() == DR_CONTAINER_IO) outs.push_back(p);
        for (CPlug2* p : to->GetPlugs())
            if (p->GetDirection() == DR_IN || p->GetDirection() == DR_CONTAINER_IO) ins.push_back(p);
        if (from == to || outs.empty() || ins.empty()) continue;
        (void)outs[rng() % outs.size()]->Connect(ins[rng() % ins.size()]);
    }
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int usage() {
    std::cerr << "usage: kvdoc_tool new OUT | random SEED OUT | dump IN | roundtrip IN OUT\n";
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    kv::platform::ignore_file_size_signal();
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage();
    register_all_modules();
    register_container_module(ModuleFactory::Instance());
    register_document_classes();
    platform::HeadlessUserServices services;
    platform::set_user_services(&services);
    listing_host host;
    program_model_services().documents = &host;
    document_core_link link;
    program_model_services().document_links = &link;

    const std::string& command = args[0];
    CKorvantisDocBase document;
    if (command == "new" && args.size() == 2) {
        if (!document.OnNewDocument()) return 2;
        return document.OnSaveDocument(args[1]) ? 0 : 2;
    }
    if (command == "random" && args.size() == 3) {
        if (!document.OnNewDocument()) return 2;
        std::mt19937 rng(static_cast<uint32_t>(std::strtoul(args[1].c_str(), nullptr, 10)));
        // Wires refused by the rules are part of the game: keep their messages quiet.
        std::FILE* quiet = std::fopen("/dev/null", "w");
        platform::HeadlessUserServices silent(quiet != nullptr ? quiet : stderr);
        platform::set_user_services(&silent);
        populate(*document.GetMainContainer(), rng, plain_types(), 0, "M");
        platform::set_user_services(&services);
        if (quiet != nullptr) std::fclose(quiet);
        document.SetOpenMessage("Random patch " + args[1]);
        return document.OnSaveDocument(args[2]) ? 0 : 2;
    }
    if (command == "dump" && args.size() == 2) {
        if (!document.OnOpenDocument(args[1])) return 2;
        dump(document);
        return 0;
    }
    if (command == "roundtrip" && args.size() == 3) {
        if (!document.OnOpenDocument(args[1]) || !document.OnSaveDocument(args[2])) return 2;
        // A document opened and saved without edits is the same bytes, from the first save on.
        // Only obsolete types, which every open upgrades, change it.
        const std::string before = read_file(args[1]);
        const std::string after = read_file(args[2]);
        if (before == after) return 0;
        size_t at = 0;
        while (at < before.size() && at < after.size() && before[at] == after[at]) ++at;
        std::cerr << "kvdoc_tool: " << args[2] << " differs from " << args[1] << " from byte " << at << " ("
                  << before.size() << " bytes became " << after.size()
                  << "); only a document of obsolete module types, upgraded as it opens, may change\n";
        return 3;
    }
    return usage();
}
