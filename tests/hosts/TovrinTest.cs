// Drives the library through the C# declarations: known answers of the
// arithmetic and the device-flag cycle. Plays the engine by calling the
// callbacks' addresses through delegates of the engine's convention
// (stdcall on 32-bit Windows, which Winapi names; the only one elsewhere),
// and hands them to a stand-in engine whose binding takes delegates.
using System;
using System.Runtime.InteropServices;

// The stand-in engine, declared as bindings often declare the engine: its
// registration functions take delegates. Beside each, the overload a host
// adds to pass an address: the same entry point, with an IntPtr.
static class Engine
{
    const string Library = "tovrin_stand_in_engine";

    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern uint engine_set_dsp(uint channel, TovrinTest.DspProc proc, IntPtr user);

    [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "engine_set_dsp")]
    public static extern uint engine_set_dsp(uint channel, IntPtr proc, IntPtr user);

    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern uint engine_set_sync(uint channel, TovrinTest.SyncProc proc, IntPtr user);

    [DllImport(Library, CallingConvention = CallingConvention.Cdecl, EntryPoint = "engine_set_sync")]
    public static extern uint engine_set_sync(uint channel, IntPtr proc, IntPtr user);

    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int engine_play(IntPtr buffer, uint length);

    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int engine_fail_device();

    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern IntPtr engine_dsp_address();

    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern IntPtr engine_sync_address();

    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern void engine_remove_all();
}

static class TovrinTest
{
    [UnmanagedFunctionPointer(CallingConvention.Winapi)]
    public delegate void DspProc(uint dsp, uint channel, IntPtr buffer, uint length, IntPtr user);

    [UnmanagedFunctionPointer(CallingConvention.Winapi)]
    public delegate void SyncProc(uint sync, uint channel, uint data, IntPtr user);

    static int failures;

    static void Expect(bool ok, string what)
    {
        if (!ok)
        {
            Console.Error.WriteLine("FAILED: " + what);
            failures++;
        }
    }

    static short[] Scale(int channels, float gain, short[] samples)
    {
        var boost = Marshal.GetDelegateForFunctionPointer<DspProc>(
            Tovrin.tovrin_DSP_getProcAddress_boost(channels));
        Expect(Tovrin.tovrin_DSP_setVolume(gain) == 1, "tovrin_DSP_setVolume returns 1");
        var handle = GCHandle.Alloc((short[])samples.Clone(), GCHandleType.Pinned);
        try
        {
            boost(0, 0, handle.AddrOfPinnedObject(), (uint)(2 * samples.Length), IntPtr.Zero);
            return (short[])handle.Target;
        }
        finally
        {
            handle.Free();
        }
    }

    // The engine plays a buffer through whatever DSP it holds; gain 2.
    static bool EngineDoubles(string how)
    {
        var samples = new short[] { 100, -100, 20000, -20000 };
        Tovrin.tovrin_DSP_setVolume(2.0f);
        var handle = GCHandle.Alloc(samples, GCHandleType.Pinned);
        try
        {
            Expect(Engine.engine_play(handle.AddrOfPinnedObject(), 8) == 1, how + ": engine plays");
        }
        finally
        {
            handle.Free();
        }
        return samples[0] == 200 && samples[1] == -200 && samples[2] == 32767 &&
               samples[3] == -32768;
    }

    // Passes the addresses through a binding that takes delegates, both ways
    // the guide shows: an IntPtr overload, which hands the engine tovrin's
    // own address, and a delegate made from the address, which the runtime
    // may hand over as a thunk of its own that calls it (Mono does), so it
    // must stay referenced while registered.
    static void PassThroughAnEngineBinding()
    {
        IntPtr boost = Tovrin.tovrin_DSP_getProcAddress_boost(2);
        IntPtr failed = Tovrin.tovrin_DSP_getProcAddress_deviceFail();
        var boostDelegate = Marshal.GetDelegateForFunctionPointer<DspProc>(boost);
        var failedDelegate = Marshal.GetDelegateForFunctionPointer<SyncProc>(failed);
        foreach (string how in new[] { "IntPtr overload", "delegate from the address" })
        {
            Tovrin.tovrin_init();
            if (how == "IntPtr overload")
            {
                Engine.engine_set_dsp(7, boost, IntPtr.Zero);
                Engine.engine_set_sync(7, failed, IntPtr.Zero);
            }
            else
            {
                Engine.engine_set_dsp(7, boostDelegate, IntPtr.Zero);
                Engine.engine_set_sync(7, failedDelegate, IntPtr.Zero);
            }
            if (how == "IntPtr overload")
            {
                Expect(Engine.engine_dsp_address() == boost, how + ": the engine holds the boost");
                Expect(Engine.engine_sync_address() == failed, how + ": the engine holds the sync");
            }
            Expect(EngineDoubles(how), how + ": the engine's buffer is scaled by 2");
            Expect(Engine.engine_fail_device() == 1, how + ": engine reports a failure");
            Expect(Tovrin.tovrin_getDeviceStatus() == Tovrin.DeviceFailed,
                   how + ": the failure reached tovrin");
            Tovrin.tovrin_resetDeviceStatus();
            Engine.engine_remove_all();
            Tovrin.tovrin_free();
        }
        GC.KeepAlive(boostDelegate);
        GC.KeepAlive(failedDelegate);
    }

    static int Main()
    {
        var cases = new[] {
            // gain, input, output
            Tuple.Create(1.0f, new short[] { 32767, -32768, 5 }, new short[] { 32767, -32768, 5 }),
            Tuple.Create(0.5f, new short[] { 3, -3, 1, -1 }, new short[] { 1, -1, 0, 0 }),
            Tuple.Create(0.9f, new short[] { 100, -100 }, new short[] { 89, -89 }),
            Tuple.Create(2.0f, new short[] { 20000, -20000, 16383 }, new short[] { 32767, -32768, 32766 }),
            Tuple.Create(-1.0f, new short[] { -32768, 32767 }, new short[] { 32767, -32767 }),
            Tuple.Create(float.NaN, new short[] { 1234, -1 }, new short[] { 0, 0 }),
        };
        foreach (int channels in new[] { 1, 2 })
        {
            foreach (var c in cases)
            {
                short[] got = Scale(channels, c.Item1, c.Item2);
                Expect(string.Join(",", got) == string.Join(",", c.Item3),
                       string.Format("{0} channel(s), gain {1}: got {2}, want {3}", channels,
                                     c.Item1, string.Join(",", got), string.Join(",", c.Item3)));
            }
        }

        var fail = Marshal.GetDelegateForFunctionPointer<SyncProc>(
            Tovrin.tovrin_DSP_getProcAddress_deviceFail());
        Expect(Tovrin.tovrin_init() == 1, "tovrin_init returns 1");
        Expect(Tovrin.tovrin_getDeviceStatus() == Tovrin.DeviceHealthy, "healthy after init");
        fail(1, 2, 3, IntPtr.Zero);
        Expect(Tovrin.tovrin_getDeviceStatus() == Tovrin.DeviceFailed, "failure recorded");
        Expect(Tovrin.tovrin_resetDeviceStatus() == 1, "tovrin_resetDeviceStatus returns 1");
        Expect(Tovrin.tovrin_getDeviceStatus() == Tovrin.DeviceHealthy, "healthy after reset");
        Expect(Tovrin.tovrin_free() == 1, "tovrin_free returns 1");

        PassThroughAnEngineBinding();

        if (failures == 0)
            Console.WriteLine("C# host: all checks passed");
        return failures == 0 ? 0 : 1;
    }
}
