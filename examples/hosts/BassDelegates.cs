// Part of a binding of BASS whose registration functions take delegates
// (ManagedBass's shape: int handles, DSPProcedure and SyncProcedure), with
// the overloads a host adds to hand the engine tovrin's addresses. Compile
// it with Tovrin.cs. The BASS functions use the engine's convention: stdcall
// on 32-bit Windows (Winapi), the only one elsewhere.
using System;
using System.Runtime.InteropServices;

public static class Bass
{
    const string Library = "bass";

    [UnmanagedFunctionPointer(CallingConvention.Winapi)]
    public delegate void DSPProcedure(int Handle, int Channel, IntPtr Buffer, int Length,
                                      IntPtr User);

    [UnmanagedFunctionPointer(CallingConvention.Winapi)]
    public delegate void SyncProcedure(int Handle, int Channel, int Data, IntPtr User);

    [DllImport(Library, CallingConvention = CallingConvention.Winapi)]
    public static extern int BASS_ChannelSetDSP(int Handle, DSPProcedure Procedure, IntPtr User,
                                                int Priority);

    [DllImport(Library, CallingConvention = CallingConvention.Winapi,
               EntryPoint = "BASS_ChannelSetDSP")]
    public static extern int BASS_ChannelSetDSP(int Handle, IntPtr Procedure, IntPtr User,
                                                int Priority);

    [DllImport(Library, CallingConvention = CallingConvention.Winapi)]
    public static extern int BASS_ChannelSetSync(int Handle, int Type, long Parameter,
                                                 SyncProcedure Procedure, IntPtr User);

    [DllImport(Library, CallingConvention = CallingConvention.Winapi,
               EntryPoint = "BASS_ChannelSetSync")]
    public static extern int BASS_ChannelSetSync(int Handle, int Type, long Parameter,
                                                 IntPtr Procedure, IntPtr User);

    [DllImport(Library, CallingConvention = CallingConvention.Winapi)]
    public static extern bool BASS_Init(int Device, int Frequency, int Flags, IntPtr Win,
                                        IntPtr ClassId);

    [DllImport(Library, CallingConvention = CallingConvention.Winapi)]
    public static extern bool BASS_Free();

    [DllImport(Library, CallingConvention = CallingConvention.Winapi)]
    public static extern int BASS_StreamCreate(int Frequency, int Channels, int Flags,
                                               IntPtr Procedure, IntPtr User);

    [DllImport(Library, CallingConvention = CallingConvention.Winapi)]
    public static extern int BASS_StreamPutData(int Handle, short[] Buffer, int Length);

    [DllImport(Library, CallingConvention = CallingConvention.Winapi)]
    public static extern int BASS_ChannelGetData(int Handle, short[] Buffer, int Length);

    [DllImport(Library, CallingConvention = CallingConvention.Winapi)]
    public static extern bool BASS_ChannelRemoveDSP(int Handle, int Dsp);

    [DllImport(Library, CallingConvention = CallingConvention.Winapi)]
    public static extern bool BASS_ChannelRemoveSync(int Handle, int Sync);

    [DllImport(Library, CallingConvention = CallingConvention.Winapi)]
    public static extern bool BASS_StreamFree(int Handle);
}
