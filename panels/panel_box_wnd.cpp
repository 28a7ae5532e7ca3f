/*
 * Draws a titled frame by cutting pieces out of one skin image and repeating them along the sides.
 * Open takes the image and Close drops it; in between, Measure reads the sizes afresh from the
 * image and the title font, and both Draw and HitTest work from those numbers. Draw computes in 64
 * bits and passes its image pieces through blit_piece, which narrows to int only after cutting to
 * the clip box. install_panel_box_visuals puts the maker function into the editor's record,
 * through which boxes get their pictures.
 */
#include "panels/panel_box_wnd.h"

#include "editors/editor_services.h"
#include "editors/panel_box.h"
#include "model/base/notifier.h"
#include "panels/skin.h"
#include "platform/gui/device_context.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

namespace kv {

namespace {

constexpr const char* lines_image = "lines";
constexpr const char* title_style = "panel_group";

CVisualOb* make_panel_box_wnd(CPanelBox2& box) {
    return new CPanelBoxWnd(box);
}

bool fits_int(int64_t v) {
    return v >= INT_MIN && v <= INT_MAX;
}

// Copies a w x h block of the image from (sx, sy) to (x, y), first cut to the clip box so that
// sizes and places from a skin's description never leave the int range of the blitter.
void blit_piece(const CSkinBitmap& image, platform::DeviceContext& dc, const VisualRect& clip, int64_t x,
                int64_t y, int64_t w, int64_t h, int64_t sx, int64_t sy) {
    if (w <= 0 || h <= 0) return;
    // The source offset moves with the cut, so the remaining pixels stay in place: x = -5, w = 20,
    // sx = 3 against a clip edge of 0 becomes x = 0, w = 15, sx = 8.
    if (x < clip.left) {
        const int64_t cut = clip.left - x;
        x += cut, sx += cut, w -= cut;
    }
    if (y < clip.top) {
        const int64_t cut = clip.top - y;
        y += cut, sy += cut, h -= cut;
    }
    w = std::min<int64_t>(w, int64_t{clip.right} - x);
    h = std::min<int64_t>(h, int64_t{clip.bottom} - y);
    // A width and height still positive here put x and y inside the clip box, so only the source
    // offsets need a range check.
    if (w <= 0 || h <= 0 || !fits_int(sx) || !fits_int(sy)) return;
    image.Blit(dc, static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h),
               static_cast<int>(sx), static_cast<int>(sy));
}

// Calls piece(position, length) for pieces of length step laid from `from` while their start lies
// below limit, the last one cut to end at limit. Only pieces that meet [lo, hi) are visited, so a
// huge box costs no more than its visible part; a step that would not advance draws nothing.
template <class Piece>
void repeat_pieces(int64_t from, int64_t limit, int64_t step, int64_t lo, int64_t hi, Piece piece) {
    if (step <= 0) return;
    int64_t p = from;
    // Skips whole steps only, so the pattern keeps its phase: from 12 with step 14 and lo 45, p
    // becomes 12 + 33 / 14 * 14 = 40, and the piece 40..53 covers 45.
    if (lo > p) p += (lo - p) / step * step;
    for (; p < limit && p < hi; p += step) piece(p, std::min(step, limit - p));
}

} // namespace

CPanelBoxWnd::CPanelBoxWnd(CPanelBox2& box) : CPaintObject(&box) {
    SetFlags(VF_RESIZABLE | VF_OWNED | VF_MOVABLE | VF_SELECTABLE_BOX, true);
}

CPanelBoxWnd::~CPanelBoxWnd() = default;

int CPanelBoxWnd::OnNotify(Notifier* notifier, int code, intptr_t data) {
    // Decided before the base class handles the message, so the answer does not depend on what
    // that handling does to the document object.
    const bool title_changed = code == NOTIFY_NAME_CHANGED && GetDocObject() != nullptr &&
                               notifier == static_cast<Notifier*>(GetDocObject());
    const int answer = CPaintObject::OnNotify(notifier, code, data);
    if (title_changed) Invalidate(true);
    return answer;
}

void CPanelBoxWnd::Open() {
    // Dropped first, so that without a skin the visual opens with no image and Draw leaves
    // everything to the base class.
    image_.reset();
    if (SkinInfo* skin = GetSkin()) image_ = skin->GetImage(lines_image);
    CPaintObject::Open();
}

void CPanelBoxWnd::Close() {
    CPaintObject::Close();
    image_.reset();
}

// Without an image the frame sizes stay 0 while the title height is still read, so HitTest keeps a
// border of at least 4 pixels.
CPanelBoxWnd::frame_metrics CPanelBoxWnd::Measure() {
    frame_metrics m;
    if (image_) {
        m.fw = image_->GetFrameWidth();
        m.fh = image_->GetFrameHeight();
        m.t = int64_t{image_->GetWidth()} - m.fw;
        m.s = image_->GetSegmentCount();
    }
    const SkinInfo* skin = GetSkin();
    const SkinFontInfo& style = skin != nullptr ? *skin->GetFontInfo(title_style) : fallback_skin_font();
    m.ch = style.GetCharSize().cy;
    return m;
}

bool CPanelBoxWnd::HitTest(VisualPoint p) {
    const VisualRect c = GetClientRect();
    if (!c.contains(p)) return false;
    // With T = 4 and CH = 16, k is 8 and q is 4: in a client area of 100 x 80 at the origin the
    // open inside runs from x 8 to 91 and y 16 to 71.
    const frame_metrics m = Measure();
    const int64_t k = m.t + 4;
    const int64_t q = m.ch / 4;
    const bool inside =
        p.x >= c.left + k && p.x < c.right - k && p.y >= c.top + k + q + q && p.y < c.bottom - k;
    return !inside;
}

void CPanelBoxWnd::Draw(platform::DeviceContext& dc) {
    CUG* box = GetDocObject();
    SkinInfo* skin = GetSkin();
    if (!image_ || !image_->HasPixels() || box == nullptr || skin == nullptr) {
        CPaintObject::Draw(dc);
        return;
    }
    const CAnimBitmap& image = *image_;
    const frame_metrics m = Measure();
    const VisualRect c = GetClientRect();
    const VisualRect clip = dc.GetClipBox();
    const int64_t fw2 = m.fw / 2;
    const int64_t fh2 = m.fh / 2;
    const int64_t q = m.ch / 4;
    const int64_t left = c.left + m.t / 2;
    const int64_t right = c.right - m.t / 2;
    // The top line drops by two quarters of the title height, so that text written from row 0
    // straddles it: T = 4 and CH = 16 start the line at row 10.
    const int64_t top = c.top + m.t / 2 + q + q;
    const int64_t bottom = c.bottom - (m.t / 2 + q) + q;
    const platform::ColorRef old_text = dc.SetTextColor(platform::rgb(0, 0, 0));
    const platform::BkMode old_mode = dc.SetBkMode(platform::BkMode::opaque);
    const auto piece = [&](int64_t x, int64_t y, int64_t w, int64_t h, int64_t sx, int64_t sy) {
        blit_piece(image, dc, clip, x, y, w, h, sx, sy);
    };

    // With FW = 21 each half is 10 wide and is read from columns 0..9 or 11..20, which leaves out
    // the middle column.
    piece(left, top, fw2, fh2, 0, 0);
    piece(right - fw2, top, fw2, fh2, fw2 + 1, 0);
    piece(left, bottom - fh2, fw2, fh2, 0, fh2 + 1);
    piece(right - fw2, bottom - fh2, fw2, fh2, fw2 + 1, fh2 + 1);

    int64_t x = left + fw2;
    const std::string title = box->GetTitle();
    if (!title.empty()) {
        piece(x, top, m.s, m.t, m.fw - m.s, m.fh);
        SkinFontSelection selection;
        selection.Select(*skin, dc, title_style);
        // Measured while the title font is selected, because this width decides where the gap
        // ends.
        const int64_t width = dc.GetTextExtent(title).cx;
        const int64_t text_x = left + fw2 + 2 * m.s;
        if (fits_int(text_x)) dc.TextOut(static_cast<int>(text_x), 0, title);
        selection.Restore();
        const int64_t end = left + fw2 + 3 * m.s + width;
        // With left = 2, FW = 20, S = 3 and a 50 pixel title, the left cap is at 12, the text at
        // 18, this cap at 71 and the rest of the edge starts at 74. A title too long for the box
        // leaves the cap against the right corner, and x then lies at or past the end of the edge,
        // so none of it is drawn.
        piece(std::min(end, right - fw2 - m.s), top, m.s, m.t, 0, m.fh);
        x = end + m.s;
    }

    // The outer S columns at both ends of the strip are the title caps, so edges repeat only the
    // middle: FW = 20 and S = 3 give 14 columns.
    const int64_t across = m.fw - 2 * m.s;
    repeat_pieces(x, right - fw2, across, clip.left, clip.right,
                  [&](int64_t px, int64_t w) { piece(px, top, w, m.t, m.s, m.fh); });
    repeat_pieces(left + fw2, right - fw2, across, clip.left, clip.right,
                  [&](int64_t px, int64_t w) { piece(px, bottom - m.t, w, m.t, m.s, m.fh); });
    repeat_pieces(top + fh2, bottom - fh2, m.fh - 2 * m.s, clip.top, clip.bottom, [&](int64_t py, int64_t h) {
        piece(right - m.t, py, m.t, h, m.fw, m.s);
        piece(left, py, m.t, h, m.fw, m.s);
    });

    // Put back before the base class draws over the frame, so that it finds the text colour and
    // mode the caller had set.
    dc.SetBkMode(old_mode);
    dc.SetTextColor(old_text);
    CPaintObject::Draw(dc);
}

void install_panel_box_visuals() {
    program_editor_services().panel_box_visuals = &make_panel_box_wnd;
}

} // namespace kv
