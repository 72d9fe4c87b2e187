// A whole host of tovrin in C# (.NET and Mono): boosts raw PCM (44100 Hz)
// through a BASS decoding stream with tovrin's DSP callback, and watches for
// a device failure with tovrin's sync callback.
//
//   BoostHost INPUT OUTPUT GAIN [--channels N] [--format s16|u8|f32] [--float-dsp]
//
// INPUT holds interleaved little-endian samples in the given format (s16 by
// default) with N channels (2 by default); OUTPUT, which must not exist yet,
// gets the boosted samples. --float-dsp turns BASS_CONFIG_FLOATDSP on first,
// as a host's other components might. A channel whose DSP data would not be
// 16-bit integers is refused with a message and status 1, as is an input
// that is not whole sample frames and any other error; OUTPUT is then not
// left behind. OUTPUT is written whole or not at all: into OUTPUT.part, then
// renamed. A usage error is one line and status 2. Compile it with Tovrin.cs.
using System;
using System.Globalization;
using System.IO;
using System.Runtime.InteropServices;

// The part of BASS this host calls, with the values of BASS's own header: its
// functions are stdcall on 32-bit Windows (Winapi), the only convention
// elsewhere. The registration functions take the callbacks as IntPtr, so
// tovrin's addresses pass straight through.
static class Bass
{
    const string Library = "bass";
    public const uint SAMPLE_8BITS = 1, SAMPLE_FLOAT = 256, STREAM_DECODE = 0x200000;
    public const uint CONFIG_FLOATDSP = 9, SYNC_DEV_FAIL = 14;
    // In BASS_StreamPutData's length: the stream ends after this data.
    public const uint STREAMPROC_END = 0x80000000;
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
    public static extern bool BASS_SetConfig(uint option, uint value);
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
    const uint Frequency = 44100;
    // BASS_StreamPutData takes the end-of-stream flag in bit 31 of the length.
    const long MaxInput = 0x7FFFFFFF;

    sealed class Options
    {
        public string Input, Output;
        public float Gain;
        public uint Channels = 2, Flags, SampleBytes = 2;
        public bool FloatDsp;
    }

    // A number as C's strtod reads it, "nan" and "inf" in any case included
    // (which Mono and .NET Framework do not parse).
    static bool ParseGain(string text, out double gain)
    {
        if (double.TryParse(text, NumberStyles.Float, CultureInfo.InvariantCulture, out gain))
            return true;
        string word = text.ToLowerInvariant();
        bool negative = word.StartsWith("-");
        if (negative || word.StartsWith("+"))
            word = word.Substring(1);
        if (word == "nan")
            gain = double.NaN;
        else if (word == "inf" || word == "infinity")
            gain = negative ? double.NegativeInfinity : double.PositiveInfinity;
        else
            return false;
        return true;
    }

    // The options, or null after the usage line.
    static Options Parse(string[] args)
    {
        var options = new Options();
        string why = null;
        double gain = 0;
        if (args.Length < 3)
            why = "INPUT, OUTPUT and GAIN are needed";
        else if (!ParseGain(args[2], out gain))
            why = "GAIN must be a number";
        for (int i = 3; why == null && i < args.Length; ++i)
        {
            string value = i + 1 < args.Length ? args[i + 1] : "";
            uint channels;
            if (args[i] == "--channels")
            {
                if (!uint.TryParse(value, NumberStyles.None, CultureInfo.InvariantCulture,
                                   out channels) || channels < 1 || channels > 32)
                    why = "--channels takes a whole number from 1 to 32";
                options.Channels = channels;
                ++i;
            }
            else if (args[i] == "--format")
            {
                if (value == "s16")
                {
                    options.Flags = 0;
                    options.SampleBytes = 2;
                }
                else if (value == "u8")
                {
                    options.Flags = Bass.SAMPLE_8BITS;
                    options.SampleBytes = 1;
                }
                else if (value == "f32")
                {
                    options.Flags = Bass.SAMPLE_FLOAT;
                    options.SampleBytes = 4;
                }
                else
                {
                    why = "--format takes s16, u8 or f32";
                }
                ++i;
            }
            else if (args[i] == "--float-dsp")
            {
                options.FloatDsp = true;
            }
            else
            {
                why = "unknown option";
            }
        }
        if (why != null)
        {
            Console.Error.WriteLine("BoostHost: " + why + "; usage: BoostHost INPUT OUTPUT GAIN " +
                                    "[--channels N] [--format s16|u8|f32] [--float-dsp]");
            return null;
        }
        options.Input = args[0];
        options.Output = args[1];
        options.Gain = (float)gain;
        return options;
    }

    // "WHAT (error N)", with BASS's error code of the last call.
    static string WithError(string what)
    {
        return what + " (error " + Bass.BASS_ErrorGetCode() + ")";
    }

    static bool IsFileError(Exception e)
    {
        return e is IOException || e is UnauthorizedAccessException || e is ArgumentException ||
               e is NotSupportedException || e is System.Security.SecurityException;
    }

    // The whole of a file, or null if it is larger than BASS takes at once;
    // `size` gets its length. Throws on a file that cannot be read.
    static byte[] ReadWhole(string path, out long size)
    {
        using (var file = new FileStream(path, FileMode.Open, FileAccess.Read))
        {
            size = file.Length;
            if (size > MaxInput)
                return null;
            var data = new byte[size];
            for (int done = 0, got; done < data.Length; done += got)
            {
                got = file.Read(data, done, data.Length - done);
                if (got == 0)
                    throw new EndOfStreamException();
            }
            return data;
        }
    }

    // Writes `length` bytes to `path` whole or not at all: into PATH.part,
    // renamed to PATH once written and closed; null or what went wrong.
    static string WriteWhole(string path, byte[] data, int length)
    {
        string part = path + ".part";
        if (File.Exists(part) || Directory.Exists(part))
            return part + " exists already; remove it or give another OUTPUT";
        FileStream file;
        try
        {
            file = new FileStream(part, FileMode.CreateNew, FileAccess.Write);
        }
        catch (Exception e) when (IsFileError(e))
        {
            return "cannot create " + part;
        }
        try
        {
            using (file)
                file.Write(data, 0, length);
            File.Move(part, path);
            return null;
        }
        catch (Exception e) when (IsFileError(e))
        {
            try
            {
                File.Delete(part);
            }
            catch (Exception again) when (IsFileError(again))
            {
            }
            return "cannot write " + path;
        }
    }

    // Why tovrin's gain callbacks cannot run on this channel ("refused: ..."),
    // an error, or null if they can: they need 16-bit integer samples in the
    // DSP buffers.
    static string Unsuitable(uint stream)
    {
        Bass.BASS_CHANNELINFO info;
        if (!Bass.BASS_ChannelGetInfo(stream, out info))
            return WithError("BASS_ChannelGetInfo failed");
        string why = null;
        if ((info.flags & Bass.SAMPLE_FLOAT) != 0)
            why = "the channel has 32-bit floating-point samples";
        else if ((info.flags & Bass.SAMPLE_8BITS) != 0)
            why = "the channel has 8-bit samples";
        else
        {
            // -1 is BASS's error value, not "on": this host cannot tell.
            uint floatDsp = Bass.BASS_GetConfig(Bass.CONFIG_FLOATDSP);
            if (floatDsp == uint.MaxValue)
                return WithError("cannot read BASS_CONFIG_FLOATDSP");
            if (floatDsp != 0)
                why = "BASS_CONFIG_FLOATDSP is on: DSP functions get floating-point data";
        }
        return why == null ? null
                           : "refused: " + why + "; tovrin's boost needs 16-bit integer samples";
    }

    // Polls the device status: on a failure, reset first, then react.
    static void PollDevice()
    {
        if (Tovrin.tovrin_getDeviceStatus() == Tovrin.DeviceFailed)
        {
            Tovrin.tovrin_resetDeviceStatus();
            Console.WriteLine("device failure seen; status reset, carrying on");
        }
    }

    // Reads the decoding `stream` to its end into `output`, which has room
    // for all that was put; `size` gets the length read. Null or what went
    // wrong.
    static string Decode(uint stream, byte[] output, out int size)
    {
        var buffer = new byte[4096];
        uint got;
        size = 0;
        while ((got = Bass.BASS_ChannelGetData(stream, buffer, (uint)buffer.Length)) !=
               uint.MaxValue)
        {
            // A push stream gives 0 until its end is put: never wait here.
            if (got == 0)
                return "BASS_ChannelGetData gave no data before the end of the stream";
            if (got > output.Length - size)
                return "BASS_ChannelGetData gave more data than was put";
            Array.Copy(buffer, 0, output, size, got);
            size += (int)got;
            PollDevice();
        }
        if (Bass.BASS_ErrorGetCode() != Bass.ERROR_ENDED)
            return WithError("BASS_ChannelGetData failed");
        return null;
    }

    // Boosts `stream` into OUTPUT: checks the channel and the input,
    // registers tovrin's callbacks, queues the input and ends the stream,
    // decodes and writes; null or what went wrong. The callbacks are removed
    // again.
    static string Boost(uint stream, Options options, byte[] input, long size)
    {
        string why = Unsuitable(stream);
        uint frame = options.SampleBytes * options.Channels;
        if (why != null)
            return why;
        if (size % frame != 0)
            return "refused: " + options.Input + " is " + size + " bytes, not a whole number of " +
                   frame + "-byte sample frames";
        if (size > MaxInput)
            return "refused: " + options.Input + " is too large: BASS takes at most " + MaxInput +
                   " bytes at once";
        if (File.Exists(options.Output) || Directory.Exists(options.Output))
            return options.Output + " exists already; give a new file";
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
                return WithError("cannot register tovrin's callbacks");
            Tovrin.tovrin_DSP_setVolume(options.Gain);
            // The input and the end of the stream, after the callbacks (a
            // stream that played would take its first buffer through them at
            // once). Without the end flag BASS waits for more data for ever.
            uint put = Bass.BASS_StreamPutData(stream, input, (uint)size | Bass.STREAMPROC_END);
            if (put == uint.MaxValue)
                return WithError("BASS_StreamPutData failed");
            var output = new byte[size];
            int length;
            why = Decode(stream, output, out length);
            return why ?? WriteWhole(options.Output, output, length);
        }
        finally
        {
            // BASS calls the callbacks no more once they are removed and the
            // stream freed; only then is tovrin's lock destroyed.
            if (dsp != 0)
                Bass.BASS_ChannelRemoveDSP(stream, dsp);
            if (sync != 0)
                Bass.BASS_ChannelRemoveSync(stream, sync);
        }
    }

    static int Main(string[] args)
    {
        Options options = Parse(args);
        if (options == null)
            return 2;
        byte[] input;
        long size;
        try
        {
            input = ReadWhole(options.Input, out size);
        }
        catch (Exception e) when (IsFileError(e) || e is OutOfMemoryException)
        {
            Console.Error.WriteLine("cannot read " + options.Input);
            return 1;
        }
        bool bassStarted = false, tovrinStarted = false;
        uint stream = 0;
        string why;
        try
        {
            if (!(bassStarted = Bass.BASS_Init(0, Frequency, 0, IntPtr.Zero, IntPtr.Zero)))
                why = WithError("BASS_Init failed");
            else if (options.FloatDsp && !Bass.BASS_SetConfig(Bass.CONFIG_FLOATDSP, 1))
                why = WithError("cannot turn BASS_CONFIG_FLOATDSP on");
            else if (!(tovrinStarted = Tovrin.tovrin_init() == 1))
                why = "tovrin_init failed";
            else if ((stream = Bass.BASS_StreamCreate(Frequency, options.Channels,
                                                      Bass.STREAM_DECODE | options.Flags,
                                                      Bass.STREAMPROC_PUSH, IntPtr.Zero)) == 0)
                why = WithError("BASS_StreamCreate failed");
            else
                why = Boost(stream, options, input, size);
        }
        catch (Exception e) when (e is DllNotFoundException || e is EntryPointNotFoundException ||
                                  e is BadImageFormatException)
        {
            // A library that cannot be loaded, in the runtime's own words.
            why = e.GetType().FullName + ": " + e.Message;
        }
        if (stream != 0)
            Bass.BASS_StreamFree(stream);
        if (tovrinStarted)
            Tovrin.tovrin_free();
        if (bassStarted)
            Bass.BASS_Free();
        if (why == null)
            return 0;
        Console.Error.WriteLine(why);
        return 1;
    }
}
