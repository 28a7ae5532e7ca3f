#pragma once
// The document-side modules of module plug-ins. CPlugin is the module of a plug-in library's
// module type: it stores which type it is (the catalogue id), binds to the type's record when a
// document is read and falls back to the placeholder "Plugin" when the type is not installed, so
// the module and its wires survive, muted. It offers "Reload DLL", an information box and its
// library to the plug-in export. CPlugin2 is the module of a library that also makes GUI objects:
// it keeps one, tells it what happens to the module and answers its calls (the GUI host
// callback).
//
// Ownership: CPlugin2 owns its GUI object (handed back to the plug-in with KV_GUI_OP_CLOSE) and
// holds the library it came from, so a reload started by another module on the same record never
// unmaps the code of this one's object.
//
// GUI thread only; the data messages to the engine twin go through the editor-to-engine queue.

#include "model/catalogue/module_info.h"
#include "model/catalogue/module_plugin_abi.h"
#include "model/document/objects/owner_drawn_services.h"
#include "model/document/objects/ug.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv {

class ModuleFactory;

class CPlugin : public CUG {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    static constexpr const char* placeholder_id = "Plugin";

    // A module of the record's type; the archive reader passes none and binds by the stored id.
    explicit CPlugin(Module_Info* record = nullptr);

    // After the module part, the module id; reading binds to the catalogue record of that id, or
    // to the placeholder with the message "Can't load Module. '<id>'".
    void Serialize(platform::Archive& ar) override;
    // Feature 0: "Reload DLL", an event that reloads the module's library.
    bool GetFeature(int index, feature_info& info) override;
    // The information box: description, id, kit version and library path of the type.
    void ShowHelp() override;
    // The module's library joins the export's embedded files.
    void CollectEmbeddedFiles(CKorvantisDocBase* document) override;
    // Repairs plugs of files older than revision 95280; nothing for a module on the placeholder.
    void UpgradeAfterLoad(int file_version) override;
    // True on the placeholder: such a module never runs.
    bool IsMuted() override;
    // The module's box; with "Auto-reload SDK modules" on, a "Reload" button that reloads the
    // library as the feature does.
    void BuildVisual(CVisualOb* visual) override;
    // Stops a running engine, reloads the record's library, restarts the engine and tells the
    // container that the plugs changed.
    virtual void ReloadDll();

    const std::string& GetModuleId() const noexcept { return module_id_; }
    // The bound plug-in record; null on the placeholder.
    Module_Info_Plugin* GetPluginRecord() const;
    // The text the information box shows.
    std::string InfoText();

  protected:
    std::string module_id_;

  private:
    feature_event_cug reload_event_{this, &CPlugin::ReloadDll};
};

// The drawn picture: the module is a windowless owner-drawn client (a window of its own once the
// GUI object asks); its hosts' paint, mouse, opening and closing go to the GUI object, which draws
// through a ModuleDrawContext around the host's surface. The GUI object names a host by the
// pointer in its ModuleVisualRecord; host calls naming a host that is not open answer 0.
class CPlugin2 : public CPlugin, public hasOwnerDrawn {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    // GUI flag bits.
    enum : int32_t { GUI_RESIZABLE = 0x1, GUI_PANEL_ONLY = 0x2 };

    explicit CPlugin2(Module_Info* record = nullptr);
    // Tells the hosts the end, then closes the GUI object.
    ~CPlugin2() override;

    // A resizable picture gives the module's visual the size grip (in the structure view only
    // when the picture is not the panel's alone).
    CVisualOb* CreateVisual(int view_kind) override;
    // The picture's host, when there is a picture and this view shows it.
    void BuildVisual(CVisualOb* visual) override;
    // The panel rectangle is the module's own; a different one notifies code 35 (data 128).
    DocRect GetViewRect(int view_kind) override;
    void SetViewRect(int view_kind, const DocRect& rect) override;
    // A plug's value changed here: the GUI object hears opcode 7 with the plug's index, once
    // (plugs holding a variable of their own report through it, the others through their text).
    void OnFeatureChanged(generic_feature* feature) override;
    void OnPlugValueChanged(CPlug2* plug) override;

    // --- the picture, through the hosts ---
    void OnOwnerDrawnLButtonDown(owner_drawn_host& host, unsigned flags, int x, int y) override;
    void OnOwnerDrawnLButtonUp(owner_drawn_host& host, unsigned flags, int x, int y) override;
    void OnOwnerDrawnMouseMove(owner_drawn_host& host, unsigned flags, int x, int y) override;
    void OnOwnerDrawnPaint(owner_drawn_host& host, owner_drawn_surface& surface) override;
    void OnOwnerDrawnOpen(owner_drawn_host& host) override;
    void OnOwnerDrawnClose(owner_drawn_host& host) override;
    platform::Size GetOwnerDrawnSize() override { return {drawn_width_, drawn_height_}; }
    // True while the module's rectangle of that view is unset.
    bool WantsOwnerDrawnSize(int view_type) override;

    // Makes the GUI object and tells it whether the module was read (index 1) or made (0).
    void Initialise(bool loaded) override;
    // Forgets (closing) the GUI object, reloads, then makes a new one and initialises it.
    void ReloadDll() override;
    // "sdk" from the engine twin (read_sdk): the bytes go to the GUI object (opcode 6); a frame
    // with a count past sdk_max_bytes or fewer bytes than its count is dropped and counted.
    void on_message(int32_t id, my_input_stream& stream) override;
    bool OnIdle() override;
    void OnWireAdded(CLine2* wire) override;
    void RemovePlugIfUnconnected(CPlug2* plug) override;

    // The GUI host callback: what the GUI object asks of the module.
    intptr_t HostCallback(int32_t opcode, intptr_t index, intptr_t value, void* data, float opt);
    // Sends a GUI opcode to the object; 0 without one.
    intptr_t DispatchGui(int32_t opcode, intptr_t index = 0, intptr_t value = 0, void* data = nullptr,
                         float opt = 0.0f);

    bool HasGuiObject() const noexcept { return gui_ != nullptr; }
    int32_t GetGuiFlags() const noexcept { return gui_flags_; }
    int32_t GetDrawnWidth() const noexcept { return drawn_width_; }
    int32_t GetDrawnHeight() const noexcept { return drawn_height_; }

    // A font handle of the text styles looked up (host opcode 10): its style's name, or null.
    const std::string* FontStyle(intptr_t font) const;

  private:
    // Makes the GUI object from the record's library; false (and no object) when it makes none.
    bool MakeGuiObject();
    void CloseGuiObject();
    CPlug2* PlugAt(intptr_t index) const;
    // The open host the GUI object names, directly or in a ModuleVisualRecord; null when none.
    owner_drawn_host* OpenHost(const void* named) const;
    owner_drawn_host* OpenHostOfRecord(const void* record) const;
    void SendMouse(int32_t opcode, owner_drawn_host& host, unsigned flags, int x, int y);

    ModulePluginGuiObject* gui_ = nullptr;
    Module_Info_Plugin::library_ptr gui_library_;
    int32_t gui_flags_ = 0;
    int32_t drawn_width_ = 0;
    int32_t drawn_height_ = 0;
    bool on_idle_list_ = false;
    std::string text_buffer_; // 8-bit answer of opcode 7
    DocRect panel_rect_{0, 0, -1, -1};
    std::vector<owner_drawn_host*> open_hosts_; // not owned; between their open and close
    std::vector<std::string> font_styles_;      // handle n names font_styles_[n - 1]
};

// Registers the stored classes and the plug-in records' document modules. A start-up
// registration, after the engine wrappers' (editors/module_families.cpp).
void register_module_plugin_documents(ModuleFactory& catalogue);

} // namespace kv
