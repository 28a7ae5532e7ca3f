/*
 * Puts a module on screen as a box: a border around an inner group of rows, headed by a caption
 * that is painted from a kept picture. Opening a box makes the group, lets the module fill it,
 * measures the result and only then opens the whole. The caption watches the module itself: a
 * notification updates its copy of the title, flags or colours and invalidates it, and the next
 * draw sees the difference and takes a matching picture from a cache shared by the captions. Moves
 * and selection changes of the box are passed on to its plug views, because the wires hang on
 * them.
 */
#include "panels/module_box.h"

#include "editors/control.h"
#include "model/catalogue/module_info.h"
#include "model/document/container.h"
#include "model/document/objects/ug.h"
#include "panels/module_icons.h"
#include "panels/plug_wnd.h"
#include "platform/gui/device_context.h"
#include "platform/gui/font.h"
#include "platform/gui/system.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace kv {

namespace {

// Room around the caption's text: left and right, top and bottom.
constexpr int caption_pad_x = 3;
constexpr int caption_pad_y = 1;

// The mute and lock notifications carry the address of a byte, not the value itself; a zero
// address reads as off.
bool flag_at(intptr_t data) {
    return data != 0 && *reinterpret_cast<const uint8_t*>(data) != 0;
}

} // namespace

// --- Caption -------------------------------------------------------------------------------------

struct CUGWndTitle::picture {
    // The fields after the pixels are what the pixels were drawn from. Draw compares them with the
    // present state, so anything new that affects the drawing needs a field here, a test in Draw
    // and a part in the key of SharedPicture.
    platform::Surface pixels;
    std::string text;
    std::shared_ptr<const platform::Font> font; // held, so that no other font takes its address
    platform::ColorRef text_colour;
    platform::ColorRef back_colour;
    unsigned icon;
    // Decides where the icon goes, so the same caption in a wider box needs another picture.
    int box_width;
};

CUGWndTitle::CUGWndTitle(CUG* module) : module_(module) {
    SetFlags(VF_FILL_WIDTH, true);
    // Outside the structure view these colours stay, since TakeSelectionColours returns early
    // there.
    text_colour_ = platform::sys_color(platform::SysColor::inactive_caption_text);
    back_colour_ = platform::sys_color(platform::SysColor::inactive_caption);
    TakeModuleState();
}

void CUGWndTitle::TakeModuleState() {
    if (module_ == nullptr) return;
    // The box measures the caption before opening it.
    text_ = module_->GetTitle();
    if (module_->GetMuteByte()) label_flags_ |= LABEL_MUTED;
    // Only a container can be locked; for other modules the cast gives null and the flag is left
    // alone.
    if (auto* container = dynamic_cast<CContainer*>(module_); container != nullptr && container->IsLocked())
        label_flags_ |= LABEL_LOCKED;
}

CUGWndTitle::~CUGWndTitle() {
    CPaintObject::Close();
    StopObservingModule();
}

// Can be called twice: once when the module ends and again from the destructor. module_ keeps its
// address after the first call, and observing_ being false is what stops the second from calling
// into a module that is gone.
void CUGWndTitle::StopObservingModule() {
    if (observing_ && module_ != nullptr) module_->RemoveObserver(this);
    observing_ = false;
}

void CUGWndTitle::SetMuted(bool on) {
    label_flags_ = on ? label_flags_ | LABEL_MUTED : label_flags_ & ~LABEL_MUTED;
    InvalidateOwnRect();
    // The mute icon takes room of its own: the group and the box grow or shrink with it.
    if (CVisualOb* parent = GetParent(); parent != nullptr && IsOpen()) parent->UpdateAutoSize(this);
}

// Unlike SetMuted this asks for no new layout: GetPreferredSize reserves no room for the lock
// icon, so the size stays the same.
void CUGWndTitle::SetLocked(bool on) {
    label_flags_ = on ? label_flags_ | LABEL_LOCKED : label_flags_ & ~LABEL_LOCKED;
    InvalidateOwnRect();
}

void CUGWndTitle::Open() {
    if (module_ != nullptr) {
        // Close leaves the observation in place, so a caption opened again must not add itself a
        // second time.
        if (!observing_) module_->AddObserver(this);
        observing_ = true;
        TakeModuleState();
    }
    CPaintObject::Open();
    TakeSelectionColours();
}

// Goes on observing the module, so that a closed caption still follows its title and flags; the
// destructor or the module's ending ends that.
void CUGWndTitle::Close() {
    CPaintObject::Close();
}

void CUGWndTitle::TakeSelectionColours() {
    if (GetViewType() != VIEW_STRUCTURE || module_ == nullptr) return;
    const bool selected = module_->IsSelected();
    text_colour_ = platform::sys_color(selected ? platform::SysColor::caption_text
                                                : platform::SysColor::inactive_caption_text);
    back_colour_ = platform::sys_color(selected ? platform::SysColor::active_caption
                                                : platform::SysColor::inactive_caption);
}

int CUGWndTitle::OnNotify(Notifier* notifier, int code, intptr_t data) {
    const bool from_module = module_ != nullptr && notifier == static_cast<Notifier*>(module_);
    // Messages from other senders go to the base class; those from the module end here, with 0 for
    // codes not listed.
    if (!from_module) return CPaintObject::OnNotify(notifier, code, data);
    switch (code) {
    case NOTIFY_ENDING:
    case NOTIFY_DETACH:
        // The box that holds this caption is destroyed by its own observation of the module.
        StopObservingModule();
        return 0;
    case NOTIFY_SELECTED:
        if (GetViewType() == VIEW_STRUCTURE) {
            TakeSelectionColours();
            InvalidateOwnRect();
        }
        return 0;
    case NOTIFY_NAME_CHANGED:
        text_ = module_->GetTitle();
        InvalidateOwnRect();
        return 0;
    case NOTIFY_MUTE_CHANGED:
        SetMuted(flag_at(data));
        return 0;
    case NOTIFY_LOCKED_CHANGED:
        SetLocked(flag_at(data));
        return 0;
    default:
        return 0;
    }
}

VisualSize CUGWndTitle::GetPreferredSize() {
    const std::shared_ptr<const platform::Font> font = platform::Font::default_font();
    const platform::Size extent = font->text_extent(text_);
    int width = std::max(6, extent.cx + 2 * caption_pad_x);
    // The font's own height counts too, so a caption with an empty title is still a full row high.
    // A text 40 wide and 13 high, in a font of height 13, gives 46 by 15.
    const int height = std::max(extent.cy, font->metrics().height) + 2 * caption_pad_y;
    // The width is added once even when both hold, because Draw shows a single icon.
    if (icon_id_ != 0 || (label_flags_ & LABEL_MUTED) != 0)
        width += platform::sys_metric(platform::SysMetric::cx_small_icon);
    return {width, height};
}

void CUGWndTitle::Draw(platform::DeviceContext& dc) {
    const VisualRect c = GetClientRect();
    unsigned icon = icon_id_;
    if ((label_flags_ & LABEL_MUTED) != 0)
        icon = ICON_MUTED;
    else if ((label_flags_ & LABEL_LOCKED) != 0)
        icon = ICON_LOCKED;
    // Against the right edge of the box, whatever the caption's own width.
    CVisualOb* parent = GetParent();
    const int box_width = parent != nullptr ? parent->GetClientRect().width() : c.width();
    if (c.empty()) return;
    const std::shared_ptr<const platform::Font>& font = dc.GetFont();
    const picture* p = picture_.get();
    // Fonts are compared by address. When nothing differs, the repaint is a plain copy without
    // building a key or shaping text.
    if (p == nullptr || p->pixels.width() != c.width() || p->pixels.height() != c.height() ||
        p->text != text_ || p->font != font || p->text_colour != text_colour_ ||
        p->back_colour != back_colour_ || p->icon != icon || p->box_width != box_width) {
        // The assignment may free the old picture, so p has to be read again.
        picture_ = SharedPicture(c, font, icon, box_width);
        p = picture_.get();
    }
    // Every pixel of the caption is its own: the kept picture is what drawing it here would give.
    dc.BitBlt(c.left, c.top, c.width(), c.height(), p->pixels, 0, 0);
}

std::shared_ptr<const CUGWndTitle::picture>
CUGWndTitle::SharedPicture(const VisualRect& c, const std::shared_ptr<const platform::Font>& font,
                           unsigned icon, int box_width) {
    // GUI thread only. A font's address names it while a picture holds it.
    static std::unordered_map<std::string, std::weak_ptr<const picture>> shared;
    static size_t tidy_at = 256;
    // The title comes last, after the bar, so digits or spaces in it cannot be mistaken for one of
    // the numbers before it.
    const std::string key = std::to_string(c.width()) + ' ' + std::to_string(c.height()) + ' ' +
                            std::to_string(text_colour_) + ' ' + std::to_string(back_colour_) + ' ' +
                            std::to_string(icon) + ' ' + std::to_string(box_width) + ' ' +
                            std::to_string(reinterpret_cast<uintptr_t>(font.get())) + '|' + text_;
    // A new key gets an empty slot here, whose lock below fails. The reference stays good until
    // the end, as nothing removes this entry.
    std::weak_ptr<const picture>& slot = shared[key];
    if (std::shared_ptr<const picture> found = slot.lock()) return found;
    auto made = std::make_shared<picture>(picture{platform::Surface(c.width(), c.height()), text_, font,
                                                  text_colour_, back_colour_, icon, box_width});
    {
        // The inner scope ends the context before the surface is handed out.
        platform::DeviceContext own(made->pixels);
        own.SelectFont(font);
        DrawCaption(own, c, icon, box_width);
    }
    slot = made;
    // Drops the entries whose pictures are gone; this one survives, since made still holds it. The
    // first sweep comes at 257 entries; if 100 remain, the next comes above 456, so sweeps stay
    // rare as the map grows.
    if (shared.size() > tidy_at) {
        std::erase_if(shared, [](const auto& entry) { return entry.second.expired(); });
        tidy_at = 2 * shared.size() + 256;
    }
    return made;
}

void CUGWndTitle::DrawCaption(platform::DeviceContext& dc, const VisualRect& c, unsigned icon,
                              int box_width) {
    dc.FillSolidRect(c, back_colour_);
    const platform::ColorRef old_colour = dc.SetTextColor(text_colour_);
    const platform::BkMode old_mode = dc.SetBkMode(platform::BkMode::transparent);
    VisualRect text_area{c.left + caption_pad_x, c.top, c.right, c.bottom};
    dc.DrawText(text_, text_area, platform::dt_left | platform::dt_vcenter | platform::dt_singleline);
    dc.SetBkMode(old_mode);
    dc.SetTextColor(old_colour);
    if (icon == 0) return;
    // The icon is placed by the box's width, not the caption's, and may be taller than the
    // caption; the clip keeps it inside. With a box 120 wide and a small-icon width of 16 it
    // starts at 104, over the end of a long title.
    dc.PushClip(c);
    draw_small_icon(dc, icon, box_width - platform::sys_metric(platform::SysMetric::cx_small_icon), 0);
    dc.PopClip();
}

// --- Box -----------------------------------------------------------------------------------------

Ctl_Wnd::Ctl_Wnd(CUG* module, int view_kind) {
    SetDocObject(module);
    SetFlags(VF_AUTO_SIZE | VF_TOOL_TIP | VF_SELECTABLE_BOX | VF_MOVABLE | VF_OWNED, true);
    // Draw and GetPaintExtent both go by this flag.
    if (view_kind == VIEW_STRUCTURE) SetFlags(VF_FILL_FACE, true);
}

Ctl_Wnd::~Ctl_Wnd() {
    CPaintObject::Close();
}

void Ctl_Wnd::Open() {
    if (IsOpen()) return;
    auto* group = new CGroup();
    group->SetSpacing(0, 0);
    group->SetFlags(VF_PARENT_TIP | VF_OWNED, true);
    // From the next line on AddChild sends children to the group, so group_ has to be set before
    // the module builds its visuals.
    CBorder::AddChild(group, true);
    group_ = group;
    CUG* module = GetDocObject();
    if (module != nullptr) module->BuildVisual(this);

    const VisualRect stored = GetRect();
    const VisualSize preferred = GetPreferredSize();
    int width = preferred.cx;
    int height = preferred.cy;
    // With a stored width of 200 and a preferred one of 120, a resizable box opens 200 wide, any
    // other 120.
    if (IsFlagSet(VF_RESIZABLE)) {
        width = std::max(width, stored.width());
        height = std::max(height, stored.height());
    }
    SetRect({stored.left, stored.top, stored.left + width, stored.top + height});
    CPaintObject::Open();
}

void Ctl_Wnd::Close() {
    CPaintObject::Close();
    // The group was deleted by the close; AddChild and NotifyPlugViews test for null.
    group_ = nullptr;
}

void Ctl_Wnd::AddChild(CVisualOb* child, bool /*at_front*/) {
    if (group_ == nullptr) {
        CBorder::AddChild(child, true);
        return;
    }
    // Rows count from 0: with three present, the child becomes row 3. The at_front wish is
    // ignored, so rows keep the order of arrival.
    group_->AddItem(child, group_->GetRowCount(), 0);
}

int Ctl_Wnd::OnNotify(Notifier* notifier, int code, intptr_t data) {
    // The caption observes the module itself and repaints the title.
    if (code == NOTIFY_NAME_CHANGED) return 0;
    if (code == NOTIFY_SELECTED) NotifyPlugViews(CPlugWnd::notify_repaint_wires);
    return CBorder::OnNotify(notifier, code, data);
}

void Ctl_Wnd::SetRect(const VisualRect& rect) {
    CBorder::SetRect(rect);
    // A box being opened is laid out before its plugs open, and each plug places its wires' end
    // as it opens: placing them here as well did it twice for every box of a paste or an open.
    if (IsOpen()) NotifyPlugViews(CPlugWnd::notify_update_position);
}

void Ctl_Wnd::NotifyPlugViews(int code) {
    if (group_ == nullptr) return;
    auto it = group_->CreateChildIterator();
    // Collected first, so that no handler runs while the iterator is in use.
    std::vector<CVisualOb*> plug_views;
    for (it->First(); !it->IsDone(); it->Next())
        if (dynamic_cast<CPlugWnd*>(it->CurrentItem()) != nullptr) plug_views.push_back(it->CurrentItem());
    for (CVisualOb* view : plug_views) view->OnNotify(nullptr, code, 0);
}

CVisualOb::paint_extent Ctl_Wnd::GetPaintExtent() {
    // Has to agree with Draw: opaque holds only because Draw fills the whole client rectangle
    // under the same flag.
    return IsFlagSet(VF_FILL_FACE) ? paint_extent::opaque : paint_extent::spills;
}

void Ctl_Wnd::Draw(platform::DeviceContext& dc) {
    if (IsFlagSet(VF_FILL_FACE))
        dc.FillSolidRect(GetClientRect(), platform::sys_color(platform::SysColor::btn_face));
    CBorder::Draw(dc);
}

std::string Ctl_Wnd::GetToolTipText() {
    auto* control = dynamic_cast<CControl*>(GetDocObject());
    if (control == nullptr) return {};
    const std::string& hint = control->GetHint();
    // A hint "Level" and a value "5" give "Level : 5"; without a hint just "5".
    return hint + (hint.empty() ? "" : " : ") + control->GetPatchValueText(control->GetCurrentPatchIndex());
}

void Ctl_Wnd::OnMenuCommand(int id, int x, int y) {
    switch (id) {
    case ID_CONTAINER_CUT:
    case ID_CONTAINER_COPY:
    case ID_CONTAINER_VIEW_PASTE:
    case ID_CONTAINER_DELETE:
    case ID_CONTAINER_CONTAINERISE:
    case ID_CONTAINER_TO_FRONT:
    case ID_CONTAINER_TO_BACK:
        if (CVisualOb* parent = GetParent()) {
            const VisualRect r = GetRect();
            const VisualPoint scroll = parent->GetScrollOffset();
            // From the box's coordinates to the parent's: x 5 in a box at 100, with the parent
            // scrolled by 30, becomes 75. Without a parent the command is dropped.
            parent->OnMenuCommand(id, x + r.left - scroll.x, y + r.top - scroll.y);
        }
        return;
    default:
        CBorder::OnMenuCommand(id, x, y);
    }
}

void Ctl_Wnd::DoLButtonDblClk(unsigned /*flags*/, int /*x*/, int /*y*/) {
    if (CUG* module = GetDocObject()) module->Open();
}

} // namespace kv
