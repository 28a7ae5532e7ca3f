#pragma once
// What drawn modules ask of the visuals beyond their hosts (model/document/objects/owner_drawn_services.h): a
// size grip on the module's visual, the program-wide key target, buttons that fire a module's events and
// read-out labels of a module's texts and rows of edit boxes. Installed at start-up next to the owner-drawn
// hosts.
//
// GUI thread only.

#include "model/document/objects/owner_drawn_services.h"

namespace kv {

class drawn_editor_visuals final : public owner_drawn_visual_services {
  public:
    void SetSizeGrip(CVisualOb& module_visual) override;
    void MakeKeyTarget(CVisualOb& host) override;
    int GetViewType(CVisualOb& visual) override;
    void AddEventButton(CVisualOb& module_visual, const std::string& caption,
                        generic_feature& event) override;
    // A CMyTextLabel3 whose "Text" follows the variable, placed at the host's bottom-left corner
    // (a module box lays it out as its next row anyway).
    void AddTextReadout(CVisualOb& module_visual, CVisualOb* host, generic_feature& text) override;
    // A CGroup (tab index 1) of CMyEdit boxes and CMyTextLabel labels in one row, owned by the
    // module's visual and placed at the host's bottom-left corner.
    void AddEditRow(CVisualOb& module_visual, CVisualOb* host, std::span<const edit_row_cell> cells) override;
};

// Makes these the services every drawn module gets; called once at start-up.
void install_drawn_editor_visuals();

} // namespace kv
