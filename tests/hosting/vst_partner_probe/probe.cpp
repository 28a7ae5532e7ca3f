// Loads each plug-in named on the command line through the wrapper, one after the other, and runs
// one second of noise through it. Per plug-in it prints "begin <path>" before touching it (so the
// caller can name one that takes the process down) and "done <path> <inputs> <outputs> <file>"
// after writing the outputs, one channel after the other, as raw floats for the caller's judge.
// Usage: kv_vst_partner_probe <output folder> <plug-in>...

#include "hosting/vst_wrapper.h"
#include "platform/framework/user_services.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

class quiet_host final : public kv::VST_HostApp {
  public:
    void StartIdle() override {}
    void StopIdle() override {}
    void ProcessEvents(kv::vst2::VstEvents* /*events*/) override {}
    int SetTime(kv::vst2::VstTimeInfo* /*info*/) override { return 0; }
    kv::vst2::VstTimeInfo* GetTimeInfo(int32_t /*filter*/) override { return &time_; }
    int GetSampleRate() override { return k_rate; }
    int GetBlockSize() override { return k_block; }
    int OpenFileSelector(int /*kind*/, const std::string& /*filter*/, std::string& /*result*/) override {
        return 0;
    }
    void OnAutomate(int /*index*/, float /*value*/) override {}
    bool IsAutoReloadEnabled() override { return false; }
    void UpdateDisplay() override {}

    static constexpr int k_rate = 48000;
    static constexpr int k_block = 256;

  private:
    kv::vst2::VstTimeInfo time_{0, k_rate, 0, 0, 120.0, 0, 0, 0, 4, 4, 0, 0, 0, 0};
};

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Runs the noise; false with a reason printed when the plug-in cannot be driven.
bool probe(const std::string& path, const std::string& out_folder, int number) {
    kv::platform::RecordingUserServices user;
    kv::platform::set_user_services(&user);
    quiet_host host;
    kv::VST_Wrapper wrapper(host);
    if (wrapper.Load(path, folder_of(path)) != 0) {
        std::printf("fail %s %s\n", path.c_str(),
                    user.message_boxes.empty() ? "load failed" : user.message_boxes.front().text.c_str());
        kv::platform::set_user_services(nullptr);
        return false;
    }
    const int32_t ins = wrapper.GetNumInputs();
    const int32_t outs = wrapper.GetNumOutputs();
    constexpr int block = quiet_host::k_block;
    constexpr int blocks = quiet_host::k_rate / block + 1; // a little over one second
    wrapper.SetSampleRate(static_cast<float>(quiet_host::k_rate));
    wrapper.SetBlockSize(block);
    wrapper.Resume();
    kv::vst2::AEffect* effect = wrapper.GetEffect();
    std::vector<std::vector<float>> in(static_cast<size_t>(std::max(ins, 0)), std::vector<float>(block));
    std::vector<std::vector<float>> out(static_cast<size_t>(std::max(outs, 0)), std::vector<float>(block));
    std::vector<float*> in_ptr;
    std::vector<float*> out_ptr;
    in_ptr.reserve(in.size());
    out_ptr.reserve(out.size());
    for (auto& b : in) in_ptr.push_back(b.data());
    for (auto& b : out) out_ptr.push_back(b.data());
    std::vector<std::vector<float>> heard(out.size());
    std::mt19937 noise_source(1234U + static_cast<unsigned>(number));
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (int b = 0; b < blocks; ++b) {
        for (auto& channel : in)
            for (float& s : channel) s = noise(noise_source);
        for (auto& channel : out) std::fill(channel.begin(), channel.end(), 0.0f);
        if (wrapper.CanReplacing())
            effect->processReplacing(effect, in_ptr.data(), out_ptr.data(), block);
        else
            effect->process(effect, in_ptr.data(), out_ptr.data(), block);
        for (size_t c = 0; c < out.size(); ++c) heard[c].insert(heard[c].end(), out[c].begin(), out[c].end());
    }
    wrapper.Suspend();
    wrapper.Unload();
    kv::platform::set_user_services(nullptr);
    const std::string file = out_folder + "/out" + std::to_string(number) + ".f32";
    std::ofstream data(file, std::ios::binary);
    for (const auto& channel : heard)
        data.write(reinterpret_cast<const char*>(channel.data()),
                   static_cast<std::streamsize>(channel.size() * sizeof(float)));
    data.close();
    std::printf("done %s %d %d %s\n", path.c_str(), ins, outs, file.c_str());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <output folder> <plug-in>...\n", argv[0]);
        return 2;
    }
    int failures = 0;
    for (int i = 2; i < argc; ++i) {
        std::printf("begin %s\n", argv[i]);
        std::fflush(stdout);
        if (!probe(argv[i], argv[1], i)) ++failures;
        std::fflush(stdout);
    }
    return failures == 0 ? 0 : 1;
}
