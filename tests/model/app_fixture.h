#pragma once
// A fixture for model tests that read the application's settings and folders and ask the user:
// a fake application core and recording user services, installed for each test and removed after.

#include "common/app_services.h"
#include "platform/framework/user_services.h"
#include "support/message_texts.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kv::test {

// Profile settings from a map (unset keys read as empty) and a fixed program folder.
class fake_application : public app_services {
  public:
    std::string GetProfileSetting(const std::string& key) override {
        const auto it = settings.find(key);
        return it != settings.end() ? it->second : std::string();
    }
    std::string get_program_folder() override { return program_folder; }

    std::map<std::string, std::string> settings;
    std::string program_folder = "/nowhere/";
};

// A derived fixture fills `app` in its own SetUp before calling this one's.
class AppServicesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        program_services().application = &app;
        platform::set_user_services(&ui);
    }
    void TearDown() override {
        platform::set_user_services(nullptr);
        program_services().application = nullptr;
    }
    std::vector<std::string> messages() const { return message_texts(ui); }

    fake_application app;
    platform::RecordingUserServices ui;
};

} // namespace kv::test
