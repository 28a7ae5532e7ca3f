#pragma once
// CPanelBox2: the group box a user draws on a container's front panel to group controls, the
// catalogue's "Panel Group". It is a titled rectangle of the panel view and nothing else: no plugs,
// no engine side, no box in the structure view. Its one parameter, "Title", edits the title.
//
// The catalogue and the container treat every inserted object as a module, so the box is a CUG;
// what it stores is only the document-object part, the title and the panel rectangle, and it
// answers the menu and feature questions as a plain document object.
//
// Its picture on the panel is made by the panels (program_editor_services().panel_box_visuals); without them
// the box shows nothing, as a headless program needs.
//
// GUI thread only.

#include "editors/editor_services.h"
#include "model/document/objects/ug_panel_rect.h"
#include "model/document/parameter_adapters.h"

#include <memory>
#include <string>
#include <vector>

namespace kv {

class CPanelBox2;
class ModuleFactory;

// Makes the panel picture of a group box; the caller owns it.

class CPanelBox2 : public panel_rect_ug {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    // A box titled "Group", 200 by 150 pixels at the panel's origin.
    explicit CPanelBox2(Module_Info* record = nullptr);
    // Observers hear code 16 while the title parameter still exists.
    ~CPanelBox2() override;

    // The document-object part, the title, the panel rectangle. Files of revision 40 and older
    // store no document-object part; the box then takes the "Panel Group" record.
    void Serialize(platform::Archive& ar) override;
    void Initialise(bool /*loaded*/) override {}
    void UpgradeAfterLoad(int /*file_version*/) override {}
    // The panel picture for the panel view (128); nothing elsewhere.
    CVisualOb* CreateVisual(int view_kind) override;
    void BuildVisual(CVisualOb* /*visual*/) override {}
    std::string GetTitle() override { return title_; }
    // Stores the title and announces it (10, 0), so that the picture repaints.
    void SetTitle(const std::string& title) override;
    // Exactly the "Title" parameter.
    std::unique_ptr<GenericIterator<generic_parameter>> GetParameterIterator() override;
    bool GetFeature(int /*index*/, feature_info& /*info*/) override { return false; }
    // The items of a document object: no connecting, muting or resetting.
    void AddContextMenuItems(PopupMenu& menu, int x, int y, int view_kind) override;
    void OnMenuCommand(int view_kind, int command_id) override;
    std::unique_ptr<engine_module> CreateDspObject() override;

  private:
    std::string title_ = "Group";
    parameter_cug_xtra2<CPanelBox2> title_parameter_;
    std::vector<generic_parameter*> parameter_list_;
};

// Gives "Panel Group" its document class and lets documents holding group boxes be read.
void register_panel_box(ModuleFactory& catalogue);

} // namespace kv
