#pragma once
// The automation pane (view kind 2048): what of a document object MIDI can drive.
//
// CControlClient_automation: one row per setting that can be automated (not the title or the
// program), with its name, its editing control, and the MIDI controller and NRPN it answers to;
// the header row appears only when there is such a setting. CControlClient_automation2: one row
// per patch parameter of a container's modules (those inside it or below), with its name, its
// value, its controller (chosen from a list, learnt, or set through the dialog), "Ignore PC"
// (program changes leave it alone) and "Private".
//
// The cells follow their values through their bindings; the tables are built once, when the
// pane's view asks for its frame. Every text element of a table uses the skin's style 4.
//
// GUI thread only.

#include "model/base/variable.h"
#include "panels/group.h"
#include "shell/property_pane.h"

#include <memory>
#include <vector>

namespace kv {

class CContainer;
class CDocOb;
class ParamMsgMap;

class CControlClient_automation : public CGroup {
  public:
    explicit CControlClient_automation(CDocOb& object);
    ~CControlClient_automation() override;

    // White under the table, then the row separators.
    void Draw(platform::DeviceContext& dc) override;
    variable<short, MetaData_enum>& StyleVariable() noexcept { return style_; }

  private:
    variable<short, MetaData_enum> style_;
    std::vector<std::unique_ptr<ParamMsgMap>> maps_;
};

class CControlClient_automation2 : public CTableGroup {
  public:
    explicit CControlClient_automation2(CContainer& container);
    ~CControlClient_automation2() override;

    void Draw(platform::DeviceContext& dc) override;
    variable<short, MetaData_enum>& StyleVariable() noexcept { return style_; }

  private:
    variable<short, MetaData_enum> style_;
};

// The property panes' factory with the automation pane added: kind 2048 gets a scrolling frame
// holding the object's automation table, and for a container its patch-parameter table below.
class automation_pane_factory final : public pane_factory {
  public:
    int GetViewType(CVisualOb& visual) override { return properties_.GetViewType(visual); }
    void BuildScrollFrame(CVisualOb& host, CDocOb& object, int pane_kind) override;

  private:
    property_pane_factory properties_;
};

// Installs the factory above for the whole run; called once at start-up after the property
// pane's services.
void install_automation_panes();

} // namespace kv
