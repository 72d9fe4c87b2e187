' BASS declared in Visual Basic: right declarations, and wrong ones of each
' kind, each marked on the line that the check must report (with -WIN32
' where only the convention on 32-bit Windows is wrong).
Imports System
Imports System.Runtime.InteropServices

Module Bass
    Public Const SAMPLE_FLOAT As UInteger = 256
    Public Const CONFIG_FLOATDSP As UInteger = 25 ' DIFFERS
    Public Const STREAMPROC_END As Integer = &H80000000
    Public Const STREAM_DECODE As UInteger = &H20000UI ' DIFFERS
    Public ReadOnly STREAMPROC_PUSH As New IntPtr(-1)

    <StructLayout(LayoutKind.Sequential)>
    Public Structure BASS_CHANNELINFO
        Public freq, chans, flags, [ctype], origres, plugin As UInteger
        Public sample As ULong ' DIFFERS
        Public filename As IntPtr
    End Structure

    <DllImport("bass", CallingConvention:=CallingConvention.Winapi)>
    Public Function BASS_Init(device As Integer, freq As UInteger, flags As UInteger, win As IntPtr, guid As IntPtr) As Boolean
    End Function
    <DllImport("bass", CallingConvention:=CallingConvention.Winapi)>
    Public Function BASS_ChannelSetSync(handle As UInteger, type As UInteger, param As UInteger, proc As IntPtr, user As IntPtr) As UInteger ' DIFFERS
    End Function
    <DllImport("bass", CallingConvention:=CallingConvention.Cdecl)>
    Public Function BASS_GetConfig(opt As UInteger) As UInteger ' DIFFERS-WIN32
    End Function
    Public Declare Function BASS_ErrorGetCode Lib "bass" () As Integer
End Module
