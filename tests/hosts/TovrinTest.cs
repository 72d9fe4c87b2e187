// Drives the library through the C# declarations: known answers of the
// arithmetic and the device-flag cycle. Plays the engine by calling the
// callbacks' addresses through delegates of the engine's convention
// (stdcall on 32-bit Windows, which Winapi names; the only one elsewhere).
using System;
using System.Runtime.InteropServices;

static class TovrinTest
{
    [UnmanagedFunctionPointer(CallingConvention.Winapi)]
    delegate void DspProc(uint dsp, uint channel, IntPtr buffer, uint length, IntPtr user);

    [UnmanagedFunctionPointer(CallingConvention.Winapi)]
    delegate void SyncProc(uint sync, uint channel, uint data, IntPtr user);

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

        if (failures == 0)
            Console.WriteLine("C# host: all checks passed");
        return failures == 0 ? 0 : 1;
    }
}
