// The library as a host sees it: loaded at run time by its file path, its
// exports resolved by name, and driven only through what they hand out.
#include "tovrin.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#ifndef TOVRIN_LIBRARY_PATH
#error "TOVRIN_LIBRARY_PATH must name the built shared library"
#endif

namespace {

#if defined(_WIN32)
using Handle = HMODULE;
Handle openLibrary(const char *path) {
    return LoadLibraryA(path);
}
void *symbol(Handle library, const char *name) {
    // GetProcAddress yields a function pointer type, so the cast gives both platforms one
    // signature. A name that is not exported comes back as null, which the tests rely on in both
    // directions.
    return reinterpret_cast<void *>(GetProcAddress(library, name));
}
void closeLibrary(Handle library) {
    FreeLibrary(library);
}
#else
using Handle = void *;
Handle openLibrary(const char *path) {
    // RTLD_NOW binds every undefined symbol during the load, so an unresolved function fails in
    // SetUp and not at its first call. RTLD_LOCAL keeps the exports out of global lookup, leaving
    // the handle as the way to reach them.
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}
void *symbol(Handle library, const char *name) {
    return dlsym(library, name);
}
void closeLibrary(Handle library) {
    dlclose(library);
}
#endif

using IntFn = int32_t(TOVRIN_CDECL *)();
using SetVolumeFn = int32_t(TOVRIN_CDECL *)(float);
using BoostGetterFn = void *(TOVRIN_CDECL *)(int32_t);
using FailGetterFn = void *(TOVRIN_CDECL *)();

// The seven exports, resolved by name.
struct Exports {
    SetVolumeFn setVolume;
    BoostGetterFn getBoost;
    IntFn init;
    IntFn free;
    IntFn getStatus;
    IntFn resetStatus;
    FailGetterFn getDeviceFail;
};

class HostLoad : public ::testing::Test {
  protected:
    // A failed load is fatal and GoogleTest then skips the test body. A missing export is not:
    // resolve() records it and goes on, so one run names all the missing ones, and each body must
    // check HasFailure() before it calls through a null pointer.
    void SetUp() override {
        library = openLibrary(TOVRIN_LIBRARY_PATH);
        ASSERT_NE(library, nullptr) << "cannot load " << TOVRIN_LIBRARY_PATH;
        fns.setVolume = resolve<SetVolumeFn>("tovrin_DSP_setVolume");
        fns.getBoost = resolve<BoostGetterFn>("tovrin_DSP_getProcAddress_boost");
        fns.init = resolve<IntFn>("tovrin_init");
        fns.free = resolve<IntFn>("tovrin_free");
        fns.getStatus = resolve<IntFn>("tovrin_getDeviceStatus");
        fns.resetStatus = resolve<IntFn>("tovrin_resetDeviceStatus");
        fns.getDeviceFail = resolve<FailGetterFn>("tovrin_DSP_getProcAddress_deviceFail");
    }
    void TearDown() override {
        // TearDown runs even when the load in SetUp failed.
        if (library != nullptr) {
            closeLibrary(library);
        }
    }

    // The cast is unchecked: Fn must match the export's real signature and calling convention.
    template <typename Fn>
    Fn resolve(const char *name) {
        void *const address = symbol(library, name);
        EXPECT_NE(address, nullptr) << name << " is not exported";
        return reinterpret_cast<Fn>(address);
    }

    Handle library = nullptr;
    Exports fns{};
};

// The last two names are the decorated forms that 32-bit Windows gives cdecl and stdcall
// functions.
TEST_F(HostLoad, ExportsAllSevenAndNoCallbacks) {
    ASSERT_FALSE(HasFailure());
    // The callbacks are reached only through the getters, and nothing with
    // the library's prefix is exported beyond the seven.
    for (const char *name :
         {"tovrin_DSP_mono", "tovrin_DSP_stereo", "tovrin_DSP_deviceFail", "volume",
          "criticalSection", "deviceFailed", "_tovrin_init", "tovrin_init@0"}) {
        EXPECT_EQ(symbol(library, name), nullptr) << name << " must not be exported";
    }
}

TEST_F(HostLoad, TypicalLifeOfAHost) {
    ASSERT_FALSE(HasFailure());
    // Freshly loaded: gain 1.0 and no failure recorded.
    ASSERT_EQ(fns.init(), 1);
    EXPECT_EQ(fns.getStatus(), TOVRIN_DEVICE_HEALTHY);

    // These pointers lead into the library, so they hold only until TearDown closes it. They are
    // fetched once, yet follow each later setVolume call.
    const auto stereo = reinterpret_cast<tovrin_dsp_proc>(fns.getBoost(2));
    const auto mono = reinterpret_cast<tovrin_dsp_proc>(fns.getBoost(1));
    const auto fail = reinterpret_cast<tovrin_sync_proc>(fns.getDeviceFail());
    ASSERT_NE(stereo, nullptr);
    ASSERT_NE(mono, nullptr);
    ASSERT_NE(fail, nullptr);
    EXPECT_NE(reinterpret_cast<void *>(stereo), reinterpret_cast<void *>(mono));
    EXPECT_EQ(fns.getBoost(6), reinterpret_cast<void *>(mono));

    std::vector<int16_t> buffer{1000, -1000, 32767, -32768, 3, -3};
    // The callbacks take a length in bytes: 6 samples make 12.
    const auto bytes = static_cast<uint32_t>(buffer.size() * sizeof(int16_t));
    stereo(11, 22, buffer.data(), bytes, nullptr);
    EXPECT_EQ(buffer, (std::vector<int16_t>{1000, -1000, 32767, -32768, 3, -3}));

    ASSERT_EQ(fns.setVolume(2.5F), 1);
    stereo(11, 22, buffer.data(), bytes, nullptr);
    // 3 * 2.5 = 7.5 truncates to 7 and -7.5 to -7, while 32767 * 2.5 saturates at 32767.
    EXPECT_EQ(buffer, (std::vector<int16_t>{2500, -2500, 32767, -32768, 7, -7}));
    ASSERT_EQ(fns.setVolume(0.5F), 1);
    mono(11, 22, buffer.data(), bytes, nullptr);
    // The input is the previous result, scaled in place: 2500 becomes 1250, 32767 gives 16383.5
    // and so 16383, and 7 gives 3.5 and so 3.
    EXPECT_EQ(buffer, (std::vector<int16_t>{1250, -1250, 16383, -16384, 3, -3}));

    fail(1, 2, 3, nullptr);
    EXPECT_EQ(fns.getStatus(), TOVRIN_DEVICE_FAILED);
    // Reading the status a second time shows that a poll does not clear the failure.
    EXPECT_EQ(fns.getStatus(), TOVRIN_DEVICE_FAILED);
    ASSERT_EQ(fns.resetStatus(), 1);
    EXPECT_EQ(fns.getStatus(), TOVRIN_DEVICE_HEALTHY);
    ASSERT_EQ(fns.free(), 1);
    ASSERT_EQ(fns.setVolume(1.0F), 1);
}

} // namespace
