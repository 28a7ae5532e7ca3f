#pragma once
// The parameters of a hosted plug-in as patch parameters: one per plug-in parameter, and the
// plug-in's program and program name. The module hosting the plug-in owns them and answers what
// they ask of the plug-in through hosted_plugin_access.
//
// GUI thread only. The engine side of the hosting module keeps its own copy of what it needs
// (controller, NRPN, the 14-bit value learned from MIDI): a parameter hands its value and its
// controller to the module, which sends them to the engine in messages, and hears of values the
// engine learned or the plug-in automated through TakeValue, never by the engine writing here.

#include "model/parameters/generic_parameter.h"

#include <cstdint>
#include <string>

namespace kv {

// What the parameters ask of the module hosting a plug-in.
class hosted_plugin_access {
  public:
    virtual ~hosted_plugin_access() = default;
    virtual float GetParameter(int index) = 0;
    virtual void SetParameter(int index, float value) = 0;
    virtual std::string GetParameterName(int index) = 0;
    virtual std::string GetParameterLabel(int index) = 0;
    virtual std::string GetParameterDisplay(int index) = 0;
    virtual bool CanBeAutomated(int index) = 0;
    // The parameter's MIDI controller and NRPN changed: the engine side refiles it.
    virtual void SendMidiMapping(int index, int controller, int nrpn) = 0;
    virtual int GetCurrentProgram() = 0;
    virtual void SelectProgram(int program) = 0;
    virtual int GetProgramCount() = 0;
    virtual std::string GetProgramName(int program) = 0;
    // Renames the current program.
    virtual void SetProgramName(const std::string& name) = 0;
};

class parameter_vst : public generic_parameter {
  public:
    parameter_vst(hosted_plugin_access& module, int index) : module_(module), index_(index) {}

    bool can_be_automated() override { return module_.CanBeAutomated(index_); }
    int get_midi_controller() override { return controller_; }
    int get_midi_nrpn() override { return nrpn_; }
    // Both also have the hosting module's engine side refile the parameter.
    void set_midi_controller(int controller) override;
    void set_midi_nrpn(int nrpn) override;
    // The value last set or heard here while one is known; the plug-in's own otherwise.
    float get_normalised() override { return known_ ? value_ : module_.GetParameter(index_); }
    void set_normalised(float x) override;
    std::string get_units_text() override { return module_.GetParameterLabel(index_); }
    // No genes: the genetic programmer leaves plug-in parameters alone.
    void randomise_genes(gp_array& genes) override;
    std::unique_ptr<gp_array> create_gene_array(int length) override;
    bool follows_programs() override { return true; }
    bool is_renamable() override { return false; }
    bool is_editable() override { return true; }
    std::string get_value_text() override;
    std::string get_display_text() override { return module_.GetParameterDisplay(index_); }
    // Sets the plug-in's value without announcing it.
    void set_value_text(const std::string& text) override;
    std::string get_name() override { return module_.GetParameterName(index_); }
    void set_name(const std::string& /*name*/) override {}
    int get_datatype() override { return 7; }
    std::string get_metadata_text() override { return {}; }
    std::string get_hint() override { return get_name(); }
    std::string get_file_extension() override { return {}; }
    bool wants_browse_button() override { return false; }

    int GetIndex() const noexcept { return index_; }

    // A value the engine learned from MIDI or the plug-in automated, as the message carrying it
    // told: kept and announced.
    void TakeValue(float x);
    // The plug-in's values changed as a whole (another program, a bank, a reload): the
    // parameter reads the plug-in again.
    void ForgetValue() noexcept { known_ = false; }

  protected:
    // Keeps the NRPN without telling the module (the program entries file under no controller).
    void StoreNrpn(int nrpn) noexcept { nrpn_ = nrpn; }

    hosted_plugin_access& module_;
    const int index_;

  private:
    // What the GUI set or heard last; it stands for the plug-in's value while that value may
    // still be on its way through the engine.
    float value_ = 0.0f;
    bool known_ = false;
    int controller_ = -1;
    int nrpn_ = 0;
};

// The plug-in's current program (kind 0) and its name (kind 1). The program also answers the
// normalised view, so a knob or automation can step through the programs.
class parameter_vst_xtra final : public parameter_vst {
  public:
    enum kind_t { program = 0, program_name = 1 };
    parameter_vst_xtra(hosted_plugin_access& module, int kind) : parameter_vst(module, kind) {}

    bool can_be_automated() override { return false; }
    void set_midi_controller(int /*controller*/) override {}
    void set_midi_nrpn(int nrpn) override { StoreNrpn(nrpn); }
    float get_normalised() override;
    void set_normalised(float x) override;
    std::string get_units_text() override { return {}; }
    bool follows_programs() override { return false; }
    std::string get_value_text() override;
    std::string get_display_text() override;
    void set_value_text(const std::string& text) override;
    std::string get_name() override;
    int get_datatype() override { return index_ == program_name ? 1 : 0; }
    std::string get_metadata_text() override;
    int get_max_value() override { return module_.GetProgramCount() - 1; }
};

} // namespace kv
