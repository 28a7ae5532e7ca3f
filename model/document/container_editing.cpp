// The structural edits of a container that bring objects in or move them around: the program's
// own clipboard (a memory file in the document format), paste, import of a saved patch, insertion
// from the catalogue and containerising. GUI thread only; the callers take the undo checkpoint.

#include "model/base/model_services.h"
#include "model/base/notifier.h"
#include "model/catalogue/module_factory.h"
#include "model/document/container.h"
#include "model/document/document.h"
#include "model/document/objects/engine_suspend_guard.h"
#include "model/document/objects/line.h"
#include "model/document/objects/plug.h"
#include "model/parameters/generic_parameter.h"
#include "platform/framework/archive.h"
#include "platform/framework/disk_file.h"
#include "platform/framework/file.h"
#include "platform/framework/text.h"
#include "platform/framework/user_services.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kv {

namespace {

constexpr size_t clipboard_buffer = 4096;

// Makes the container the copy source for as long as it lives; an exception cannot leave plugs
// and patch managers writing only a selection.
class copy_scope {
  public:
    explicit copy_scope(CDocOb* source) : previous_(CDocOb::GetSelectionContainer()) {
        CDocOb::SetSelectionContainer(source);
    }
    ~copy_scope() { CDocOb::SetSelectionContainer(previous_); }
    copy_scope(const copy_scope&) = delete;
    copy_scope& operator=(const copy_scope&) = delete;

  private:
    CDocOb* previous_;
};

class ready_scope {
  public:
    explicit ready_scope(CKorvantisDocBase* document) : document_(document) {
        if (document_ != nullptr) document_->SetReady(false);
    }
    ~ready_scope() {
        if (document_ != nullptr) document_->SetReady(true);
    }
    ready_scope(const ready_scope&) = delete;
    ready_scope& operator=(const ready_scope&) = delete;

  private:
    CKorvantisDocBase* document_;
};

bool is_io_module(CDocOb* object) {
    return (object->GetModuleFlags() & MI_CONTAINER_IO) != 0;
}

bool has_rect(const DocRect& r) {
    return r.left != 0 || r.top != 0 || r.right != 0 || r.bottom != 0;
}

DocRect moved(DocRect r, int dx, int dy) {
    r.left += dx;
    r.right += dx;
    r.top += dy;
    r.bottom += dy;
    return r;
}

CContainer* container_of_plug(CPlug2* plug) {
    CUG* owner = plug != nullptr ? plug->GetOwner() : nullptr;
    return owner != nullptr ? dynamic_cast<CContainer*>(owner->GetParent()) : nullptr;
}

// Holds the list refresh of the modules whose wall plugs an edit adds and renames one by one, and
// refreshes each once when the edit is done.
class list_refresh_hold {
  public:
    list_refresh_hold() = default;
    ~list_refresh_hold() { release(); }
    list_refresh_hold(const list_refresh_hold&) = delete;
    list_refresh_hold& operator=(const list_refresh_hold&) = delete;

    void add(CUG* module) {
        if (module == nullptr) return;
        module->HoldListRefresh();
        held_.push_back(module);
    }
    void release() {
        while (!held_.empty()) {
            CUG* module = held_.back();
            held_.pop_back();
            module->ReleaseListRefresh();
        }
    }

  private:
    std::vector<CUG*> held_;
};

// A document name completed the way the prefab folder is searched: "kv1" added when the name has
// no extension, the prefab folder put in front of a relative name.
std::string complete_prefab_path(const std::string& path) {
    return CompleteFilePath(path, KIND_PREFAB);
}

} // namespace

platform::MemFile& program_clipboard() {
    // Every copy writes it again from the start; bytes past the new content are never read.
    static platform::MemFile* const clipboard = new platform::MemFile;
    return *clipboard;
}

bool CContainer::CopySelection() {
    for (const auto& child : children_) {
        if (child->IsSelected() && is_io_module(child.get())) {
            platform::MessageBox("Can't Copy (or Cut) an 'IO Module'. Please un-select it and try again", {},
                                 platform::mb_ok | platform::mb_icon_warning);
            return false;
        }
    }
    platform::MemFile& clipboard = program_clipboard();
    clipboard.Seek(0, platform::File::SeekFrom::begin);
    file_version_scope version(current_file_version);
    copy_scope copying(this);
    platform::Archive ar(clipboard, platform::Archive::Mode::store, clipboard_buffer);
    // The manager in charge goes first, with the patch values of the copied modules.
    patch_manager_base* manager = GetPatchManagerInCharge();
    ar.WriteObject(manager != nullptr ? dynamic_cast<platform::Object*>(manager) : nullptr);
    for (auto it = children_.rbegin(); it != children_.rend(); ++it)
        if ((*it)->IsInSelection()) ar.WriteObject(it->get());
    ar.WriteObject(nullptr);
    ar.Close();
    return true;
}

void CContainer::Paste(int x, int y, int view_kind) {
    const EngineSuspendGuard suspend;
    DocPoint ps = GetRandomInsertPoint(VIEW_STRUCTURE);
    DocPoint pp = GetRandomInsertPoint(VIEW_PANEL);
    if (x != -1 || y != -1) (view_kind == VIEW_STRUCTURE ? ps : pp) = {x, y};
    SelectAllExcept(false, nullptr);
    if (program_clipboard().GetLength() == 0) return;

    // Everything is read into a container of its own first, so a clipboard that cannot be read
    // leaves this one untouched.
    CContainer holder;
    std::unique_ptr<platform::Object> manager;
    {
        platform::MemFile& clipboard = program_clipboard();
        clipboard.Seek(0, platform::File::SeekFrom::begin);
        file_version_scope version(current_file_version);
        copy_scope copying(this);
        platform::Archive ar(clipboard, platform::Archive::Mode::load, clipboard_buffer);
        try {
            manager = ar.Claim(ar.ReadObject());
            while (platform::Object* object = ar.ReadObject()) {
                auto* child = dynamic_cast<CDocOb*>(object);
                if (child == nullptr || !ar.IsUnclaimed(child)) continue;
                holder.InsertIntoChildList(ar.Claim(child));
            }
        } catch (...) {
            // A clipboard stream that cannot be read, a module's own reading or memory, passed on
            // as it is. What nobody claimed dies first, while the objects it points at (the
            // holder's) live.
            ar.Abort();
            throw;
        }
    }
    std::vector<CDocOb*> pasted = holder.GetChildren();
    if (pasted.empty()) return;
    // Every pasted control takes an id of this domain: all or nothing.
    const auto controls = std::count_if(pasted.begin(), pasted.end(), [](CDocOb* object) {
        return dynamic_cast<generic_parameter*>(object) != nullptr;
    });
    if (controls > 0) {
        const parameter_id_index& ids = ParameterIdDomain()->ParameterIds();
        if (controls > parameter_id_space - ids.in_space) {
            platform::MessageBox(MSG_PARAMETER_IDS_FULL, {}, platform::mb_ok | platform::mb_icon_warning);
            return;
        }
    }
    // And every patch parameter they bring needs a place in the manager that serves them (one of
    // their own when they bring a "Patch Select").
    auto* clip_manager = dynamic_cast<patch_manager_base*>(manager.get());
    const bool own_programs = std::any_of(pasted.begin(), pasted.end(), [](CDocOb* object) {
        return object->GetRecord() != nullptr && object->GetRecord()->GetId() == "Patch Select";
    });
    if (patch_manager_base* target = GetPatchManagerInCharge();
        clip_manager != nullptr && target != nullptr && !own_programs &&
        !target->HasRoomForMore(clip_manager->CountParameters())) {
        platform::MessageBox(MSG_PATCH_PARAMETERS_FULL, {}, platform::mb_ok | platform::mb_icon_warning);
        return;
    }

    int64_t sx = 0, sy = 0, px = 0, py = 0;
    int structure_count = 0, panel_count = 0;
    for (CDocOb* object : pasted) {
        const DocRect s = object->GetViewRect(VIEW_STRUCTURE);
        if ((object->GetModuleFlags() & MI_STRUCTURE_VIEW) != 0 && has_rect(s)) {
            sx += s.left;
            sy += s.top;
            ++structure_count;
        }
        const DocRect p = object->GetViewRect(VIEW_PANEL);
        if (has_rect(p)) {
            px += p.left;
            py += p.top;
            ++panel_count;
        }
        InsertIntoChildList(holder.TakeOut(object));
        if (object->GetRecord() != nullptr && object->GetRecord()->GetId() == "Patch Select")
            UpdatePatchManager();
    }
    Attach(GetParent());
    if (clip_manager != nullptr) clip_manager->ReassignParameters();
    manager.reset();

    structure_count = std::max(structure_count, 1);
    panel_count = std::max(panel_count, 1);
    int dsx = ps.x - static_cast<int>(sx / structure_count);
    int dsy = ps.y - static_cast<int>(sy / structure_count);
    int dpx = pp.x - static_cast<int>(px / panel_count);
    int dpy = pp.y - static_cast<int>(py / panel_count);
    // The average of the pasted top-lefts goes where the user asked; the boxes left of or above
    // it would then start at negative places when that point is near the view's edge, where no
    // scroll bar reaches: the group moves right or down until its first box starts at the edge.
    int64_t first_sx = INT64_MAX, first_sy = INT64_MAX, first_px = INT64_MAX, first_py = INT64_MAX;
    for (CDocOb* object : pasted) {
        const DocRect s = object->GetViewRect(VIEW_STRUCTURE);
        if ((object->GetModuleFlags() & MI_STRUCTURE_VIEW) != 0 && has_rect(s)) {
            first_sx = std::min<int64_t>(first_sx, int64_t{s.left} + dsx);
            first_sy = std::min<int64_t>(first_sy, int64_t{s.top} + dsy);
        }
        const DocRect p = object->GetViewRect(VIEW_PANEL);
        if (has_rect(p)) {
            first_px = std::min<int64_t>(first_px, int64_t{p.left} + dpx);
            first_py = std::min<int64_t>(first_py, int64_t{p.top} + dpy);
        }
    }
    const auto into_view = [](int shift, int64_t first) {
        return first < 0 ? static_cast<int>(std::min<int64_t>(int64_t{shift} - first, INT32_MAX)) : shift;
    };
    dsx = into_view(dsx, first_sx);
    dsy = into_view(dsy, first_sy);
    dpx = into_view(dpx, first_px);
    dpy = into_view(dpy, first_py);
    CKorvantisDocBase* document = GetDocument();
    for (CDocOb* object : pasted) {
        try {
            // Modules see the document as not ready while they set themselves up, whatever
            // they throw.
            ready_scope not_ready(document);
            object->Initialise(true);
        } catch (const document_limit_reached& limit) {
            // Refused whole: what was pasted goes again, taking its wires and patch parameters.
            for (auto it = pasted.rbegin(); it != pasted.rend(); ++it)
                if (IsChild(*it)) (*it)->Delete();
            ParameterIdsChanged();
            platform::MessageBox(limit.what(), {}, platform::mb_ok | platform::mb_icon_warning);
            return;
        }
        object->SetViewRect(VIEW_STRUCTURE, moved(object->GetViewRect(VIEW_STRUCTURE), dsx, dsy));
        object->SetViewRect(VIEW_PANEL, moved(object->GetViewRect(VIEW_PANEL), dpx, dpy));
        object->SetSelected(true, false);
        if (auto* module = dynamic_cast<CUG*>(object)) {
            // One unwired spare plug per kind is enough; the copies left over go.
            bool kept = false;
            for (CPlug2* plug : module->GetPlugs()) {
                if (module->GetPlugIndex(plug) < 0 || !plug->IsUnconnected()) continue;
                if (!kept) {
                    kept = true;
                    continue;
                }
                module->RemovePlugIfUnconnected(plug);
            }
        }
        Notify(NOTIFY_CHILD_ADDED, reinterpret_cast<intptr_t>(object));
        Notify(NOTIFY_MOVED_TO_FRONT, reinterpret_cast<intptr_t>(object));
    }
}

void CContainer::ImportFile(int view_kind, const std::string& path, int x, int y) {
    const std::string full = complete_prefab_path(path);
    platform::DiskFile file(full, platform::DiskFile::Mode::read);
    platform::Archive ar(file, platform::Archive::Mode::load, clipboard_buffer);
    std::unique_ptr<CContainer> read;
    CKorvantisDocBase* document = GetDocument();
    CKorvantisDocBase scratch;
    if (!(document != nullptr ? document : &scratch)->LoadFromArchive(ar, read, true) || !read) return;
    read->SelectAllExcept(true, nullptr);
    if (!read->CopySelection()) return;
    Paste(x, y, view_kind);
    SetModified();
}

CUG* CContainer::InsertModule(int view_kind, const std::string& id, int x, int y) {
    const EngineSuspendGuard suspend;
    std::unique_ptr<CUG> module;
    ModuleFactory& catalogue = ModuleFactory::Instance();
    if (id.rfind("*P=", 0) == 0) {
        std::string path = id.substr(3);
        if (!path.empty() && path.front() == '\\') path.erase(0, 1);
        const size_t dot = path.find_last_of('.');
        const std::string extension =
            dot == std::string::npos ? "" : platform::to_lower(path.substr(dot + 1));
        if (extension == "kv1") {
            // A prefab that cannot be read (or holds more than the patch may take) adds nothing
            // and says why; the patch and its unsaved edits stay.
            try {
                ImportFile(view_kind, path, x, y);
            } catch (const std::exception& e) {
                platform::MessageBox("Cannot insert the prefab " + path + ": " + e.what(), {},
                                     platform::mb_ok | platform::mb_icon_error);
            }
            return nullptr;
        }
        module = catalogue.CreateModule("VST Plugin");
        // Without plug-in hosting (no setter in the services record) the module stays empty.
        if (const hosted_plugin_file_setter give = program_model_services().hosted_plugin_files;
            module && give != nullptr)
            give(*module, path);
    } else {
        const Module_Info* record = catalogue.FindModule(id);
        if (record != nullptr && GetParent() == nullptr && (record->GetFlags() & MI_CONTAINER_IO) != 0) {
            platform::MessageBox("IO Modules only go inside a Container", {}, platform::mb_ok);
            return nullptr;
        }
        module = catalogue.CreateModule(id);
    }
    if (!module) return nullptr;
    if (dynamic_cast<generic_parameter*>(module.get()) != nullptr && IsParameterIdSpaceFull()) {
        platform::MessageBox(MSG_PARAMETER_IDS_FULL, {}, platform::mb_ok | platform::mb_icon_warning);
        return nullptr;
    }

    const int other_kind = view_kind == VIEW_STRUCTURE ? VIEW_PANEL : VIEW_STRUCTURE;
    if (x >= 0) {
        module->MoveTo(x, y, view_kind);
    } else {
        const DocPoint p = GetRandomInsertPoint(view_kind);
        module->MoveTo(p.x, p.y, view_kind);
    }
    const DocPoint q = GetRandomInsertPoint(other_kind);
    module->MoveTo(q.x, q.y, other_kind);
    module->SetParent(this);
    try {
        module->Initialise(false);
    } catch (const document_limit_reached& limit) {
        // Refused whole: with its parent still set, the module takes the patch parameters it
        // made along as it goes, and the patch is as it was.
        module.reset();
        ParameterIdsChanged(); // a control may have counted its id here already
        platform::MessageBox(limit.what(), {}, platform::mb_ok | platform::mb_icon_warning);
        return nullptr;
    }
    CUG* added = static_cast<CUG*>(AddChild(std::move(module)));
    if (added == nullptr) return nullptr; // refused, and the user told why
    SelectAllExcept(false, added);
    added->SetSelected(true, false);
    Notify(NOTIFY_MOVED_TO_FRONT, reinterpret_cast<intptr_t>(added));
    SetModified();
    return added;
}

CContainer* CContainer::Containerize() {
    if (!CanEdit()) return nullptr;
    std::vector<CUG*> chosen;
    const std::vector<CDocOb*> children = GetChildren();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        auto* module = dynamic_cast<CUG*>(*it);
        if (module != nullptr && module->IsSelected() && !is_io_module(module)) chosen.push_back(module);
    }
    if (chosen.empty()) return nullptr;

    const EngineSuspendGuard suspend;

    std::unique_ptr<CUG> made = CreateModuleByName("Container");
    auto* inner = dynamic_cast<CContainer*>(made.get());
    if (inner == nullptr) return nullptr;
    inner->SetParent(this);
    inner->Initialise(false);
    AddChild(std::move(made));
    inner->SetSelected(false, false);

    DocRect bounds{};
    bool first = true;
    for (CUG* module : chosen) {
        const DocRect r = module->GetViewRect(VIEW_STRUCTURE);
        if (first) {
            bounds = r;
            first = false;
        } else {
            bounds.left = std::min(bounds.left, r.left);
            bounds.top = std::min(bounds.top, r.top);
            bounds.right = std::max(bounds.right, r.right);
            bounds.bottom = std::max(bounds.bottom, r.bottom);
        }
    }
    RemoveChildren(std::vector<CDocOb*>(chosen.begin(), chosen.end()));
    for (CUG* module : chosen) inner->AddChild(std::unique_ptr<CDocOb>(module));

    // Rewiring adds spare wall plugs as it goes: walk what was there before it began.
    struct wire_end {
        CPlug2* plug;
        CLine2* wire;
    };
    std::vector<wire_end> walk;
    for (CUG* module : chosen)
        for (CPlug2* plug : module->GetPlugs()) {
            const std::vector<CLine2*> wires = plug->GetWires();
            for (auto it = wires.rbegin(); it != wires.rend(); ++it) walk.push_back({plug, *it});
        }
    // The wires between two of the chosen modules leave this list in one pass before the walk (one
    // search and erase each grew with the square of their number); each joins the new container
    // where the walk reaches it, so its list keeps the order it had.
    std::unordered_map<const CLine2*, std::unique_ptr<CDocOb>> moving;
    {
        std::vector<CDocOb*> leaving;
        for (const wire_end& end : walk) {
            CLine2* wire = end.wire;
            if (wire->GetParent() != this || moving.contains(wire)) continue;
            CContainer* a = container_of_plug(wire->GetFromPlug());
            if (a == this || a != container_of_plug(wire->GetToPlug())) continue;
            moving.emplace(wire, nullptr);
            leaving.push_back(wire);
        }
        RemoveChildren(leaving);
        for (CDocOb* wire : leaving) moving[static_cast<CLine2*>(wire)].reset(wire);
    }
    std::unordered_set<const CLine2*> handled;
    std::vector<CDocOb*> crossed;
    CUG* io = nullptr;
    list_refresh_hold holding;
    holding.add(inner);
    for (const wire_end& end : walk) {
        CLine2* wire = end.wire;
        if (!handled.insert(wire).second) continue;
        CContainer* a = container_of_plug(wire->GetFromPlug());
        CContainer* b = container_of_plug(wire->GetToPlug());
        if (a == this && b == this) continue;
        if (a == b) {
            if (const auto found = moving.find(wire); found != moving.end())
                inner->AddChild(std::move(found->second));
            continue;
        }
        CPlug2* inside = a == inner ? wire->GetFromPlug() : wire->GetToPlug();
        CPlug2* outside = wire->GetOtherEnd(inside);
        if (io == nullptr) {
            io = inner->FindOrCreateIoModule();
            holding.add(io);
        }
        // Held, the I/O module goes on from the wall point it found last: the ones before it are
        // wired already and new spares join behind it.
        CPlug2* wall = io != nullptr ? io->FindContainerIoPlug() : nullptr;
        if (wall == nullptr) continue; // no wall to route through: the wire stays as it was
        // The wall point finds its partner on the container when its first wire arrives.
        CLine2* through = inner->AddWire(inside, wall);
        CPlug2* partner = wall->GetPartner();
        if (partner == nullptr) {
            through->Delete();
            continue;
        }
        AddWire(outside, partner);
        wire->Unplug(); // leaves both plugs now and this container after the walk
        crossed.push_back(wire);
        if (inside->IsGuiPlug()) inside->BindGuiPlug();
    }
    holding.release();
    // Taken out of this list one by one, each by a search past the wires added since, the wires
    // that crossed the wall made the edit grow with the square of their number.
    RemoveChildren(crossed);
    for (CDocOb* wire : crossed) std::unique_ptr<CDocOb>{wire}.reset();

    const int cx = static_cast<int>((int64_t{bounds.left} + bounds.right) / 2);
    const int cy = static_cast<int>((int64_t{bounds.top} + bounds.bottom) / 2);
    const DocRect own = inner->GetViewRect(VIEW_STRUCTURE);
    const int w = own.right - own.left, h = own.bottom - own.top;
    inner->MoveTo(cx - w / 2, cy - h / 2, VIEW_STRUCTURE);
    for (CDocOb* child : inner->GetChildren())
        if (!is_io_module(child) && dynamic_cast<CLine2*>(child) == nullptr)
            child->SetViewRect(VIEW_STRUCTURE,
                               moved(child->GetViewRect(VIEW_STRUCTURE), 20 - bounds.left, 80 - bounds.top));

    if (patch_manager_base* manager = GetPatchManagerInCharge()) manager->ReassignParameters();
    SetModified();
    return inner;
}

} // namespace kv
