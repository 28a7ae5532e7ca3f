/*
 * Builds the child widgets that panel boxes show for slider, list and text controls.
 * install_control_widgets publishes one builder; its CreatePanelBox supplies the box, and
 * BuildPanelWidgets later fills it with a title label and hands over to the slider, list or text
 * function. Those read the control's plugs to choose widgets, and each widget goes back to the
 * same control, directly or through a mapper. Rotary lists also use layout_rotary_switch, which is
 * pure geometry around a knob centred on (0, 0) and touches no widget.
 */
#include "panels/control_widgets.h"

#include "common/enum_list.h"
#include "common/helpers.h"
#include "editors/editor_services.h"
#include "model/document/objects/plug.h"
#include "model/parameters/param_services.h"
#include "panels/bmp_ctrl.h"
#include "panels/control_mapper.h"
#include "panels/group.h"
#include "panels/module_box.h"
#include "panels/multi_line.h"
#include "panels/param_controls.h"
#include "panels/skin.h"
#include "panels/text_label.h"

#include <cmath>
#include <memory>
#include <numbers>
#include <string>

namespace kv {

namespace {

// List mapper modes.
constexpr int enum_previous = 2, enum_next = 1, enum_whole = 3, enum_item = 0;

// The fallback covers only an absent plug. A plug that exists has its text parsed in base 10,
// whatever it holds, so a blank entry does not select the fallback.
int plug_int(CControl& control, const char* name, int missing) {
    CPlug2* plug = control.FindPlug(name);
    return plug != nullptr ? cstring_to_int(plug->GetValueText(), 10) : missing;
}

// Returns the pointer with its concrete type, so a widget can be flagged and configured in one
// expression. VF_OWNED is always added, whatever other flags are passed.
template <class T>
T* owned(T* visual, uint32_t flags = 0) {
    visual->SetFlags(VF_OWNED | flags, true);
    return visual;
}

CMyBmpCtrl* bitmap(const char* image, std::unique_ptr<control_mapper_bmc> mapper, int tab,
                   bool latch = false) {
    auto* c = owned(new CMyBmpCtrl(image, std::move(mapper)));
    c->SetTabIndex(tab);
    c->SetLatch(latch);
    return c;
}

std::unique_ptr<control_mapper_bmc> whole_range(CControl& control) {
    return std::make_unique<control_mapper_bmc_param>(&control);
}

// item matters for enum_item, where item_column passes the item's value as decimal text; the
// previous, next and whole modes are created without it.
std::unique_ptr<control_mapper_bmc> list_mapper(CControl& control, int mode, std::string item = {}) {
    return std::make_unique<control_mapper_bmc_enum>(&control, mode, std::move(item));
}

// A label of a list control: the chosen item's text rather than its number.
class item_text_label final : public CMyTextLabel {
  public:
    void on_value_changed() override {
        if (generic_parameter* p = GetParameter()) SetText(p->get_display_text());
    }
};

CMyTextLabel* label(const std::string& text, const char* style, uint32_t flags) {
    auto* l = owned(new CMyTextLabel(text, {}, true), flags);
    l->SetFontStyle(style);
    return l;
}

// Takes no text: item_text_label reads it from the parameter bound here, so the label follows the
// choice.
CMyTextLabel* bound_label(CControl& control, const char* style, uint32_t flags) {
    auto* l = owned(new item_text_label, flags);
    l->SetTransparent(true);
    l->SetFontStyle(style);
    l->SetParameter(&control);
    return l;
}

// A leader line keeps the size its points give it inside a loose group.
class leader_line final : public MultiLine {
  public:
    // The answer is the present rectangle, so build_rotary_switch adds the points and calls
    // FitBounds before the group receives the line.
    VisualSize GetPreferredSize() override {
        const VisualRect r = GetRect();
        return {r.width(), r.height()};
    }
};

// --- sliders -------------------------------------------------------------------------------------

void build_slider(Ctl_Slider& slider, CVisualOb& box) {
    // Stays null for an unknown appearance; the readout below is still considered in that case.
    CVisualOb* widget = nullptr;
    switch (plug_int(slider, "Appearance", 0)) {
    case 0: {
        auto* s = owned(new CMySliderCtrl);
        s->SetParameter(&slider);
        widget = s;
        break;
    }
    case 1:
        widget = bitmap("vslider_med", whole_range(slider), 1);
        break;
    case 2:
        widget = bitmap("hslider_med", whole_range(slider), 1);
        break;
    case 3:
        widget = bitmap("knob_med", whole_range(slider), 1);
        break;
    case 4:
        widget = bitmap("button", whole_range(slider), 1);
        break;
    case 5:
        widget = bitmap("button", whole_range(slider), 1, true);
        break;
    case 6: {
        auto* b = owned(new CMyButton("", {}, nullptr));
        b->SetParameter(&slider);
        widget = b;
        break;
    }
    case 7:
        widget = bitmap("knob_sm", whole_range(slider), 1);
        break;
    case 8:
        widget = bitmap("button_sm", whole_range(slider), 1);
        break;
    case 9:
        widget = bitmap("button_sm", whole_range(slider), 1, true);
        break;
    default:
        break;
    }
    if (widget != nullptr) {
        // The bitmap controls already have this index; the plain slider and the plain button get
        // theirs here.
        widget->SetTabIndex(1);
        box.AddChild(widget, false);
    }
    // A control without this plug shows the readout. When the plug exists its text must parse to
    // exactly 1, so both "0" and "2" leave the readout out.
    CPlug2* readout = slider.FindPlug("Show Readout");
    if (readout != nullptr && cstring_to_int(readout->GetValueText(), 10) != 1) return;
    auto* edit = owned(new CMyEdit(CControl::dt_double));
    edit->widthChars = 5;
    edit->SetTabIndex(2);
    edit->SetParameter(&slider);
    box.AddChild(edit, false);
}

// --- lists ---------------------------------------------------------------------------------------

// One LED (or latching button) per item in a column; labelled, each with the item's text beside it.
CGroup* item_column(CControl& list, const char* image, bool labelled, bool buttons) {
    // The row counts positions while the mapper and tab index use the item's value. Items with
    // values 5 and 9 land in rows 0 and 1, but their controls stand for 5 and 9.
    auto* column = owned(new CGroup, VF_FILL_HEIGHT);
    EnumListWalker items(list.get_metadata_text());
    int row = 0;
    for (items.First(); !items.IsDone(); items.Next(), ++row) {
        const enum_entry& item = items.Current();
        CMyBmpCtrl* c =
            bitmap(image, list_mapper(list, enum_item, int_to_string(item.value)), item.value, buttons);
        // LEDs only display the choice; the next button that build_list puts beside them changes
        // it. In the button form each item is itself the means of choosing, so it stays writable.
        if (!buttons) c->SetFlags(VF_READ_ONLY, true);
        column->AddItem(c, row, 0);
        if (labelled) column->AddItem(label(item.text, "selector_text", VF_OWNED | VF_FILL_HEIGHT), row, 1);
    }
    return column;
}

void build_rotary_switch(CControl& list, CVisualOb& box, bool with_labels) {
    // The texts are gathered first because the layout depends on the total number of items, which
    // the walker only reveals by running to its end.
    std::vector<std::string> texts;
    EnumListWalker items(list.get_metadata_text());
    for (items.First(); !items.IsDone(); items.Next()) texts.push_back(items.Current().text);
    const int n = static_cast<int>(texts.size());
    SkinInfo* skin = box.GetSkin();
    const SkinFontInfo* style = skin != nullptr ? skin->GetFontInfo("switch_label") : &fallback_skin_font();

    CMyBmpCtrl* knob = bitmap("switch_rotary", list_mapper(list, enum_whole), 1);
    if (!with_labels) {
        // Width 0 is enough for the layout below: it affects only where the rays start, and no
        // leader lines are drawn here. The start and step angles come from the item count and
        // character height.
        box.AddChild(knob, false);
        // The knob needs its skin (through the box) before its size is known.
        const rotary_switch_layout layout = layout_rotary_switch(n, static_cast<float>(style->size), 0);
        constexpr float turn = 2.0f * std::numbers::pi_v<float>;
        // SetArc gets the start and the sweep as fractions of a full turn. Three items at height
        // 12 give a start of -0.73 and a step of 0.73 radians, so about -0.116 and 0.232. With no
        // items the step is 0 and so is the sweep.
        knob->SetArc(layout.start / turn, layout.step * static_cast<float>(n - 1) / turn);
        return;
    }
    auto* group = owned(new GroupLoose, VF_FILL_HEIGHT);
    box.AddChild(group, false);
    // The knob joins the group, already in the box, before its size is asked for, since the size
    // depends on the skin. Its rectangle is then centred on (0, 0), the origin of all layout
    // coordinates.
    group->AddItem(knob);
    const VisualSize k = knob->GetPreferredSize();
    knob->SetRect({-k.cx / 2, -k.cy / 2, k.cx / 2, k.cy / 2});
    const rotary_switch_layout layout = layout_rotary_switch(n, static_cast<float>(style->size), k.cx);
    constexpr float turn = 2.0f * std::numbers::pi_v<float>;
    knob->SetArc(layout.start / turn, layout.step * static_cast<float>(n - 1) / turn);

    for (int i = 0; i < n; ++i) {
        const rotary_switch_layout::item& at = layout.items[static_cast<size_t>(i)];
        CMyTextLabel* l = label(texts[static_cast<size_t>(i)], "switch_label", VF_OWNED | VF_FILL_HEIGHT);
        // Added before it is measured, for the same reason as the knob: the skin is reached
        // through the parents.
        group->AddItem(l);
        const VisualSize size = l->GetPreferredSize();

        auto* line = owned(new leader_line);
        line->SetColour(static_cast<platform::ColorRef>(style->colour));
        line->MoveTo(static_cast<int>(at.xi), static_cast<int>(at.yi));
        line->LineTo(static_cast<int>(at.xo), static_cast<int>(at.yo));
        // The third point carries the line from the bend to the label. A label level with the
        // knob's centre or on its vertical axis gets no such segment.
        if (at.elbow && at.x != 0.0f && at.y != 0.0f)
            line->LineTo(static_cast<int>(at.x), static_cast<int>(at.y));
        line->FitBounds();
        group->AddItem(line);

        int left = 0;
        float y = at.y;
        // A label this close to the vertical axis is centred horizontally on its anchor; others
        // stand beside the circle with a gap of 4 pixels.
        if (at.x > -1.0f && at.x < 1.0f) {
            // Below or above the knob.
            const int half_height = size.cy / 2; // halves in whole pixels
            // Negative y is above the knob. For a label 12 high anchored at y = -35, this gives
            // -41 and the top becomes -47, so its bottom edge rests on -35. Half the height is
            // taken off here and again in top.
            y = at.y > 0.0f ? at.y + 4.0f : at.y - static_cast<float>(half_height);
            left = static_cast<int>(at.x) - size.cx / 2;
        } else if (at.x >= 1.0f) {
            left = static_cast<int>(at.x) + 4;
        } else {
            // The label ends 4 pixels left of its anchor: with the anchor at -30 and a width of
            // 40, left is -74 and the right edge -34.
            left = static_cast<int>(at.x) - size.cx - 4;
        }
        const int top = static_cast<int>(y) - size.cy / 2;
        l->SetRect({left, top, left + size.cx, top + size.cy});
    }
    // Has to follow the loop: until here every rectangle is relative to the knob's centre, so
    // those to the left or above have negative coordinates.
    group->ShiftChildrenToOrigin();
}

void build_list(Ctl_Combo& list, CVisualOb& box) {
    box.SetFlags(VF_RESIZABLE, true);
    switch (plug_int(list, "Appearance", 0)) {
    case 0: {
        auto* combo = owned(new CMyCombobox);
        combo->SetParameter(&list);
        box.AddChild(combo, false);
        break;
    }
    case 1:
    case 2: {
        // Appearances 1 and 2 differ only in the item texts, hence the second look at the plug
        // when the column is made.
        auto* outer = owned(new CGroup);
        outer->AddItem(bitmap("button_sm", list_mapper(list, enum_next), 1), 0, 0);
        outer->AddItem(item_column(list, "led", plug_int(list, "Appearance", 0) == 2, false), 0, 1);
        box.AddChild(outer, false);
        break;
    }
    case 3: {
        auto* group = owned(new CGroup, VF_FILL_WIDTH);
        group->AddItem(bitmap("button_sm", list_mapper(list, enum_next), 1), 0, 0);
        group->AddItem(bound_label(list, "selector_text", VF_FILL_WIDTH), 0, 1);
        box.AddChild(group, false);
        break;
    }
    case 4:
        box.AddChild(item_column(list, "button_sm", true, true), false);
        break;
    case 5:
        build_rotary_switch(list, box, true);
        break;
    case 6:
        build_rotary_switch(list, box, false);
        break;
    case 7: {
        auto* group = owned(new CGroup, VF_FILL_WIDTH);
        group->AddItem(bitmap("arrow_left", list_mapper(list, enum_previous), -1), 0, 0);
        group->AddItem(bitmap("arrow_right", list_mapper(list, enum_next), 1), 0, 1);
        group->AddItem(bound_label(list, "selector_text", VF_FILL_WIDTH), 0, 2);
        box.AddChild(group, false);
        break;
    }
    default:
        break;
    }
}

// --- text ----------------------------------------------------------------------------------------

void build_text(Ctl_Text& text, CVisualOb& box) {
    box.SetFlags(VF_RESIZABLE, true);
    auto* edit = owned(new CMyEdit(CControl::dt_text));
    edit->SetParameter(&text);
    if (!text.wants_browse_button()) {
        box.AddChild(edit, false);
        return;
    }
    // The group is used whenever a browse button is wanted, even if no factory is installed or it
    // returns null; the edit box then stands in it alone.
    auto* group = owned(new CGroup, VF_FILL_WIDTH);
    group->AddItem(edit, 0, 0);
    // The browse button is the window-backed widgets' own, when they offer one.
    if (PanelWidgetFactory* widgets = get_panel_widget_factory()) {
        if (CVisualOb* browse = widgets->make_browse_button(text)) {
            browse->SetFlags(VF_OWNED, true);
            group->AddItem(browse, 0, 1);
        }
    }
    box.AddChild(group, false);
}

// --- the builder ---------------------------------------------------------------------------------

// The slider, the list entry and the text entry; other controls draw themselves.
bool has_appearances(CControl& control) {
    // The casts also accept classes derived from these three. BuildPanelWidgets repeats the same
    // casts, so a type added here needs a branch there too.
    return dynamic_cast<Ctl_Slider*>(&control) != nullptr || dynamic_cast<Ctl_Combo*>(&control) != nullptr ||
           dynamic_cast<Ctl_Text*>(&control) != nullptr;
}

class panel_control_builder final : public control_visual_builder {
  public:
    // Returns an empty box; its widgets come from BuildPanelWidgets. Null means this builder does
    // not handle the control or the view.
    CVisualOb* CreatePanelBox(CControl& control, int view_kind) override {
        if (view_kind != VIEW_PANEL || !has_appearances(control)) return nullptr;
        return new Ctl_Wnd(&control, view_kind);
    }

    // False leaves the box untouched. True means the control was handled, even when its appearance
    // number selected no widget.
    bool BuildPanelWidgets(CControl& control, CVisualOb& box) override {
        if (box.GetViewType() != VIEW_PANEL || !has_appearances(control)) return false;
        const bool titled = plug_int(control, "Show Title On Panel", 1) != 0;
        // An untitled control still gets a label, with empty text, so the title is the first child
        // added in either case. A missing plug counts as titled.
        box.AddChild(label(titled ? control.GetTitle() : std::string(), "control_label", VF_FILL_WIDTH),
                     false);
        if (auto* slider = dynamic_cast<Ctl_Slider*>(&control))
            build_slider(*slider, box);
        else if (auto* list = dynamic_cast<Ctl_Combo*>(&control))
            build_list(*list, box);
        else if (auto* text = dynamic_cast<Ctl_Text*>(&control))
            build_text(*text, box);
        return true;
    }
};

} // namespace

// Angles start at the right and grow downwards, as y does. With no items the default layout is
// returned, which has an empty item list and a step of 0.
rotary_switch_layout layout_rotary_switch(int n, float h, int w) {
    rotary_switch_layout l;
    if (n <= 0) return l;
    float radius = 35.0f;
    int k = n;
    float half = h * static_cast<float>(n - 1) * 0.5f;
    bool two = false;
    // One column is kept while its outer labels lie within 35 of the centre. Eight items at height
    // 12 reach 42, so they split into two columns of k = 4. A single item has half = 0 and never
    // splits, so k is at least 1 for the divisions below.
    if (half > 35.0f) {
        two = true;
        k = static_cast<int>(std::floor(static_cast<float>(n) * 0.5f));
        half = static_cast<float>(k - 1) * h * 0.5f;
        // Makes k rows of height h span the diameter exactly: k = 6 and h = 12 give half = 30 and
        // radius 36, and 72 / 6 is 12 again.
        if (35.0f - h < half) radius = half + h * 0.5f;
    }
    // Spreads labels that leave room on the diameter. Three items at height 12 get 70 / 3 = 23.3
    // each, and half follows the new spacing.
    const float t = 2.0f * radius / static_cast<float>(k);
    if (t > h) {
        h = t;
        half = t * static_cast<float>(k - 1) * 0.5f;
    }
    constexpr float pi = std::numbers::pi_v<float>;
    if (two) {
        // An odd count leaves one item between the columns, pointing straight down, so the circle
        // is divided into 2k + 2 steps with the top one unused: nine items have k = 4 and a step
        // of 36 degrees.
        l.step = n == 2 * k ? pi / static_cast<float>(k) : pi / static_cast<float>(k + 1);
        l.start = -l.step * static_cast<float>(k - 1) * 0.5f;
    } else if (k > 1) {
        // Aims the first and last rays at the heights of the first and last labels, with equal
        // angles between. The clamp keeps rounding from pushing the ratio outside asin's domain. A
        // lone item keeps angle 0.
        const float a = std::asin(std::clamp(half / radius, -1.0f, 1.0f));
        l.start = -a;
        l.step = 2.0f * a / static_cast<float>(k - 1);
    }
    l.columns = two ? 2 : 1;
    l.per_column = k;
    l.radius = radius;
    l.label_height = h;
    l.half = half;
    const float r0 = 0.4f * static_cast<float>(w);
    const float centre = static_cast<float>(k - 1) / 2.0f;
    for (int i = 0; i < n; ++i) {
        rotary_switch_layout::item it;
        const auto fi = static_cast<float>(i);
        if (i < k)
            it.y = h * (fi - centre);
        else if (fi > static_cast<float>(n - k) - 1.5f)
            it.y = h * (static_cast<float>(n - 1 - i) - centre);
        else
            it.y = radius;
        // Beyond the circle (either side) the label sits on the vertical through the centre.
        it.x = std::fabs(it.y) >= radius ? 0.0f : std::sqrt(radius * radius - it.y * it.y);
        if (two && fi > static_cast<float>(n - 1) / 2.0f) it.x = -it.x;
        const float theta = fi * l.step + l.start;
        it.xo = radius * std::cos(theta);
        it.yo = radius * std::sin(theta);
        it.xi = r0 * std::cos(theta);
        it.yi = r0 * std::sin(theta);
        // The ray starts on one side of the label's height and ends more than 0.8 beyond it, so it
        // is cut where it crosses that height. A ray ending at (20, -30) for a label at y = -24 is
        // cut to (16, -24). xo must be computed first, as it needs the uncut yo. yo cannot be 0
        // here, because yi would then be 0 too.
        if ((it.yo < it.y - 0.8f && it.yi > it.y) || (it.yo > it.y + 0.8f && it.yi < it.y)) {
            it.elbow = true;
            it.xo = radius * std::cos(theta) * (it.y / it.yo);
            it.yo = it.y;
        }
        l.items.push_back(it);
    }
    return l;
}

void install_control_widgets() {
    // Static because the services keep a bare pointer to it; a repeated call stores the same
    // address.
    static panel_control_builder builder;
    program_editor_services().control_visuals = &builder;
}

} // namespace kv
