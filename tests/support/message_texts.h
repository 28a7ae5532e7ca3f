#pragma once
// The texts of the message boxes a test's recording user services were asked to show.

#include "platform/framework/user_services.h"

#include <string>
#include <vector>

namespace kv::test {

// Oldest first.
inline std::vector<std::string> message_texts(const platform::RecordingUserServices& ui) {
    std::vector<std::string> texts;
    for (const auto& box : ui.message_boxes) texts.push_back(box.text);
    return texts;
}

} // namespace kv::test
