// BASS declared in C#: right declarations, and wrong ones of each kind, each
// marked on the line that the check must report (with -WIN32 where only the
// convention on 32-bit Windows is wrong).
using System;
using System.Runtime.InteropServices;

static class Bass
{
    public const uint SAMPLE_FLOAT = 256;
    public const uint CONFIG_FLOATDSP = 25; // DIFFERS
    public const uint CONFIG_NO_SUCH = 1; // DIFFERS: neither name is in bass.h
    public const int STREAMPROC_END = unchecked((int)0x80000000);
    public static readonly IntPtr STREAMPROC_PUSH = new IntPtr(-1);

    [StructLayout(LayoutKind.Sequential)]
    public struct BASS_CHANNELINFO // DIFFERS: 32 bytes
    {
        public uint freq, chans, flags, ctype, origres, plugin, sample;
        public uint filename; // DIFFERS
    }

    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate void DSPProcedure(int handle, int channel, IntPtr buffer, int length, IntPtr user); // DIFFERS-WIN32

    [DllImport("bass", CallingConvention = CallingConvention.Winapi)]
    public static extern bool BASS_Init(int device, uint freq, uint flags, IntPtr win, IntPtr guid);
    [DllImport("bass", CallingConvention = CallingConvention.Winapi)]
    public static extern uint BASS_ChannelGetData(uint handle, byte[] buffer, long length); // DIFFERS
    [DllImport("bass")]
    public static extern uint BASS_ChannelSetDSP(uint handle, DSPProcedure proc, IntPtr user,
                                                 int priority);
    [DllImport("bass", CallingConvention = CallingConvention.Cdecl)]
    public static extern uint BASS_GetConfig(uint option); // DIFFERS-WIN32
}
