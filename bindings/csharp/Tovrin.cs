// P/Invoke declarations for tovrin (C#, .NET Framework, .NET and Mono).
//
// The exports are cdecl on every platform. The two getters return the
// callbacks' addresses as IntPtr: hand them to the engine's registration
// functions unchanged (declare those parameters IntPtr too, or beside a
// binding's declaration that takes a delegate add an overload of the same
// entry point that takes IntPtr, or make a delegate of the binding's type
// from the address); the callbacks are native code, so there is no managed
// code for the collector to take away. The runtime keeps
// the library loaded for the life of the process; a host that loads it by
// hand (NativeLibrary.Load) must not free it while a callback is registered.
//
// Poll tovrin_getDeviceStatus from the host's own thread; on a failure call
// tovrin_resetDeviceStatus first, then react, so that a failure reported
// while the host reacts stays recorded for the next poll. Remove the DSP and
// the sync and stop the channel before tovrin_free. The gain and the flag
// are one per loaded library file, shared by every channel and component.
using System;
using System.Runtime.InteropServices;

/// <summary>
/// tovrin's seven exports (cdecl on every platform) and the engine's callback
/// shapes. tovrin hands BASS a volume boost (DSP callbacks that scale 16-bit
/// PCM in place by one shared gain) and a device-failure record (a sync
/// callback that sets a flag the host polls and clears).
/// </summary>
public static partial class Tovrin
{
    // The engine's callback shapes, with its convention: Winapi is stdcall
    // on 32-bit Windows and the platform's only convention elsewhere. For a
    // binding whose registration takes a delegate: make one from tovrin's
    // address with Marshal.GetDelegateForFunctionPointer<DspProc>(address).

    /// <summary>BASS's DSPPROC: called with each buffer of a channel's
    /// sample data (<paramref name="length"/> bytes at
    /// <paramref name="buffer"/>), to change it in place.</summary>
    [UnmanagedFunctionPointer(CallingConvention.Winapi)]
    public delegate void DspProc(uint handle, uint channel, IntPtr buffer, uint length,
                                 IntPtr user);

    /// <summary>BASS's SYNCPROC: called when the event a sync was set for
    /// happens (for tovrin's, BASS_SYNC_DEV_FAIL: the device failed).</summary>
    [UnmanagedFunctionPointer(CallingConvention.Winapi)]
    public delegate void SyncProc(uint handle, uint channel, uint data, IntPtr user);

    /// <summary>The library's name for [DllImport]: "tovrin" finds
    /// tovrin.dll on Windows and libtovrin.so on Linux.</summary>
    public const string Library = "tovrin";

    /// <summary><see cref="tovrin_getDeviceStatus"/>: a device failure has
    /// been recorded since the last reset.</summary>
    public const int DeviceFailed = 0;

    /// <summary><see cref="tovrin_getDeviceStatus"/>: no failure recorded.</summary>
    public const int DeviceHealthy = 1;

    /// <summary>Sets the one gain of every boosted channel, from any thread
    /// at any time (it applies within 16 samples); it may exceed 1.0 and
    /// may be negative. Each sample becomes the exact product, truncated
    /// toward zero and saturated to 16 bits. Returns 1.</summary>
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int tovrin_DSP_setVolume(float gain);

    /// <summary>The address of the boost DSP callback for a channel of
    /// <paramref name="channels"/> channels (the stereo one for 2, the mono
    /// one otherwise), to register unchanged with BASS_ChannelSetDSP, only
    /// on a channel whose DSP data is 16-bit integer.</summary>
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern IntPtr tovrin_DSP_getProcAddress_boost(int channels);

    /// <summary>Creates the failure record's lock if needed and clears the
    /// flag; call it before registering the failure callback. Returns 1.</summary>
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int tovrin_init();

    /// <summary>Destroys the lock (the flag keeps its value); call it once
    /// the engine can no longer call the callbacks: after removing the DSP
    /// and the sync and freeing the channel. Returns 1.</summary>
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int tovrin_free();

    /// <summary>Polls the failure record, from the host's own thread:
    /// <see cref="DeviceHealthy"/> (1) or <see cref="DeviceFailed"/> (0).
    /// On <see cref="DeviceFailed"/>: call <see cref="tovrin_resetDeviceStatus"/>
    /// first, then BASS_ChannelPlay; while BASS refuses with BASS_ERROR_START
    /// (9), reopen the device with BASS_Init(device, freq, flags |
    /// BASS_DEVICE_REINIT (128), ...) and try again, for a bounded time. The
    /// channel, its DSP and its sync stay registered and play on from where
    /// they stopped.</summary>
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int tovrin_getDeviceStatus();

    /// <summary>Clears the failure flag. On a failure, call it first, then
    /// react (play on, reopening the device with BASS_DEVICE_REINIT while
    /// BASS_ChannelPlay fails with BASS_ERROR_START), so that a failure
    /// reported meanwhile is seen at the next poll. Returns 1.</summary>
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int tovrin_resetDeviceStatus();

    /// <summary>The address of the failure callback, to register unchanged
    /// with BASS_ChannelSetSync(channel, BASS_SYNC_DEV_FAIL, 0, address,
    /// IntPtr.Zero).</summary>
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern IntPtr tovrin_DSP_getProcAddress_deviceFail();
}
