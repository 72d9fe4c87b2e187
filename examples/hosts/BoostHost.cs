// A whole host of tovrin in C# (.NET, .NET Framework and Mono): boosts raw
// PCM (44100 Hz) through a BASS stream with tovrin's DSP callback, and
// watches for a device failure with tovrin's sync callback.
//
//   BoostHost INPUT OUTPUT GAIN [--channels N] [--format s16|u8|f32] [--float-dsp]
//             [--play [--device N] [--recover-within SECONDS] [--16-bit] [--no-ramp]]
//
// INPUT, a regular file (or a link to one), holds interleaved little-endian
// samples in the given format (s16 by default) with N channels (2 by
// default); OUTPUT, which must not exist yet (nor anything at its name: a
// folder, a link, a dangling link), gets the boosted samples. GAIN is a
// decimal number ("2", "-1", ".5", "2.5e-1"; no spaces, hex, "inf" or "nan")
// that a 32-bit float holds. --float-dsp turns BASS_CONFIG_FLOATDSP on first,
// as a host's other components might. A channel whose DSP data would not be
// 16-bit integers is refused with a message and status 1, as is an input
// that is not whole sample frames and any other error; OUTPUT is then not
// left behind. OUTPUT is written whole or not at all: into OUTPUT.part, which
// is created anew (never through a link left there), then moved to OUTPUT
// without replacing anything that appeared there meanwhile.
//
// By default the stream decodes: the host pulls the boosted data itself.
// With --play, BASS plays the stream on an output device and calls the
// callbacks on its own update thread; a second DSP function after tovrin's,
// a managed delegate, copies what goes to the device into OUTPUT. The device
// is BASS's "no sound" device 0 unless --device names another (1 is the
// system's default output); --16-bit opens it for 16-bit output
// (BASS_DEVICE_16BITS) and --no-ramp turns the stream's start ramp off
// (BASS_ATTRIB_NORAMP), so that the device gets the boosted samples
// unchanged.
//
// While it plays, the host polls tovrin's failure flag every 10 ms. On a
// failure it resets the flag first, then reacts: it tries to play on
// (BASS_ChannelPlay), and while BASS refuses (the device has stopped:
// BASS_ERROR_START) it reopens the device (BASS_Init with BASS_DEVICE_REINIT)
// every 100 ms for at most SECONDS (--recover-within, 10 by default), then
// plays on from where the stream stopped. It recovers for as long as the
// device keeps coming back; at the end it lists each failure (the first and
// the last 32 of them, with a count of those between): when it was seen, and
// how long the device took to come back. A device that does not come back
// within SECONDS ends the host with status 3, after it has freed what it
// holds; OUTPUT is not written. A BASS call that does not return (reopening
// or freeing a device whose sound server has stopped can block for 30 s)
// cannot hold it longer: 2 s past SECONDS, or 5 s into BASS_Free, the host
// says which call it was and exits with status 3 at once.
//
// A device can also stall without BASS reporting it (2.4.18 reports no sound
// server that stopped answering, nor does 2.4.16 on Windows, which pauses the
// stream by its device instead): a stream that plays, or that its device
// paused, whose position has not moved for StallSeconds (4 s) is taken for a
// failure of the device; the host says so in a line, reopens the device at once (without asking
// BASS_ChannelPlay first), and takes it for back once the stream moves again,
// within SECONDS as for a reported failure.
//
// Ctrl-C (SIGINT; on Windows Ctrl-Break too) or SIGTERM, at any moment, stop
// the host within a second: it frees BASS, removes the OUTPUT.part it made
// (never one it found) and exits with status 130 or 143. SIGTERM is caught
// on .NET 6 or later and on Mono (through Mono.Posix, where it is installed).
// The runtime runs the handler on a thread of its own: a signal that lands
// just as the host fails on its own (OUTPUT appeared meanwhile) may be seen
// only after that failure, which then gives status 1; nothing is left
// behind either way.
//
// Exit status: 0 done, 1 refused or failed, 2 bad arguments (one usage
// line), 3 the device did not come back, 130 SIGINT, 143 SIGTERM. Compile it
// with Tovrin.cs.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Runtime.InteropServices;
using System.Text.RegularExpressions;
using System.Threading;

// The part of BASS this host calls, with the values of BASS's own header: its
// functions are stdcall on 32-bit Windows (Winapi), the only convention
// elsewhere. The registration functions take the callbacks as IntPtr, so
// tovrin's addresses pass straight through.
static class Bass
{
    const string Library = "bass";
    public const uint SAMPLE_8BITS = 1, SAMPLE_FLOAT = 256, STREAM_DECODE = 0x200000;
    public const uint DEVICE_16BITS = 8, DEVICE_REINIT = 128;
    public const uint CONFIG_FLOATDSP = 9, SYNC_DEV_FAIL = 14, ATTRIB_NORAMP = 11;
    public const uint ACTIVE_STOPPED = 0, ACTIVE_PLAYING = 1, ACTIVE_PAUSED_DEVICE = 4;
    public const uint POS_BYTE = 0;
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

    [StructLayout(LayoutKind.Sequential)]
    public struct BASS_DEVICEINFO
    {
        public IntPtr name, driver;
        public uint flags;
    }

    // A DSP function of the host's own: a managed delegate, which BASS calls
    // through a thunk that lives only as long as the delegate.
    [UnmanagedFunctionPointer(CallingConvention.Winapi)]
    public delegate void DSPPROC(uint handle, uint channel, IntPtr buffer, uint length,
                                 IntPtr user);

    [DllImport(Library, CallingConvention = CallingConvention.Winapi)]
    public static extern uint BASS_GetVersion();
    [DllImport(Library, CallingConvention = CallingConvention.Winapi)]
    public static extern bool BASS_Init(int device, uint freq, uint flags, IntPtr win, IntPtr guid);
    [DllImport(Library, CallingConvention = CallingConvention.Winapi)]
    public static extern bool BASS_Free();
    [DllImport(Library, CallingConvention = CallingConvention.Winapi)]
    public static extern bool BASS_GetDeviceInfo(uint device, out BASS_DEVICEINFO info);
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
    public static extern bool BASS_ChannelPlay(uint handle, bool restart);
    [DllImport(Library, CallingConvention = CallingConvention.Winapi)]
    public static extern bool BASS_ChannelStop(uint handle);
    [DllImport(Library, CallingConvention = CallingConvention.Winapi)]
    public static extern uint BASS_ChannelIsActive(uint handle);
    [DllImport(Library, CallingConvention = CallingConvention.Winapi)]
    public static extern ulong BASS_ChannelGetPosition(uint handle, uint mode);
    [DllImport(Library, CallingConvention = CallingConvention.Winapi)]
    public static extern bool BASS_ChannelSetAttribute(uint handle, uint attrib, float value);
    [DllImport(Library, CallingConvention = CallingConvention.Winapi)]
    public static extern uint BASS_ChannelSetDSP(uint handle, IntPtr proc, IntPtr user, int priority);
    [DllImport(Library, CallingConvention = CallingConvention.Winapi,
               EntryPoint = "BASS_ChannelSetDSP")]
    public static extern uint BASS_ChannelSetDSP(uint handle, DSPPROC proc, IntPtr user,
                                                 int priority);
    [DllImport(Library, CallingConvention = CallingConvention.Winapi)]
    public static extern bool BASS_ChannelRemoveDSP(uint handle, uint dsp);
    [DllImport(Library, CallingConvention = CallingConvention.Winapi)]
    public static extern uint BASS_ChannelSetSync(uint handle, uint type, ulong param, IntPtr proc,
                                                  IntPtr user);
    [DllImport(Library, CallingConvention = CallingConvention.Winapi)]
    public static extern bool BASS_ChannelRemoveSync(uint handle, uint sync);
}

// What the C library tells of a file on Linux: statx, whose buffer has the
// same layout on every architecture (the file's type in the 16 bits at
// offset 28), and strerror for the system's reason.
static class Posix
{
    const int AtCurrentFolder = -100;
    const uint StatxType = 1;
    const int TypeMask = 0xF000, Regular = 0x8000;

    [DllImport("libc", SetLastError = true)]
    static extern int statx(int folder, string path, int flags, uint mask, byte[] buffer);
    [DllImport("libc")]
    static extern IntPtr strerror(int error);
    [DllImport("libc", SetLastError = true)]
    static extern int link(string from, string to);
    [DllImport("libc", SetLastError = true)]
    static extern int unlink(string path);
    [DllImport("libc", SetLastError = true)]
    static extern int renameat2(int fromFolder, string from, int toFolder, string to, uint flags);
    [DllImport("libc", SetLastError = true)]
    static extern int rename(string from, string to);
    const int FileExists = 17, Invalid = 22, NoSuchCall = 38;
    const uint NoReplace = 1;

    // Null if `path` is a regular file (after links), else why not; null
    // too where the C library has no statx (another system).
    public static string NotRegular(string path)
    {
        var buffer = new byte[256];
        try
        {
            if (statx(AtCurrentFolder, path, 0, StatxType, buffer) != 0)
                return Marshal.PtrToStringAnsi(strerror(Marshal.GetLastWin32Error()));
        }
        catch (Exception e) when (e is DllNotFoundException || e is EntryPointNotFoundException)
        {
            return null;
        }
        return (BitConverter.ToUInt16(buffer, 28) & TypeMask) == Regular ? null
                                                                        : "not a regular file";
    }

    // Gives `from` the name `to` unless something is there by then: a second
    // link, then the first removed; where the file system has no links
    // (FAT), a rename that refuses to replace; where it has neither (FAT
    // through FUSE), a rename once nothing is seen there, which leaves only
    // the moment between the two open. (Mono's File.Move leaves a copy
    // behind where links fail.)
    public static void PutInPlace(string from, string to, Func<string, bool> exists)
    {
        if (link(from, to) == 0)
        {
            unlink(from);
            return;
        }
        int error = Marshal.GetLastWin32Error();
        if (error != FileExists)
        {
            if (renameat2(AtCurrentFolder, from, AtCurrentFolder, to, NoReplace) == 0)
                return;
            error = Marshal.GetLastWin32Error();
            if ((error == Invalid || error == NoSuchCall) && !exists(to))
            {
                if (rename(from, to) == 0)
                    return;
                error = Marshal.GetLastWin32Error();
            }
        }
        throw new IOException(Marshal.PtrToStringAnsi(strerror(error)));
    }
}

static class BoostHost
{
    const uint Frequency = 44100;
    // BASS_StreamPutData takes the end-of-stream flag in bit 31 of the length.
    const long MaxInput = 0x7FFFFFFF;
    // The failures that a play lists by number: the first and the last Kept.
    const int Kept = 32;
    // How long a BASS call may block past the host's own bound before the
    // watchdog ends the host, in seconds.
    const int Grace = 2, FreeWithin = 5;
    // How long a device that came back may take to play again, in seconds.
    const int RestartStall = 3;
    // A stream, playing or paused by its device, whose position has not
    // moved for this long, in seconds, is taken for a failure of the device
    // that BASS did not report (2.4.18 reports no stopped sound server,
    // 2.4.16 on Windows pauses the stream instead). Above the 2 s for which
    // PulseAudio can hold a restarted stream's first buffer, and above the up
    // to 3.0 s after which 2.4.16 reports a stopped server itself.
    const int StallSeconds = 4;
    // For this long after a stalled device is back, in seconds, a failure
    // that BASS reports while the stream plays is that stall's own, late:
    // 2.4.16 on Windows reports a stopped server once it answers again.
    const int LateReportSeconds = 2;
    const int StatusFailed = 1, StatusDeviceGone = 3, StatusInterrupted = 130,
              StatusTerminated = 143;
    // The largest finite 32-bit float.
    const double MaxGain = 3.4028234663852886e38;
    static readonly Regex Number =
        new Regex(@"\A[+-]?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][+-]?[0-9]+)?\z",
                  RegexOptions.CultureInvariant);

    sealed class Options
    {
        public string Input, Output;
        public float Gain;
        public uint Channels = 2, Flags, SampleBytes = 2;
        public bool FloatDsp, Play, NoRamp;
        public int Device, RecoverWithin = 10;
        public uint DeviceFlags;
    }

    // One device failure that --play saw, and how the host got past it.
    sealed class Failure
    {
        public int Number;
        public double Seen, UnixTime; // seconds into the play; since 1970
        public uint State;            // BASS_ChannelIsActive when it was seen
        public int PlayError;         // why BASS_ChannelPlay first refused, or 0
        public int Tries;             // BASS_Init(BASS_DEVICE_REINIT) calls
        public double BackAfter = -1; // seconds until it played on; -1: never
        public bool Stalled;          // seen by the host: the stream made no progress
    }

    // Every failure counted; the first and the last Kept of them listed.
    sealed class Record
    {
        public readonly List<Failure> First = new List<Failure>();
        public readonly Queue<Failure> Last = new Queue<Failure>();
        public int Count;

        public Failure Add()
        {
            var failure = new Failure { Number = ++Count };
            if (First.Count < Kept)
            {
                First.Add(failure);
            }
            else
            {
                if (Last.Count == Kept)
                    Last.Dequeue();
                Last.Enqueue(failure);
            }
            return failure;
        }
    }

    // What --play's tap has copied: written by BASS's update thread, read by
    // the main thread only once the stream has stopped.
    sealed class Tap
    {
        public byte[] Data;
        public int Size;
        public bool Overflow;

        public void Copy(uint handle, uint channel, IntPtr buffer, uint length, IntPtr user)
        {
            int room = Data.Length - Size, count = (int)Math.Min(length, (uint)room);
            if (length > room)
                Overflow = true;
            Marshal.Copy(buffer, Data, Size, count);
            Size += count;
        }
    }

    // The tap's delegate: BASS may call it until the stream is freed, so it
    // is held here, never only by the registration.
    static Bass.DSPPROC tapProc;

    // ---- Signals ---------------------------------------------------------

    // The status of the signal that asked the host to stop, or 0.
    static int stopStatus;
    // OUTPUT.part once this run has created it; null before and after.
    static string ownPart;
    static readonly object partLock = new object();
    static readonly ManualResetEvent finished = new ManualResetEvent(false);
    static object[] signalHandlers;

    static bool Stopping
    {
        get { return Volatile.Read(ref stopStatus) != 0; }
    }

    // A signal: the main thread sees it within 10 ms wherever it waits and
    // ends as asked. Should it be held in a call that blocks, the host ends
    // here 800 ms later, its OUTPUT.part removed first.
    static void Stop(int status)
    {
        if (Interlocked.CompareExchange(ref stopStatus, status, 0) != 0)
            return;
        if (finished.WaitOne(800))
            return;
        RemoveOwnPart();
        Console.Error.WriteLine("stopped by a signal");
        Environment.Exit(status);
    }

    static void RemoveOwnPart()
    {
        lock (partLock)
        {
            if (ownPart == null)
                return;
            try
            {
                File.Delete(ownPart);
            }
            catch (Exception e) when (IsFileError(e))
            {
            }
            ownPart = null;
        }
    }

    static void CatchSignals()
    {
#if NET6_0_OR_GREATER
        Action<PosixSignalContext> handler = context =>
        {
            context.Cancel = true;
            Stop(context.Signal == PosixSignal.SIGTERM ? StatusTerminated : StatusInterrupted);
        };
        var signals = new List<object>
        {
            PosixSignalRegistration.Create(PosixSignal.SIGINT, handler),
            PosixSignalRegistration.Create(PosixSignal.SIGTERM, handler)
        };
        // Ctrl-Break, which .NET names SIGQUIT on Windows.
        if (OperatingSystem.IsWindows())
            signals.Add(PosixSignalRegistration.Create(PosixSignal.SIGQUIT, handler));
        signalHandlers = signals.ToArray();
#else
        Console.CancelKeyPress += (sender, e) =>
        {
            e.Cancel = true;
            ThreadPool.QueueUserWorkItem(state => Stop(StatusInterrupted));
        };
        CatchMonoSignals();
#endif
    }

#if !NET6_0_OR_GREATER
    // Mono delivers SIGTERM (and SIGINT where no console is attached) to
    // managed code only through Mono.Posix's UnixSignal, looked up by name
    // so that the program builds without it.
    static void CatchMonoSignals()
    {
        if (Type.GetType("Mono.Runtime") == null)
            return;
        Type signal = Type.GetType("Mono.Unix.UnixSignal, Mono.Posix, Version=4.0.0.0, " +
                                   "Culture=neutral, PublicKeyToken=0738eb9f132ed756");
        Type number = Type.GetType("Mono.Unix.Native.Signum, Mono.Posix, Version=4.0.0.0, " +
                                   "Culture=neutral, PublicKeyToken=0738eb9f132ed756");
        if (signal == null || number == null)
            return;
        Array watched;
        System.Reflection.MethodInfo waitAny;
        try
        {
            watched = Array.CreateInstance(signal, 2);
            watched.SetValue(Activator.CreateInstance(signal, Enum.Parse(number, "SIGINT")), 0);
            watched.SetValue(Activator.CreateInstance(signal, Enum.Parse(number, "SIGTERM")), 1);
            waitAny = signal.GetMethod("WaitAny", new[] { watched.GetType(), typeof(int) });
        }
        catch (Exception e) when (e is System.Reflection.TargetInvocationException ||
                                  e is ArgumentException || e is MissingMethodException)
        {
            return;
        }
        signalHandlers = new object[] { watched };
        var thread = new Thread(() =>
        {
            int which = (int)waitAny.Invoke(null, new object[] { watched, -1 });
            Stop(which == 1 ? StatusTerminated : StatusInterrupted);
        });
        thread.IsBackground = true;
        thread.Start();
    }
#endif

    // ---- Arguments -------------------------------------------------------

    // A decimal number that a 32-bit float holds, spelt in the one way every
    // host takes: digits, a point, an exponent; no spaces, hex, "inf" or
    // "nan".
    static bool ParseGain(string text, out double gain)
    {
        gain = 0;
        return Number.IsMatch(text) &&
               double.TryParse(text, NumberStyles.Float, CultureInfo.InvariantCulture,
                               out gain) &&
               Math.Abs(gain) <= MaxGain;
    }

    // A whole number from `low` to `high`, in plain digits.
    static bool ParseWhole(string text, int low, int high, out int value)
    {
        return int.TryParse(text, NumberStyles.None, CultureInfo.InvariantCulture, out value) &&
               value >= low && value <= high;
    }

    // The options, or null after the usage line.
    static Options Parse(string[] args)
    {
        var options = new Options();
        string why = null;
        double gain = 0;
        bool deviceOptions = false;
        if (args.Length < 3)
            why = "INPUT, OUTPUT and GAIN are needed";
        else if (!ParseGain(args[2], out gain))
            why = "GAIN must be a number";
        for (int i = 3; why == null && i < args.Length; ++i)
        {
            string value = i + 1 < args.Length ? args[i + 1] : "";
            int number;
            if (args[i] == "--channels")
            {
                if (!ParseWhole(value, 1, 32, out number))
                    why = "--channels takes a whole number from 1 to 32";
                options.Channels = (uint)number;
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
            else if (args[i] == "--play")
            {
                options.Play = true;
            }
            else if (args[i] == "--device")
            {
                if (!ParseWhole(value, 0, 999, out options.Device))
                    why = "--device takes a device number from 0 to 999";
                deviceOptions = true;
                ++i;
            }
            else if (args[i] == "--recover-within")
            {
                if (!ParseWhole(value, 0, 3600, out options.RecoverWithin))
                    why = "--recover-within takes whole seconds from 0 to 3600";
                deviceOptions = true;
                ++i;
            }
            else if (args[i] == "--16-bit")
            {
                options.DeviceFlags = Bass.DEVICE_16BITS;
                deviceOptions = true;
            }
            else if (args[i] == "--no-ramp")
            {
                options.NoRamp = true;
                deviceOptions = true;
            }
            else
            {
                why = "unknown option";
            }
        }
        if (why == null && deviceOptions && !options.Play)
            why = "--device, --recover-within, --16-bit and --no-ramp go with --play";
        if (why != null)
        {
            Console.Error.WriteLine("BoostHost: " + why + "; usage: BoostHost INPUT OUTPUT GAIN " +
                                    "[--channels N] [--format s16|u8|f32] [--float-dsp] " +
                                    "[--play [--device N] [--recover-within SECONDS] [--16-bit] " +
                                    "[--no-ramp]]");
            return null;
        }
        options.Input = args[0];
        options.Output = args[1];
        options.Gain = (float)gain;
        return options;
    }

    // ---- Files -----------------------------------------------------------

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

    // Whether anything at all is at `path`: a file, a folder, a link, a
    // dangling link (File.Exists tells of the link itself there).
    static bool Exists(string path)
    {
        return File.Exists(path) || Directory.Exists(path);
    }

    // The whole of a regular file, or null if it is larger than BASS takes
    // at once; `size` gets its length. Throws on a file that cannot be read,
    // an IOException saying why on one that is not a regular file (a FIFO
    // would block the open for ever, a device read without end).
    static byte[] ReadWhole(string path, out long size)
    {
        string why = Directory.Exists(path) ? "not a regular file"
                     : Path.DirectorySeparatorChar == '/' ? Posix.NotRegular(path) : null;
        if (why != null)
            throw new IOException(why);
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
    // created anew, moved to PATH once written and closed; null or what went
    // wrong. A signal stops it between two pieces of the write.
    static string WriteWhole(string path, byte[] data, int length)
    {
        const int Piece = 1 << 20;
        string part = path + ".part";
        string exists = part + " exists already; remove it or give another OUTPUT";
        if (Exists(part))
            return exists;
        FileStream file;
        lock (partLock)
        {
            if (Stopping)
                return null;
            try
            {
                // CreateNew opens with O_CREAT | O_EXCL: never through a link.
                file = new FileStream(part, FileMode.CreateNew, FileAccess.Write);
            }
            catch (Exception e) when (IsFileError(e))
            {
                return Exists(part) ? exists : "cannot create " + part + ": " + e.Message;
            }
            ownPart = part;
        }
        try
        {
            using (file)
            {
                for (int done = 0; done < length && !Stopping; done += Piece)
                    file.Write(data, done, Math.Min(Piece, length - done));
            }
            if (Stopping)
                return null;
            // Never replaces what appeared at PATH meanwhile.
            if (Environment.OSVersion.Platform == PlatformID.Unix)
                Posix.PutInPlace(part, path, Exists);
            else
                File.Move(part, path);
            lock (partLock)
                ownPart = null;
            return null;
        }
        catch (Exception e) when (IsFileError(e))
        {
            RemoveOwnPart();
            return "cannot write " + path + ": " + e.Message;
        }
    }

    // ---- BASS ------------------------------------------------------------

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
        while (!Stopping && (got = Bass.BASS_ChannelGetData(stream, buffer,
                                                             (uint)buffer.Length)) != uint.MaxValue)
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
        if (!Stopping && Bass.BASS_ErrorGetCode() != Bass.ERROR_ENDED)
            return WithError("BASS_ChannelGetData failed");
        return null;
    }

    // The watchdog: a BASS call that blocks (reopening or freeing a device
    // whose sound server has stopped) must not hold the host past its bound.
    // Armed with a number of seconds and the call it guards; when it fires,
    // it says so and ends the process at once with StatusDeviceGone.
    static Timer Watch(int seconds, string call)
    {
        Console.Out.Flush();
        return new Timer(state =>
        {
            Console.Error.WriteLine(call + " did not return within " + seconds +
                                    " s: giving up on the device");
            Environment.Exit(StatusDeviceGone);
        }, null, seconds * 1000, Timeout.Infinite);
    }

    static readonly System.Diagnostics.Stopwatch clock = System.Diagnostics.Stopwatch.StartNew();

    static double Now()
    {
        return clock.Elapsed.TotalSeconds;
    }

    static double TimeOfDay()
    {
        return (DateTime.UtcNow - new DateTime(1970, 1, 1, 0, 0, 0, DateTimeKind.Utc)).TotalSeconds;
    }

    static string Seconds(double value)
    {
        return value.ToString("F3", CultureInfo.InvariantCulture);
    }

    // The device's position in `stream`, in bytes: what has been played.
    static ulong Position(uint stream)
    {
        return Bass.BASS_ChannelGetPosition(stream, Bass.POS_BYTE);
    }

    // Whether `stream`'s position moves from `from` within `seconds` (false
    // too once a signal came).
    static bool MovesWithin(uint stream, ulong from, double seconds)
    {
        double start = Now();
        while (Position(stream) == from)
        {
            if (Stopping || Now() - start >= seconds)
                return false;
            Thread.Sleep(10);
        }
        return true;
    }

    // After a failure of the device: plays `stream` on from where it
    // stopped, reopening the device while BASS refuses, for at most
    // RecoverWithin seconds; fills in how it went. A stalled device, which
    // BASS did not report and which plays on as far as BASS can tell, is
    // reopened at once, and is back only once the stream's position moves
    // again. True once it plays, false if the device did not come back (or a
    // signal came).
    static bool Recover(Options options, uint stream, Failure failure)
    {
        double start = Now();
        using (Watch(options.RecoverWithin + Grace, "BASS_Init with BASS_DEVICE_REINIT"))
        {
            while (!Stopping)
            {
                if (!failure.Stalled && Bass.BASS_ChannelPlay(stream, false))
                {
                    failure.BackAfter = Now() - start;
                    break;
                }
                if (!failure.Stalled && failure.PlayError == 0)
                    failure.PlayError = Bass.BASS_ErrorGetCode();
                // BASS_ERROR_START: the device has stopped; reopen it in
                // place. The stream, its DSP functions and syncs stay as
                // they were.
                ++failure.Tries;
                if (Bass.BASS_Init(options.Device, Frequency,
                                   options.DeviceFlags | Bass.DEVICE_REINIT, IntPtr.Zero,
                                   IntPtr.Zero) &&
                    Bass.BASS_ChannelPlay(stream, false))
                {
                    double left = options.RecoverWithin - (Now() - start);
                    if (!failure.Stalled ||
                        MovesWithin(stream, Position(stream), Math.Max(left, 0.1)))
                    {
                        failure.BackAfter = Now() - start;
                        break;
                    }
                }
                if (Now() - start >= options.RecoverWithin)
                    break;
                Thread.Sleep(100);
            }
        }
        return failure.BackAfter >= 0;
    }

    // Plays `stream` on the current device until it stops, the tap copying
    // what goes to the device, and gets past each failure of the device;
    // null or what went wrong, `gone` set if the device did not come back. A
    // failure is what tovrin's flag reports, or a stream playing or paused by
    // its device (never by the host) that made no progress for StallSeconds.
    // The wait is bounded by the audio's length
    // and a margin, plus the time spent waiting for the device, RestartStall
    // for each time it came back and the time each stall took to see, so
    // that a device that never plays cannot hang the host.
    static string Play(Options options, uint stream, Tap tap, uint frame, Record record,
                       out bool gone)
    {
        long limit = tap.Data.Length / frame / Frequency * 100 + 1000, waited = 0;
        double start = Now(), moved = start, lateUntil = 0;
        ulong at = Position(stream), was;
        uint state;
        gone = false;
        if (!Bass.BASS_ChannelPlay(stream, false))
            return WithError("cannot play the stream");
        if (options.Device != 0)
            Console.WriteLine("playing on device " + options.Device);
        while (!Stopping && (state = Bass.BASS_ChannelIsActive(stream)) != Bass.ACTIVE_STOPPED &&
               waited++ < limit)
        {
            was = at;
            if ((at = Position(stream)) != was)
                moved = Now();
            if (Tovrin.tovrin_getDeviceStatus() == Tovrin.DeviceFailed &&
                state == Bass.ACTIVE_PLAYING && Now() < lateUntil)
            {
                Tovrin.tovrin_resetDeviceStatus();
                lateUntil = 0;
                Console.WriteLine("device failure reported late, the stall before: " +
                                  "not a new failure");
            }
            if (Tovrin.tovrin_getDeviceStatus() == Tovrin.DeviceFailed ||
                ((state == Bass.ACTIVE_PLAYING || state == Bass.ACTIVE_PAUSED_DEVICE) &&
                 Now() - moved >= StallSeconds))
            {
                Failure failure = record.Add();
                failure.Stalled = Tovrin.tovrin_getDeviceStatus() != Tovrin.DeviceFailed;
                // Reset first, then react: a failure that BASS reports while
                // the device is being reopened stays recorded for the next
                // poll.
                Tovrin.tovrin_resetDeviceStatus();
                failure.Seen = Now() - start;
                failure.UnixTime = TimeOfDay();
                failure.State = Bass.BASS_ChannelIsActive(stream);
                if (failure.Stalled)
                    Console.WriteLine("device stalled: the stream made no progress for " +
                                      StallSeconds + " s, which BASS did not report");
                Console.WriteLine("device failure seen at " + Seconds(failure.Seen) +
                                  " s (unix time " + Seconds(failure.UnixTime) +
                                  "); status reset; channel state " + failure.State);
                if (!Recover(options, stream, failure))
                {
                    gone = !Stopping;
                    return null;
                }
                Console.WriteLine("device back after " + Seconds(failure.BackAfter) +
                                  " s (BASS_ChannelPlay error " + failure.PlayError + ", " +
                                  failure.Tries + " BASS_Init with BASS_DEVICE_REINIT); " +
                                  "playing on");
                // A device that starts again can hold its first buffer for a
                // while (PulseAudio's, 2 s): that much more time to play, and
                // the time a stall took to see.
                limit += (RestartStall + (failure.Stalled ? StallSeconds : 0)) * 100;
                moved = Now();
                at = Position(stream);
                lateUntil = failure.Stalled ? moved + LateReportSeconds : 0;
            }
            Thread.Sleep(10);
        }
        Bass.BASS_ChannelStop(stream);
        PollDevice();
        if (!Stopping && (waited > limit || tap.Overflow))
            return "the stream did not play to its end";
        return null;
    }

    // What --play saw of the device, at the end.
    static void Report(Options options, Record record)
    {
        Bass.BASS_DEVICEINFO device;
        string name = Bass.BASS_GetDeviceInfo((uint)options.Device, out device)
                          ? Marshal.PtrToStringAnsi(device.name) : "no name";
        Console.WriteLine("played on device " + options.Device + " (" + name + "): " +
                          record.Count + " device failure" + (record.Count == 1 ? "" : "s"));
        var listed = new List<Failure>(record.First);
        listed.AddRange(record.Last);
        int previous = 0;
        foreach (Failure failure in listed)
        {
            if (failure.Number > previous + 1)
                Console.WriteLine("  failures " + (previous + 1) + " to " + (failure.Number - 1) +
                                  ": not listed (each was seen and recovered as printed above)");
            previous = failure.Number;
            string seen = "  failure " + failure.Number + ": seen at " + Seconds(failure.Seen) +
                          " s" + (failure.Stalled ? " (stalled)" : "");
            if (failure.BackAfter >= 0)
                Console.WriteLine(seen + ", back after " + Seconds(failure.BackAfter) + " s");
            else
                Console.WriteLine(seen + ", not back within " + options.RecoverWithin + " s");
        }
    }

    // Boosts `stream` into OUTPUT: checks the channel and the input,
    // registers tovrin's callbacks (and with --play the tap after them),
    // queues the input and ends the stream, decodes or plays, and writes;
    // null or what went wrong, `status` the exit status. The callbacks are
    // removed again.
    static string Boost(uint stream, Options options, byte[] input, long size, out int status)
    {
        string why = Unsuitable(stream);
        uint frame = options.SampleBytes * options.Channels;
        status = StatusFailed;
        if (why != null)
            return why;
        if (size % frame != 0)
            return "refused: " + options.Input + " is " + size + " bytes, not a whole number of " +
                   frame + "-byte sample frames";
        if (size > MaxInput)
            return "refused: " + options.Input + " is too large: BASS takes at most " + MaxInput +
                   " bytes at once";
        if (Exists(options.Output))
            return options.Output + " exists already; give a new file";
        if (options.NoRamp && !Bass.BASS_ChannelSetAttribute(stream, Bass.ATTRIB_NORAMP, 1))
            return WithError("cannot turn the start ramp off");
        Bass.BASS_CHANNELINFO info;
        Bass.BASS_ChannelGetInfo(stream, out info);
        uint dsp = Bass.BASS_ChannelSetDSP(
            stream, Tovrin.tovrin_DSP_getProcAddress_boost((int)info.chans), IntPtr.Zero, 0);
        uint sync = Bass.BASS_ChannelSetSync(stream, Bass.SYNC_DEV_FAIL, 0,
                                             Tovrin.tovrin_DSP_getProcAddress_deviceFail(),
                                             IntPtr.Zero);
        var output = new byte[size];
        var tap = new Tap { Data = output };
        var record = new Record();
        try
        {
            if (options.Play)
            {
                tapProc = tap.Copy;
                if (Bass.BASS_ChannelSetDSP(stream, tapProc, IntPtr.Zero, -1) == 0)
                    dsp = 0;
            }
            if (dsp == 0 || sync == 0)
                return WithError("cannot register tovrin's callbacks");
            Tovrin.tovrin_DSP_setVolume(options.Gain);
            // The input and the end of the stream, after the callbacks: a
            // stream that plays takes its first buffer through them at once.
            // Without the end flag BASS waits for more data for ever.
            uint put = Bass.BASS_StreamPutData(stream, input, (uint)size | Bass.STREAMPROC_END);
            if (put == uint.MaxValue)
                return WithError("BASS_StreamPutData failed");
            int length = 0;
            bool gone = false;
            if (options.Play)
            {
                why = Play(options, stream, tap, frame, record, out gone);
                length = tap.Size;
            }
            else
            {
                why = Decode(stream, output, out length);
            }
            if (options.Play && options.Device != 0)
                Report(options, record);
            if (gone)
            {
                status = StatusDeviceGone;
                return "device " + options.Device + " did not come back within " +
                       options.RecoverWithin + " s: giving up";
            }
            if (why == null && !Stopping)
                why = WriteWhole(options.Output, output, length);
            if (why == null)
                status = 0;
            return why;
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
        CatchSignals();
        int status = Run(options);
        if (Stopping)
        {
            RemoveOwnPart();
            status = stopStatus;
        }
        Console.Out.Flush();
        finished.Set();
        GC.KeepAlive(signalHandlers);
        return status;
    }

    static int Run(Options options)
    {
        byte[] input;
        long size;
        try
        {
            input = ReadWhole(options.Input, out size);
        }
        catch (Exception e) when (IsFileError(e) || e is OutOfMemoryException)
        {
            Console.Error.WriteLine("cannot read " + options.Input + ": " + e.Message);
            return StatusFailed;
        }
        bool bassStarted = false, tovrinStarted = false;
        uint stream = 0;
        int status = StatusFailed;
        string why;
        try
        {
            if (options.Play)
            {
                uint version = Bass.BASS_GetVersion();
                Console.WriteLine("BASS version " + (version >> 24) + "." + (version >> 16 & 0xFF) +
                                  "." + (version >> 8 & 0xFF) + "." + (version & 0xFF));
            }
            if (!(bassStarted = Bass.BASS_Init(options.Device, Frequency, options.DeviceFlags,
                                               IntPtr.Zero, IntPtr.Zero)))
                why = WithError("BASS_Init of device " + options.Device + " failed");
            else if (options.FloatDsp && !Bass.BASS_SetConfig(Bass.CONFIG_FLOATDSP, 1))
                why = WithError("cannot turn BASS_CONFIG_FLOATDSP on");
            else if (!(tovrinStarted = Tovrin.tovrin_init() == 1))
                why = "tovrin_init failed";
            else if ((stream = Bass.BASS_StreamCreate(
                          Frequency, options.Channels,
                          (options.Play ? 0 : Bass.STREAM_DECODE) | options.Flags,
                          Bass.STREAMPROC_PUSH, IntPtr.Zero)) == 0)
                why = WithError("BASS_StreamCreate failed");
            else
                why = Boost(stream, options, input, size, out status);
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
        {
            // On a device whose sound server has stopped, this can block.
            using (options.Device != 0 ? Watch(FreeWithin, "BASS_Free") : null)
                Bass.BASS_Free();
        }
        if (why == null)
            return status;
        if (!Stopping)
            Console.Error.WriteLine(why);
        return status == 0 ? StatusFailed : status;
    }
}
