' The C# host program of examples/hosts/BoostHost.cs in Visual Basic, with
' tovrin from the NuGet package: boosts raw PCM (stereo, 44100 Hz) through a
' BASS decoding stream with tovrin's DSP callback, and watches for a device
' failure with tovrin's sync callback.
'
'   BoostHost INPUT OUTPUT GAIN [s16|u8|f32]
'
' INPUT holds interleaved little-endian samples in the given format (s16 by
' default); OUTPUT, which must not exist yet, gets the boosted samples. A
' channel whose DSP data would not be 16-bit integers is refused with a
' message and status 1, as is any other error; OUTPUT is then not left behind.
Imports System
Imports System.Globalization
Imports System.IO
Imports System.Runtime.InteropServices

' The part of BASS this host calls, declared as its documentation gives it:
' its functions are stdcall on 32-bit Windows (Winapi), the only convention
' elsewhere. The registration functions take the callbacks as IntPtr, so
' tovrin's addresses pass straight through.
Module Bass
    Private Const Library As String = "bass"
    Public Const SAMPLE_8BITS As UInteger = 1, SAMPLE_FLOAT As UInteger = 256, STREAM_DECODE As UInteger = &H200000UI
    Public Const CONFIG_FLOATDSP As UInteger = 25, SYNC_DEV_FAIL As UInteger = 14
    Public Const ERROR_ENDED As Integer = 45
    Public ReadOnly STREAMPROC_PUSH As New IntPtr(-1)

    <StructLayout(LayoutKind.Sequential)>
    Public Structure BASS_CHANNELINFO
        Public freq, chans, flags, [ctype], origres, plugin, sample As UInteger
        Public filename As IntPtr
    End Structure

    <DllImport(Library, CallingConvention:=CallingConvention.Winapi)>
    Public Function BASS_Init(device As Integer, freq As UInteger, flags As UInteger, win As IntPtr, guid As IntPtr) As Boolean
    End Function
    <DllImport(Library, CallingConvention:=CallingConvention.Winapi)>
    Public Function BASS_Free() As Boolean
    End Function
    <DllImport(Library, CallingConvention:=CallingConvention.Winapi)>
    Public Function BASS_ErrorGetCode() As Integer
    End Function
    <DllImport(Library, CallingConvention:=CallingConvention.Winapi)>
    Public Function BASS_GetConfig(opt As UInteger) As UInteger
    End Function
    <DllImport(Library, CallingConvention:=CallingConvention.Winapi)>
    Public Function BASS_StreamCreate(freq As UInteger, chans As UInteger, flags As UInteger, proc As IntPtr, user As IntPtr) As UInteger
    End Function
    <DllImport(Library, CallingConvention:=CallingConvention.Winapi)>
    Public Function BASS_StreamPutData(handle As UInteger, buffer As Byte(), length As UInteger) As UInteger
    End Function
    <DllImport(Library, CallingConvention:=CallingConvention.Winapi)>
    Public Function BASS_StreamFree(handle As UInteger) As Boolean
    End Function
    <DllImport(Library, CallingConvention:=CallingConvention.Winapi)>
    Public Function BASS_ChannelGetInfo(handle As UInteger, <Out> ByRef info As BASS_CHANNELINFO) As Boolean
    End Function
    <DllImport(Library, CallingConvention:=CallingConvention.Winapi)>
    Public Function BASS_ChannelGetData(handle As UInteger, buffer As Byte(), length As UInteger) As UInteger
    End Function
    <DllImport(Library, CallingConvention:=CallingConvention.Winapi)>
    Public Function BASS_ChannelSetDSP(handle As UInteger, proc As IntPtr, user As IntPtr, priority As Integer) As UInteger
    End Function
    <DllImport(Library, CallingConvention:=CallingConvention.Winapi)>
    Public Function BASS_ChannelRemoveDSP(handle As UInteger, dsp As UInteger) As Boolean
    End Function
    <DllImport(Library, CallingConvention:=CallingConvention.Winapi)>
    Public Function BASS_ChannelSetSync(handle As UInteger, type As UInteger, param As ULong, proc As IntPtr, user As IntPtr) As UInteger
    End Function
    <DllImport(Library, CallingConvention:=CallingConvention.Winapi)>
    Public Function BASS_ChannelRemoveSync(handle As UInteger, sync As UInteger) As Boolean
    End Function
End Module

Module BoostHost
    Private Const Frequency As UInteger = 44100, Channels As UInteger = 2

    ' Why tovrin's gain callbacks cannot run on this channel, or Nothing if
    ' they can: they need 16-bit integer samples in the DSP buffers.
    Private Function Unsuitable(stream As UInteger) As String
        Dim info As BASS_CHANNELINFO
        If Not BASS_ChannelGetInfo(stream, info) Then Return "BASS_ChannelGetInfo failed"
        If (info.flags And SAMPLE_FLOAT) <> 0 Then Return "the channel has 32-bit floating-point samples"
        If (info.flags And SAMPLE_8BITS) <> 0 Then Return "the channel has 8-bit samples"
        If BASS_GetConfig(CONFIG_FLOATDSP) <> 0 Then Return "BASS_CONFIG_FLOATDSP is on: DSP functions get floating-point data"
        Return Nothing
    End Function

    ' Boosts `stream`, a suitable channel, into `output`.
    Private Sub Boost(stream As UInteger, output As Stream, gain As Single)
        Dim info As BASS_CHANNELINFO
        BASS_ChannelGetInfo(stream, info)
        Dim dsp = BASS_ChannelSetDSP(stream, Tovrin.tovrin_DSP_getProcAddress_boost(CInt(info.chans)), IntPtr.Zero, 0)
        Dim sync = BASS_ChannelSetSync(stream, SYNC_DEV_FAIL, 0, Tovrin.tovrin_DSP_getProcAddress_deviceFail(), IntPtr.Zero)
        Try
            If dsp = 0 OrElse sync = 0 Then
                Throw New IOException("cannot register tovrin's callbacks (error " & BASS_ErrorGetCode() & ")")
            End If
            Tovrin.tovrin_DSP_setVolume(gain)
            Dim buffer(4095) As Byte
            Dim got As UInteger = BASS_ChannelGetData(stream, buffer, CUInt(buffer.Length))
            While got <> UInteger.MaxValue
                output.Write(buffer, 0, CInt(got))
                ' Poll after each buffer: on a failure reset first, then react.
                If Tovrin.tovrin_getDeviceStatus() = Tovrin.DeviceFailed Then
                    Tovrin.tovrin_resetDeviceStatus()
                    Console.WriteLine("device failure seen; status reset, carrying on")
                End If
                got = BASS_ChannelGetData(stream, buffer, CUInt(buffer.Length))
            End While
            If BASS_ErrorGetCode() <> ERROR_ENDED Then
                Throw New IOException("BASS_ChannelGetData failed (error " & BASS_ErrorGetCode() & ")")
            End If
        Finally
            BASS_ChannelRemoveDSP(stream, dsp)
            BASS_ChannelRemoveSync(stream, sync)
        End Try
    End Sub

    Function Main(args As String()) As Integer
        If args.Length < 3 OrElse args.Length > 4 Then
            Console.Error.WriteLine("usage: BoostHost INPUT OUTPUT GAIN [s16|u8|f32]")
            Return 2
        End If
        Dim gain As Single
        If Not Single.TryParse(args(2), NumberStyles.Float, CultureInfo.InvariantCulture, gain) Then
            Console.Error.WriteLine("GAIN must be a number, not '" & args(2) & "'")
            Return 2
        End If
        Dim format = If(args.Length > 3, args(3), "s16")
        Dim flags = STREAM_DECODE Or If(format.StartsWith("u"), SAMPLE_8BITS, If(format.StartsWith("f"), SAMPLE_FLOAT, 0UI))
        Dim input As Byte()
        Try
            input = File.ReadAllBytes(args(0))
        Catch e As Exception When TypeOf e Is IOException OrElse TypeOf e Is UnauthorizedAccessException
            Console.Error.WriteLine("cannot read " & args(0) & ": " & e.Message)
            Return 1
        End Try
        If Not BASS_Init(0, Frequency, 0, IntPtr.Zero, IntPtr.Zero) Then
            Console.Error.WriteLine("BASS_Init failed (error " & BASS_ErrorGetCode() & ")")
            Return 1
        End If
        Tovrin.tovrin_init()
        Dim stream = BASS_StreamCreate(Frequency, Channels, flags, STREAMPROC_PUSH, IntPtr.Zero)
        BASS_StreamPutData(stream, input, CUInt(input.Length))
        Dim status = 1
        Dim why = Unsuitable(stream)
        If why IsNot Nothing Then
            Console.Error.WriteLine("refused: " & why & "; tovrin's boost needs 16-bit integer samples")
        Else
            Try
                Using output As New FileStream(args(1), FileMode.CreateNew) ' never an existing file
                    Try
                        Boost(stream, output, gain)
                        status = 0
                    Catch e As IOException
                        Console.Error.WriteLine(e.Message)
                    End Try
                End Using
                If status <> 0 Then File.Delete(args(1)) ' whole or not at all
            Catch e As Exception When TypeOf e Is IOException OrElse TypeOf e Is UnauthorizedAccessException
                Console.Error.WriteLine("cannot create " & args(1) & ": " & e.Message)
            End Try
        End If
        ' The DSP and the sync are removed: free the stream, then tovrin's lock.
        BASS_StreamFree(stream)
        Tovrin.tovrin_free()
        BASS_Free()
        Return status
    End Function
End Module
