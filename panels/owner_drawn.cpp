/*
 * Joins clients that draw themselves to the visual tree. Events that reach a host visual are
 * passed to its client along with the host's face, through which the client can ask for repaints,
 * capture, text styles and the like. Painting goes through PaintClient, which clips to the client
 * area and lends the client a surface that lives for that one paint. The client pointer and the
 * open flag are shared by these paths, so the pointer is tested before the client is called.
 * CreateHost chooses the windowed or windowless kind, places it in the frame and then starts
 * observing the client's notifier.
 */
#include "panels/owner_drawn.h"

#include "model/base/model_services.h"
#include "panels/skin.h"
#include "platform/gui/device_context.h"

#include <type_traits>
#include <vector>

namespace kv {

namespace {

// A client's drawing turned into device-context calls. Whatever the client changes in the
// context is put back when the paint ends.
class dc_surface final : public owner_drawn_surface {
  public:
    dc_surface(platform::DeviceContext& dc, platform::Size size, SkinInfo* skin)
        : dc_(dc), size_(size), skin_(skin), old_pen_(dc.GetPen()), old_brush_(dc.GetBrush()),
          old_font_(dc.GetFont()), old_text_colour_(dc.GetTextColor()), old_mode_(dc.GetBkMode()),
          old_align_(dc.GetTextAlign()) {
        // Runs after the initialiser list has saved the old state, so the client starts from a
        // known font and colour while the destructor still restores what was selected before.
        SelectTextStyle("normal");
    }
    ~dc_surface() override {
        // Clips the client pushed and left behind come off first, so the next PopClip on the
        // context removes the host's own clip.
        for (; pushed_ > 0; --pushed_) dc_.PopClip();
        dc_.SelectPen(old_pen_);
        dc_.SelectBrush(old_brush_);
        dc_.SelectFont(old_font_);
        dc_.SetTextColor(old_text_colour_);
        dc_.SetBkMode(old_mode_);
        dc_.SetTextAlign(old_align_);
    }
    dc_surface(const dc_surface&) = delete;
    dc_surface& operator=(const dc_surface&) = delete;

    platform::Size GetSize() override { return size_; }
    platform::Rect GetClipBox() override { return dc_.GetClipBox(); }
    void PushClip(const platform::Rect& rect) override {
        dc_.PushClip(rect);
        ++pushed_;
    }
    void PopClip() override {
        if (pushed_ == 0) return; // the host's own clip stays
        dc_.PopClip();
        --pushed_;
    }
    void FillRect(const platform::Rect& rect, owner_drawn_colour colour) override {
        dc_.FillSolidRect(rect, colour);
    }
    void FrameRect(const platform::Rect& rect, owner_drawn_colour colour) override {
        dc_.SelectPen({platform::PenStyle::solid, 1, colour});
        // The null brush keeps the inside of the frame unpainted. Pen and brush stay selected
        // until another call or the destructor replaces them.
        dc_.SelectBrush(platform::Brush::null_brush());
        dc_.Rectangle(rect.left, rect.top, rect.right, rect.bottom);
    }
    void Polyline(std::span<const platform::Point> points, owner_drawn_colour colour, int width) override {
        // Widths below 1 are raised to 1, so 0 or -3 still gives a one-pixel line. DrawSmoothPath
        // passes its fractional width on unchanged.
        dc_.SelectPen({platform::PenStyle::solid, width < 1 ? 1 : width, colour});
        dc_.Polyline(points);
    }
    void DrawSmoothPath(std::span<const point_f> points, bool closed, owner_drawn_colour colour,
                        uint8_t alpha, float width) override {
        std::vector<platform::PointF> path;
        path.reserve(points.size());
        for (const point_f& p : points) path.push_back({p.x, p.y});
        platform::PathPen pen;
        pen.color = colour;
        pen.alpha = alpha;
        pen.width = width;
        dc_.DrawPath(path, closed, pen);
    }
    void SetPixel(int x, int y, owner_drawn_colour colour) override { dc_.SetPixel(x, y, colour); }
    void DrawPixels(int x, int y, int width, int height, const uint32_t* pixels, int stride) override {
        // The stride counts pixels, not bytes, and may exceed the width. With width 3, height 2
        // and stride 4, row 1 is read from pixels + 4 and the fourth pixel of each row is skipped.
        // A stride below the width would make rows overlap, so nothing is drawn.
        if (pixels == nullptr || width <= 0 || height <= 0 || stride < width) return;
        platform::Surface block(width, height);
        for (int row = 0; row < height; ++row)
            std::copy_n(pixels + static_cast<size_t>(row) * static_cast<size_t>(stride), width,
                        block.row(row));
        dc_.BitBlt(x, y, width, height, block, 0, 0);
    }
    void SelectTextStyle(std::string_view style_name) override {
        const SkinFontInfo* style = skin_ != nullptr ? skin_->GetFontInfo(std::string(style_name)) : nullptr;
        // A missing skin and a style the skin does not return both end here, so there is a font to
        // select in either case.
        if (style == nullptr) style = &fallback_skin_font();
        dc_.SelectFont(style->GetFont());
        dc_.SetTextColor(static_cast<platform::ColorRef>(style->colour));
    }
    void SetTextColour(owner_drawn_colour colour) override { dc_.SetTextColor(colour); }
    void DrawText(int x, int y, std::string_view utf8, align alignment) override {
        dc_.SetBkMode(platform::BkMode::transparent);
        const unsigned horizontal = alignment == align::centre  ? platform::ta_center
                                    : alignment == align::right ? platform::ta_right
                                                                : platform::ta_left;
        // Set on each call because the alignment decides what x means: the left edge, centre or
        // right edge of the text. y is its top in all three cases.
        dc_.SetTextAlign(horizontal | platform::ta_top);
        dc_.TextOut(x, y, utf8);
    }
    platform::Size GetTextExtent(std::string_view utf8) override { return dc_.GetTextExtent(utf8); }

  private:
    platform::DeviceContext& dc_;
    platform::Size size_;
    SkinInfo* skin_;
    // Clips pushed by the client and not yet popped. It never falls below zero, which keeps the
    // client from removing a clip it did not push.
    int pushed_ = 0;
    platform::Pen old_pen_;
    platform::Brush old_brush_;
    // Holds a share of the font, so it cannot be freed while the client has others selected.
    std::shared_ptr<const platform::Font> old_font_;
    platform::ColorRef old_text_colour_;
    platform::BkMode old_mode_;
    unsigned old_align_;
};

} // namespace

// --- What the client sees of its host ------------------------------------------------------------

template <class Base>
class owner_drawn_host_base<Base>::face final : public owner_drawn_host {
  public:
    // Keeps a plain reference: the host owns its face through face_, so the face does not outlive
    // the host.
    explicit face(owner_drawn_host_base& host) : host_(host) {}
    CVisualOb* GetVisual() override { return &host_; }
    int GetViewType() override { return host_.GetViewType(); }
    bool InEditMode() override { return host_.InEditMode(); }
    platform::Size GetClientSize() override {
        const VisualRect r = host_.GetClientRect();
        return {r.width(), r.height()};
    }
    void InvalidateRect(const platform::Rect& rect) override { host_.InvalidateRect(rect); }
    platform::Point MapPointTo(CVisualOb* target, platform::Point p) override {
        // A null target returns the point unchanged. The qualified call uses CVisualOb's mapping
        // even if Base overrides it.
        return target != nullptr ? host_.CVisualOb::MapPointTo(target, p) : p;
    }
    platform::Point LocalToWindow(platform::Point p) override { return host_.LocalToWindow(p.x, p.y); }
    void SetCapture() override { host_.SetCapture(); }
    void ReleaseCapture() override {
        // Releases only a capture held by this host; one that has passed to another object is left
        // alone.
        if (CVisualOb::GetCaptureObject() == &host_) CVisualOb::ReleaseCapture();
    }
    bool HasCapture() override { return CVisualOb::GetCaptureObject() == &host_; }
    void MarkSelected() override { host_.SetSelected(true); }
    uintptr_t GetWindowHandle() override {
        // Decided at compile time: for a windowless Base the GetWnd branch is not instantiated, so
        // that Base needs no such method, and the handle is 0.
        if constexpr (std::is_base_of_v<CWndOb, Base>)
            return reinterpret_cast<uintptr_t>(host_.GetWnd());
        else
            return 0;
    }
    bool GetTextStyle(std::string_view style_name, text_style& out) override {
        SkinInfo* skin = host_.GetSkin();
        // Without a skin the result is false and out is untouched, unlike SelectTextStyle, which
        // then uses the fallback font. With a skin but no such style, the fallback's values are
        // reported and the result is true.
        if (skin == nullptr) return false;
        const SkinFontInfo* style = skin->GetFontInfo(std::string(style_name));
        if (style == nullptr) style = &fallback_skin_font();
        out.size = style->size;
        out.colour = static_cast<owner_drawn_colour>(style->colour);
        out.background = style->background;
        out.flags = style->flags;
        out.average_char_height = style->GetCharSize().cy;
        return true;
    }
    void PopupChoiceMenu(platform::Point window_point, generic_parameter& parameter) override {
        host_.PopupChoiceMenu(window_point.x, window_point.y, parameter);
    }

  private:
    owner_drawn_host_base& host_;
};

// --- What both hosts share -----------------------------------------------------------------------

template <class Base>
owner_drawn_host_base<Base>::owner_drawn_host_base(hasOwnerDrawn* client, bool parent_resizable)
    : client_(client), parent_resizable_(parent_resizable), face_(std::make_unique<face>(*this)) {
    this->SetFlags(VF_FILL_WIDTH | VF_FILL_HEIGHT | VF_PARENT_MENU, true);
    // The client is asked for its size during construction, before it has heard an open. A null
    // client gives a 100 by 100 starting rectangle.
    const platform::Size size = client_ != nullptr ? client_->GetOwnerDrawnSize() : platform::Size{100, 100};
    this->SetRect({0, 0, size.cx, size.cy});
}

// The derived destructors have already closed the host, so TellClose normally finds the flag
// cleared. The face is still alive here, since members are destroyed after this body.
template <class Base>
owner_drawn_host_base<Base>::~owner_drawn_host_base() {
    if (observed_ != nullptr) observed_->RemoveObserver(this);
    TellClose();
}

// A second call does nothing while a notifier is observed. This link is what clears client_ when
// the notifier ends; without it the host would keep calling a client that is gone.
template <class Base>
void owner_drawn_host_base<Base>::ObserveClient() {
    if (client_ == nullptr || observed_ != nullptr) return;
    observed_ = &client_->GetOwnerDrawnNotifier();
    observed_->AddObserver(this);
}

template <class Base>
void owner_drawn_host_base<Base>::TellOpen() {
    if (client_ == nullptr || client_open_) return;
    // Set before the call, so an Open made from inside the client's handler does not tell it
    // twice. TellClose clears the flag early for the same reason.
    client_open_ = true;
    client_->OnOwnerDrawnOpen(*face_);
}

template <class Base>
void owner_drawn_host_base<Base>::TellClose() {
    // Clients were told a second close for the same host when it was deleted after closing; now
    // they hear one close per open.
    if (client_ == nullptr || !client_open_) return;
    client_open_ = false;
    client_->OnOwnerDrawnClose(*face_);
}

template <class Base>
void owner_drawn_host_base<Base>::PaintClient(platform::DeviceContext& dc) {
    if (client_ == nullptr) return;
    const VisualRect c = this->GetClientRect();
    dc.PushClip(c);
    {
        // The inner block makes the surface's destructor run before the host's PopClip. If the
        // client pushes two clips and pops one, the destructor removes the other and the PopClip
        // below then takes off the host's. Without the block that PopClip would remove the
        // client's clip.
        dc_surface surface(dc, {c.width(), c.height()}, this->GetSkin());
        client_->OnOwnerDrawnPaint(*face_, surface);
    }
    dc.PopClip();
}

// Only codes from the observed notifier are handled here; the same codes from another source go on
// to Base.
template <class Base>
int owner_drawn_host_base<Base>::OnNotify(Notifier* notifier, int code, intptr_t data) {
    if (notifier != nullptr && notifier == observed_) {
        switch (code) {
        case NOTIFY_PROGRAMS_CHANGED:
            RepaintAll();
            return 0;
        case NOTIFY_ENDING:
            // The client is part of the object that ends: it may already be half destroyed.
            client_ = nullptr;
            client_open_ = false;
            [[fallthrough]];
        // Reached alone, this ends only the observation: client_ stays set, so painting and input
        // still go to the client. Clearing observed_ also keeps the destructor from using the
        // notifier again.
        case NOTIFY_DETACH:
            observed_->RemoveObserver(this);
            observed_ = nullptr;
            return 0;
        default:
            break;
        }
    }
    return Base::OnNotify(notifier, code, data);
}

template <class Base>
void owner_drawn_host_base<Base>::OnKeyDown(unsigned key, unsigned repeat, unsigned flags) {
    if (client_ != nullptr) client_->OnOwnerDrawnKeyDown(*face_, key, repeat, flags);
    // Past the painted object's own key entry, which would come back here through its hook.
    CVisualOb::OnKeyDown(key, repeat, flags); // NOLINT(bugprone-parent-virtual-call)
}

template <class Base>
void owner_drawn_host_base<Base>::OnKeyUp(unsigned key, unsigned repeat, unsigned flags) {
    if (client_ != nullptr) client_->OnOwnerDrawnKeyUp(*face_, key, repeat, flags);
    CVisualOb::OnKeyUp(key, repeat, flags); // NOLINT(bugprone-parent-virtual-call)
}

template <class Base>
void owner_drawn_host_base<Base>::BuildContextMenu(VisualMenu& menu, int x, int y) {
    // The client gets the menu first, before Base adds its part.
    if (client_ != nullptr) client_->OnOwnerDrawnContextMenu(*face_, menu, x, y);
    Base::BuildContextMenu(menu, x, y);
}

// For a client of 320 by 200, a frame of fixed size gives 320 by 200. A resizable one gives 1 by
// 1, or 320 by 200 if the client wants its own size in this view type, which is asked only in the
// resizable case.
template <class Base>
VisualSize owner_drawn_host_base<Base>::GetPreferredSize() {
    if (client_ == nullptr) return {1, 1};
    if (!parent_resizable_ || client_->WantsOwnerDrawnSize(this->GetViewType()))
        return client_->GetOwnerDrawnSize();
    return {1, 1};
}

// The member bodies exist only in this source, so each Base needs its instantiation here, after
// those bodies, and a matching extern declaration in the header.
template class owner_drawn_host_base<CWndOb>;
template class owner_drawn_host_base<CPaintObject>;

// --- The windowed host ---------------------------------------------------------------------------

owner_drawn_window::owner_drawn_window(hasOwnerDrawn* client, bool parent_resizable,
                                       owner_drawn_window_style style)
    : owner_drawn_host_base<CWndOb>(client, parent_resizable), style_(style) {}

// Closing here lets the client hear its close while this class is still whole; in the base
// destructor the derived part would already be gone.
owner_drawn_window::~owner_drawn_window() {
    Close();
}

// An existing window is kept. If no ancestor window exists, none is made, yet the base still opens
// and the client still hears its open, so a client must be ready for a host without a window.
void owner_drawn_window::Open() {
    if (GetWnd() == nullptr) {
        CWndOb* holder = FindParentWndOb();
        if (holder != nullptr && holder->GetWnd() != nullptr) {
            CreateWnd(holder->GetWnd());
            GetWnd()->ShowWindow(true);
        }
    }
    CWndOb::Open();
    TellOpen();
}

void owner_drawn_window::Close() {
    // Told before the base closes, so the client can still use the host as an open one. Open
    // mirrors this by telling the client last.
    TellClose();
    CWndOb::Close();
}

void owner_drawn_window::PaintChildren(platform::DeviceContext& dc) {
    // Tiles keep the pixels of earlier paints: the background is laid first every time.
    dc.FillSolidRect(dc.GetClipBox(), style_.background);
    PaintClient(dc);
}

void owner_drawn_window::RepaintAll() {
    if (GetWnd() != nullptr) Invalidate(true);
}

CMyOwnerDrawn::CMyOwnerDrawn(hasOwnerDrawn* client, bool parent_resizable, owner_drawn_window_style style)
    : owner_drawn_window(client, parent_resizable, style) {}

// The client cannot swallow the press: OnLButtonDownImpl follows with the same flags and point,
// also when there is no client.
void CMyOwnerDrawn::OnLButtonDown(unsigned flags, int x, int y) {
    if (GetClient() != nullptr) GetClient()->OnOwnerDrawnLButtonDown(GetHostFace(), flags, x, y);
    OnLButtonDownImpl(flags, x, y);
}

void CMyOwnerDrawn::OnLButtonUp(unsigned flags, int x, int y) {
    if (GetClient() != nullptr) GetClient()->OnOwnerDrawnLButtonUp(GetHostFace(), flags, x, y);
    OnLButtonUpImpl(flags, x, y);
}

void CMyOwnerDrawn::OnMouseMove(unsigned flags, int x, int y) {
    if (GetClient() != nullptr) GetClient()->OnOwnerDrawnMouseMove(GetHostFace(), flags, x, y);
}

// --- The windowless host -------------------------------------------------------------------------

CMyOwnerDrawn2::CMyOwnerDrawn2(hasOwnerDrawn* client, bool parent_resizable)
    : owner_drawn_host_base<CPaintObject>(client, parent_resizable) {}

CMyOwnerDrawn2::~CMyOwnerDrawn2() {
    Close();
}

void CMyOwnerDrawn2::Open() {
    // The base goes first because it records the laid-out rectangle and marks the area for
    // repaint; the client then hears of a host that is already open.
    CPaintObject::Open();
    TellOpen();
}

void CMyOwnerDrawn2::Close() {
    TellClose();
    CPaintObject::Close();
}

// The base's key entry and its Do* hook lead to one and the same sequence, never to each other.
void CMyOwnerDrawn2::OnKeyDown(unsigned key, unsigned repeat, unsigned flags) {
    owner_drawn_host_base<CPaintObject>::OnKeyDown(key, repeat, flags);
}

void CMyOwnerDrawn2::OnKeyUp(unsigned key, unsigned repeat, unsigned flags) {
    owner_drawn_host_base<CPaintObject>::OnKeyUp(key, repeat, flags);
}

// Without this override a direct call of the hook would go straight to CVisualOb and the client
// would miss the key.
void CMyOwnerDrawn2::DoKeyDown(unsigned key, unsigned repeat, unsigned flags) {
    owner_drawn_host_base<CPaintObject>::OnKeyDown(key, repeat, flags);
}

void CMyOwnerDrawn2::DoKeyUp(unsigned key, unsigned repeat, unsigned flags) {
    owner_drawn_host_base<CPaintObject>::OnKeyUp(key, repeat, flags);
}

// Replaces CPaintObject's Draw without calling it. CPaintObject::Paint then paints any children
// over the client's picture.
void CMyOwnerDrawn2::Draw(platform::DeviceContext& dc) {
    PaintClient(dc);
}

void CMyOwnerDrawn2::DoLButtonDown(unsigned flags, int x, int y) {
    if (GetClient() != nullptr) GetClient()->OnOwnerDrawnLButtonDown(GetHostFace(), flags, x, y);
    OnLButtonDownImpl(flags, x, y);
}

void CMyOwnerDrawn2::DoLButtonUp(unsigned flags, int x, int y) {
    if (GetClient() != nullptr) GetClient()->OnOwnerDrawnLButtonUp(GetHostFace(), flags, x, y);
    OnLButtonUpImpl(flags, x, y);
}

// Does not go on to OnMouseMoveImpl as the CPaintObject default does, so moves end with the
// client.
void CMyOwnerDrawn2::DoMouseMove(unsigned flags, int x, int y) {
    if (GetClient() != nullptr) GetClient()->OnOwnerDrawnMouseMove(GetHostFace(), flags, x, y);
}

void CMyOwnerDrawn2::RepaintAll() {
    // InvalidateOwnRect does not test for an open host itself, so a closed one is filtered out
    // here.
    if (IsOpen()) InvalidateOwnRect();
}

// --- The factory -------------------------------------------------------------------------------

CVisualOb* owner_drawn_hosts::CreateHost(hasOwnerDrawn& client, CVisualOb& parent_frame) {
    // Whether the user sizes the frame is taken now, once: the host's preferred size follows it.
    const bool parent_resizable = parent_frame.IsFlagSet(VF_RESIZABLE);
    if (client.IsOwnerDrawnWindowed()) {
        auto* host = new CMyOwnerDrawn(&client, parent_resizable, style_);
        // Placed before it observes, so no notification reaches a host that is not yet in its
        // frame.
        parent_frame.AddOwnedChild(host, false);
        host->ObserveClient();
        return host;
    }
    // Takes no background style: where the client draws nothing, whatever was painted beneath
    // stays visible.
    auto* host = new CMyOwnerDrawn2(&client, parent_resizable);
    parent_frame.AddOwnedChild(host, false);
    host->ObserveClient();
    return host;
}

void install_owner_drawn_hosts() {
    // Built on the first call and kept until the program ends, so the stored pointer stays valid.
    // A further call stores the same address again.
    static owner_drawn_hosts hosts;
    program_model_services().owner_drawn_hosts = &hosts;
}

} // namespace kv
