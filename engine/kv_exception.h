#pragma once
// The exception thrown while the engine graph is built. The engine start catches it, shows the
// text for its code and tears the engine down; nothing on the audio path throws it.

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

namespace kv {

class KvException : public std::exception {
  public:
    enum : int32_t {
        feedback_path = 1,          // data: the module whose order broke, the upstream module
        nested_note_allocators = 2, // data: the container being built, null
        refused_module = 3,         // no data; the text names the module or plug and says why
    };

    KvException(int32_t code, const void* data1 = nullptr, const void* data2 = nullptr) noexcept
        : code_(code), data1_(data1), data2_(data2) {}
    // A refused_module error with the text the user is shown.
    explicit KvException(const std::string& text)
        : code_(refused_module), data1_(nullptr), data2_(nullptr),
          text_(std::make_shared<const std::string>(text)) {}

    int32_t code() const noexcept { return code_; }
    const void* data1() const noexcept { return data1_; }
    const void* data2() const noexcept { return data2_; }
    const char* what() const noexcept override;

  private:
    int32_t code_;
    const void* data1_;
    const void* data2_;
    std::shared_ptr<const std::string> text_; // shared: copying an exception must not throw
};

} // namespace kv
