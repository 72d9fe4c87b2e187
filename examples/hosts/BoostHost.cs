// A whole host of tovrin in C# (.NET and Mono): boosts raw PCM (stereo,
// 44100 Hz) through a BASS decoding stream with tovrin's DSP callback, and
// watches for a device failure with tovrin's sync callback.
//
//   BoostHost INPUT OUTPUT GAIN [s16|u8|f32]
//
// INPUT holds interleaved little-endian samples in the given format (s16 by
// default); OUTPUT, which must not exist yet, gets the boosted samples. A
// channel whose DSP data would not be 16-bit integers is refused with a
// message and status 1, as is any other error; OUTPUT is then not left
// behind. Compile it with Tovrin.cs.
using System;
using System.Globalization;
using System.IO;
using System.Runtime.InteropServices;

// The part of BASS this host calls, declared as its documentation gives it:
// its functions are stdcall on 32-bit Windows (Winapi), the only convention
// elsewhere. The registration functions take the callbacks as IntPtr, so
// tovrin's addresses pass straight through.
static class Bass
{
    const string Library = "bass";
    public const uint SAMPLE_8BITS = 1, SAMPLE_FLOAT = 256, STREAM_DECODE = 0x200000;
    public const uint CONFIG_FLOATDSP = 25, SYNC_DEV_FAIL = 14;
    public const int ERROR_ENDED = 45;
    public static readonly IntPtr STREAMPROC_PUSH = new IntPtr(-1);

    [StructLayout(LayoutKind.Sequential)]
    public struct BASS_CHANNELINFO
    {
        public uint freq, chans, flags, ctype, origres, plugin, sample;
        public IntPtr filename;
    }

    [DllImport(Library, CallingConvention = CallingConvention.Winapi)]
    public static extern bool BASS_Init(int device, uint freq, uint flags, IntPtr win, IntPtr guid);
    [DllImport(Library, CallingConvention = CallingConvention.Winapi)]
    public static extern bool BASS_Free();
    [DllImport(Library, CallingConvention = CallingConvention.Winapi)]
    public static extern int BASS_ErrorGetCode();
    [DllImport(Library, CallingConvention = CallingConvention.Winapi)]
    public static extern uint BASS_GetConfig(uint option);
    [DllImport(Library, CallingConvention = CallingConvention.Winapi)]
    public static extern uint BASS_StreamCreate(uint freq, uint chans, uint flags, IntPtr proc,
                                                IntPtr user);
    [DllImport(Library, CallingConvention = CallingConvention.Winapi)]
    public static extern uint BASS_StreamPutData(uint handle, byte[] buffer, uint length);
    [DllImport(Library, CallingConvention = CallingConvention.Winapi)]
    public static extern bool BASS_StreamFree(uint handle);
    [DllImport(Library, CallingConvention = CallingConvention.Winapi)]
    public static extern bool BASS_ChannelGetInfo(uint handle, out BASS_CHANNELINFO info);
    [DllImport(Library, CallingConvention = CallingConvention.Winapi)]
    public static extern uint BASS_ChannelGetData(uint handle, byte[] buffer, uint length);
    [DllImport(Library, CallingConvention = CallingConvention.Winapi)]
    public static extern uint BASS_ChannelSetDSP(uint handle, IntPtr proc, IntPtr user, int priority);
    [DllImport(Library, CallingConvention = CallingConvention.Winapi)]
    public static extern bool BASS_ChannelRemoveDSP(uint handle, uint dsp);
    [DllImport(Library, CallingConvention = CallingConvention.Winapi)]
    public static extern uint BASS_ChannelSetSync(uint handle, uint type, ulong param, IntPtr proc,
                                                  IntPtr user);
    [DllImport(Library, CallingConvention = CallingConvention.Winapi)]
    public static extern bool BASS_ChannelRemoveSync(uint handle, uint sync);
}

static class BoostHost
{
    const uint Frequency = 44100, Channels = 2;

    // Why tovrin's gain callbacks cannot run on this channel, or "" if
    // they can: they need 16-bit integer samples in the DSP buffers.
    static string Unsuitable(uint stream)
    {
        Bass.BASS_CHANNELINFO info;
        if (!Bass.BASS_ChannelGetInfo(stream, out info))
            return "BASS_ChannelGetInfo failed";
        if ((info.flags & Bass.SAMPLE_FLOAT) != 0)
            return "the channel has 32-bit floating-point samples";
        if ((info.flags & Bass.SAMPLE_8BITS) != 0)
            return "the channel has 8-bit samples";
        if (Bass.BASS_GetConfig(Bass.CONFIG_FLOATDSP) != 0)
            return "BASS_CONFIG_FLOATDSP is on: DSP functions get floating-point data";
        return "";
    }

    // Boosts `stream`, a suitable channel, into `output`.
    static void Boost(uint stream, Stream output, float gain)
    {
        Bass.BASS_CHANNELINFO info;
        Bass.BASS_ChannelGetInfo(stream, out info);
        uint dsp = Bass.BASS_ChannelSetDSP(
            stream, Tovrin.tovrin_DSP_getProcAddress_boost((int)info.chans), IntPtr.Zero, 0);
        uint sync = Bass.BASS_ChannelSetSync(stream, Bass.SYNC_DEV_FAIL, 0,
                                             Tovrin.tovrin_DSP_getProcAddress_deviceFail(),
                                             IntPtr.Zero);
        try
        {
            if (dsp == 0 || sync == 0)
                throw new IOException("cannot register tovrin's callbacks (error " +
                                      Bass.BASS_ErrorGetCode() + ")");
            Tovrin.tovrin_DSP_setVolume(gain);
            var buffer = new byte[4096];
            uint got;
            while ((got = Bass.BASS_ChannelGetData(stream, buffer, (uint)buffer.Length)) !=
                   uint.MaxValue)
            {
                output.Write(buffer, 0, (int)got);
                // Poll after each buffer: on a failure reset first, then react.
                if (Tovrin.tovrin_getDeviceStatus() == Tovrin.DeviceFailed)
                {
                    Tovrin.tovrin_resetDeviceStatus();
                    Console.WriteLine("device failure seen; status reset, carrying on");
                }
            }
            if (Bass.BASS_ErrorGetCode() != Bass.ERROR_ENDED)
                throw new IOException("BASS_ChannelGetData failed (error " +
                                      Bass.BASS_ErrorGetCode() + ")");
        }
        finally
        {
            Bass.BASS_ChannelRemoveDSP(stream, dsp);
            Bass.BASS_ChannelRemoveSync(stream, sync);
        }
    }

    static int Main(string[] args)
    {
        if (args.Length < 3 || args.Length > 4)
        {
            Console.Error.WriteLine("usage: BoostHost INPUT OUTPUT GAIN [s16|u8|f32]");
            return 2;
        }
        float gain;
        if (!float.TryParse(args[2], NumberStyles.Float, CultureInfo.InvariantCulture, out gain))
        {
            Console.Error.WriteLine("GAIN must be a number, not '" + args[2] + "'");
            return 2;
        }
        string format = args.Length > 3 ? args[3] : "s16";
        uint flags = Bass.STREAM_DECODE | (format.StartsWith("u") ? Bass.SAMPLE_8BITS
                                           : format.StartsWith("f") ? Bass.SAMPLE_FLOAT : 0);
        byte[] input;
        try
        {
            input = File.ReadAllBytes(args[0]);
        }
        catch (Exception e) when (e is IOException || e is UnauthorizedAccessException)
        {
            Console.Error.WriteLine("cannot read " + args[0] + ": " + e.Message);
            return 1;
        }
        if (!Bass.BASS_Init(0, Frequency, 0, IntPtr.Zero, IntPtr.Zero))
        {
            Console.Error.WriteLine("BASS_Init failed (error " + Bass.BASS_ErrorGetCode() + ")");
            return 1;
        }
        Tovrin.tovrin_init();
        uint stream = Bass.BASS_StreamCreate(Frequency, Channels, flags, Bass.STREAMPROC_PUSH,
                                             IntPtr.Zero);
        Bass.BASS_StreamPutData(stream, input, (uint)input.Length);
        int status = 1;
        string why = Unsuitable(stream);
        if (why.Length != 0)
        {
            Console.Error.WriteLine("refused: " + why +
                                    "; tovrin's boost needs 16-bit integer samples");
        }
        else
        {
            try
            {
                using (var output = new FileStream(args[1], FileMode.CreateNew)) // never an existing file
                {
                    try
                    {
                        Boost(stream, output, gain);
                        status = 0;
                    }
                    catch (IOException e)
                    {
                        Console.Error.WriteLine(e.Message);
                    }
                }
                if (status != 0)
                    File.Delete(args[1]); // whole or not at all
            }
            catch (Exception e) when (e is IOException || e is UnauthorizedAccessException)
            {
                Console.Error.WriteLine("cannot create " + args[1] + ": " + e.Message);
            }
        }
        // The DSP and the sync are removed: free the stream, then tovrin's lock.
        Bass.BASS_StreamFree(stream);
        Tovrin.tovrin_free();
        Bass.BASS_Free();
        return status;
    }
}
