#include "model/document/objects/doc_ob.h"

#include "model/base/file_revisions.h"
#include "model/base/model_services.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "model/document/objects/doc_services.h"
#include "platform/framework/archive.h"
#include "platform/framework/user_services.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>

namespace kv {

KV_IMPLEMENT_SERIAL(CDocOb, platform::Object, 1);

namespace {
// The type part gives the type's id text instead of its legacy number.
constexpr int32_t rev_type_id_text = 79;
// The type part is no longer followed by the object's parent container.
constexpr int32_t rev_parent_not_stored = 59;
} // namespace

namespace {

thread_local int g_file_version = CDocOb::current_file_version;
// A copy or an edit of a selection runs start to end on the thread of its document.
thread_local CDocOb* g_selection_container = nullptr;
// The loads of this thread's documents: each takes what it met (LoadFromArchive takes them
// before and after it reads), so a load on another thread never sees them.
thread_local std::vector<std::string> g_missing_since_taken;

// Records standing in for stored types the catalogue does not know, by id: part of the catalogue,
// living for the whole run as its records do, because objects keep pointing at them. Documents
// read on several threads at once add to it, so each look-up holds the lock (never on an engine
// thread: records are looked up while reading and editing).
struct Placeholders {
    std::mutex lock;
    std::map<std::string, std::unique_ptr<Module_Info>> records;
};

Placeholders& placeholders() {
    static Placeholders* const table = new Placeholders;
    return *table;
}

} // namespace

CDocOb::CDocOb(Module_Info* record) : record_(record) {}

CDocOb::~CDocOb() = default;

int CDocOb::FileVersion(const platform::Archive& ar) noexcept {
    const int revision = ar.GetRevision();
    return revision == platform::Archive::no_revision ? g_file_version : revision;
}

int CDocOb::GetFileVersion() noexcept {
    return g_file_version;
}

void CDocOb::SetFileVersion(int version) noexcept {
    g_file_version = version;
}

CDocOb* CDocOb::GetSelectionContainer() noexcept {
    return g_selection_container;
}

void CDocOb::SetSelectionContainer(CDocOb* container) noexcept {
    g_selection_container = container;
}

void CDocOb::Serialize(platform::Archive& ar) {
    if (ar.IsStoring()) {
        ar.WriteText(record_ != nullptr ? record_->GetId() : std::string());
        return;
    }
    ReadType(ar);
}

void CDocOb::ReadType(platform::Archive& ar) {
    const int version = FileVersion(ar);
    if (version >= rev_type_id_text) {
        record_ = ResolveTypeId(ar.ReadText());
    } else if (version >= rev_type_number_leads) {
        const int32_t number = ar.ReadInt32();
        if (number >= 0) {
            const std::string id = ModuleFactory::Instance().FindIdByLegacyNumber(number);
            // The "BI" form names the same legacy number, so a placeholder written back with it
            // finds the record again once the type is installed.
            record_ = ResolveTypeId(id.empty() ? "BI" + std::to_string(number) : id);
        }
    }
    if (version < rev_parent_not_stored) {
        // Old files stored the parent here; the container that reads the object sets it instead.
        ar.ReadObject(platform::FindRuntimeClass("CContainer"));
    }
}

Module_Info* CDocOb::ResolveTypeId(const std::string& id) {
    if (Module_Info* record = ModuleFactory::Instance().FindModule(id)) return record;
    Module_Info* placeholder = nullptr;
    {
        Placeholders& table = placeholders();
        const std::lock_guard lock(table.lock);
        auto [it, added] = table.records.try_emplace(id);
        if (added) it->second = std::make_unique<Module_Info>(id);
        placeholder = it->second.get();
    }
    NoteMissingTypeId(id);
    return placeholder;
}

void CDocOb::NoteMissingTypeId(const std::string& id) {
    std::vector<std::string>& missing = g_missing_since_taken;
    if (std::find(missing.begin(), missing.end(), id) == missing.end()) missing.push_back(id);
}

bool CDocOb::IsPlaceholderRecord(const Module_Info* record) {
    if (record == nullptr) return false;
    Placeholders& table = placeholders();
    const std::lock_guard lock(table.lock);
    const auto it = table.records.find(record->GetId());
    return it != table.records.end() && it->second.get() == record;
}

bool CDocOb::HasMissingType() const {
    return IsPlaceholderRecord(record_);
}

std::vector<std::string> CDocOb::TakeMissingTypeIds() {
    std::vector<std::string> ids;
    ids.swap(g_missing_since_taken);
    return ids;
}

CKorvantisDocBase* CDocOb::GetDocument() {
    return parent_ != nullptr ? parent_->GetDocument() : nullptr;
}

void CDocOb::ShowHelp() {
    if (record_ == nullptr) return;
    std::string name = record_->GetName();
    std::replace(name.begin(), name.end(), ' ', '_');
    std::replace(name.begin(), name.end(), '>', '_');
    platform::show_help("mdl_" + name + ".htm");
}

void CDocOb::ShowProperties() {
    CKorvantisDocBase* document = GetDocument();
    if (document == nullptr) return;
    std::string caption = record_ != nullptr ? record_->GetName() : std::string();
    const std::string title = GetTitle();
    if (title != caption) caption += " '" + title + "'";
    get_document_link().OpenWindow(*document, *this, VIEW_PROPERTIES, caption, -1);
}

void CDocOb::OnMenuCommand(int, int command_id) {
    if (command_id == ID_DOC_OB_PROPERTIES)
        ShowProperties();
    else if (command_id == ID_DOC_OB_HELP)
        ShowHelp();
}

DocRect CDocOb::GetWindowRect(int) {
    return {};
}

DocRect CDocOb::GetViewRect(int) {
    return {};
}

visual_factory& get_visual_factory() {
    return installed_or_default(program_model_services().object_visuals);
}

void CDocOb::CreateScrollFrame(CVisualOb* host) {
    if (host == nullptr) return;
    pane_factory& panes = get_pane_factory();
    const int kind = panes.GetViewType(*host);
    panes.BuildScrollFrame(*host, *this, kind == VIEW_PROPERTIES || kind == VIEW_AUTOMATION ? kind : 0);
}

void CDocOb::AddContextMenuItems(PopupMenu& menu, int, int, int view_kind) {
    if (parent_ != nullptr) parent_->AddEditMenuItems(menu, view_kind);
    if (!menu.empty()) menu.push_back(platform::PopupMenuItem{});
    menu.push_back(platform::PopupMenuItem{ID_DOC_OB_PROPERTIES, "Properties...", false, true, {}});
}

void CDocOb::Delete() {
    if (parent_ != nullptr) parent_->RemoveChild(this);
    SetModified();
    delete this;
}

bool CDocOb::CanEdit() {
    return parent_ != nullptr && parent_->CanEdit();
}

void CDocOb::SetSelected(bool selected, bool exclusive) {
    if (exclusive && parent_ != nullptr) parent_->SelectAllExcept(false, this);
    const uint8_t flag = selected ? 1 : 0;
    if (flag == selected_) return;
    selected_ = flag;
    Notify(NOTIFY_SELECTED, flag);
}

int CDocOb::GetModuleFlags() {
    return record_ != nullptr ? record_->GetFlags() : 0;
}

bool CDocOb::IsInSelection() {
    if (parent_ == nullptr) return false;
    if (selected_ != 0 && parent_ == g_selection_container) return true;
    return parent_->IsInSelection();
}

CPatchManager* CDocOb::GetPatchManager() {
    return parent_ != nullptr ? parent_->GetPatchManager() : nullptr;
}

std::unique_ptr<GenericIterator<generic_parameter>> CDocOb::GetParameterIterator() {
    return std::make_unique<EmptyIterator<generic_parameter>>();
}

void CDocOb::SetModified() {
    if (CKorvantisDocBase* document = GetDocument()) get_document_link().SetModifiedFlag(*document, true);
}

void CDocOb::AddToIdleList() {
    if (GetDocument() != nullptr) get_idle_list().AddToIdleList(*this);
}

void CDocOb::RemoveFromIdleList() {
    // Not only while it has a document: an object torn down with its document has lost it by the
    // time it leaves, and one left listed would be called after it is gone.
    get_idle_list().RemoveFromIdleList(*this);
}

void CDocOb::MoveTo(int x, int y, int view_kind) {
    DocRect r = GetViewRect(view_kind);
    // Rectangles come from files: keep the arithmetic inside the int32 range.
    auto clamped = [](int64_t v) {
        return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    };
    const int64_t width = int64_t{r.right} - r.left;
    const int64_t height = int64_t{r.bottom} - r.top;
    r.left = x;
    r.top = y;
    r.right = clamped(x + width);
    r.bottom = clamped(y + height);
    SetViewRect(view_kind, r);
}

void CDocOb::MoveToFront() {
    if (parent_ != nullptr) parent_->MoveChildToFront(this);
}

bool CDocOb::IsInside(const CDocOb* container) const {
    for (const CDocOb* p = parent_; p != nullptr; p = p->parent_)
        if (p == container) return true;
    return false;
}

void register_doc_ob_classes() {
    platform::RegisterRuntimeClass(CDocOb::runtime_class);
}

} // namespace kv
