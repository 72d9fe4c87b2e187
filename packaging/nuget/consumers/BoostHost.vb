' The C# host program of examples/hosts/BoostHost.cs in Visual Basic, with
' tovrin from the NuGet package: boosts raw PCM (44100 Hz) through a BASS
' decoding stream with tovrin's DSP callback, and watches for a device failure
' with tovrin's sync callback.
'
'   BoostHost INPUT OUTPUT GAIN [--channels N] [--format s16|u8|f32] [--float-dsp]
'
' INPUT holds interleaved little-endian samples in the given format (s16 by
' default) with N channels (2 by default); OUTPUT, which must not exist yet,
' gets the boosted samples. --float-dsp turns BASS_CONFIG_FLOATDSP on first,
' as a host's other components might. A channel whose DSP data would not be
' 16-bit integers is refused with a message and status 1, as is an input that
' is not whole sample frames and any other error; OUTPUT is then not left
' behind. OUTPUT is written whole or not at all: into OUTPUT.part, then
' renamed. A usage error is one line and status 2.
Imports System
Imports System.Globalization
Imports System.IO
Imports System.Runtime.InteropServices

' The part of BASS this host calls, with the values of BASS's own header: its
' functions are stdcall on 32-bit Windows (Winapi), the only convention
' elsewhere. The registration functions take the callbacks as IntPtr, so
' tovrin's addresses pass straight through.
Module Bass
    Private Const Library As String = "bass"
    Public Const SAMPLE_8BITS As UInteger = 1, SAMPLE_FLOAT As UInteger = 256, STREAM_DECODE As UInteger = &H200000UI
    Public Const CONFIG_FLOATDSP As UInteger = 9, SYNC_DEV_FAIL As UInteger = 14
    ' In BASS_StreamPutData's length: the stream ends after this data.
    Public Const STREAMPROC_END As UInteger = &H80000000UI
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
    Public Function BASS_SetConfig(opt As UInteger, value As UInteger) As Boolean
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
    Private Const Frequency As UInteger = 44100
    ' BASS_StreamPutData takes the end-of-stream flag in bit 31 of the length.
    Private Const MaxInput As Long = &H7FFFFFFFL

    Private Class Options
        Public Input, Output As String
        Public Gain As Single
        Public Channels As UInteger = 2, Flags As UInteger = 0, SampleBytes As UInteger = 2
        Public FloatDsp As Boolean
    End Class

    ' A number as C's strtod reads it, "nan" and "inf" in any case included
    ' (which Mono and .NET Framework do not parse).
    Private Function ParseGain(text As String, ByRef gain As Double) As Boolean
        If Double.TryParse(text, NumberStyles.Float, CultureInfo.InvariantCulture, gain) Then Return True
        Dim word = text.ToLowerInvariant()
        Dim negative = word.StartsWith("-")
        If negative OrElse word.StartsWith("+") Then word = word.Substring(1)
        If word = "nan" Then
            gain = Double.NaN
        ElseIf word = "inf" OrElse word = "infinity" Then
            gain = If(negative, Double.NegativeInfinity, Double.PositiveInfinity)
        Else
            Return False
        End If
        Return True
    End Function

    ' The options, or Nothing after the usage line.
    Private Function Parse(args As String()) As Options
        Dim result As New Options()
        Dim why As String = Nothing
        Dim gain As Double = 0
        If args.Length < 3 Then
            why = "INPUT, OUTPUT and GAIN are needed"
        ElseIf Not ParseGain(args(2), gain) Then
            why = "GAIN must be a number"
        End If
        Dim i = 3
        While why Is Nothing AndAlso i < args.Length
            Dim value = If(i + 1 < args.Length, args(i + 1), "")
            Dim channels As UInteger
            If args(i) = "--channels" Then
                If Not UInteger.TryParse(value, NumberStyles.None, CultureInfo.InvariantCulture, channels) OrElse
                        channels < 1 OrElse channels > 32 Then
                    why = "--channels takes a whole number from 1 to 32"
                End If
                result.Channels = channels
                i += 1
            ElseIf args(i) = "--format" Then
                If value = "s16" Then
                    result.Flags = 0
                    result.SampleBytes = 2
                ElseIf value = "u8" Then
                    result.Flags = SAMPLE_8BITS
                    result.SampleBytes = 1
                ElseIf value = "f32" Then
                    result.Flags = SAMPLE_FLOAT
                    result.SampleBytes = 4
                Else
                    why = "--format takes s16, u8 or f32"
                End If
                i += 1
            ElseIf args(i) = "--float-dsp" Then
                result.FloatDsp = True
            Else
                why = "unknown option"
            End If
            i += 1
        End While
        If why IsNot Nothing Then
            Console.Error.WriteLine("BoostHost: " & why & "; usage: BoostHost INPUT OUTPUT GAIN " &
                                    "[--channels N] [--format s16|u8|f32] [--float-dsp]")
            Return Nothing
        End If
        result.Input = args(0)
        result.Output = args(1)
        result.Gain = CSng(gain)
        Return result
    End Function

    Private Function IsFileError(e As Exception) As Boolean
        Return TypeOf e Is IOException OrElse TypeOf e Is UnauthorizedAccessException OrElse
               TypeOf e Is ArgumentException OrElse TypeOf e Is NotSupportedException OrElse
               TypeOf e Is Security.SecurityException
    End Function

    ' The whole of a file, or Nothing if it is larger than BASS takes at
    ' once; `size` gets its length. Throws on a file that cannot be read.
    Private Function ReadWhole(path As String, ByRef size As Long) As Byte()
        Using file As New FileStream(path, FileMode.Open, FileAccess.Read)
            size = file.Length
            If size > MaxInput Then Return Nothing
            Dim data(CInt(size) - 1) As Byte
            Dim done = 0
            While done < data.Length
                Dim got = file.Read(data, done, data.Length - done)
                If got = 0 Then Throw New EndOfStreamException()
                done += got
            End While
            Return data
        End Using
    End Function

    ' Writes `length` bytes to `path` whole or not at all: into PATH.part,
    ' renamed to PATH once written and closed; Nothing or what went wrong.
    Private Function WriteWhole(path As String, data As Byte(), length As Integer) As String
        Dim part = path & ".part"
        If File.Exists(part) OrElse Directory.Exists(part) Then
            Return part & " exists already; remove it or give another OUTPUT"
        End If
        Dim output As FileStream
        Try
            output = New FileStream(part, FileMode.CreateNew, FileAccess.Write)
        Catch e As Exception When IsFileError(e)
            Return "cannot create " & part
        End Try
        Try
            Using output
                output.Write(data, 0, length)
            End Using
            File.Move(part, path)
            Return Nothing
        Catch e As Exception When IsFileError(e)
            Try
                File.Delete(part)
            Catch again As Exception When IsFileError(again)
            End Try
            Return "cannot write " & path
        End Try
    End Function

    ' Why tovrin's gain callbacks cannot run on this channel ("refused: ..."),
    ' an error, or Nothing if they can: they need 16-bit integer samples in
    ' the DSP buffers.
    Private Function Unsuitable(stream As UInteger) As String
        Dim info As BASS_CHANNELINFO
        If Not BASS_ChannelGetInfo(stream, info) Then
            Return "BASS_ChannelGetInfo failed (error " & BASS_ErrorGetCode() & ")"
        End If
        Dim why As String = Nothing
        If (info.flags And SAMPLE_FLOAT) <> 0 Then
            why = "the channel has 32-bit floating-point samples"
        ElseIf (info.flags And SAMPLE_8BITS) <> 0 Then
            why = "the channel has 8-bit samples"
        Else
            ' -1 is BASS's error value, not "on": this host cannot tell.
            Dim floatDsp = BASS_GetConfig(CONFIG_FLOATDSP)
            If floatDsp = UInteger.MaxValue Then
                Return "cannot read BASS_CONFIG_FLOATDSP (error " & BASS_ErrorGetCode() & ")"
            End If
            If floatDsp <> 0 Then why = "BASS_CONFIG_FLOATDSP is on: DSP functions get floating-point data"
        End If
        If why Is Nothing Then Return Nothing
        Return "refused: " & why & "; tovrin's boost needs 16-bit integer samples"
    End Function

    ' Polls the device status: on a failure, reset first, then react.
    Private Sub PollDevice()
        If Tovrin.tovrin_getDeviceStatus() = Tovrin.DeviceFailed Then
            Tovrin.tovrin_resetDeviceStatus()
            Console.WriteLine("device failure seen; status reset, carrying on")
        End If
    End Sub

    ' Reads the decoding `stream`, of `size` bytes put, to its end into
    ' `output`; Nothing or what went wrong.
    Private Function Decode(stream As UInteger, output As MemoryStream, size As Long) As String
        Dim buffer(4095) As Byte
        Dim got = BASS_ChannelGetData(stream, buffer, CUInt(buffer.Length))
        While got <> UInteger.MaxValue
            ' A push stream gives 0 until its end is put: never wait here.
            If got = 0 Then Return "BASS_ChannelGetData gave no data before the end of the stream"
            If got > size - output.Length Then Return "BASS_ChannelGetData gave more data than was put"
            output.Write(buffer, 0, CInt(got))
            PollDevice()
            got = BASS_ChannelGetData(stream, buffer, CUInt(buffer.Length))
        End While
        If BASS_ErrorGetCode() <> ERROR_ENDED Then
            Return "BASS_ChannelGetData failed (error " & BASS_ErrorGetCode() & ")"
        End If
        Return Nothing
    End Function

    ' Boosts `stream` into OUTPUT: checks the channel and the input, registers
    ' tovrin's callbacks, queues the input and ends the stream, decodes and
    ' writes; Nothing or what went wrong. The callbacks are removed again.
    Private Function Boost(stream As UInteger, options As Options, input As Byte(), size As Long) As String
        Dim why = Unsuitable(stream)
        Dim frame = options.SampleBytes * options.Channels
        If why IsNot Nothing Then Return why
        If size Mod frame <> 0 Then
            Return "refused: " & options.Input & " is " & size & " bytes, not a whole number of " &
                   frame & "-byte sample frames"
        End If
        If size > MaxInput Then
            Return "refused: " & options.Input & " is too large: BASS takes at most " & MaxInput &
                   " bytes at once"
        End If
        If File.Exists(options.Output) OrElse Directory.Exists(options.Output) Then
            Return options.Output & " exists already; give a new file"
        End If
        Dim info As BASS_CHANNELINFO
        BASS_ChannelGetInfo(stream, info)
        Dim dsp = BASS_ChannelSetDSP(stream, Tovrin.tovrin_DSP_getProcAddress_boost(CInt(info.chans)), IntPtr.Zero, 0)
        Dim sync = BASS_ChannelSetSync(stream, SYNC_DEV_FAIL, 0, Tovrin.tovrin_DSP_getProcAddress_deviceFail(), IntPtr.Zero)
        Try
            If dsp = 0 OrElse sync = 0 Then
                Return "cannot register tovrin's callbacks (error " & BASS_ErrorGetCode() & ")"
            End If
            Tovrin.tovrin_DSP_setVolume(options.Gain)
            ' The input and the end of the stream, after the callbacks (a
            ' stream that played would take its first buffer through them at
            ' once). Without the end flag BASS waits for more data for ever.
            If BASS_StreamPutData(stream, input, CUInt(size) Or STREAMPROC_END) = UInteger.MaxValue Then
                Return "BASS_StreamPutData failed (error " & BASS_ErrorGetCode() & ")"
            End If
            Dim output As New MemoryStream(CInt(size))
            why = Decode(stream, output, size)
            If why IsNot Nothing Then Return why
            Return WriteWhole(options.Output, output.GetBuffer(), CInt(output.Length))
        Finally
            ' BASS calls the callbacks no more once they are removed and the
            ' stream freed; only then is tovrin's lock destroyed.
            If dsp <> 0 Then BASS_ChannelRemoveDSP(stream, dsp)
            If sync <> 0 Then BASS_ChannelRemoveSync(stream, sync)
        End Try
    End Function

    Function Main(args As String()) As Integer
        Dim options = Parse(args)
        If options Is Nothing Then Return 2
        Dim input As Byte()
        Dim size As Long
        Try
            input = ReadWhole(options.Input, size)
        Catch e As Exception When IsFileError(e) OrElse TypeOf e Is OutOfMemoryException
            Console.Error.WriteLine("cannot read " & options.Input)
            Return 1
        End Try
        Dim bassStarted = False, tovrinStarted = False
        Dim stream As UInteger = 0
        Dim why As String = Nothing
        Try
            bassStarted = BASS_Init(0, Frequency, 0, IntPtr.Zero, IntPtr.Zero)
            If Not bassStarted Then
                why = "BASS_Init failed (error " & BASS_ErrorGetCode() & ")"
            ElseIf options.FloatDsp AndAlso Not BASS_SetConfig(CONFIG_FLOATDSP, 1) Then
                why = "cannot turn BASS_CONFIG_FLOATDSP on (error " & BASS_ErrorGetCode() & ")"
            Else
                tovrinStarted = Tovrin.tovrin_init() = 1
                If Not tovrinStarted Then
                    why = "tovrin_init failed"
                Else
                    stream = BASS_StreamCreate(Frequency, options.Channels, STREAM_DECODE Or options.Flags,
                                               STREAMPROC_PUSH, IntPtr.Zero)
                    If stream = 0 Then
                        why = "BASS_StreamCreate failed (error " & BASS_ErrorGetCode() & ")"
                    Else
                        why = Boost(stream, options, input, size)
                    End If
                End If
            End If
        Catch e As Exception When TypeOf e Is DllNotFoundException OrElse
                                  TypeOf e Is EntryPointNotFoundException OrElse
                                  TypeOf e Is BadImageFormatException
            ' A library that cannot be loaded, in the runtime's own words.
            why = e.GetType().FullName & ": " & e.Message
        End Try
        If stream <> 0 Then BASS_StreamFree(stream)
        If tovrinStarted Then Tovrin.tovrin_free()
        If bassStarted Then BASS_Free()
        If why Is Nothing Then Return 0
        Console.Error.WriteLine(why)
        Return 1
    End Function
End Module
