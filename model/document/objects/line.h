#pragma once
// CLine2: a wire joining two plugs of modules in one container. A wire is a child of its
// container (after all modules in the child list) and is listed by both of its plugs; deleting
// either plug deletes the wire.
//
// Ownership: the container owns the wire; the wire does not own its plugs. A wire that is in no
// container (one being read, or a stray one of a damaged file) belongs to whoever made it.
//
// GUI thread only.

#include "model/document/objects/doc_ob.h"
#include "platform/framework/archive.h" // Rect

#include <memory>
#include <vector>

namespace kv {

class CPlug2;

class CLine2 : public CDocOb {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    // An empty wire for the archive reader.
    CLine2();
    // Orders the ends (the sending plug first whenever the two directions allow it) and joins
    // both plugs, from-plug first.
    CLine2(CPlug2* a, CPlug2* b);
    // Leaves the container, takes itself off the plugs that still know it and lets their
    // modules drop spare plugs left without wires.
    ~CLine2() override;
    // A wire taking over the two ends of an old wire object read from a file of that revision:
    // like a wire read from that file, each end lists it at once and, before revision 37, it
    // waits among OldWires for its ends to be put in order.
    static std::unique_ptr<CLine2> TakeOverEnds(CPlug2* from, CPlug2* to, int file_version);

    // The type part (from revision 37 on), then the from-plug and the to-plug as objects.
    void Serialize(platform::Archive& ar) override;
    DocRect GetViewRect(int view_kind) override;
    void SetViewRect(int view_kind, const DocRect& rect) override;
    std::string GetTitle() override { return "Line"; }
    // Revision 36 and older: puts the ends in order; below 52: lists the wire on both plugs.
    void UpgradeAfterLoad(int file_version) override;
    bool IsInSelection() override;
    // The installed visual factory's wire picture (structure views only).
    CVisualOb* CreateVisual(int view_kind) override;

    // Lets go of both plugs as deleting it would, while it stays in its container: an edit that
    // rewires thousands takes them all out of the list in one pass afterwards and deletes them.
    void Unplug();
    // Clears every end that refers to the plug (both, for a wire from a plug to itself).
    void ForgetPlug(CPlug2* plug);
    // While the wire is being read, a plug that lists it before its ends are known says so here;
    // once the ends are read, or when the read fails, such a plug that is no end drops the wire.
    void NoteListedBy(CPlug2* plug);
    // Marks the wire (a feedback path, for example) and tells its observers (35, then 36).
    void Highlight();
    bool IsHighlighted() const noexcept { return highlighted_ != 0; }

    CPlug2* GetFromPlug() const noexcept { return from_; }
    CPlug2* GetToPlug() const noexcept { return to_; }
    // The end that is not the given plug; null when the plug is neither end.
    CPlug2* GetOtherEnd(const CPlug2* plug) const;

    // Wires read from files before revision 37, in reading order; the document loader works
    // through them after loading and then clears the list. One list per thread, as the revision
    // being read: documents read on different threads keep their wires apart.
    static std::vector<CLine2*>& OldWires();

  private:
    // Leaves both plugs, dropping an unwired spare at either end.
    void UnlinkFromPlugs();
    // Puts this wire in the wire list of each end that does not list it yet.
    void ListInPlugs();
    // Takes the wire out of plugs that listed it while it was read but are neither end.
    void DropStrayListings();
    CPlug2* from_ = nullptr;         // not owned
    CPlug2* to_ = nullptr;           // not owned
    std::vector<CPlug2*> listed_by_; // not owned; only while being read
    uint8_t highlighted_ = 0;
    DocRect view_rect_{};
};

// The record every wire has ("Line"); made on first use when the catalogue has none.
Module_Info* line_record();

} // namespace kv
