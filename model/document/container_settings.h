#pragma once
// What the container's own "Skin", "Program" and "Program Name" parameters read and set
// (parameter_adapters.h): the document container implements it.
//
// GUI thread only.

#include <string>

namespace kv {

class container_settings {
  public:
    // The skin's name; SetSkin tells the container's observers, which reload the skin.
    virtual const std::string& GetSkin() const noexcept = 0;
    virtual void SetSkin(const std::string& skin) = 0;
    virtual int GetCurrentPatch() = 0;
    virtual void SelectPatch(int program) = 0;
    virtual std::string GetPatchName(int program) = 0;
    virtual std::string GetProgramName() = 0;
    virtual void SetProgramName(const std::string& name) = 0;

  protected:
    ~container_settings() = default;
};

} // namespace kv
