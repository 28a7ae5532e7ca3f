#pragma once
// CPortal: the "Sub Panel" panel item. It shows, inside a container's front panel, the front panel
// of one of that container's child containers or hosted plug-in modules (its target), with scroll
// bars as chosen. The target is remembered by its title, so it is found again by name whenever
// the panel visual opens; renaming the target or choosing another takes effect at that opening
// (a new choice forces one).
//
// It is a module without plugs or an engine twin, so that the catalogue, the insert commands and
// the views' selection handle it like every other panel item; what it stores is only the type
// part of every document object, the target's title, its panel rectangle and the scroll-bar mode.
// Its parameters are "Sub Panel" (the target, chosen from a list of the sibling containers and
// hosted plug-in modules) and "Scroll Bars".
//
// Ownership: the container owns the portal; the portal owns its two parameters. The target is
// never owned or kept: it is looked up when asked for.
//
// GUI thread only.

#include "editors/editor_services.h"
#include "model/document/objects/ug_panel_rect.h"
#include "model/document/parameter_adapters.h"

#include <memory>
#include <string>
#include <vector>

namespace kv {

class ModuleFactory;

// Code the portal sends its observers (its panel visuals) when its target or scroll-bar mode
// changed; data: the portal. The container's code 14 that follows makes the views rebuild the
// visual.
enum : int { NOTIFY_PORTAL_CHANGED = 48 };

class CPortal : public panel_rect_ug {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    enum : int { SCROLL_AUTO = 0, SCROLL_NONE = 1, SCROLL_ENABLE = 2, SCROLL_SIZE_TO_TREE = 3 };
    // What list item 0 shows: choosing it clears the target.
    static constexpr const char* none_text = "<none>";

    explicit CPortal(Module_Info* record = nullptr);
    ~CPortal() override;

    // --- Document object ----------------------------------------------------------------------
    // The document object's type part, the target title, the panel rectangle and, from revision
    // 68 on, the scroll-bar mode (older files show the target's panel sized to its contents).
    void Serialize(platform::Archive& ar) override;
    // 128: the panel visual that the panels installed (program_editor_services().portal_visuals); no other
    // view shows a portal.
    CVisualOb* CreateVisual(int view_kind) override;
    void BuildVisual(CVisualOb* /*visual*/) override {}
    // The title shown for a portal is its target's name; it cannot be renamed.
    std::string GetTitle() override { return target_name_; }
    void SetTitle(const std::string& /*title*/) override {}
    // A container target's skin follows the change.
    void OnSkinChanged() override;
    // Only the document object's items and commands: a portal has nothing to connect or mute.
    void AddContextMenuItems(PopupMenu& menu, int x, int y, int view_kind) override;
    void OnMenuCommand(int view_kind, int command_id) override;
    void UpgradeAfterLoad(int /*file_version*/) override {}
    // "Sub Panel", then "Scroll Bars".
    std::unique_ptr<GenericIterator<generic_parameter>> GetParameterIterator() override;
    // No features: the title is not a value of its own.
    bool GetFeature(int /*index*/, feature_info& /*info*/) override { return false; }

    // --- Target -------------------------------------------------------------------------------
    // The enumeration text of the choice: "<none>" (value 0), then the title of every candidate
    // (value 1, 2, ... in the container's order). A "," or "=" in a title would split or
    // renumber the list, so the list shows it as ";" or ":"; the choice itself takes the real
    // title.
    std::string GetTargetList();
    // 1 + the position of the first candidate titled exactly as the target name; 0 when none is.
    int GetTargetIndex();
    // A value of the list chooses that candidate (0: none) and rebuilds the panel visuals; a
    // value outside the list changes nothing.
    void SetTargetIndex(int index);
    // The first candidate titled exactly as the target name (case matters); null when the name
    // is empty or no candidate has it.
    CUG* FindTarget();
    // The children of the parent container that a portal can show (containers and hosted plug-in
    // modules), in the container's order.
    std::vector<CUG*> GetCandidates();

    int GetScrollMode() { return scroll_mode_; }
    // Stores the mode and rebuilds the panel visuals.
    void SetScrollMode(int mode);
    // Tells the panel visuals (48) and then the container (14, the portal) that the visual must
    // be made again.
    void NotifyChanged();

    const std::string& GetTargetName() const noexcept { return target_name_; }
    void SetTargetName(const std::string& name) { target_name_ = name; }

  private:
    std::string target_name_;
    int32_t scroll_mode_ = SCROLL_AUTO;
    parameter_cug_xtra2<CPortal> sub_panel_parameter_;
    parameter_cug_xtra2<CPortal> scroll_parameter_;
    std::vector<generic_parameter*> parameters_;
};

// Gives the "Sub Panel" record its editor factory and registers the class for reading documents.
void register_portal(ModuleFactory& catalogue);

} // namespace kv
