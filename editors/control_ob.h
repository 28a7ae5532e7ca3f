#pragma once
// Free panel items: document modules without an engine twin that sit on their container's front
// panel, keep their own panel rectangle, and show one widget whose features they expose as plugs
// (CPlugFeature3), so that the widget's value, text or image name can be wired in the structure
// view.
//
// control_ob_base keeps the panel rectangle and shows the item on a panel through a frame (the
// installed visual factory's). control_ob makes the widget of its type, binds the widget's
// controls to its feature plugs whenever the widget is shown, and grows one plug per widget
// feature it has no plug for yet: when inserted, and after reading a file, so that features a
// widget gained since the file was written get plugs at the end. Plugs are never removed or
// renumbered.
//
// control_group_ob: the debug "Control Group", holding member panel items that it owns and
// stores; it shows as an empty frame.
//
// Widgets come from the installed visual factory (the panels); without one an item shows nothing
// and grows no plugs. Ownership as CUG; GUI thread only.

#include "model/document/objects/ug_panel_rect.h"

#include <memory>
#include <vector>

namespace kv {

class ModuleFactory;

class control_ob_base : public panel_rect_ug {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    // The revision from which the whole module part is stored; older files hold only the type.
    static constexpr int full_module_revision = 94940;

    explicit control_ob_base(Module_Info* record = nullptr)
        : panel_rect_ug(record, DocRect{0, 0, 20, 20}, other_views::as_module) {}

    bool IsPanelItem() override { return true; }
    // 128: a frame from the visual factory; other kinds as CUG.
    CVisualOb* CreateVisual(int view_kind) override;
    // The module part (from revision 94940; before it only the type), an object reference that
    // is always null here, then the panel rectangle.
    void Serialize(platform::Archive& ar) override;
};

class control_ob : public control_ob_base {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    // The notice that tells the item's frame the skin changed.
    static constexpr int notify_widget_skin = 50;

    explicit control_ob(Module_Info* record = nullptr) : control_ob_base(record) {}

    // The panel widget number of the item's widget; -1: none.
    virtual int GetWidgetType() { return -1; }
    // A new widget, owned by the caller; null when none can be made.
    virtual std::unique_ptr<panel_item_widget> CreateWidget();

    // Makes the widget, attaches each of its feature controls to the value holder of the feature
    // plug of the same feature index, and adds it to the visual.
    void AddControlsToVisual(CVisualOb* visual) override;
    // Outside a panel view the module's box contents first; then the widget.
    void BuildVisual(CVisualOb* visual) override;
    void Initialise(bool loaded) override;
    void UpgradeAfterLoad(int file_version) override;
    void OnSkinChanged() override;
    // The feature plug of that feature index: its name, data type, list text or file kind, and
    // its value holder (as control for a plug of non-zero direction, else as variable).
    bool GetFeature(int index, feature_info& info) override;
    // The base part, then a list of records no longer used: -1 alone when storing; when loading,
    // (kind, a, b) records up to a -1, all ignored.
    void Serialize(platform::Archive& ar) override;

    // Adds a feature plug for every widget feature past the highest feature index the plugs
    // cover.
    void GrowFeaturePlugs();
};

class control_ob_bitmap : public control_ob {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    using control_ob::control_ob;
    std::unique_ptr<panel_item_widget> CreateWidget() override;
};

class control_ob_bitmap_joystick : public control_ob {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    using control_ob::control_ob;
    int GetWidgetType() override { return 3; }
};

class control_ob_bitmap_tinted : public control_ob {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    using control_ob::control_ob;
    int GetWidgetType() override { return 2; }
};

class control_ob_list : public control_ob {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    using control_ob::control_ob;
    int GetWidgetType() override { return 5; }
};

class control_ob_text : public control_ob {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    using control_ob::control_ob;
    int GetWidgetType() override { return 4; }
};

class control_group_ob : public control_ob_base {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit control_group_ob(Module_Info* record = nullptr) : control_ob_base(record) {}

    void Initialise(bool loaded) override;
    void SetParent(CDocOb* container) override;
    void AddControlsToVisual(CVisualOb* /*visual*/) override {}
    void BuildVisual(CVisualOb* /*visual*/) override {}
    // The base part, then each member as an object reference and a null reference.
    void Serialize(platform::Archive& ar) override;

    const std::vector<std::unique_ptr<CDocOb>>& GetMembers() const noexcept { return members_; }
    void AddMember(std::unique_ptr<CDocOb> member);

  private:
    std::vector<std::unique_ptr<CDocOb>> members_;
};

// Gives the "Sub-Controls" items and the "Control Group" their document classes and lets
// documents holding them be read.
void register_control_obs(ModuleFactory& catalogue);

} // namespace kv
