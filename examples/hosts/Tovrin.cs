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

public static partial class Tovrin
{
    // The engine's callback shapes, with its convention: Winapi is stdcall
    // on 32-bit Windows and the platform's only convention elsewhere. For a
    // binding whose registration takes a delegate: make one from tovrin's
    // address with Marshal.GetDelegateForFunctionPointer<DspProc>(address).
    [UnmanagedFunctionPointer(CallingConvention.Winapi)]
    public delegate void DspProc(uint handle, uint channel, IntPtr buffer, uint length,
                                 IntPtr user);

    [UnmanagedFunctionPointer(CallingConvention.Winapi)]
    public delegate void SyncProc(uint handle, uint channel, uint data, IntPtr user);

    // "tovrin" finds tovrin.dll on Windows and libtovrin.so on Linux.
    public const string Library = "tovrin";

    public const int DeviceFailed = 0;
    public const int DeviceHealthy = 1;

    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int tovrin_DSP_setVolume(float gain);

    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern IntPtr tovrin_DSP_getProcAddress_boost(int channels);

    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int tovrin_init();

    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int tovrin_free();

    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int tovrin_getDeviceStatus();

    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int tovrin_resetDeviceStatus();

    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern IntPtr tovrin_DSP_getProcAddress_deviceFail();
}
