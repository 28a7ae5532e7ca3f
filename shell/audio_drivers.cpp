/*
 * Makes the sound drivers on demand and finds the one that lists a given device. choose asks the
 * no-device driver and ALSA first and makes the JACK host only when neither lists a non-empty id,
 * while output_devices makes all of them. A driver is enumerated only if it has not been yet, so
 * later calls work from the list already gathered.
 */
#include "shell/audio_drivers.h"

#include "engine/driver_asio.h"
#include "engine/driver_pcm.h"
#include "platform/audio/asio_host.h"
#include "platform/audio/pcm_device.h"

#include <initializer_list>

namespace kv {

audio_drivers::audio_drivers() {
    none_.paced = true; // "<none>" plays in real time, as a sound card would
}

// Defined here because the header only forward-declares the driver classes, and unique_ptr needs
// the complete types to delete them.
audio_drivers::~audio_drivers() = default;

IO_base* audio_drivers::choose(const std::string& device_id, int latency_ms) {
    // The driver is built on a reference to the system, so the system comes first; the members are
    // declared in the same order, which destroys the driver before it.
    if (!pcm_system_) pcm_system_ = platform::make_alsa_pcm_system();
    if (!pcm_) pcm_ = std::make_unique<IO_Directsound>(*pcm_system_);
    pcm_->set_latency(latency_ms);
    for (IO_base* d : std::initializer_list<IO_base*>{&none_, pcm_.get()}) {
        if (!d->is_enumerated()) d->enumerate();
        if (d->find_device(device_id)) return d;
    }
    if (!device_id.empty()) {
        if (!asio_host_) asio_host_ = platform::make_jack_asio_host();
        if (!asio_) asio_ = std::make_unique<IO_ASIO>(*asio_host_);
        if (!asio_->is_enumerated()) asio_->enumerate();
        if (asio_->find_device(device_id)) return asio_.get();
    }
    return pcm_.get();
}

std::vector<const IO_output_info*> audio_drivers::output_devices() {
    if (!pcm_system_) pcm_system_ = platform::make_alsa_pcm_system();
    if (!pcm_) pcm_ = std::make_unique<IO_Directsound>(*pcm_system_);
    if (!asio_host_) asio_host_ = platform::make_jack_asio_host();
    if (!asio_) asio_ = std::make_unique<IO_ASIO>(*asio_host_);
    std::vector<const IO_output_info*> devices;
    for (IO_base* d : std::initializer_list<IO_base*>{&none_, pcm_.get(), asio_.get()}) {
        if (!d->is_enumerated()) d->enumerate();
        // These are borrowed pointers: the devices stay owned by their drivers.
        for (const auto& device : d->devices()) devices.push_back(device.get());
    }
    return devices;
}

} // namespace kv
