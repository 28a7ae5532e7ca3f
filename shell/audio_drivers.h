#pragma once
// The three sound drivers a program plays through (no device, ALSA, JACK), made when first needed,
// and the choice among them of the one that lists the device the settings name. The window program
// and the headless player both play through it.
//
// GUI thread (or the headless player's main thread).

#include "engine/driver_none.h"

#include <memory>
#include <string>
#include <vector>

namespace kv {

class IO_Directsound;
class IO_ASIO;
namespace platform {
class PcmSystem;
class AsioHost;
} // namespace platform

class audio_drivers {
  public:
    audio_drivers();
    ~audio_drivers();
    audio_drivers(const audio_drivers&) = delete;
    audio_drivers& operator=(const audio_drivers&) = delete;

    // The driver whose device list holds `device_id`; the ALSA driver when none does. An empty id
    // plays the default ALSA device; a name no list holds is tried by name (ALSA opens names it
    // does not list), so a device that is gone fails with ALSA's reason instead of playing
    // somewhere else. `latency_ms` is the ALSA output's buffer.
    IO_base* choose(const std::string& device_id, int latency_ms = 100);
    // Every output device of the three drivers: no device, then ALSA's, then JACK's.
    std::vector<const IO_output_info*> output_devices();
    // The no-device driver, which plays in real time (paced) unless told otherwise.
    IO_None& none() noexcept { return none_; }

  private:
    IO_None none_;
    std::unique_ptr<platform::PcmSystem> pcm_system_;
    std::unique_ptr<IO_Directsound> pcm_;
    std::unique_ptr<platform::AsioHost> asio_host_;
    std::unique_ptr<IO_ASIO> asio_;
};

} // namespace kv
