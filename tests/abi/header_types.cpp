// The header as C++ sees it: each typedef is exactly its function's type,
// and the typed getters return the callback types.
#include <tovrin.h>

#include <type_traits>

static_assert(std::is_same_v<decltype(&tovrin_DSP_setVolume), tovrin_DSP_setVolume_fn>);
static_assert(
    std::is_same_v<decltype(&tovrin_DSP_getProcAddress_boost), tovrin_DSP_getProcAddress_boost_fn>);
static_assert(std::is_same_v<decltype(&tovrin_init), tovrin_init_fn>);
static_assert(std::is_same_v<decltype(&tovrin_free), tovrin_free_fn>);
static_assert(std::is_same_v<decltype(&tovrin_getDeviceStatus), tovrin_getDeviceStatus_fn>);
static_assert(std::is_same_v<decltype(&tovrin_resetDeviceStatus), tovrin_resetDeviceStatus_fn>);
static_assert(std::is_same_v<decltype(&tovrin_DSP_getProcAddress_deviceFail),
                             tovrin_DSP_getProcAddress_deviceFail_fn>);
static_assert(std::is_same_v<decltype(tovrin_DSP_getProc_boost(2)), tovrin_dsp_proc>);
static_assert(std::is_same_v<decltype(tovrin_DSP_getProc_deviceFail()), tovrin_sync_proc>);

extern "C" int header_types_cpp() {
    return tovrin_DSP_getProc_boost(2) != nullptr && tovrin_DSP_getProc_deviceFail() != nullptr;
}
