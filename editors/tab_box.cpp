/*
 * Groups panel items onto pages by listing them, while they stay children of the container. Page
 * names take one path: the names text goes through PageListText into the metadata of page_, and
 * ReadPageNames splits that metadata into page_names_ and pulls entry pages back into range. The
 * metadata therefore has to be set before ReadPageNames or RebuildPages runs. One shared observer_
 * watches the listed items, so AddEntry, RemoveEntry and ClearEntries change the list and the
 * observation together. Loading fills the list in Serialize, and Initialise then drops what does
 * not belong.
 */
#include "editors/tab_box.h"

#include "common/enum_list.h"
#include "common/interface_object.h"
#include "editors/editor_services.h"
#include "model/catalogue/builtin_records.h"
#include "model/catalogue/module_factory.h"
#include "model/catalogue/module_info.h"
#include "model/document/objects/plug.h"
#include "platform/framework/archive.h"
#include "platform/framework/runtime_class.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string_view>

namespace kv {

KV_IMPLEMENT_SERIAL(CTabBox, control_ob_base, 1);

namespace {

constexpr int notify_page_changed = 52;

} // namespace

void register_tab_box(ModuleFactory& catalogue) {
    platform::RegisterRuntimeClass(CTabBox::runtime_class);
    static constexpr module_row rows[] = {{"Paged Group", nullptr, editor_factory<CTabBox>()}};
    register_module_rows(catalogue, rows);
}

// --- Construction ------------------------------------------------------------------------------

CTabBox::CTabBox(Module_Info* record) : control_ob_base(record), page_(this), page_names_text_(this) {
    // The same steps as for a changed names text, but without telling a container, so page_names_
    // is filled before Initialise runs.
    page_names_text_.set_value_quiet(default_page_names);
    page_.get_metadata()->set_text(PageListText(default_page_names));
    ReadPageNames();
}

CTabBox::~CTabBox() {
    // Items can outlive the box, and they still refer to observer_, a member about to be
    // destroyed.
    ClearEntries();
}

// Only the first five characters are compared, in lower case: "range,Low" becomes " range,Low",
// and "A=1,B" becomes "A:1,B". The names text itself keeps what was typed.
std::string CTabBox::PageListText(const std::string& names) {
    std::string list = names;
    // Each name is the text between commas; an "=" would give the item a value of its own.
    std::replace(list.begin(), list.end(), '=', ':');
    // Names, never a numeric range, whatever the first name is called.
    if (std::string_view(list).substr(0, 5) == "range") list.insert(list.begin(), ' ');
    return list;
}

// --- Panel item --------------------------------------------------------------------------------

void CTabBox::Serialize(platform::Archive& ar) {
    control_ob_base::Serialize(ar);
    if (ar.IsStoring()) {
        ar.WriteRect(GetViewRect(VIEW_PANEL));
        for (const entry& e : entries_) {
            ar.WriteObject(e.object);
            ar.WriteInt32(e.page);
        }
        // No count is written; the reader stops at this null. AddEntry refuses null objects, so no
        // entry can end the list early.
        ar.WriteObject(nullptr);
        return;
    }
    // The copy after the panel item part is the one that counts.
    SetViewRect(VIEW_PANEL, ar.ReadRect());
    while (platform::Object* object = ar.ReadObject()) {
        auto* item = dynamic_cast<CDocOb*>(object);
        if (item == nullptr) continue; // other objects carry no page
        // Read before AddEntry decides, because a refused item still has its page in the stream.
        // The number stays unchecked until ReadPageNames limits it.
        const int32_t page = ar.ReadInt32();
        // Observed from here on, so that an item the archive discards (nobody claims it) takes
        // its entry along when it dies.
        AddEntry(item, page);
    }
}

void CTabBox::Initialise(bool loaded) {
    if (loaded) {
        // RemoveEntry erases from entries_, so the loop walks a copy.
        const std::vector<entry> read = entries_;
        for (const entry& e : read) {
            CDocOb* item = e.object;
            // Two missing containers would compare as equal, hence the separate null test.
            const bool sibling = item->GetParent() != nullptr && item->GetParent() == GetParent();
            if (!sibling) RemoveEntry(item);
        }
    }
    control_ob_base::Initialise(loaded);
    if (loaded) {
        page_.get_metadata()->set_text(PageListText(page_names_text_.get_value()));
        ReadPageNames();
        return;
    }
    CreateFeaturePlugs();
    SyncNewFeaturePlugs(0);
    SetViewRect(VIEW_PANEL, {0, 0, 200, 100});
}

void CTabBox::UpgradeAfterLoad(int file_version) {
    control_ob_base::UpgradeAfterLoad(file_version);
    // Plugs from this position on are the ones UpdateFeaturePlugs adds; the earlier ones are left
    // as they were loaded.
    const size_t before = GetPlugCount();
    UpdateFeaturePlugs();
    SyncNewFeaturePlugs(before);
}

void CTabBox::SyncNewFeaturePlugs(size_t first) {
    // Feature plugs are made holding "0"; they must hold what the box holds, which is what a
    // loaded plug gives back to the box.
    for (size_t i = first; i < GetPlugCount(); ++i)
        if (CPlug2* plug = GetPlug(i); plug != nullptr && plug->GetFeatureVariable() != nullptr)
            plug->SetValueText(plug->get_value_text());
}

void CTabBox::Delete() {
    const std::vector<entry> items = entries_;
    // Forgotten first: whatever shows the panel again must not find them in the box.
    ClearEntries();
    // Fetched while the box still exists. An item at left 10, top 5 in a box at left 50, top 40
    // goes to left 60, top 45, and it is moved before the container is told, so that it is shown
    // at its final place.
    const DocRect box = GetViewRect(VIEW_PANEL);
    CDocOb* parent = GetParent();
    for (const entry& e : items) {
        e.object->SetViewRect(VIEW_PANEL, e.object->GetViewRect(VIEW_PANEL).offset(box.left, box.top));
        if (parent != nullptr) parent->NotifySafe(NOTIFY_CHILD_ADDED, reinterpret_cast<intptr_t>(e.object));
    }
    control_ob_base::Delete(); // this is gone now
}

void CTabBox::AddControlsToVisual(CVisualOb* visual) {
    RebuildPages();
    if (tab_box_visual_maker* maker = program_editor_services().tab_box_visuals;
        maker != nullptr && visual != nullptr)
        maker->AddTabBoxVisual(*this, *visual);
}

bool CTabBox::GetFeature(int index, feature_info& info) {
    switch (index) {
    case feature_page:
        info.SetTarget("Page", &page_, DT_ENUM, "");
        return true;
    case feature_page_names:
        info.SetTarget("Page Names", &page_names_text_, DT_TEXT, "");
        return true;
    default:
        return false;
    }
}

void CTabBox::OnFeatureChanged(generic_feature* feature) {
    if (feature == &page_) {
        // The value is not checked against the names here, so readers of GetPage must cope with a
        // page that has none, as GetCaption does.
        Notify(notify_page_changed, 0);
        return;
    }
    if (feature == &page_names_text_) {
        page_.get_metadata()->set_text(PageListText(page_names_text_.get_value()));
        RebuildPages();
        return;
    }
    control_ob_base::OnFeatureChanged(feature);
}

// --- Entries -----------------------------------------------------------------------------------

bool CTabBox::AddEntry(CDocOb* object, int page) {
    // One entry per item is what lets RemoveEntry stop at the first match.
    if (object == nullptr || object == this || dynamic_cast<CTabBox*>(object) != nullptr ||
        FindEntry(object) != nullptr)
        return false;
    if (!object->HasObserver(&observer_)) object->AddObserver(&observer_);
    entries_.push_back({object, page});
    return true;
}

void CTabBox::RemoveEntry(CDocOb* object) {
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [object](const entry& e) { return e.object == object; });
    if (it == entries_.end()) return;
    it->object->RemoveObserver(&observer_);
    entries_.erase(it);
}

// The pointer leads into the vector, so a later AddEntry or RemoveEntry can leave it dangling.
CTabBox::entry* CTabBox::FindEntry(const CDocOb* object) {
    for (entry& e : entries_)
        if (e.object == object) return &e;
    return nullptr;
}

void CTabBox::ClearEntries() {
    for (const entry& e : entries_) e.object->RemoveObserver(&observer_);
    entries_.clear();
}

int CTabBox::entry_observer::OnNotify(Notifier* notifier, int code, intptr_t /*data*/) {
    // Notifier pointers are compared below because converting a CDocOb to its base can change the
    // address. RemoveEntry alters the vector being walked, hence the immediate return after it.
    if (code != NOTIFY_ENDING && code != NOTIFY_DETACH) return 0;
    for (const entry& e : box_.entries_) {
        if (static_cast<Notifier*>(e.object) == notifier) {
            box_.RemoveEntry(e.object);
            return 0;
        }
    }
    notifier->RemoveObserver(this);
    return 0;
}

// --- Pages -------------------------------------------------------------------------------------

void CTabBox::RebuildPages() {
    // Pages are settled first, so the container rebuilds from valid ones.
    ReadPageNames();
    if (CDocOb* parent = GetParent())
        parent->NotifySafe(NOTIFY_PLUGS_CHANGED, reinterpret_cast<intptr_t>(this));
}

void CTabBox::ReadPageNames() {
    page_names_.clear();
    // Split as items only: the list text is never a range (PageListText).
    const std::string list = page_.get_metadata()->get_text();
    size_t position = 0;
    int value = -1;
    std::string_view text;
    while (next_enum_item(list, position, value, text)) page_names_.emplace_back(text);
    // Without at least one name, size() - 1 below would wrap around to a huge number.
    if (page_names_.empty()) page_names_.emplace_back();
    const int last =
        static_cast<int>(std::min<size_t>(page_names_.size() - 1, std::numeric_limits<short>::max()));
    // When three names shrink to two, last is 1 and an entry on page 2 moves to page 1; a negative
    // page goes to 0.
    for (entry& e : entries_) e.page = std::clamp(e.page, 0, last);
    if (GetPage() > last) SetPage(last);
}

void CTabBox::SetPage(int page) {
    // Limits to what a short can hold, not to existing pages: 40000 becomes 32767.
    const int limited = std::clamp(page, static_cast<int>(std::numeric_limits<short>::min()),
                                   static_cast<int>(std::numeric_limits<short>::max()));
    page_.set_value(static_cast<short>(limited));
}

void CTabBox::SetPageNamesText(const std::string& names) {
    page_names_text_.set_value(names);
}

std::string CTabBox::GetCaption() {
    const int page = GetPage();
    const bool named = page >= 0 && static_cast<size_t>(page) < page_names_.size();
    return GetTitle() + ":" + (named ? page_names_[static_cast<size_t>(page)] : std::string());
}

} // namespace kv
