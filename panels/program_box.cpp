/*
 * Draws a module's current program and turns clicks into actions on that module. Opening the box
 * starts observing the module, whose program and value changes then repaint it. Draw works out the
 * EDIT rectangle from the font in use and stores it for DoLButtonDown, so clicks follow the last
 * painted picture; the arrow sits at fixed coordinates that both methods share.
 */
#include "panels/program_box.h"

#include "model/generic_parameter.h"
#include "model/ug_with_patches.h"
#include "panels/skin.h"
#include "platform/gui/device_context.h"

#include <cstdio>
#include <cstdlib>

namespace kv {

CProgramBox::CProgramBox(CUG_with_patches& module) : module_(module) {
    SetFlags(VF_OWNED, true);
}

CProgramBox::~CProgramBox() {
    CPaintObject::Close();
    // Close leaves the observation in place, so it ends here, unless the module has already ended
    // or detached and OnNotify cleared the flag.
    if (observing_) module_.RemoveObserver(this);
}

void CProgramBox::Open() {
    if (!observing_) module_.AddObserver(this);
    observing_ = true;
    CPaintObject::Open();
}

void CProgramBox::Close() {
    CPaintObject::Close();
}

int CProgramBox::OnNotify(Notifier* notifier, int code, intptr_t data) {
    if (notifier != static_cast<Notifier*>(&module_)) return CPaintObject::OnNotify(notifier, code, data);
    if (code == NOTIFY_ENDING || code == NOTIFY_DETACH) {
        module_.RemoveObserver(this);
        observing_ = false;
    } else if (code == NOTIFY_PROGRAMS_CHANGED || code == NOTIFY_VALUE_CHANGED) {
        InvalidateOwnRect();
    }
    return 0;
}

void CProgramBox::Draw(platform::DeviceContext& dc) {
    SkinFontSelection font;
    if (SkinInfo* skin = GetSkin()) font.Select(*skin, dc, "tty");
    generic_parameter* name = module_.FindParameter("Program Name", false);
    generic_parameter* program = module_.FindParameter("Program", false);
    if (name != nullptr && program != nullptr) {
        char text[300];
        // The stored index counts from 0, so a value of 4 shows as 5. Text that is not a number
        // makes atoi return 0 and shows 1; snprintf cuts a name that overruns the buffer.
        std::snprintf(text, sizeof text, "%3d %s", std::atoi(program->get_value_text().c_str()) + 1,
                      name->get_value_text().c_str());
        dc.TextOut(0, 0, text);
    }
    const platform::Size edit = dc.GetTextExtent("EDIT");
    edit_rect_ = {126 - edit.cx, 20, 126, 20 + edit.cy};
    dc.TextOut(126 - edit.cx, 20, "EDIT");
    font.Restore();
    const platform::Pen old_pen = dc.SelectPen({platform::PenStyle::solid, 1, platform::rgb(0, 255, 0)});
    const platform::Brush old_brush = dc.SelectBrush(platform::Brush::solid(platform::rgb(0, 155, 0)));
    // The drop-down arrow: a filled triangle with its outline.
    for (int row = 0; row <= 4; ++row) {
        const int inset = row;
        // Row 0 runs from 118 to 127 and row 4 from 122 to 123, so the widths shrink as 9, 7, 5,
        // 3, 1.
        dc.FillSolidRect({118 + inset, 2 + row, 127 - inset, 3 + row}, platform::rgb(0, 155, 0));
    }
    const platform::Point outline[] = {{118, 2}, {126, 2}, {122, 6}, {118, 2}};
    dc.Polyline(outline);
    dc.SelectBrush(old_brush);
    dc.SelectPen(old_pen);
}

void CProgramBox::DoLButtonDown(unsigned flags, int x, int y) {
    if (edit_rect_.contains({x, y})) module_.OpenPanelWindow();
    if (x >= 118 && x <= 126 && y >= 2 && y <= 6) {
        if (generic_parameter* name = module_.FindParameter("Program Name", false)) {
            const VisualPoint at = LocalToWindow(118, 2);
            PopupChoiceMenu(at.x, at.y, *name);
        }
        // An arrow press ends here even without a name parameter, while an EDIT press also goes on
        // to the ordinary handling below.
        return;
    }
    CPaintObject::DoLButtonDown(flags, x, y);
}

} // namespace kv
