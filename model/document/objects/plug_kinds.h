#pragma once
// The plug kinds that do not take everything from their module's descriptor:
//
//   CPlugNameable    a plug with a name of its own (descriptor flag 0x4)
//   CPlugIO2         a point on a container's wall: a pair of plugs, one on the container and
//                    one on its I/O module, partners of each other; a spare (direction 2) takes
//                    its direction, datatype and name from its first wire
//   CPlugControled   a plug the user added to a control-plugs module
//   CPlugFeature     a plug bound to a numbered feature of its module (2 and 3 are stored
//                    variants; 4 makes its own value holders for GUI descriptors, flag 0x400)
//   CPlugGui         a plug described by the GUI plug list of its module's record
//
// Each is a stored class of its own, so a document keeps the kind of every plug. Ownership as in
// plug.h; a wall plug's partner is not owned (each side's module owns its own plug).
//
// GUI thread only.

#include "model/base/feature.h"
#include "model/document/objects/plug.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kv {

class plug_owner;

class CPlugNameable : public CPlug2 {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    CPlugNameable() = default;
    CPlugNameable(CUG* owner, int index, std::string value_text, std::string name);
    // Wires and observers leave before the bound holder goes.
    ~CPlugNameable() override;

    void Serialize(platform::Archive& ar) override;
    // A different name is stored, observers hear code 10, the module refreshes its plug lists,
    // the document is marked modified and the partner takes the same name.
    void SetName(const std::string& name) override;
    std::string get_name() override { return name_; }
    generic_feature* GetBoundVariable() const noexcept override { return bound_variable_.get(); }

  protected:
    void SetBoundVariable(std::unique_ptr<generic_feature> variable) {
        bound_variable_ = std::move(variable);
    }

    std::string name_;

  private:
    std::unique_ptr<generic_feature> bound_variable_; // wall inputs of GUI plugs, user-added plugs
};

class CPlugIO2 : public CPlugNameable {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    // The reader's empty plug: direction 0, datatype unknown (-1), no partner.
    CPlugIO2() = default;
    // A spare wall point: direction 2, audio datatype, no partner.
    CPlugIO2(CUG* owner, int index, std::string value_text, std::string name);
    // The partner forgets this plug.
    ~CPlugIO2() override;

    void Serialize(platform::Archive& ar) override;
    void Initialise(bool loaded) override;
    generic_feature* GetFeatureVariable() override;
    generic_control* GetFeatureControl() override;
    CPlug2* GetPartner() override { return partner_; }
    int GetDirection() override { return direction_; }
    int GetDatatype() override { return datatype_; }
    // Inputs as a plain plug; other directions forward the query to the partner.
    void QueryPlug(CPlug2* sender, int code) override;
    generic_parameter* GetParameter() override;
    // The first wire of a spare links it with a spare on the other side of the wall.
    void AddWire(CLine2* wire) override;
    int GetFlags() override;
    std::string get_metadata_text() override;
    std::string get_file_extension() override;

    // Links the two as partners (each forgets a previous partner).
    void SetPartner(CPlugIO2* partner);
    void SetDirection(int direction) noexcept { direction_ = direction; }
    void SetDatatype(int datatype) noexcept { datatype_ = datatype; }
    // The module on the other side of the wall: the container for its I/O module, the I/O
    // module for its container; null when there is none.
    plug_owner* GetModuleAcrossWall();
    // The first spare (direction 2) of the module across the wall, made from that module's
    // wall descriptor when it has none; null when neither exists.
    CPlugIO2* FindOrCreateSpareAcrossWall();
    // Whether the first wire can find or make a partner (a plug that already has one can).
    bool CanFindPartner() override;

  private:
    // The far end of the chain (the trace towards inputs).
    CPlug2* GetFarEnd() { return TraceThroughContainers(this, DR_IN); }

    CPlugIO2* partner_ = nullptr; // not owned
    int32_t direction_ = DR_IN;
    int32_t datatype_ = -1;
};

class CPlugControled : public CPlugNameable {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    // The reader's empty plug: direction 0, datatype audio.
    CPlugControled() = default;
    CPlugControled(CUG* owner, int index, std::string value_text, std::string name, int direction,
                   int datatype, std::string extra_text);

    void Serialize(platform::Archive& ar) override;
    void Initialise(bool loaded) override;
    int GetDirection() override { return direction_; }
    int GetDatatype() override { return datatype_; }
    int GetFlags() override;
    std::string get_file_extension() override { return extra_text_; }
    bool wants_browse_button() override { return !extra_text_.empty(); }
    // Audio plugs hold volts: the value text is ten times the normalised value.
    void set_normalised(float x) override;

    // Makes the bound value holder of the plug's direction and datatype (kept when one exists).
    void CreateVariable();
    const std::string& GetExtraText() const noexcept { return extra_text_; }

  private:
    int32_t direction_ = DR_IN;
    int32_t datatype_ = DT_FSAMPLE;
    std::string extra_text_;
};

class CPlugFeature : public CPlug2 {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    // The reader's empty plug: feature -1, index -1, direction 0, datatype float.
    CPlugFeature() = default;
    CPlugFeature(CUG* owner, int feature_index, int index, std::string value_text, std::string name,
                 int direction, int datatype, std::string metadata, int extra_flags = 0);
    // Wires and observers leave before the bound holder goes.
    ~CPlugFeature() override;

    void Serialize(platform::Archive& ar) override;
    void Initialise(bool loaded) override;
    generic_feature* GetFeatureVariable() override;
    generic_control* GetFeatureControl() override;
    std::unique_ptr<CPlug2> Clone() override;
    // A feature plug made with the GUI flag among its own flags carries an editor-side value
    // wherever it stands in the plug list (feature plugs have no descriptor of their own).
    bool IsGuiPlug() override { return (extra_flags_ & IO_UI_COMMUNICATION) != 0 || CPlug2::IsGuiPlug(); }
    int GetDirection() override { return direction_; }
    int GetDatatype() override { return datatype_; }
    std::string GetHintText() override { return {}; }
    void SetName(const std::string& name) override;
    int GetFlags() override;
    std::string get_name() override { return name_; }
    std::string get_metadata_text() override;
    std::string get_file_extension() override { return metadata_; }

    int GetFeatureIndex() const noexcept { return feature_index_; }
    // Takes the feature's name and text (used when the module's features are looked up again).
    void SetFeature(int feature_index, const std::string& name, const std::string& metadata);
    const std::string& GetMetadata() const noexcept { return metadata_; }
    int GetExtraFlags() const noexcept { return extra_flags_; }
    generic_feature* GetBoundVariable() const noexcept override { return bound_variable_.get(); }

  protected:
    void SetBoundVariable(std::unique_ptr<generic_feature> variable) {
        bound_variable_ = std::move(variable);
    }

    int32_t feature_index_ = -1;
    std::string name_;
    int32_t direction_ = DR_IN;
    int32_t datatype_ = DT_FLOAT;
    std::string metadata_;
    int32_t extra_flags_ = 0;

  private:
    std::unique_ptr<generic_feature> bound_variable_; // panel items' holders (CPlugFeature3)
};

class CPlugFeature2 : public CPlugFeature {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    using CPlugFeature::CPlugFeature;
};

// A panel item's feature plug: its value lives in a holder of its own (a relay when relay is
// set, else a plain variable), made on creation and after reading.
class CPlugFeature3 : public CPlugFeature {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    CPlugFeature3() = default;
    CPlugFeature3(CUG* owner, int feature_index, std::string value_text, std::string name, int direction,
                  int datatype, bool relay, std::string metadata);

    void Serialize(platform::Archive& ar) override;
    // Its value lives on the editor side, in the widget's holder: wired to another feature plug,
    // the two holders are bound together (so a list entry shows the list it drives).
    bool IsGuiPlug() override { return true; }
    bool IsRelay() const noexcept { return relay_ != 0; }

  private:
    void CreateHolder();

    uint8_t relay_ = 0;
};

// A GUI plug of a descriptor (flag 0x400): an output gets a control, any other direction a
// variable, both owned by the plug.
class CPlugFeature4 : public CPlugFeature {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    CPlugFeature4() = default;
    using CPlugFeature::CPlugFeature;
    ~CPlugFeature4() override;

    void Initialise(bool loaded) override;
    generic_feature* GetFeatureVariable() override { return variable_; }
    generic_control* GetFeatureControl() override { return control_; }
    std::unique_ptr<CPlug2> Clone() override;
    void SetFeatureControl(generic_control* control) override { control_ = control; }
    void SetFeatureVariable(generic_feature* variable) override { variable_ = variable; }

    // Tells the module of the plug, then makes the holders when the plug has none.
    void CreateHolders();

  private:
    void DeleteHolders();

    uint8_t owns_ = 0;                    // the holders below were made by this plug
    generic_feature* variable_ = nullptr; // owned_variable_ when owns_ is set
    generic_control* control_ = nullptr;  // owned_control_ when owns_ is set
    std::unique_ptr<generic_feature> owned_variable_;
    std::unique_ptr<generic_control> owned_control_;
};

class CPlugGui : public CPlug2 {
    KV_DECLARE_RUNTIME_CLASS()

  public:
    CPlugGui() = default;
    // The GUI descriptor's default text is the value.
    CPlugGui(CUG* owner, int index, const InterfaceObject& descriptor);

    bool IsGuiPlug() override { return true; }
    void SetName(const std::string& /*name*/) override {}
    // The GUI plug list of the owner's record at the index; the default descriptor past its end.
    const InterfaceObject& GetDescriptor() override;
};

} // namespace kv
