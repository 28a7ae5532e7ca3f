#include "shell/property_pane.h"

#include "common/interface_object.h"
#include "model/base/model_services.h"
#include "model/document/objects/doc_ob.h"
#include "model/document/objects/plug.h"
#include "model/document/objects/ug.h"
#include "model/parameters/generic_parameter.h"
#include "model/parameters/param_msg_map.h"
#include "model/parameters/param_services.h"
#include "panels/control_mapper.h"
#include "panels/panel_services.h"
#include "panels/scroll_decorator.h"
#include "panels/text_label.h"
#include "shell/views.h"

#include <memory>

namespace kv {

namespace {

constexpr platform::ColorRef header_colour = platform::rgb(100, 100, 150);
constexpr const char* section_names[] = {"Module", "Plugs", "Options"};

bool is_title_or_program(const std::string& name) {
    return name == "Title" || name == "Program" || name == "Program Name";
}

// Hands out the pane's cells and tab indices in building order.
class pane_builder {
  public:
    explicit pane_builder(CGroup& pane) : pane_(pane) {}

    void place(CVisualOb* visual, int row, int column) {
        if (visual == nullptr) return;
        visual->SetFlags(VF_OWNED, true);
        pane_.AddItem(visual, row, column);
    }
    void place_tabbed(CVisualOb* visual, int row, int column) {
        if (visual == nullptr) return;
        visual->SetTabIndex(tab_++);
        place(visual, row, column);
    }
    void label(const std::string& text, int row, int column, bool transparent, platform::ColorRef colour) {
        auto* label = new CMyTextLabel(text, {}, transparent);
        if (transparent) label->SetTextColor(colour);
        place(label, row, column);
    }
    // The parameter's name (kind 30 of a message map) at (row, 0); the map lives as long as the
    // pane. A name the user can type (a plug that may be renamed) is a tab stop; a plain label
    // is not, so that Tab goes from one field to the next.
    void name(generic_parameter& parameter, int row) {
        auto map = std::make_unique<ParamMsgMap>(&parameter, ParamMsgMap::KIND_NAME);
        CVisualOb* control = map->create_panel_control();
        if (PanelWidgetFactory* factory = get_panel_widget_factory())
            factory->adopt_param_msg_map(&pane_, std::move(map));
        if (control != nullptr && control->WantsFocus())
            place_tabbed(control, row, 0);
        else
            place(control, row, 0);
    }

  private:
    CGroup& pane_;
    int tab_ = 0;
};

// The pane's frame. The table keeps its own size however large the window grows (Window > Tile
// can make it wider and taller), and the window's paint tiles are never cleared: a tile wholly
// beside or below the table, where the table draws nothing, would show what the tile held from
// the table's last column. So the frame lays the window's ground first.
class property_frame final : public ScrollDecorator {
  public:
    void PaintChildren(platform::DeviceContext& dc) override {
        FillBackgroundTile(dc);
        ScrollDecorator::PaintChildren(dc);
    }
};

} // namespace

property_section property_section_of(generic_parameter& parameter) {
    if (is_title_or_program(parameter.get_name())) return property_section::none;
    if (parameter.can_be_automated()) return property_section::automation;
    if (auto* plug = dynamic_cast<CPlug2*>(&parameter)) {
        if ((plug->GetFlags() & IO_MINIMISED) != 0) return property_section::none;
        if (plug->GetDirection() == DR_PARAMETER) return property_section::options;
        if (plug->is_renamable() || plug->is_editable()) return property_section::plugs;
        return property_section::none;
    }
    if (dynamic_cast<CUG*>(&parameter) != nullptr) return property_section::none;
    return property_section::options;
}

CControlClient_properties::CControlClient_properties(CDocOb& object) {
    SetFlags(VF_OWNED, true);
    SetRowSeparators(true);
    pane_builder build(*this);

    auto help =
        std::make_unique<control_mapper_bmc_menu>(control_mapper_bmc_menu::kind_help, &object, nullptr);
    build.place(new CMyButton("Help...", {}, std::move(help)), 0, 2);

    int row = 0;
    for (int section = 0; section < 3; ++section) {
        build.label(section_names[section], row, 0, false, 0);
        ++row;
        if (section == 0) {
            generic_parameter* title = object.FindParameter("Title", false);
            CVisualOb* control = title != nullptr ? title->create_panel_control() : nullptr;
            if (control == nullptr) continue;
            build.place_tabbed(control, row, 1);
            build.name(*title, row);
            ++row;
            continue;
        }
        build.label("Label", row, 0, true, header_colour);
        build.label("Default", row, 1, true, header_colour);
        build.label("Units", row, 2, true, header_colour);
        ++row;
        std::unique_ptr<GenericIterator<generic_parameter>> it = object.GetParameterIterator();
        for (it->First(); !it->IsDone(); it->Next()) {
            generic_parameter* p = it->CurrentItem();
            if (p == nullptr || static_cast<int>(property_section_of(*p)) != section) continue;
            CVisualOb* control = p->create_panel_control();
            if (control == nullptr && !p->is_renamable()) continue;
            build.name(*p, row);
            build.label(p->get_units_text(), row, 2, true, platform::rgb(0, 0, 0));
            build.place_tabbed(control, row, 1);
            ++row;
        }
    }
}

void CControlClient_properties::Draw(platform::DeviceContext& dc) {
    FillBackgroundTile(dc);
    CGroup::Draw(dc);
}

int property_pane_factory::GetViewType(CVisualOb& visual) {
    return visual.GetViewType();
}

void property_pane_factory::BuildScrollFrame(CVisualOb& host, CDocOb& object, int pane_kind) {
    auto* frame = new property_frame();
    frame->SetScrollMode(ScrollDecorator::MODE_SIZE_TO_TREE);
    frame->SetTabIndex(0);
    if (pane_kind == VIEW_PROPERTIES) frame->AddChild(new CControlClient_properties(object), true);
    host.AddChild(frame, true);
    if (auto* root = dynamic_cast<CKorvantisViewBase*>(&host)) root->SetHosted(frame);
}

property_pane_services::property_pane_services(file_browser& browser) {
    program_model_services().panel_widgets = &widgets_;
    program_model_services().panes = &panes_;
    program_panel_services().file_dialog = &browser;
}

property_pane_services::~property_pane_services() {
    program_panel_services().file_dialog = nullptr;
    program_model_services().panes = nullptr;
    program_model_services().panel_widgets = nullptr;
}

} // namespace kv
