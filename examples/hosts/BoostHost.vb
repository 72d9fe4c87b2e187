' The C# host program of examples/hosts/BoostHost.cs in Visual Basic, with
' tovrin from the NuGet package, for .NET 6 or later: boosts raw PCM
' (44100 Hz) through a BASS stream with tovrin's DSP callback, and watches for
' a device failure with tovrin's sync callback.
'
'   BoostHost INPUT OUTPUT GAIN [--channels N] [--format s16|u8|f32] [--float-dsp]
'             [--play [--device N] [--recover-within SECONDS] [--16-bit] [--no-ramp]]
'
' INPUT, a regular file (or a link to one), holds interleaved little-endian
' samples in the given format (s16 by default) with N channels (2 by
' default); OUTPUT, which must not exist yet (nor anything at its name: a
' folder, a link, a dangling link), gets the boosted samples. GAIN is a
' decimal number ("2", "-1", ".5", "2.5e-1"; no spaces, hex, "inf" or "nan")
' that a 32-bit float holds. --float-dsp turns BASS_CONFIG_FLOATDSP on first,
' as a host's other components might. A channel whose DSP data would not be
' 16-bit integers is refused with a message and status 1, as is an input that
' is not whole sample frames and any other error; OUTPUT is then not left
' behind. OUTPUT is written whole or not at all: into OUTPUT.part, which is
' created anew (never through a link left there), then moved to OUTPUT
' without replacing anything that appeared there meanwhile.
'
' By default the stream decodes: the host pulls the boosted data itself. With
' --play, BASS plays the stream on an output device and calls the callbacks on
' its own update thread; a second DSP function after tovrin's, a managed
' delegate, copies what goes to the device into OUTPUT. The device is BASS's
' "no sound" device 0 unless --device names another (1 is the system's
' default output); --16-bit opens it for 16-bit output (BASS_DEVICE_16BITS)
' and --no-ramp turns the stream's start ramp off (BASS_ATTRIB_NORAMP).
'
' While it plays, the host polls tovrin's failure flag every 10 ms. On a
' failure it resets the flag first, then reacts: it tries to play on
' (BASS_ChannelPlay), and while BASS refuses (BASS_ERROR_START) it reopens the
' device (BASS_Init with BASS_DEVICE_REINIT) every 100 ms for at most SECONDS
' (--recover-within, 10 by default), then plays on from where the stream
' stopped. It recovers for as long as the device keeps coming back; at the
' end it lists each failure (the first and the last 32 of them, with a count
' of those between). A device that does not come back within SECONDS ends the
' host with status 3, after it has freed what it holds; OUTPUT is not written.
' A BASS call that does not return cannot hold it longer: 2 s past SECONDS,
' or 5 s into BASS_Free, the host says which call it was and exits with
' status 3 at once.
'
' A device can also stall without BASS reporting it (2.4.18 reports no sound
' server that stopped answering, nor does 2.4.16 on Windows, which pauses the
' stream by its device instead): a stream that plays, or that its device
' paused, whose position has not moved for StallSeconds (4 s) is taken for a
' failure of the device; the host says so in a line, reopens the device at once (without asking
' BASS_ChannelPlay first), and takes it for back once the stream moves again,
' within SECONDS as for a reported failure.
'
' Ctrl-C (SIGINT; on Windows Ctrl-Break too) or SIGTERM, at any moment, stop
' the host within a second: it frees BASS, removes the OUTPUT.part it made
' (never one it found) and exits with status 130 or 143.
' The runtime runs the handler on a thread of its own: a signal that lands
' just as the host fails on its own (OUTPUT appeared meanwhile) may be seen
' only after that failure, which then gives status 1; nothing is left
' behind either way.
'
' Exit status: 0 done, 1 refused or failed, 2 bad arguments (one usage line),
' 3 the device did not come back, 130 SIGINT, 143 SIGTERM.
Imports System
Imports System.Collections.Generic
Imports System.Globalization
Imports System.IO
Imports System.Runtime.InteropServices
Imports System.Text.RegularExpressions
Imports System.Threading

' The part of BASS this host calls, with the values of BASS's own header: its
' functions are stdcall on 32-bit Windows (Winapi), the only convention
' elsewhere. The registration functions take tovrin's callbacks as IntPtr, so
' their addresses pass straight through.
Module Bass
    Private Const Library As String = "bass"
    Public Const SAMPLE_8BITS As UInteger = 1, SAMPLE_FLOAT As UInteger = 256, STREAM_DECODE As UInteger = &H200000UI
    Public Const DEVICE_16BITS As UInteger = 8, DEVICE_REINIT As UInteger = 128
    Public Const CONFIG_FLOATDSP As UInteger = 9, SYNC_DEV_FAIL As UInteger = 14, ATTRIB_NORAMP As UInteger = 11
    Public Const ACTIVE_STOPPED As UInteger = 0, ACTIVE_PLAYING As UInteger = 1, ACTIVE_PAUSED_DEVICE As UInteger = 4
    Public Const POS_BYTE As UInteger = 0
    ' In BASS_StreamPutData's length: the stream ends after this data.
    Public Const STREAMPROC_END As UInteger = &H80000000UI
    Public Const ERROR_ENDED As Integer = 45
    Public ReadOnly STREAMPROC_PUSH As New IntPtr(-1)

    <StructLayout(LayoutKind.Sequential)>
    Public Structure BASS_CHANNELINFO
        Public freq, chans, flags, [ctype], origres, plugin, sample As UInteger
        Public filename As IntPtr
    End Structure

    <StructLayout(LayoutKind.Sequential)>
    Public Structure BASS_DEVICEINFO
        Public name, driver As IntPtr
        Public flags As UInteger
    End Structure

    ' A DSP function of the host's own: a managed delegate, which BASS calls
    ' through a thunk that lives only as long as the delegate.
    <UnmanagedFunctionPointer(CallingConvention.Winapi)>
    Public Delegate Sub DSPPROC(handle As UInteger, channel As UInteger, buffer As IntPtr, length As UInteger, user As IntPtr)

    <DllImport(Library, CallingConvention:=CallingConvention.Winapi)>
    Public Function BASS_GetVersion() As UInteger
    End Function
    <DllImport(Library, CallingConvention:=CallingConvention.Winapi)>
    Public Function BASS_Init(device As Integer, freq As UInteger, flags As UInteger, win As IntPtr, guid As IntPtr) As Boolean
    End Function
    <DllImport(Library, CallingConvention:=CallingConvention.Winapi)>
    Public Function BASS_Free() As Boolean
    End Function
    <DllImport(Library, CallingConvention:=CallingConvention.Winapi)>
    Public Function BASS_GetDeviceInfo(device As UInteger, <Out> ByRef info As BASS_DEVICEINFO) As Boolean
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
    Public Function BASS_ChannelPlay(handle As UInteger, restart As Boolean) As Boolean
    End Function
    <DllImport(Library, CallingConvention:=CallingConvention.Winapi)>
    Public Function BASS_ChannelStop(handle As UInteger) As Boolean
    End Function
    <DllImport(Library, CallingConvention:=CallingConvention.Winapi)>
    Public Function BASS_ChannelIsActive(handle As UInteger) As UInteger
    End Function
    <DllImport(Library, CallingConvention:=CallingConvention.Winapi)>
    Public Function BASS_ChannelGetPosition(handle As UInteger, mode As UInteger) As ULong
    End Function
    <DllImport(Library, CallingConvention:=CallingConvention.Winapi)>
    Public Function BASS_ChannelSetAttribute(handle As UInteger, attrib As UInteger, value As Single) As Boolean
    End Function
    <DllImport(Library, CallingConvention:=CallingConvention.Winapi)>
    Public Function BASS_ChannelSetDSP(handle As UInteger, proc As IntPtr, user As IntPtr, priority As Integer) As UInteger
    End Function
    <DllImport(Library, CallingConvention:=CallingConvention.Winapi, EntryPoint:="BASS_ChannelSetDSP")>
    Public Function BASS_ChannelSetDSP(handle As UInteger, proc As DSPPROC, user As IntPtr, priority As Integer) As UInteger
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

' What the C library tells of a file on Linux: statx, whose buffer has the
' same layout on every architecture (the file's type in the 16 bits at offset
' 28), and strerror for the system's reason.
Module Posix
    Private Const AtCurrentFolder As Integer = -100
    Private Const StatxType As UInteger = 1
    Private Const TypeMask As Integer = &HF000, Regular As Integer = &H8000

    <DllImport("libc", SetLastError:=True)>
    Private Function statx(folder As Integer, path As String, flags As Integer, mask As UInteger, buffer As Byte()) As Integer
    End Function
    <DllImport("libc")>
    Private Function strerror([error] As Integer) As IntPtr
    End Function

    ' Nothing if `path` is a regular file (after links), else why not;
    ' Nothing too where the C library has no statx (another system).
    Public Function NotRegular(path As String) As String
        Dim buffer(255) As Byte
        Try
            If statx(AtCurrentFolder, path, 0, StatxType, buffer) <> 0 Then
                Return Marshal.PtrToStringAnsi(strerror(Marshal.GetLastWin32Error()))
            End If
        Catch e As Exception When TypeOf e Is DllNotFoundException OrElse TypeOf e Is EntryPointNotFoundException
            Return Nothing
        End Try
        If (BitConverter.ToUInt16(buffer, 28) And TypeMask) = Regular Then Return Nothing
        Return "not a regular file"
    End Function
End Module

Module BoostHost
    Private Const Frequency As UInteger = 44100
    ' BASS_StreamPutData takes the end-of-stream flag in bit 31 of the length.
    Private Const MaxInput As Long = &H7FFFFFFFL
    ' The failures that a play lists by number: the first and the last Kept.
    Private Const Kept As Integer = 32
    ' How long a BASS call may block past the host's own bound before the
    ' watchdog ends the host, in seconds.
    Private Const Grace As Integer = 2, FreeWithin As Integer = 5
    ' How long a device that came back may take to play again, in seconds.
    Private Const RestartStall As Integer = 3
    ' A stream, playing or paused by its device, whose position has not moved
    ' for this long, in seconds, is taken for a failure of the device that BASS
    ' did not report (2.4.18 reports no stopped sound server, 2.4.16 on Windows
    ' pauses the stream instead). Above the 2 s for which PulseAudio can
    ' hold a restarted stream's first buffer, and above the up to 3.0 s after
    ' which 2.4.16 reports a stopped server itself.
    Private Const StallSeconds As Integer = 4
    ' For this long after a stalled device is back, in seconds, a failure that
    ' BASS reports while the stream plays is that stall's own, late: 2.4.16 on
    ' Windows reports a stopped server once it answers again.
    Private Const LateReportSeconds As Integer = 2
    Private Const StatusFailed As Integer = 1, StatusDeviceGone As Integer = 3
    Private Const StatusInterrupted As Integer = 130, StatusTerminated As Integer = 143
    ' The largest finite 32-bit float.
    Private Const MaxGain As Double = 3.4028234663852886E+38
    Private ReadOnly Number As New Regex("\A[+-]?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][+-]?[0-9]+)?\z",
                                         RegexOptions.CultureInvariant)

    Private Class Options
        Public Input, Output As String
        Public Gain As Single
        Public Channels As UInteger = 2, Flags As UInteger = 0, SampleBytes As UInteger = 2
        Public FloatDsp, Play, NoRamp As Boolean
        Public Device As Integer = 0, RecoverWithin As Integer = 10
        Public DeviceFlags As UInteger = 0
    End Class

    ' One device failure that --play saw, and how the host got past it.
    Private Class Failure
        Public Number As Integer
        Public Seen, UnixTime As Double ' seconds into the play; since 1970
        Public State As UInteger        ' BASS_ChannelIsActive when it was seen
        Public PlayError As Integer     ' why BASS_ChannelPlay first refused, or 0
        Public Tries As Integer         ' BASS_Init(BASS_DEVICE_REINIT) calls
        Public BackAfter As Double = -1 ' seconds until it played on; -1: never
        Public Stalled As Boolean       ' seen by the host: the stream made no progress
    End Class

    ' Every failure counted; the first and the last Kept of them listed.
    Private Class Record
        Public ReadOnly First As New List(Of Failure)()
        Public ReadOnly Last As New Queue(Of Failure)()
        Public Count As Integer

        Public Function Add() As Failure
            Count += 1
            Dim failure As New Failure With {.Number = Count}
            If First.Count < Kept Then
                First.Add(failure)
            Else
                If Last.Count = Kept Then Last.Dequeue()
                Last.Enqueue(failure)
            End If
            Return failure
        End Function
    End Class

    ' What --play's tap has copied: written by BASS's update thread, read by
    ' the main thread only once the stream has stopped.
    Private Class Tap
        Public Data As Byte()
        Public Size As Integer
        Public Overflow As Boolean

        Public Sub Copy(handle As UInteger, channel As UInteger, buffer As IntPtr, length As UInteger, user As IntPtr)
            Dim room = Data.Length - Size
            Dim count = CInt(Math.Min(length, CUInt(room)))
            If length > room Then Overflow = True
            Marshal.Copy(buffer, Data, Size, count)
            Size += count
        End Sub
    End Class

    ' The tap's delegate: BASS may call it until the stream is freed, so it
    ' is held here, never only by the registration.
    Private tapProc As DSPPROC

    ' ---- Signals -----------------------------------------------------------

    ' The status of the signal that asked the host to stop, or 0.
    Private stopStatus As Integer
    ' OUTPUT.part once this run has created it; Nothing before and after.
    Private ownPart As String
    Private ReadOnly partLock As New Object()
    Private ReadOnly finished As New ManualResetEvent(False)
    Private signalHandlers As New List(Of PosixSignalRegistration)()

    Private ReadOnly Property Stopping As Boolean
        Get
            Return Volatile.Read(stopStatus) <> 0
        End Get
    End Property

    ' A signal: the main thread sees it within 10 ms wherever it waits and
    ' ends as asked. Should it be held in a call that blocks, the host ends
    ' here 800 ms later, its OUTPUT.part removed first.
    Private Sub StopHost(status As Integer)
        If Interlocked.CompareExchange(stopStatus, status, 0) <> 0 Then Return
        If finished.WaitOne(800) Then Return
        RemoveOwnPart()
        Console.Error.WriteLine("stopped by a signal")
        Environment.Exit(status)
    End Sub

    Private Sub RemoveOwnPart()
        SyncLock partLock
            If ownPart Is Nothing Then Return
            Try
                File.Delete(ownPart)
            Catch e As Exception When IsFileError(e)
            End Try
            ownPart = Nothing
        End SyncLock
    End Sub

    Private Sub CatchSignals()
        Dim handler As Action(Of PosixSignalContext) =
            Sub(context)
                context.Cancel = True
                StopHost(If(context.Signal = PosixSignal.SIGTERM, StatusTerminated, StatusInterrupted))
            End Sub
        signalHandlers.Add(PosixSignalRegistration.Create(PosixSignal.SIGINT, handler))
        signalHandlers.Add(PosixSignalRegistration.Create(PosixSignal.SIGTERM, handler))
        ' Ctrl-Break, which .NET names SIGQUIT on Windows.
        If OperatingSystem.IsWindows() Then
            signalHandlers.Add(PosixSignalRegistration.Create(PosixSignal.SIGQUIT, handler))
        End If
    End Sub

    ' ---- Arguments ---------------------------------------------------------

    ' A decimal number that a 32-bit float holds, spelt in the one way every
    ' host takes: digits, a point, an exponent; no spaces, hex, "inf" or "nan".
    Private Function ParseGain(text As String, ByRef gain As Double) As Boolean
        gain = 0
        Return Number.IsMatch(text) AndAlso
               Double.TryParse(text, NumberStyles.Float, CultureInfo.InvariantCulture, gain) AndAlso
               Math.Abs(gain) <= MaxGain
    End Function

    ' A whole number from `low` to `high`, in plain digits.
    Private Function ParseWhole(text As String, low As Integer, high As Integer, ByRef value As Integer) As Boolean
        Return Integer.TryParse(text, NumberStyles.None, CultureInfo.InvariantCulture, value) AndAlso
               value >= low AndAlso value <= high
    End Function

    ' The options, or Nothing after the usage line.
    Private Function Parse(args As String()) As Options
        Dim result As New Options()
        Dim why As String = Nothing
        Dim gain As Double = 0
        Dim deviceOptions = False
        If args.Length < 3 Then
            why = "INPUT, OUTPUT and GAIN are needed"
        ElseIf Not ParseGain(args(2), gain) Then
            why = "GAIN must be a number"
        End If
        Dim i = 3
        While why Is Nothing AndAlso i < args.Length
            Dim value = If(i + 1 < args.Length, args(i + 1), "")
            Dim whole As Integer
            Select Case args(i)
                Case "--channels"
                    If Not ParseWhole(value, 1, 32, whole) Then why = "--channels takes a whole number from 1 to 32"
                    result.Channels = CUInt(Math.Max(whole, 0))
                    i += 1
                Case "--format"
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
                Case "--float-dsp"
                    result.FloatDsp = True
                Case "--play"
                    result.Play = True
                Case "--device"
                    If Not ParseWhole(value, 0, 999, result.Device) Then why = "--device takes a device number from 0 to 999"
                    deviceOptions = True
                    i += 1
                Case "--recover-within"
                    If Not ParseWhole(value, 0, 3600, result.RecoverWithin) Then
                        why = "--recover-within takes whole seconds from 0 to 3600"
                    End If
                    deviceOptions = True
                    i += 1
                Case "--16-bit"
                    result.DeviceFlags = DEVICE_16BITS
                    deviceOptions = True
                Case "--no-ramp"
                    result.NoRamp = True
                    deviceOptions = True
                Case Else
                    why = "unknown option"
            End Select
            i += 1
        End While
        If why Is Nothing AndAlso deviceOptions AndAlso Not result.Play Then
            why = "--device, --recover-within, --16-bit and --no-ramp go with --play"
        End If
        If why IsNot Nothing Then
            Console.Error.WriteLine("BoostHost: " & why & "; usage: BoostHost INPUT OUTPUT GAIN " &
                                    "[--channels N] [--format s16|u8|f32] [--float-dsp] " &
                                    "[--play [--device N] [--recover-within SECONDS] [--16-bit] [--no-ramp]]")
            Return Nothing
        End If
        result.Input = args(0)
        result.Output = args(1)
        result.Gain = CSng(gain)
        Return result
    End Function

    ' ---- Files -------------------------------------------------------------

    ' "WHAT (error N)", with BASS's error code of the last call.
    Private Function WithError(what As String) As String
        Return what & " (error " & BASS_ErrorGetCode() & ")"
    End Function

    Private Function IsFileError(e As Exception) As Boolean
        Return TypeOf e Is IOException OrElse TypeOf e Is UnauthorizedAccessException OrElse
               TypeOf e Is ArgumentException OrElse TypeOf e Is NotSupportedException OrElse
               TypeOf e Is Security.SecurityException
    End Function

    ' Whether anything at all is at `path`: a file, a folder, a link, a
    ' dangling link (File.Exists tells of the link itself there).
    Private Function Exists(path As String) As Boolean
        Return File.Exists(path) OrElse Directory.Exists(path)
    End Function

    ' The whole of a regular file, or Nothing if it is larger than BASS takes
    ' at once; `size` gets its length. Throws on a file that cannot be read,
    ' an IOException saying why on one that is not a regular file (a FIFO
    ' would block the open for ever, a device read without end).
    Private Function ReadWhole(path As String, ByRef size As Long) As Byte()
        Dim why As String = Nothing
        If Directory.Exists(path) Then
            why = "not a regular file"
        ElseIf IO.Path.DirectorySeparatorChar = "/"c Then
            why = NotRegular(path)
        End If
        If why IsNot Nothing Then Throw New IOException(why)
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
    ' created anew, moved to PATH once written and closed; Nothing or what
    ' went wrong. A signal stops it between two pieces of the write.
    Private Function WriteWhole(path As String, data As Byte(), length As Integer) As String
        Const Piece As Integer = 1 << 20
        Dim part = path & ".part"
        Dim partExists = part & " exists already; remove it or give another OUTPUT"
        If Exists(part) Then Return partExists
        Dim output As FileStream
        SyncLock partLock
            If Stopping Then Return Nothing
            Try
                ' CreateNew opens with O_CREAT | O_EXCL: never through a link.
                output = New FileStream(part, FileMode.CreateNew, FileAccess.Write)
            Catch e As Exception When IsFileError(e)
                Return If(Exists(part), partExists, "cannot create " & part & ": " & e.Message)
            End Try
            ownPart = part
        End SyncLock
        Try
            Using output
                Dim done = 0
                While done < length AndAlso Not Stopping
                    output.Write(data, done, Math.Min(Piece, length - done))
                    done += Piece
                End While
            End Using
            If Stopping Then Return Nothing
            ' Never replaces what appeared at PATH meanwhile.
            File.Move(part, path, False)
            SyncLock partLock
                ownPart = Nothing
            End SyncLock
            Return Nothing
        Catch e As Exception When IsFileError(e)
            RemoveOwnPart()
            Return "cannot write " & path & ": " & e.Message
        End Try
    End Function

    ' ---- BASS --------------------------------------------------------------

    ' Why tovrin's gain callbacks cannot run on this channel ("refused: ..."),
    ' an error, or Nothing if they can: they need 16-bit integer samples in
    ' the DSP buffers.
    Private Function Unsuitable(stream As UInteger) As String
        Dim info As BASS_CHANNELINFO
        If Not BASS_ChannelGetInfo(stream, info) Then Return WithError("BASS_ChannelGetInfo failed")
        Dim why As String = Nothing
        If (info.flags And SAMPLE_FLOAT) <> 0 Then
            why = "the channel has 32-bit floating-point samples"
        ElseIf (info.flags And SAMPLE_8BITS) <> 0 Then
            why = "the channel has 8-bit samples"
        Else
            ' -1 is BASS's error value, not "on": this host cannot tell.
            Dim floatDsp = BASS_GetConfig(CONFIG_FLOATDSP)
            If floatDsp = UInteger.MaxValue Then Return WithError("cannot read BASS_CONFIG_FLOATDSP")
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

    ' Reads the decoding `stream` to its end into `output`, which has room for
    ' all that was put; `size` gets the length read. Nothing or what went wrong.
    Private Function Decode(stream As UInteger, output As Byte(), ByRef size As Integer) As String
        Dim buffer(4095) As Byte
        size = 0
        While Not Stopping
            Dim got = BASS_ChannelGetData(stream, buffer, CUInt(buffer.Length))
            If got = UInteger.MaxValue Then Exit While
            ' A push stream gives 0 until its end is put: never wait here.
            If got = 0 Then Return "BASS_ChannelGetData gave no data before the end of the stream"
            If got > output.Length - size Then Return "BASS_ChannelGetData gave more data than was put"
            Array.Copy(buffer, 0, output, size, got)
            size += CInt(got)
            PollDevice()
        End While
        If Not Stopping AndAlso BASS_ErrorGetCode() <> ERROR_ENDED Then
            Return WithError("BASS_ChannelGetData failed")
        End If
        Return Nothing
    End Function

    ' The watchdog: a BASS call that blocks (reopening or freeing a device
    ' whose sound server has stopped) must not hold the host past its bound.
    ' Armed with a number of seconds and the call it guards; when it fires, it
    ' says so and ends the process at once with StatusDeviceGone.
    Private Function Watch(seconds As Integer, [call] As String) As Timer
        Console.Out.Flush()
        Return New Timer(Sub(state)
                             Console.Error.WriteLine([call] & " did not return within " & seconds &
                                                     " s: giving up on the device")
                             Environment.Exit(StatusDeviceGone)
                         End Sub, Nothing, seconds * 1000, Timeout.Infinite)
    End Function

    Private ReadOnly clock As Diagnostics.Stopwatch = Diagnostics.Stopwatch.StartNew()

    Private Function Elapsed() As Double
        Return clock.Elapsed.TotalSeconds
    End Function

    Private Function UnixTime() As Double
        Return (DateTime.UtcNow - New DateTime(1970, 1, 1, 0, 0, 0, DateTimeKind.Utc)).TotalSeconds
    End Function

    Private Function Seconds(value As Double) As String
        Return value.ToString("F3", CultureInfo.InvariantCulture)
    End Function

    ' The device's position in `stream`, in bytes: what has been played.
    Private Function Position(stream As UInteger) As ULong
        Return BASS_ChannelGetPosition(stream, POS_BYTE)
    End Function

    ' Whether `stream`'s position moves from `from` within `seconds` (False
    ' too once a signal came).
    Private Function MovesWithin(stream As UInteger, from As ULong, seconds As Double) As Boolean
        Dim start = Elapsed()
        While Position(stream) = from
            If Stopping OrElse Elapsed() - start >= seconds Then Return False
            Thread.Sleep(10)
        End While
        Return True
    End Function

    ' After a failure of the device: plays `stream` on from where it stopped,
    ' reopening the device while BASS refuses, for at most RecoverWithin
    ' seconds; fills in how it went. A stalled device, which BASS did not
    ' report and which plays on as far as BASS can tell, is reopened at once,
    ' and is back only once the stream's position moves again. True once it
    ' plays, False if the device did not come back (or a signal came).
    Private Function Recover(options As Options, stream As UInteger, failure As Failure) As Boolean
        Dim start = Elapsed()
        Using Watch(options.RecoverWithin + Grace, "BASS_Init with BASS_DEVICE_REINIT")
            While Not Stopping
                If Not failure.Stalled AndAlso BASS_ChannelPlay(stream, False) Then
                    failure.BackAfter = Elapsed() - start
                    Exit While
                End If
                If Not failure.Stalled AndAlso failure.PlayError = 0 Then failure.PlayError = BASS_ErrorGetCode()
                ' BASS_ERROR_START: the device has stopped; reopen it in place.
                ' The stream, its DSP functions and syncs stay as they were.
                failure.Tries += 1
                If BASS_Init(options.Device, Frequency, options.DeviceFlags Or DEVICE_REINIT, IntPtr.Zero, IntPtr.Zero) AndAlso
                        BASS_ChannelPlay(stream, False) Then
                    Dim left = options.RecoverWithin - (Elapsed() - start)
                    If Not failure.Stalled OrElse MovesWithin(stream, Position(stream), Math.Max(left, 0.1)) Then
                        failure.BackAfter = Elapsed() - start
                        Exit While
                    End If
                End If
                If Elapsed() - start >= options.RecoverWithin Then Exit While
                Thread.Sleep(100)
            End While
        End Using
        Return failure.BackAfter >= 0
    End Function

    ' Plays `stream` on the current device until it stops, the tap copying
    ' what goes to the device, and gets past each failure of the device;
    ' Nothing or what went wrong, `gone` set if the device did not come back.
    ' A failure is what tovrin's flag reports, or a stream playing or paused
    ' by its device (never by the host) that made no progress for
    ' StallSeconds. The wait is bounded by the audio's length
    ' and a margin, plus RestartStall for each time the device came back and
    ' the time each stall took to see.
    Private Function Play(options As Options, stream As UInteger, tap As Tap, frame As UInteger, record As Record,
                          ByRef gone As Boolean) As String
        Dim limit As Long = (tap.Data.Length \ frame \ Frequency) * 100 + 1000
        Dim waited As Long = 0
        Dim start = Elapsed(), moved = start, lateUntil = 0.0
        Dim at = Position(stream), was As ULong
        gone = False
        If Not BASS_ChannelPlay(stream, False) Then Return WithError("cannot play the stream")
        If options.Device <> 0 Then Console.WriteLine("playing on device " & options.Device)
        While Not Stopping AndAlso waited < limit
            Dim state = BASS_ChannelIsActive(stream)
            If state = ACTIVE_STOPPED Then Exit While
            waited += 1
            was = at
            at = Position(stream)
            If at <> was Then moved = Elapsed()
            If Tovrin.tovrin_getDeviceStatus() = Tovrin.DeviceFailed AndAlso state = ACTIVE_PLAYING AndAlso
                    Elapsed() < lateUntil Then
                Tovrin.tovrin_resetDeviceStatus()
                lateUntil = 0
                Console.WriteLine("device failure reported late, the stall before: not a new failure")
            End If
            If Tovrin.tovrin_getDeviceStatus() = Tovrin.DeviceFailed OrElse
                    ((state = ACTIVE_PLAYING OrElse state = ACTIVE_PAUSED_DEVICE) AndAlso
                     Elapsed() - moved >= StallSeconds) Then
                Dim failure = record.Add()
                failure.Stalled = Tovrin.tovrin_getDeviceStatus() <> Tovrin.DeviceFailed
                ' Reset first, then react: a failure that BASS reports while
                ' the device is being reopened stays recorded for the next poll.
                Tovrin.tovrin_resetDeviceStatus()
                failure.Seen = Elapsed() - start
                failure.UnixTime = UnixTime()
                failure.State = BASS_ChannelIsActive(stream)
                If failure.Stalled Then
                    Console.WriteLine("device stalled: the stream made no progress for " & StallSeconds &
                                      " s, which BASS did not report")
                End If
                Console.WriteLine("device failure seen at " & Seconds(failure.Seen) & " s (unix time " &
                                  Seconds(failure.UnixTime) & "); status reset; channel state " & failure.State)
                If Not Recover(options, stream, failure) Then
                    gone = Not Stopping
                    Return Nothing
                End If
                Console.WriteLine("device back after " & Seconds(failure.BackAfter) & " s (BASS_ChannelPlay error " &
                                  failure.PlayError & ", " & failure.Tries &
                                  " BASS_Init with BASS_DEVICE_REINIT); playing on")
                ' A device that starts again can hold its first buffer for a
                ' while (PulseAudio's, 2 s): that much more time to play, and
                ' the time a stall took to see.
                limit += (RestartStall + If(failure.Stalled, StallSeconds, 0)) * 100
                moved = Elapsed()
                at = Position(stream)
                lateUntil = If(failure.Stalled, moved + LateReportSeconds, 0.0)
            End If
            Thread.Sleep(10)
        End While
        Dim ended = BASS_ChannelIsActive(stream) = ACTIVE_STOPPED
        BASS_ChannelStop(stream)
        PollDevice()
        If Not Stopping AndAlso (Not ended OrElse tap.Overflow) Then Return "the stream did not play to its end"
        Return Nothing
    End Function

    ' What --play saw of the device, at the end.
    Private Sub Report(options As Options, record As Record)
        Dim device As BASS_DEVICEINFO
        Dim name = If(BASS_GetDeviceInfo(CUInt(options.Device), device), Marshal.PtrToStringAnsi(device.name), "no name")
        Console.WriteLine("played on device " & options.Device & " (" & name & "): " & record.Count &
                          " device failure" & If(record.Count = 1, "", "s"))
        Dim listed As New List(Of Failure)(record.First)
        listed.AddRange(record.Last)
        Dim previous = 0
        For Each failure In listed
            If failure.Number > previous + 1 Then
                Console.WriteLine("  failures " & (previous + 1) & " to " & (failure.Number - 1) &
                                  ": not listed (each was seen and recovered as printed above)")
            End If
            previous = failure.Number
            Dim seen = "  failure " & failure.Number & ": seen at " & Seconds(failure.Seen) & " s" &
                       If(failure.Stalled, " (stalled)", "")
            If failure.BackAfter >= 0 Then
                Console.WriteLine(seen & ", back after " & Seconds(failure.BackAfter) & " s")
            Else
                Console.WriteLine(seen & ", not back within " & options.RecoverWithin & " s")
            End If
        Next
    End Sub

    ' Boosts `stream` into OUTPUT: checks the channel and the input, registers
    ' tovrin's callbacks (and with --play the tap after them), queues the input
    ' and ends the stream, decodes or plays, and writes; Nothing or what went
    ' wrong, `status` the exit status. The callbacks are removed again.
    Private Function Boost(stream As UInteger, options As Options, input As Byte(), size As Long,
                           ByRef status As Integer) As String
        Dim why = Unsuitable(stream)
        Dim frame = options.SampleBytes * options.Channels
        status = StatusFailed
        If why IsNot Nothing Then Return why
        If size Mod frame <> 0 Then
            Return "refused: " & options.Input & " is " & size & " bytes, not a whole number of " &
                   frame & "-byte sample frames"
        End If
        If size > MaxInput Then
            Return "refused: " & options.Input & " is too large: BASS takes at most " & MaxInput &
                   " bytes at once"
        End If
        If Exists(options.Output) Then Return options.Output & " exists already; give a new file"
        If options.NoRamp AndAlso Not BASS_ChannelSetAttribute(stream, ATTRIB_NORAMP, 1) Then
            Return WithError("cannot turn the start ramp off")
        End If
        Dim info As BASS_CHANNELINFO
        BASS_ChannelGetInfo(stream, info)
        Dim dsp = BASS_ChannelSetDSP(stream, Tovrin.tovrin_DSP_getProcAddress_boost(CInt(info.chans)), IntPtr.Zero, 0)
        Dim sync = BASS_ChannelSetSync(stream, SYNC_DEV_FAIL, 0, Tovrin.tovrin_DSP_getProcAddress_deviceFail(), IntPtr.Zero)
        Dim output(CInt(size) - 1) As Byte
        Dim tap As New Tap With {.Data = output}
        Dim record As New Record()
        Try
            If options.Play Then
                tapProc = AddressOf tap.Copy
                If BASS_ChannelSetDSP(stream, tapProc, IntPtr.Zero, -1) = 0 Then dsp = 0
            End If
            If dsp = 0 OrElse sync = 0 Then Return WithError("cannot register tovrin's callbacks")
            Tovrin.tovrin_DSP_setVolume(options.Gain)
            ' The input and the end of the stream, after the callbacks: a
            ' stream that plays takes its first buffer through them at once.
            ' Without the end flag BASS waits for more data for ever.
            If BASS_StreamPutData(stream, input, CUInt(size) Or STREAMPROC_END) = UInteger.MaxValue Then
                Return WithError("BASS_StreamPutData failed")
            End If
            Dim length = 0
            Dim gone = False
            If options.Play Then
                why = Play(options, stream, tap, frame, record, gone)
                length = tap.Size
            Else
                why = Decode(stream, output, length)
            End If
            If options.Play AndAlso options.Device <> 0 Then Report(options, record)
            If gone Then
                status = StatusDeviceGone
                Return "device " & options.Device & " did not come back within " & options.RecoverWithin & " s: giving up"
            End If
            If why Is Nothing AndAlso Not Stopping Then why = WriteWhole(options.Output, output, length)
            If why Is Nothing Then status = 0
            Return why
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
        CatchSignals()
        Dim status = Run(options)
        If Stopping Then
            RemoveOwnPart()
            status = stopStatus
        End If
        Console.Out.Flush()
        finished.Set()
        GC.KeepAlive(signalHandlers)
        Return status
    End Function

    Private Function Run(options As Options) As Integer
        Dim input As Byte()
        Dim size As Long
        Try
            input = ReadWhole(options.Input, size)
        Catch e As Exception When IsFileError(e) OrElse TypeOf e Is OutOfMemoryException
            Console.Error.WriteLine("cannot read " & options.Input & ": " & e.Message)
            Return StatusFailed
        End Try
        Dim bassStarted = False, tovrinStarted = False
        Dim stream As UInteger = 0
        Dim status = StatusFailed
        Dim why As String = Nothing
        Try
            If options.Play Then
                Dim version = BASS_GetVersion()
                Console.WriteLine("BASS version " & (version >> 24) & "." & ((version >> 16) And &HFFUI) & "." &
                                  ((version >> 8) And &HFFUI) & "." & (version And &HFFUI))
            End If
            bassStarted = BASS_Init(options.Device, Frequency, options.DeviceFlags, IntPtr.Zero, IntPtr.Zero)
            If Not bassStarted Then
                why = WithError("BASS_Init of device " & options.Device & " failed")
            ElseIf options.FloatDsp AndAlso Not BASS_SetConfig(CONFIG_FLOATDSP, 1) Then
                why = WithError("cannot turn BASS_CONFIG_FLOATDSP on")
            Else
                tovrinStarted = Tovrin.tovrin_init() = 1
                If Not tovrinStarted Then
                    why = "tovrin_init failed"
                Else
                    stream = BASS_StreamCreate(Frequency, options.Channels,
                                               If(options.Play, 0UI, STREAM_DECODE) Or options.Flags,
                                               STREAMPROC_PUSH, IntPtr.Zero)
                    If stream = 0 Then
                        why = WithError("BASS_StreamCreate failed")
                    Else
                        why = Boost(stream, options, input, size, status)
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
        If bassStarted Then
            ' On a device whose sound server has stopped, this can block.
            Dim watchdog = If(options.Device <> 0, Watch(FreeWithin, "BASS_Free"), Nothing)
            BASS_Free()
            If watchdog IsNot Nothing Then watchdog.Dispose()
        End If
        If why Is Nothing Then Return status
        If Not Stopping Then Console.Error.WriteLine(why)
        Return If(status = 0, StatusFailed, status)
    End Function
End Module
