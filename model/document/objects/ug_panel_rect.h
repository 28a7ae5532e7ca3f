#pragma once
// CUG2: the document module of a panel item whose look is a visual object made by its catalogue
// record (the default editor factory of Module_Info2 records). Besides the structure-view box of
// every module it keeps its rectangle on the container's panel, and it feeds the values of its
// GUI plugs into the features of its panel visual.
//
// Ownership and threads as CUG.

#include "model/document/objects/ug.h"

#include <memory>

namespace kv {

class has_features;
class panel_item_widget;
class visual_object;

// A module shown on the container's panel, keeping its rectangle there (view kind 128). Every
// kind of panel item reads and changes that rectangle the same way: a change is stored and
// announced (35, 128). Items without a structure-view box keep no rectangle for other kinds;
// the others keep the module's. Each item stores the rectangle (four 32-bit integers) where its
// stored form places it.
// Every keeper of a panel rectangle changes it here: `kept` becomes `rect` and the object's
// watchers hear of it (35, 128); nothing is stored or announced when it is the same.
void change_panel_rect(CDocOb& object, DocRect& kept, const DocRect& rect);

class panel_rect_ug : public CUG {
  public:
    enum class other_views : bool { none, as_module };

    panel_rect_ug(Module_Info* record, const DocRect& initial, other_views others)
        : CUG(record), panel_rect_(initial), others_(others) {}

    DocRect GetViewRect(int view_kind) override;
    void SetViewRect(int view_kind, const DocRect& rect) override;

  protected:
    void WritePanelRect(platform::Archive& ar) const;
    // Taken as it stands: nothing is announced while the document is read.
    void ReadPanelRect(platform::Archive& ar);

  private:
    DocRect panel_rect_;
    other_views others_;
};

class CUG2 : public panel_rect_ug {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    explicit CUG2(Module_Info* record = nullptr) : panel_rect_ug(record, DocRect{}, other_views::as_module) {}

    bool IsPanelItem() override { return true; }
    // The record's visual object, given the values of the GUI plugs (FeedGuiPlugValues), as the
    // visual's owned child; nothing when the record makes none, it has no features, or no
    // adopter is installed.
    void AddControlsToVisual(CVisualOb* visual) override;
    // The module part, then the panel rectangle (every revision).
    void Serialize(platform::Archive& ar) override;
    // An unwired GUI plug that is not an output tells the container (14) when its value changes.
    void OnPlugValueChanged(CPlug2* plug) override;

    // Each GUI plug that is not an output sets the visual's feature numbered by the plug's
    // index (FindFeatureB) from its value text: text variables as they are, bool variables true
    // for a non-zero integer, float variables the number; other features are left alone.
    void FeedGuiPlugValues(has_features& visual);
};

} // namespace kv
