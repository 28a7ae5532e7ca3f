#pragma once
// CTabBox: the "Paged Group" panel item. It holds other panel items of its container on numbered
// pages and shows one page at a time. It keeps a list of (item, page) entries and two features,
// both published as plugs so that a wire or a GUI module can drive them: "Page" (the current page,
// an enumeration whose items are the page names) and "Page Names" (a comma-separated text,
// "Page 1,Page 2" for a new box).
//
// While an item belongs to the box its panel rectangle is relative to the box's top-left corner;
// deleting the box gives every item back to the panel at its absolute place. Items stay children
// of the container; the box only lists them, and forgets an item that dies or leaves the
// container. A tab box never holds another tab box directly, nor itself.
//
// Page names: each name is the text between two commas, white space trimmed. An "=" inside a name
// would read as an item value in the enumeration text, so it becomes ":" there (and in the shown
// name); a list whose text begins with the word "range" gets a leading blank so that it stays a
// list of names. A page is the position of its name (0 for the first).
//
// The picture (CTabBoxWnd) belongs to the panels, which install its maker; without one (a
// headless program) the box adds nothing to a visual.
//
// The panel rectangle, its storage and the panel frame are those of every panel item
// (control_ob_base).
//
// Ownership: the box owns its entries, not the items. GUI thread only.

#include "editors/control_ob.h"
#include "editors/editor_services.h"
#include "model/base/variable.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kv {

class CTabBox;
class CVisualOb;
class ModuleFactory;

// Makes the panel picture of a tab box; installed by the panels at start-up
// (program_editor_services().tab_box_visuals).
class tab_box_visual_maker {
  public:
    virtual ~tab_box_visual_maker() = default;
    // Adds a new visual showing the box to the parent, as an owned child at the back.
    virtual void AddTabBoxVisual(CTabBox& box, CVisualOb& parent) = 0;
};

class CTabBox : public control_ob_base {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    struct entry {
        CDocOb* object = nullptr; // not owned; observed while listed
        int32_t page = 0;
    };

    static constexpr const char* default_page_names = "Page 1,Page 2";
    static constexpr int feature_page = 0;
    static constexpr int feature_page_names = 1;

    explicit CTabBox(Module_Info* record = nullptr);
    ~CTabBox() override;

    // The panel item part, then the panel rectangle again and the entries: each item as an
    // object reference with its page (int32), ended by a null object.
    void Serialize(platform::Archive& ar) override;
    // Loaded: entries whose item is not a sibling (no container, another container, the box
    // itself, another tab box) are dropped, and the page names are taken from the names text.
    // New: the feature plugs and the rectangle (0, 0, 200, 100).
    void Initialise(bool loaded) override;
    // Files from before the module part was stored get the feature plugs here.
    void UpgradeAfterLoad(int file_version) override;
    // Gives every item back to the panel at its absolute place (17 to the container), then goes
    // as any module.
    void Delete() override;
    // Rebuilds the pages, then adds the box's picture to the visual as an owned child.
    void AddControlsToVisual(CVisualOb* visual) override;
    // 0 "Page" (enumeration), 1 "Page Names" (text).
    bool GetFeature(int index, feature_info& info) override;
    // "Page": the views show the new page (52). "Page Names": the pages are rebuilt.
    void OnFeatureChanged(generic_feature* feature) override;

    // --- Entries ------------------------------------------------------------------------------
    // Observes the object and appends it on that page. Null, the box itself, another tab box and
    // an object already listed are refused (false).
    bool AddEntry(CDocOb* object, int page);
    // Forgets the first entry of the object; nothing when it has none.
    void RemoveEntry(CDocOb* object);
    entry* FindEntry(const CDocOb* object);
    const std::vector<entry>& GetEntries() const noexcept { return entries_; }

    // The page names from the enumeration text (one empty name when it has none); items beyond
    // the last page, or before the first, go to the nearest page; a current page beyond the last
    // becomes the last; the container is told to rebuild the box's visuals (14).
    void RebuildPages();
    const std::vector<std::string>& GetPageNames() const noexcept { return page_names_; }

    // The current page (the "Page" value; a wire may set one that has no name).
    int GetPage() const { return page_.get_value(); }
    void SetPage(int page);
    std::string GetPageNamesText() const { return page_names_text_.get_value(); }
    void SetPageNamesText(const std::string& names);
    // The enumeration text of "Page" made from a names text (see the header comment).
    static std::string PageListText(const std::string& names);
    // The edit-mode caption: the title, ":", the current page's name; a page without a name
    // shows nothing after the ":".
    std::string GetCaption();

  private:
    // Takes the items' notices: an item that dies or leaves its container loses its entry.
    class entry_observer final : public Notifiable {
      public:
        explicit entry_observer(CTabBox& box) : box_(box) {}
        int OnNotify(Notifier* notifier, int code, intptr_t data) override;

      private:
        CTabBox& box_;
    };

    // Stops observing every item and empties the list.
    void ClearEntries();
    // RebuildPages without telling the container.
    void ReadPageNames();
    // Gives the feature plugs from position first on the values of their features.
    void SyncNewFeaturePlugs(size_t first);

    entry_observer observer_{*this};
    std::vector<std::string> page_names_;
    variable_addin<short, MetaData_enum> page_;
    variable_addin<std::string, MetaData_filename> page_names_text_;
    std::vector<entry> entries_;
};

// Gives the "Paged Group" row its document object and lets documents holding it be read.
void register_tab_box(ModuleFactory& catalogue);

} // namespace kv
