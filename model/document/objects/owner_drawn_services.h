#pragma once
// The seam between a module that draws its own picture (envelope and wave-shaper editors, scopes,
// the on-screen keyboard, program boxes, plug-in modules that paint, the CPU-load graph) and the
// visual objects that show it.
//
// The document side stays free of windows and drawing: documents are read headless (tests, the
// render tool, an exported plug-in). A client derives from hasOwnerDrawn and says what it needs
// through the interfaces below: its size, its picture (drawn on an owner_drawn_surface), what it
// does with keys and the mouse, and that it opens and closes. The front panels implement the host
// visuals and the program puts their owner_drawn_host_factory in its services record at start-up;
// until then CreateOwnerDrawnVisual makes nothing and a client runs without ever being shown.
//
// One client may be shown by several hosts at once (the structure view and the panel view, two
// windows on one document); each call names the host it comes from. A client asks every host to
// repaint by notifying code 28 (RequestOwnerDrawnRepaint).
//
// Contract of the hosts towards the client: OnOwnerDrawnOpen and OnOwnerDrawnClose come in pairs,
// once each per opening of a host; a host closed and then deleted tells the client nothing the
// second time. After the client's notifier announces its end (code 8) a host calls the client no
// more.
//
// GUI thread only.

#include "common/app_services.h"
#include "platform/framework/geometry.h"
#include "platform/framework/user_services.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

class CUG;
class CVisualOb;
class Notifier;
class generic_feature;
class generic_parameter;

// Colours here are 0x00BBGGRR (red in the lowest byte), as skins and labels store them.
using owner_drawn_colour = uint32_t;

// Where a client draws: the host's picture in the host's own coordinates (origin at its top-left
// corner). What lies outside the clip box is never touched. The surface exists only during the
// paint call that hands it over.
class owner_drawn_surface {
  public:
    enum class align { left, centre, right };
    struct point_f {
        float x = 0;
        float y = 0;
    };

    virtual ~owner_drawn_surface() = default;

    // The host's size and the part of it this paint renews.
    virtual platform::Size GetSize() = 0;
    virtual platform::Rect GetClipBox() = 0;
    // Narrows the clip box until the matching PopClip.
    virtual void PushClip(const platform::Rect& rect) = 0;
    virtual void PopClip() = 0;

    virtual void FillRect(const platform::Rect& rect, owner_drawn_colour colour) = 0;
    // A one-pixel outline inside the rectangle.
    virtual void FrameRect(const platform::Rect& rect, owner_drawn_colour colour) = 0;
    // Aliased lines from each point to the next; the last point itself is not drawn. width 1 is
    // one pixel; wider lines have round ends.
    virtual void Polyline(std::span<const platform::Point> points, owner_drawn_colour colour, int width) = 0;
    void DrawLine(platform::Point from, platform::Point to, owner_drawn_colour colour, int width = 1) {
        const platform::Point both[] = {from, to};
        Polyline(both, colour, width);
    }
    // An anti-aliased path blended with alpha (255 opaque).
    virtual void DrawSmoothPath(std::span<const point_f> points, bool closed, owner_drawn_colour colour,
                                uint8_t alpha, float width) = 0;
    virtual void SetPixel(int x, int y, owner_drawn_colour colour) = 0;
    // A block of width x height pixels 0x00RRGGBB (blue lowest), rows stride words apart.
    virtual void DrawPixels(int x, int y, int width, int height, const uint32_t* pixels, int stride) = 0;

    // Text: the font and colour of a style of the skin the host shows (an unknown name gives the
    // skin's fallback style); SetTextColour overrides the colour until the next style.
    virtual void SelectTextStyle(std::string_view style_name) = 0;
    virtual void SetTextColour(owner_drawn_colour colour) = 0;
    // One line whose top lies at y; x is its left end, centre or right end.
    virtual void DrawText(int x, int y, std::string_view utf8, align alignment = align::left) = 0;
    virtual platform::Size GetTextExtent(std::string_view utf8) = 0;
};

// The host visual as its client sees it.
class owner_drawn_host {
  public:
    virtual ~owner_drawn_host() = default;
    // The visual object itself, for code that hands it back to the panels (plug-in GUI calls);
    // never dereferenced here.
    virtual CVisualOb* GetVisual() = 0;
    // 128 panel view, 256 structure view; 0 outside a view.
    virtual int GetViewType() = 0;
    virtual bool InEditMode() = 0;
    virtual platform::Size GetClientSize() = 0;
    // Repaint requests for this host only (the notifier's code 28 reaches every host).
    virtual void InvalidateRect(const platform::Rect& rect) = 0;
    // A point of the host in the coordinates of another visual, and in its window's (screen)
    // coordinates.
    virtual platform::Point MapPointTo(CVisualOb* target, platform::Point p) = 0;
    virtual platform::Point LocalToWindow(platform::Point p) = 0;
    // Mouse moves and the release keep coming to this host while it holds the capture.
    virtual void SetCapture() = 0;
    virtual void ReleaseCapture() = 0;
    virtual bool HasCapture() { return false; }
    // Marks the host selected, as a press on a picture does (nothing where there is no visual).
    virtual void MarkSelected() {}
    // The window this host owns, as a number that only names it; 0 for a windowless host.
    virtual uintptr_t GetWindowHandle() { return 0; }
    // A text style of the skin this host shows; false where there is none to look in.
    struct text_style {
        int32_t size = 0;
        owner_drawn_colour colour = 0;
        int32_t background = -1; // -1: none
        int32_t flags = 0;
        int32_t average_char_height = 0;
    };
    virtual bool GetTextStyle(std::string_view /*style_name*/, text_style& /*out*/) { return false; }
    // The parameter's choices as a menu at a point in window coordinates; the value picked reaches
    // the module the host shows as its menu command 34927 + value. Nothing where no menu can show.
    virtual void PopupChoiceMenu(platform::Point /*window_point*/, generic_parameter& /*parameter*/) {}
};

// Mixed into a client class. Every event operation does nothing by default; the host goes on
// with its own handling whatever the client did.
class hasOwnerDrawn {
  public:
    // notifier: the object whose notifications the hosts observe (the client module itself, or
    // the client when it is a parameter); not owned, it outlives the client part. windowed: shown
    // in a child window of its own rather than painted into the view's tiles.
    hasOwnerDrawn(Notifier& notifier, bool windowed) noexcept : notifier_(notifier), windowed_(windowed) {}
    virtual ~hasOwnerDrawn() = default;
    hasOwnerDrawn(const hasOwnerDrawn&) = delete;
    hasOwnerDrawn& operator=(const hasOwnerDrawn&) = delete;

    // Coordinates are the host's; flags carry the modifier keys (mk_shift, mk_control).
    virtual void OnOwnerDrawnLButtonDown(owner_drawn_host& /*host*/, unsigned /*flags*/, int /*x*/,
                                         int /*y*/) {}
    virtual void OnOwnerDrawnLButtonUp(owner_drawn_host& /*host*/, unsigned /*flags*/, int /*x*/, int /*y*/) {
    }
    virtual void OnOwnerDrawnMouseMove(owner_drawn_host& /*host*/, unsigned /*flags*/, int /*x*/, int /*y*/) {
    }
    // key: a virtual-key code; flags: mk_shift, mk_control, kf_repeat.
    virtual void OnOwnerDrawnKeyDown(owner_drawn_host& /*host*/, unsigned /*key*/, unsigned /*repeat*/,
                                     unsigned /*flags*/) {}
    virtual void OnOwnerDrawnKeyUp(owner_drawn_host& /*host*/, unsigned /*key*/, unsigned /*repeat*/,
                                   unsigned /*flags*/) {}
    virtual void OnOwnerDrawnPaint(owner_drawn_host& /*host*/, owner_drawn_surface& /*surface*/) {}
    // Items appended here come before those of the module.
    virtual void OnOwnerDrawnContextMenu(owner_drawn_host& /*host*/,
                                         std::vector<platform::PopupMenuItem>& /*menu*/, int /*x*/,
                                         int /*y*/) {}
    virtual void OnOwnerDrawnOpen(owner_drawn_host& /*host*/) {}
    virtual void OnOwnerDrawnClose(owner_drawn_host& /*host*/) {}
    // Pixels.
    virtual platform::Size GetOwnerDrawnSize() { return {100, 100}; }
    // Whether a host inside a frame the user sizes (view type 128 or 256) still wants the
    // client's size rather than the frame's.
    virtual bool WantsOwnerDrawnSize(int /*view_type*/) { return false; }

    // A new host for this client in the frame of one view, owned by the frame and observing the
    // notifier; null when no panels are installed or there is no frame.
    CVisualOb* CreateOwnerDrawnVisual(CVisualOb* parent_frame);
    // A new module's rectangles in the structure and panel views take the client's size, plus 16
    // in height for the caption; left and top stay.
    void FitModuleRects(CUG& module);
    // Every host of this client repaints (code 28, data 0).
    void RequestOwnerDrawnRepaint();

    Notifier& GetOwnerDrawnNotifier() const noexcept { return notifier_; }
    bool IsOwnerDrawnWindowed() const noexcept { return windowed_; }

  protected:
    // For clients that choose later (a plug-in's GUI object): hosts made afterwards follow it,
    // those shown already keep their kind.
    void SetOwnerDrawnWindowed(bool windowed) noexcept { windowed_ = windowed; }

  private:
    Notifier& notifier_;
    bool windowed_;
};

// Implemented by the front panels.
class owner_drawn_host_factory {
  public:
    virtual ~owner_drawn_host_factory() = default;
    // Makes the host (windowed or not, as the client says), adds it to the frame as an owned
    // child at the back of its list and registers it with the client's notifier.
    virtual CVisualOb* CreateHost(hasOwnerDrawn& client, CVisualOb& parent_frame) = 0;
};

// The factory of the services record (common/app_services.h); null when none is installed.
owner_drawn_host_factory* get_owner_drawn_host_factory() noexcept;

// What a drawn module asks of the visuals beyond its host: the panels implement it and the program
// puts it in its services record at start-up; until then (headless) these requests do nothing.
class owner_drawn_visual_services {
  public:
    virtual ~owner_drawn_visual_services() = default;
    // The module's own visual gets a size grip, so that the user may size the picture.
    virtual void SetSizeGrip(CVisualOb& /*module_visual*/) {}
    // Key presses that reach other visuals are passed on to this host as well; the newest host
    // asking wins, and a host that dies stops being the target.
    virtual void MakeKeyTarget(CVisualOb& /*host*/) {}
    // 128 panel view, 256 structure view, 0 when the visual lies in neither.
    virtual int GetViewType(CVisualOb& /*visual*/) { return 0; }
    // A push button with that caption in the module's visual, firing the event on each press.
    virtual void AddEventButton(CVisualOb& /*module_visual*/, const std::string& /*caption*/,
                                generic_feature& /*event*/) {}
    // A read-out label in the module's visual showing the text variable (and taking what the
    // user types into it), under the module's picture (host; null when none was made).
    virtual void AddTextReadout(CVisualOb& /*module_visual*/, CVisualOb* /*host*/,
                                generic_feature& /*text*/) {}
    // One cell of a row of edit boxes: an edit box watching the parameter, width characters wide
    // (0: its own width), or, without a parameter, a label showing the text.
    struct edit_row_cell {
        generic_parameter* parameter = nullptr;
        std::string label;
        int width = 0;
    };
    // The cells left to right in a group of the module's visual, under the module's picture
    // (host); the edit boxes take tab indices 1, 2, ... in that order.
    virtual void AddEditRow(CVisualOb& /*module_visual*/, CVisualOb* /*host*/,
                            std::span<const edit_row_cell> /*cells*/) {}
};

// The services of the record, or ones that do nothing when it holds none.
owner_drawn_visual_services& get_owner_drawn_visual_services() noexcept;

} // namespace kv
