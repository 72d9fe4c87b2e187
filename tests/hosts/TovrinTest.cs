// Drives the library through the C# declarations: known answers of the
// arithmetic and the device-flag cycle. Plays the engine by calling the
// callbacks' addresses through Tovrin's delegate types (the engine's
// convention), and hands them to the stand-in engine through a binding
// whose registration functions take delegates.
using System;
using System.Runtime.InteropServices;

// The stand-in engine's own call, which BASS does not have: the device fails
// now; it calls every BASS_SYNC_DEV_FAIL sync and returns how many it called.
static class StandIn
{
    [DllImport("bass", CallingConvention = CallingConvention.Winapi)]
    public static extern int BASS_StandIn_FailDevice();
}

static class TovrinTest
{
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
        var boost = Marshal.GetDelegateForFunctionPointer<Tovrin.DspProc>(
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

    // Passes the addresses through the binding's delegate parameters, both
    // ways the guide shows: the IntPtr overload, which hands the engine
    // tovrin's own address, and a delegate of the binding's type made from
    // the address, which the runtime turns back into that address (or a
    // thunk of its own that calls it). The engine then boosts a stream by 2
    // and reports a device failure.
    static void PassThroughTheBinding()
    {
        IntPtr boost = Tovrin.tovrin_DSP_getProcAddress_boost(2);
        IntPtr failed = Tovrin.tovrin_DSP_getProcAddress_deviceFail();
        var boostDelegate = Marshal.GetDelegateForFunctionPointer<Bass.DSPProcedure>(boost);
        var failedDelegate = Marshal.GetDelegateForFunctionPointer<Bass.SyncProcedure>(failed);
        Expect(Bass.BASS_Init(0, 44100, 0, IntPtr.Zero, IntPtr.Zero), "BASS_Init");
        foreach (string how in new[] { "IntPtr overload", "delegate from the address" })
        {
            Tovrin.tovrin_init();
            int stream = Bass.BASS_StreamCreate(44100, 2, 0x200000, new IntPtr(-1), IntPtr.Zero);
            var samples = new short[] { 100, -100, 20000, -20000 };
            Bass.BASS_StreamPutData(stream, samples, 8);
            int dsp, sync;
            if (how == "IntPtr overload")
            {
                dsp = Bass.BASS_ChannelSetDSP(stream, boost, IntPtr.Zero, 0);
                sync = Bass.BASS_ChannelSetSync(stream, 14, 0, failed, IntPtr.Zero);
            }
            else
            {
                dsp = Bass.BASS_ChannelSetDSP(stream, boostDelegate, IntPtr.Zero, 0);
                sync = Bass.BASS_ChannelSetSync(stream, 14, 0, failedDelegate, IntPtr.Zero);
            }
            Expect(dsp != 0 && sync != 0, how + ": registered");
            Tovrin.tovrin_DSP_setVolume(2.0f);
            var output = new short[4];
            Expect(Bass.BASS_ChannelGetData(stream, output, 8) == 8, how + ": the engine plays");
            Expect(string.Join(",", output) == "200,-200,32767,-32768",
                   how + ": the engine's buffer is scaled by 2: " + string.Join(",", output));
            Expect(StandIn.BASS_StandIn_FailDevice() == 1, how + ": the engine reports a failure");
            Expect(Tovrin.tovrin_getDeviceStatus() == Tovrin.DeviceFailed,
                   how + ": the failure reached tovrin");
            Tovrin.tovrin_resetDeviceStatus();
            Bass.BASS_ChannelRemoveDSP(stream, dsp);
            Bass.BASS_ChannelRemoveSync(stream, sync);
            Bass.BASS_StreamFree(stream);
            Tovrin.tovrin_free();
        }
        Bass.BASS_Free();
        // What the runtime hands BASS for such a delegate: .NET gives back
        // tovrin's own address, so nothing depends on the delegate; Mono a
        // thunk of its own, which lives only as long as the delegate.
        bool mono = Type.GetType("Mono.Runtime") != null;
        IntPtr handedOver = Marshal.GetFunctionPointerForDelegate(boostDelegate);
        Console.WriteLine((mono ? "Mono" : ".NET") + " hands BASS " +
                          (handedOver == boost ? "tovrin's own address" : "a thunk of its own") +
                          " for a delegate made from it");
        Expect(mono || handedOver == boost, ".NET hands BASS tovrin's own address");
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

        var fail = Marshal.GetDelegateForFunctionPointer<Tovrin.SyncProc>(
            Tovrin.tovrin_DSP_getProcAddress_deviceFail());
        Expect(Tovrin.tovrin_init() == 1, "tovrin_init returns 1");
        Expect(Tovrin.tovrin_getDeviceStatus() == Tovrin.DeviceHealthy, "healthy after init");
        fail(1, 2, 3, IntPtr.Zero);
        Expect(Tovrin.tovrin_getDeviceStatus() == Tovrin.DeviceFailed, "failure recorded");
        Expect(Tovrin.tovrin_resetDeviceStatus() == 1, "tovrin_resetDeviceStatus returns 1");
        Expect(Tovrin.tovrin_getDeviceStatus() == Tovrin.DeviceHealthy, "healthy after reset");
        Expect(Tovrin.tovrin_free() == 1, "tovrin_free returns 1");

        PassThroughTheBinding();

        if (failures == 0)
            Console.WriteLine("C# host: all checks passed");
        return failures == 0 ? 0 : 1;
    }
}
