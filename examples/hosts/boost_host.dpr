{ A whole host of tovrin in Delphi or Free Pascal (fpc -Mdelphi): boosts raw
  PCM (44100 Hz) through a BASS stream with tovrin's DSP callback, and
  watches for a device failure with tovrin's sync callback.

    boost_host INPUT OUTPUT GAIN [--channels N] [--format s16|u8|f32]
               [--float-dsp] [--play [--device N] [--recover-within SECONDS]
               [--16-bit] [--no-ramp]]

  INPUT, a regular file (or a link to one), holds interleaved little-endian
  samples in the given format (s16 by default) with N channels (2 by
  default); OUTPUT gets the boosted samples. GAIN is a decimal number ("2",
  "2.5", ".5", "1e1", "-1"), finite as a 32-bit float. --float-dsp turns
  BASS_CONFIG_FLOATDSP on first, as a host's other components might. A
  channel whose DSP data would not be 16-bit integers is refused with a
  message and status 1, as is an input that is not whole sample frames and
  any other error; OUTPUT is then not left behind. Nothing at all may be at
  OUTPUT yet (a dangling link counts). OUTPUT is written whole or not at all:
  into OUTPUT.part, which the host creates itself (never opening or
  following anything found there), then linked to OUTPUT (moved, on
  Windows) without replacing what may have appeared there meanwhile. A
  usage error is one line and status 2.

  By default the stream decodes: the host pulls the boosted data itself.
  With --play, BASS plays the stream on an output device and calls the
  callbacks on its own update thread; a second DSP function after tovrin's
  copies what goes to the device into OUTPUT. The device is BASS's "no
  sound" device 0 unless --device names another (1 is the system's default
  output); --16-bit opens it for 16-bit output (BASS_DEVICE_16BITS) and
  --no-ramp turns the stream's start ramp off (BASS_ATTRIB_NORAMP), so that
  the device gets the boosted samples unchanged.

  While it plays, the host polls tovrin's failure flag every 10 ms. On a
  failure it resets the flag first, then reacts: it tries to play on
  (BASS_ChannelPlay), and while BASS refuses (the device has stopped:
  BASS_ERROR_START) it reopens the device (BASS_Init with
  BASS_DEVICE_REINIT) every 100 ms for at most SECONDS (--recover-within, 10
  by default), then plays on from where the stream stopped; it does so for
  as long as the device keeps coming back. At the end it lists the failures:
  when each was seen, and how long the device took to come back (the first
  and the last few of a long run, and how many between). A device that does
  not come back within SECONDS ends the host with status 3, after it has
  freed what it holds; OUTPUT is not written. A BASS call that does not
  return (reopening or freeing a device whose sound server has stopped can
  block for 30 s) cannot hold it longer: 2 s past SECONDS, or 5 s into
  BASS_Free, a watchdog thread says which call it was and ends the host with
  status 3 at once.

  A device can also stall without BASS reporting it (2.4.18 reports no
  sound server that stopped answering, nor does 2.4.16 on Windows, which
  pauses the stream by its device instead): a stream that plays, or that
  its device paused, whose position has not moved for StallSeconds (4 s) is
  taken for a failure of the device; the host says so in a line, reopens the device at once (without asking
  BASS_ChannelPlay first), and takes it for back once the stream's position
  moves again, within SECONDS as for a reported failure. The report marks
  such failures "(stalled)".

  SIGINT (Ctrl-C, and Ctrl-Break on Windows) or SIGTERM, at any moment, ends
  the host within a second with status 130 or 143: it stops, frees BASS
  where its calls return in time, and removes the OUTPUT.part that it
  created (never one it found).

  Exit status: 0 done, 1 refused or failed, 2 bad arguments, 3 the device
  did not come back, 130 SIGINT, 143 SIGTERM.

  Linked to tovrin through the unit Tovrin; compiled with -dTOVRIN_DYNAMIC,
  it loads tovrin at run time through TovrinDynamic. On Linux, fpc links
  both libraries: give it their folders with -Fl. }
program boost_host;

{$IFDEF MSWINDOWS}
  {$APPTYPE CONSOLE}
{$ENDIF}

uses
{$IFDEF UNIX}
  cthreads, BaseUnix,
{$ENDIF}
{$IFDEF MSWINDOWS}
  Windows,
{$ENDIF}
  Classes, DateUtils, Math, SysUtils,
{$IFDEF TOVRIN_DYNAMIC}
  TovrinDynamic;
{$ELSE}
  Tovrin;
{$ENDIF}

{ The part of BASS this host calls, with the values of BASS's own header:
  stdcall on Windows, cdecl elsewhere. The registration functions take the
  callbacks as Pointer, so tovrin's addresses pass straight through. }
const
{$IFDEF MSWINDOWS}
  BassLibrary = 'bass.dll';
{$ELSE}
  BassLibrary = 'libbass.so';
{$ENDIF}
  BASS_SAMPLE_8BITS = 1;
  BASS_SAMPLE_FLOAT = 256;
  BASS_STREAM_DECODE = $200000;
  BASS_CONFIG_FLOATDSP = 9;
  BASS_SYNC_DEV_FAIL = 14;
  { In BASS_StreamPutData's length: the stream ends after this data. }
  BASS_STREAMPROC_END = UInt32($80000000);
  BASS_ERROR_ENDED = 45;
  BASS_DEVICE_16BITS = 8;
  BASS_DEVICE_REINIT = 128;
  BASS_ATTRIB_NORAMP = 11;
  BASS_ACTIVE_STOPPED = 0;
  BASS_ACTIVE_PLAYING = 1;
  BASS_ACTIVE_PAUSED_DEVICE = 4;
  BASS_POS_BYTE = 0;
  STREAMPROC_PUSH = Pointer(-1);
  Frequency = 44100;
  { BASS_StreamPutData takes the end-of-stream flag in bit 31 of the length. }
  MaxInput = $7FFFFFFF;
  Usage = 'INPUT OUTPUT GAIN [--channels N] [--format s16|u8|f32] [--float-dsp] ' +
    '[--play [--device N] [--recover-within SECONDS] [--16-bit] [--no-ramp]]';
  { The largest finite 32-bit float. }
  FloatMax = 3.4028234663852886e38;
  { How long a BASS call may block past the host's own bound before the
    watchdog ends the host, in seconds. }
  Grace = 2;
  FreeWithin = 5;
  { How long a device that came back may take to play again, in seconds. }
  RestartStall = 3;
  { A stream, playing or paused by its device, whose position has not moved
    for this long, in seconds, is taken for a failure of the device that
    BASS did not report (2.4.18 reports no stopped sound server, 2.4.16 on
    Windows pauses the stream instead). Above the 2 s for which PulseAudio can
    hold a restarted stream's first buffer, and above the up to 3.0 s after
    which 2.4.16 reports a stopped server itself. }
  StallSeconds = 4;
  { For this long after a stalled device is back, in seconds, a failure that
    BASS reports while the stream plays is that stall's own, late: 2.4.16 on
    Windows reports a stopped server once it answers again. }
  LateReportSeconds = 2;
  { The exit status of a device that did not come back. }
  StatusDeviceGone = 3;
  { How long after a signal the host ends, whatever it is waiting for, in ms. }
  StopWithin = 900;
  { The failures that the report lists one by one: the first and the last. }
  Listed = 10;
  Chunk = 1 shl 20;

type
  DWORD = UInt32;
  BASS_CHANNELINFO = record
    freq, chans, flags, ctype, origres, plugin, sample: DWORD;
    filename: PAnsiChar;
  end;
  BASS_DEVICEINFO = record
    name, driver: PAnsiChar;
    flags: DWORD;
  end;

  TOptions = record
    Input, Output: string;
    Gain: Double;
    Channels, Flags, SampleBytes: DWORD;
    FloatDsp, Play, NoRamp: Boolean;
    Device, RecoverWithin, DeviceFlags: DWORD;
  end;

  { One device failure that --play saw, and how the host got past it. }
  TFailure = record
    Number: Int64;
    Seen, UnixTime: Double; { seconds into the play; the time of day }
    State: DWORD; { BASS_ChannelIsActive when it was seen }
    PlayError: Int32; { why BASS_ChannelPlay first refused, or 0 }
    Tries: Int64; { BASS_Init(BASS_DEVICE_REINIT) calls }
    BackAfter: Double; { seconds until it played on; -1: never }
    Stalled: Boolean; { seen by the host: the stream made no progress }
  end;

  { The failures, bounded in memory: the first and the last Listed (a ring),
    and how many there were. }
  TRecord = record
    Count: Int64;
    First, Last: array[0..Listed - 1] of TFailure;
  end;
  PFailure = ^TFailure;

  { What --play's tap has copied: written by BASS's update thread, read by
    the main thread only once the stream has stopped. }
  TTap = record
    Data: TBytes;
    Size: Int64;
    Overflow: Boolean;
  end;
  PTap = ^TTap;

  { The host's second thread: it ends the host when the main thread cannot.
    After a signal it gives the main thread StopWithin ms to stop and free
    what it holds, then removes this run's OUTPUT.part and ends the process
    with the signal's status. It is also the watchdog of the BASS calls that
    can block: armed with a number of seconds and the call, it says so when
    they are up and ends the process with status 3. }
  TGuard = class(TThread)
  protected
    procedure Execute; override;
  end;

  EInterrupted = class(Exception);
  EDeviceGone = class(Exception);

function BASS_Init(device: Int32; freq, flags: DWORD; win, dsguid: Pointer): LongBool;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external BassLibrary;
function BASS_Free: LongBool; {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF}
  external BassLibrary;
function BASS_GetVersion: DWORD; {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF}
  external BassLibrary;
function BASS_GetDeviceInfo(device: DWORD; out info: BASS_DEVICEINFO): LongBool;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external BassLibrary;
function BASS_ErrorGetCode: Int32; {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF}
  external BassLibrary;
function BASS_SetConfig(option, value: DWORD): LongBool;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external BassLibrary;
function BASS_GetConfig(option: DWORD): DWORD; {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF}
  external BassLibrary;
function BASS_StreamCreate(freq, chans, flags: DWORD; proc, user: Pointer): DWORD;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external BassLibrary;
function BASS_StreamPutData(handle: DWORD; buffer: Pointer; length: DWORD): DWORD;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external BassLibrary;
function BASS_StreamFree(handle: DWORD): LongBool; {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF}
  external BassLibrary;
function BASS_ChannelGetInfo(handle: DWORD; out info: BASS_CHANNELINFO): LongBool;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external BassLibrary;
function BASS_ChannelGetData(handle: DWORD; buffer: Pointer; length: DWORD): DWORD;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external BassLibrary;
function BASS_ChannelPlay(handle: DWORD; restart: LongBool): LongBool;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external BassLibrary;
function BASS_ChannelStop(handle: DWORD): LongBool; {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF}
  external BassLibrary;
function BASS_ChannelIsActive(handle: DWORD): DWORD;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external BassLibrary;
function BASS_ChannelGetPosition(handle, mode: DWORD): UInt64;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external BassLibrary;
function BASS_ChannelSetAttribute(handle, attrib: DWORD; value: Single): LongBool;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external BassLibrary;
function BASS_ChannelSetDSP(handle: DWORD; proc, user: Pointer; priority: Int32): DWORD;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external BassLibrary;
function BASS_ChannelRemoveDSP(handle, dsp: DWORD): LongBool;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external BassLibrary;
function BASS_ChannelSetSync(handle, type_: DWORD; param: UInt64; proc, user: Pointer): DWORD;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external BassLibrary;
function BASS_ChannelRemoveSync(handle, sync: DWORD): LongBool;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external BassLibrary;

{$IFDEF UNIX}
{ From the C library, which cthreads links: _exit ends the whole process
  from any thread; renameat2 with RENAME_NOREPLACE renames without
  replacing. }
procedure c_exit(status: Int32); cdecl; external 'c' name '_exit';
function renameat2(olddirfd: Int32; oldpath: PAnsiChar; newdirfd: Int32; newpath: PAnsiChar;
  flags: UInt32): Int32; cdecl; external 'c';
function c_errno: PInteger; cdecl; external 'c' name '__errno_location';

const
  AT_FDCWD = -100;
  RENAME_NOREPLACE = 1;
{$ENDIF}

var
  { '.' as the decimal point, whatever the locale. }
  Numbers: TFormatSettings;
  { 130 or 143 once SIGINT or SIGTERM has come. }
  StopStatus: Int32 = 0;
  StopTicks: UInt64 = 0;
  { The watchdog's deadline (GetTickCount64; 0: not armed) and its message. }
  AlarmTicks: UInt64 = 0;
  AlarmMessage: AnsiString = '';
  { OUTPUT.part while this run has created it, guarded by PartLock. }
  PartName: AnsiString = '';
  PartCreated: Boolean = False;
  PartLock: TRTLCriticalSection;

procedure EndNow(Status: Int32);
begin
{$IFDEF MSWINDOWS}
  TerminateProcess(GetCurrentProcess, Status);
{$ELSE}
  c_exit(Status);
{$ENDIF}
end;

procedure TGuard.Execute;
var
  Line: AnsiString;
{$IFDEF MSWINDOWS}
  Written: DWORD;
{$ENDIF}
begin
  repeat
    Sleep(10);
    if (StopStatus <> 0) and (GetTickCount64 - StopTicks >= StopWithin) then
    begin
      EnterCriticalSection(PartLock);
      if PartCreated then
        DeleteFile(string(PartName));
      EndNow(StopStatus);
    end;
    if (AlarmTicks <> 0) and (GetTickCount64 >= AlarmTicks) then
    begin
      Line := AlarmMessage + LineEnding;
{$IFDEF MSWINDOWS}
      WriteFile(GetStdHandle(STD_ERROR_HANDLE), PAnsiChar(Line)^, Length(Line), Written, nil);
{$ELSE}
      fpWrite(2, PAnsiChar(Line)^, Length(Line));
{$ENDIF}
      EndNow(StatusDeviceGone);
    end;
  until False;
end;

procedure Stop(Status: Int32);
begin
  if StopStatus = 0 then
  begin
    StopTicks := GetTickCount64;
    StopStatus := Status;
  end;
end;

{$IFDEF MSWINDOWS}
function OnConsole(Event: DWORD): LongBool; stdcall;
begin
  Result := (Event = CTRL_C_EVENT) or (Event = CTRL_BREAK_EVENT);
  if Result then
    Stop(130);
end;
{$ELSE}
procedure OnSignal(Number: cint); cdecl;
begin
  if Number = SIGTERM then
    Stop(143)
  else
    Stop(130);
end;
{$ENDIF}

procedure CatchSignals;
begin
  InitCriticalSection(PartLock);
{$IFDEF MSWINDOWS}
  SetConsoleCtrlHandler(@OnConsole, True);
{$ELSE}
  fpSignal(SIGINT, SignalHandler(@OnSignal));
  fpSignal(SIGTERM, SignalHandler(@OnSignal));
  { A device can be a pipe (ALSA's file plugin writes to a command): a
    reader that goes away must fail BASS's write, not kill the host. }
  fpSignal(SIGPIPE, SignalHandler(SIG_IGN));
{$ENDIF}
  TGuard.Create(False).FreeOnTerminate := True;
end;

procedure CheckStop;
begin
  if StopStatus <> 0 then
    raise EInterrupted.Create('');
end;

{ Sleeps Ms milliseconds, but no longer than a signal allows. }
procedure Wait(Ms: Integer);
begin
  while Ms > 0 do
  begin
    CheckStop;
    Sleep(Min(Ms, 10));
    Dec(Ms, 10);
  end;
  CheckStop;
end;

procedure ArmWatchdog(Seconds: Int64; const Call: string);
begin
  Flush(Output);
  AlarmMessage := AnsiString(Format('%s did not return within %d s: giving up on the device',
    [Call, Seconds]));
  AlarmTicks := GetTickCount64 + UInt64(Seconds) * 1000;
end;

procedure DisarmWatchdog;
begin
  AlarmTicks := 0;
end;

{ Seconds on a clock that only goes forward. }
function Now_: Double;
begin
  Result := GetTickCount64 / 1000;
end;

{ Seconds since 1970 (UTC), so that a failure's time can be lined up with
  what caused it outside this process. }
function TimeOfDay: Double;
var
  Time: TDateTime;
begin
  Time := Now;
  Result := DateTimeToUnix(Time, False) + MilliSecondOf(Time) / 1000;
end;

{ Whether Text is a whole number (ASCII digits only) up to Most, and which. }
function WholeNumber(const Text: string; Most: DWORD; out Value: DWORD): Boolean;
var
  I: Integer;
begin
  Value := 0;
  Result := (Text <> '') and (Length(Text) <= 9);
  for I := 1 to Length(Text) do
    if Result and (Text[I] >= '0') and (Text[I] <= '9') then
      Value := Value * 10 + DWORD(Ord(Text[I]) - Ord('0'))
    else
      Result := False;
  Result := Result and (Value <= Most);
end;

{ Whether Text is a decimal number, [+-]?(D+(.D*)?|.D+)([eE][+-]?D+)? and
  nothing else (no spaces, no hex, no "inf" or "nan"), finite as a 32-bit
  float; Value gets its value. }
function ParseGain(const Text: string; out Value: Double): Boolean;
var
  I, Digits: Integer;

  function Digit: Boolean;
  begin
    Result := (I <= Length(Text)) and (Text[I] >= '0') and (Text[I] <= '9');
  end;

begin
  I := 1;
  Digits := 0;
  if (I <= Length(Text)) and ((Text[I] = '+') or (Text[I] = '-')) then
    Inc(I);
  while Digit do
  begin
    Inc(I);
    Inc(Digits);
  end;
  if (I <= Length(Text)) and (Text[I] = '.') then
  begin
    Inc(I);
    while Digit do
    begin
      Inc(I);
      Inc(Digits);
    end;
  end;
  Result := Digits > 0;
  if Result and (I <= Length(Text)) and ((Text[I] = 'e') or (Text[I] = 'E')) then
  begin
    Inc(I);
    if (I <= Length(Text)) and ((Text[I] = '+') or (Text[I] = '-')) then
      Inc(I);
    Result := Digit;
    while Digit do
      Inc(I);
  end;
  Result := Result and (I > Length(Text)) and TryStrToFloat(Text, Value, Numbers) and
    (Abs(Value) <= FloatMax);
end;

{ '' with Options filled in, or why the usage line is printed. }
function Parse(out Options: TOptions): string;
var
  I: Integer;
  Value: string;
  DeviceOptions: Boolean;
begin
  Result := '';
  Options.Channels := 2;
  Options.Flags := 0;
  Options.SampleBytes := 2;
  Options.FloatDsp := False;
  Options.Play := False;
  Options.NoRamp := False;
  Options.Device := 0;
  Options.RecoverWithin := 10;
  Options.DeviceFlags := 0;
  DeviceOptions := False;
  if ParamCount < 3 then
    Exit('INPUT, OUTPUT and GAIN are needed');
  Options.Input := ParamStr(1);
  Options.Output := ParamStr(2);
  if not ParseGain(ParamStr(3), Options.Gain) then
    Exit('GAIN must be a number');
  I := 4;
  while I <= ParamCount do
  begin
    Value := '';
    if I < ParamCount then
      Value := ParamStr(I + 1);
    if ParamStr(I) = '--channels' then
    begin
      if not WholeNumber(Value, 32, Options.Channels) or (Options.Channels < 1) then
        Exit('--channels takes a whole number from 1 to 32');
      Inc(I);
    end
    else if ParamStr(I) = '--format' then
    begin
      if Value = 's16' then
      begin
        Options.Flags := 0;
        Options.SampleBytes := 2;
      end
      else if Value = 'u8' then
      begin
        Options.Flags := BASS_SAMPLE_8BITS;
        Options.SampleBytes := 1;
      end
      else if Value = 'f32' then
      begin
        Options.Flags := BASS_SAMPLE_FLOAT;
        Options.SampleBytes := 4;
      end
      else
        Exit('--format takes s16, u8 or f32');
      Inc(I);
    end
    else if ParamStr(I) = '--float-dsp' then
      Options.FloatDsp := True
    else if ParamStr(I) = '--play' then
      Options.Play := True
    else if ParamStr(I) = '--device' then
    begin
      if not WholeNumber(Value, 999, Options.Device) then
        Exit('--device takes a device number from 0 to 999');
      DeviceOptions := True;
      Inc(I);
    end
    else if ParamStr(I) = '--recover-within' then
    begin
      if not WholeNumber(Value, 3600, Options.RecoverWithin) then
        Exit('--recover-within takes whole seconds from 0 to 3600');
      DeviceOptions := True;
      Inc(I);
    end
    else if ParamStr(I) = '--16-bit' then
    begin
      Options.DeviceFlags := BASS_DEVICE_16BITS;
      DeviceOptions := True;
    end
    else if ParamStr(I) = '--no-ramp' then
    begin
      Options.NoRamp := True;
      DeviceOptions := True;
    end
    else
      Exit('unknown option');
    Inc(I);
  end;
  if DeviceOptions and not Options.Play then
    Exit('--device, --recover-within, --16-bit and --no-ramp go with --play');
end;

{ The gain in single precision as C converts it, out of range to infinity,
  raising none of the floating-point exceptions that Pascal unmasks. }
function ToSingle(Value: Double): Single;
var
  Mask: {$IFDEF FPC} TFPUExceptionMask {$ELSE} TArithmeticExceptionMask {$ENDIF};
begin
  Mask := SetExceptionMask([exInvalidOp, exDenormalized, exZeroDivide, exOverflow, exUnderflow,
    exPrecision]);
  try
    Result := Value;
    ClearExceptions(False);
  finally
    SetExceptionMask(Mask);
  end;
end;

{ The system's reason for the last failure of a file call. }
function Reason: string;
begin
{$IFDEF MSWINDOWS}
  Result := SysErrorMessage(GetLastError);
{$ELSE}
  Result := SysErrorMessage(fpgeterrno);
{$ENDIF}
end;

{ The whole of INPUT, a regular file (or a link to one), in Data; '' or what
  went wrong. A FIFO is opened without waiting for a writer, and refused like
  a folder or a device. }
function ReadInput(const Path: string; out Data: TBytes): string;
var
  Size, Got, Piece: Int64;
{$IFDEF MSWINDOWS}
  Handle: THandle;
  Length_: Int64;
  Read_: DWORD;
{$ELSE}
  Handle: cint;
  Status: Stat;
{$ENDIF}
begin
  Data := nil;
  Result := '';
  Size := 0;
  Got := 0;
{$IFDEF MSWINDOWS}
  Handle := CreateFile(PChar(Path), GENERIC_READ, FILE_SHARE_READ or FILE_SHARE_WRITE, nil,
    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
  if Handle = INVALID_HANDLE_VALUE then
    Exit('cannot read ' + Path + ': ' + Reason);
  try
    if (GetFileType(Handle) <> FILE_TYPE_DISK) or not GetFileSizeEx(Handle, Length_) then
      Exit('cannot read ' + Path + ': not a regular file');
    Size := Length_;
{$ELSE}
  Handle := fpOpen(PAnsiChar(AnsiString(Path)), O_RDONLY or O_NONBLOCK);
  if Handle < 0 then
    Exit('cannot read ' + Path + ': ' + Reason);
  try
    if (fpFStat(Handle, Status) <> 0) or not fpS_ISREG(Status.st_mode) then
      Exit('cannot read ' + Path + ': not a regular file');
    Size := Status.st_size;
{$ENDIF}
    if Size > MaxInput then
      Exit(Format('refused: %s is too large: BASS takes at most %d bytes at once',
        [Path, MaxInput]));
    SetLength(Data, Size);
    while Got < Size do
    begin
      CheckStop;
{$IFDEF MSWINDOWS}
      if not ReadFile(Handle, Data[Got], Min(Size - Got, Chunk), Read_, nil) then
        Exit('cannot read ' + Path + ': ' + Reason);
      Piece := Read_;
{$ELSE}
      Piece := fpRead(Handle, Data[Got], Min(Size - Got, Chunk));
      if (Piece < 0) and (fpgeterrno = ESysEINTR) then
        Continue;
      if Piece < 0 then
        Exit('cannot read ' + Path + ': ' + Reason);
{$ENDIF}
      if Piece = 0 then
        Exit('cannot read ' + Path + ': it changed while it was read');
      Inc(Got, Piece);
    end;
  finally
{$IFDEF MSWINDOWS}
    CloseHandle(Handle);
{$ELSE}
    fpClose(Handle);
{$ENDIF}
  end;
end;

{ Whether anything at all is at Path: a file, a folder, a link (dangling or
  not), a device. What cannot be told counts as there. }
function Exists(const Path: string): Boolean;
{$IFDEF MSWINDOWS}
var
  Error: DWORD;
begin
  Result := GetFileAttributes(PChar(Path)) <> INVALID_FILE_ATTRIBUTES;
  if not Result then
  begin
    Error := GetLastError;
    Result := (Error <> ERROR_FILE_NOT_FOUND) and (Error <> ERROR_PATH_NOT_FOUND);
  end;
end;
{$ELSE}
var
  Status: Stat;
begin
  Result := (fpLStat(PAnsiChar(AnsiString(Path)), Status) = 0) or
    ((fpgeterrno <> ESysENOENT) and (fpgeterrno <> ESysENOTDIR));
end;
{$ENDIF}

{ Gives Part the name Path unless something is there by then; '' or why
  not. POSIX: a second link, then the first one removed; where the file
  system has no links (FAT), a rename that refuses to replace; where it has
  neither (FAT through FUSE), a rename once nothing is seen there, which
  leaves only the moment between the two open. Windows: a move that does
  not replace. }
function PutInPlace(const Part, Path: AnsiString): string;
{$IFNDEF MSWINDOWS}
var
  Error: cint;
{$ENDIF}
begin
  Result := '';
{$IFDEF MSWINDOWS}
  if not MoveFileEx(PChar(string(Part)), PChar(string(Path)), MOVEFILE_WRITE_THROUGH) then
    Result := Reason;
{$ELSE}
  if fpLink(PAnsiChar(Part), PAnsiChar(Path)) = 0 then
    fpUnlink(PAnsiChar(Part))
  else if fpgeterrno = ESysEEXIST then
    Result := Reason
  else if renameat2(AT_FDCWD, PAnsiChar(Part), AT_FDCWD, PAnsiChar(Path), RENAME_NOREPLACE) <> 0 then
  begin
    Error := c_errno^;
    if ((Error = ESysEINVAL) or (Error = ESysENOSYS)) and not Exists(string(Path)) then
    begin
      if fpRename(PAnsiChar(Part), PAnsiChar(Path)) <> 0 then
        Result := Reason;
    end
    else
      Result := SysErrorMessage(Error);
  end;
{$ENDIF}
end;

{ Writes Size bytes at Data to Path whole or not at all: into PATH.part,
  which it creates, then given the name PATH; '' or what went wrong.
  Whatever fails, or a signal, removes the PATH.part it created, and only
  that one. }
function WriteWhole(const Path: string; Data: PByte; Size: Int64): string;
var
  Done, Piece: Int64;
{$IFDEF MSWINDOWS}
  Handle: THandle;
  Written: DWORD;
{$ELSE}
  Handle: cint;
{$ENDIF}
  Created: Boolean;
begin
  PartName := AnsiString(Path + '.part');
  EnterCriticalSection(PartLock);
  try
    CheckStop;
{$IFDEF MSWINDOWS}
    Handle := CreateFile(PChar(string(PartName)), GENERIC_WRITE, FILE_SHARE_DELETE, nil,
      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, 0);
    Created := Handle <> INVALID_HANDLE_VALUE;
    if not Created and ((GetLastError = ERROR_FILE_EXISTS) or
      (GetLastError = ERROR_ALREADY_EXISTS)) then
{$ELSE}
    { O_EXCL: never opens what is there, and never follows a link there,
      dangling or not. }
    Handle := fpOpen(PAnsiChar(PartName), O_WRONLY or O_CREAT or O_EXCL, &666);
    Created := Handle >= 0;
    if not Created and (fpgeterrno = ESysEEXIST) then
{$ENDIF}
      Exit(string(PartName) + ' exists already; remove it or give another OUTPUT');
    if not Created then
      Exit('cannot create ' + string(PartName) + ': ' + Reason);
    PartCreated := True;
  finally
    LeaveCriticalSection(PartLock);
  end;
  Result := '';
  try
    Done := 0;
    try
      while (Result = '') and (Done < Size) do
      begin
        CheckStop;
{$IFDEF MSWINDOWS}
        if WriteFile(Handle, Data[Done], Min(Size - Done, Chunk), Written, nil) and
          (Written > 0) then
          Piece := Written
        else
          Piece := -1;
{$ELSE}
        Piece := fpWrite(Handle, Data[Done], Min(Size - Done, Chunk));
        if (Piece < 0) and (fpgeterrno = ESysEINTR) then
          Continue;
{$ENDIF}
        if Piece <= 0 then
          Result := 'cannot write ' + Path + ': ' + Reason
        else
          Inc(Done, Piece);
      end;
    finally
{$IFDEF MSWINDOWS}
      if not CloseHandle(Handle) and (Result = '') then
{$ELSE}
      if (fpClose(Handle) <> 0) and (Result = '') then
{$ENDIF}
        Result := 'cannot write ' + Path + ': ' + Reason;
    end;
    if Result = '' then
    begin
      EnterCriticalSection(PartLock);
      try
        CheckStop;
        Result := PutInPlace(PartName, AnsiString(Path));
        if Result <> '' then
          Result := 'cannot write ' + Path + ': ' + Result
        else
          PartCreated := False;
      finally
        LeaveCriticalSection(PartLock);
      end;
    end;
  finally
    EnterCriticalSection(PartLock);
    if PartCreated then
      DeleteFile(string(PartName));
    PartCreated := False;
    LeaveCriticalSection(PartLock);
  end;
end;

{ Why tovrin's gain callbacks cannot run on this channel ('refused: ...'),
  an error, or '' if they can: they need 16-bit integer samples in the DSP
  buffers. }
function Unsuitable(Stream: DWORD): string;
var
  Info: BASS_CHANNELINFO;
  FloatDsp: DWORD;
  Why: string;
begin
  if not BASS_ChannelGetInfo(Stream, Info) then
    Exit(Format('BASS_ChannelGetInfo failed (error %d)', [BASS_ErrorGetCode]));
  Why := '';
  if Info.flags and BASS_SAMPLE_FLOAT <> 0 then
    Why := 'the channel has 32-bit floating-point samples'
  else if Info.flags and BASS_SAMPLE_8BITS <> 0 then
    Why := 'the channel has 8-bit samples'
  else
  begin
    { -1 is BASS's error value, not "on": this host cannot tell. }
    FloatDsp := BASS_GetConfig(BASS_CONFIG_FLOATDSP);
    if FloatDsp = DWORD(-1) then
      Exit(Format('cannot read BASS_CONFIG_FLOATDSP (error %d)', [BASS_ErrorGetCode]));
    if FloatDsp <> 0 then
      Why := 'BASS_CONFIG_FLOATDSP is on: DSP functions get floating-point data';
  end;
  Result := '';
  if Why <> '' then
    Result := 'refused: ' + Why + '; tovrin''s boost needs 16-bit integer samples';
end;

{ Polls the device status: on a failure, reset first, then react. }
procedure PollDevice;
begin
  if tovrin_getDeviceStatus() = TOVRIN_DEVICE_FAILED then
  begin
    tovrin_resetDeviceStatus();
    WriteLn('device failure seen; status reset, carrying on');
    Flush(Output);
  end;
end;

{ Reads the decoding Stream, of Size bytes put, to its end into Output; ''
  or what went wrong. }
function Decode(Stream: DWORD; Output: TStream; Size: Int64): string;
var
  Buffer: array[0..4095] of Byte;
  Got: DWORD;
begin
  repeat
    CheckStop;
    Got := BASS_ChannelGetData(Stream, @Buffer, SizeOf(Buffer));
    if Got = DWORD(-1) then
      Break;
    { A push stream gives 0 until its end is put: never wait here. }
    if Got = 0 then
      Exit('BASS_ChannelGetData gave no data before the end of the stream');
    if Got > Size - Output.Size then
      Exit('BASS_ChannelGetData gave more data than was put');
    Output.WriteBuffer(Buffer, Got);
    PollDevice;
  until False;
  Result := '';
  if BASS_ErrorGetCode <> BASS_ERROR_ENDED then
    Result := Format('BASS_ChannelGetData failed (error %d)', [BASS_ErrorGetCode]);
end;

{ --play's tap: BASS calls it after tovrin's boost, with what goes to the
  device. }
procedure CopyOut(Handle, Channel: DWORD; Buffer: Pointer; Length: DWORD; User: Pointer);
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF}
var
  Tap: PTap;
begin
  Tap := User;
  if Length > System.Length(Tap^.Data) - Tap^.Size then
  begin
    Tap^.Overflow := True;
    Length := System.Length(Tap^.Data) - Tap^.Size;
  end;
  if Length > 0 then
    Move(Buffer^, Tap^.Data[Tap^.Size], Length);
  Inc(Tap^.Size, Length);
end;

{ A new entry of the record for the next failure: among the first Listed,
  or over the oldest of the last. }
function NewFailure(var Rec: TRecord): PFailure;
begin
  if Rec.Count < Listed then
    Result := @Rec.First[Rec.Count]
  else
    Result := @Rec.Last[(Rec.Count - Listed) mod Listed];
  Inc(Rec.Count);
  Result^.Number := Rec.Count;
  Result^.PlayError := 0;
  Result^.Tries := 0;
  Result^.BackAfter := -1;
  Result^.Stalled := False;
end;

{ The device's position in Stream, in bytes: what has been played. }
function Position(Stream: DWORD): UInt64;
begin
  Result := BASS_ChannelGetPosition(Stream, BASS_POS_BYTE);
end;

{ Whether Stream's position moves from From within Seconds. }
function MovesWithin(Stream: DWORD; From: UInt64; Seconds: Double): Boolean;
var
  Start: Double;
begin
  Start := Now_;
  while Position(Stream) = From do
  begin
    if Now_ - Start >= Seconds then
      Exit(False);
    Wait(10);
  end;
  Result := True;
end;

{ After a failure of the device: plays Stream on from where it stopped,
  reopening the device while BASS refuses, for at most RecoverWithin
  seconds; fills in how it went. A stalled device, which BASS did not
  report and which plays on as far as BASS can tell, is reopened at once,
  and is back only once the stream's position moves again. True once it
  plays, False if the device did not come back. }
function Recover(const Options: TOptions; Stream: DWORD; Failure: PFailure): Boolean;
var
  Start, Left: Double;
begin
  Start := Now_;
  ArmWatchdog(Options.RecoverWithin + Grace, 'BASS_Init with BASS_DEVICE_REINIT');
  try
    repeat
      if not Failure^.Stalled and BASS_ChannelPlay(Stream, False) then
      begin
        Failure^.BackAfter := Now_ - Start;
        Break;
      end;
      if not Failure^.Stalled and (Failure^.PlayError = 0) then
        Failure^.PlayError := BASS_ErrorGetCode;
      { BASS_ERROR_START: the device has stopped; reopen it in place. The
        stream, its DSP functions and syncs stay as they were. }
      Inc(Failure^.Tries);
      if BASS_Init(Options.Device, Frequency, Options.DeviceFlags or BASS_DEVICE_REINIT, nil,
        nil) and BASS_ChannelPlay(Stream, False) then
      begin
        Left := Options.RecoverWithin - (Now_ - Start);
        if Left < 0.1 then
          Left := 0.1;
        if not Failure^.Stalled or MovesWithin(Stream, Position(Stream), Left) then
        begin
          Failure^.BackAfter := Now_ - Start;
          Break;
        end;
      end;
      if Now_ - Start >= Options.RecoverWithin then
        Break;
      Wait(100);
    until False;
  finally
    DisarmWatchdog;
  end;
  Result := Failure^.BackAfter >= 0;
end;

{ Plays Stream on the current device until it stops, the tap copying what
  goes to the device, and gets past each failure of the device; '' or what
  went wrong (EDeviceGone if the device did not come back). A failure is
  what tovrin's flag reports, or a stream playing or paused by its device
  (never by the host) that made no progress for StallSeconds. The wait is bounded by the audio's length and a margin,
  plus the time spent waiting for the device and RestartStall (and the time
  a stall took to see) for each time it came back, so that a device that
  never plays cannot hang the host. }
function Play(const Options: TOptions; Stream: DWORD; var Tap: TTap; Frame: DWORD;
  var Rec: TRecord): string;
var
  Limit, Waited: Int64;
  Start, Moved, LateUntil: Double;
  Ended, Reported: Boolean;
  Failure: PFailure;
  At, Was: UInt64;
  State: DWORD;
begin
  Limit := Length(Tap.Data) div Frame div Frequency * 100 + 1000;
  Waited := 0;
  Ended := False;
  Start := Now_;
  if not BASS_ChannelPlay(Stream, False) then
    Exit(Format('cannot play the stream (error %d)', [BASS_ErrorGetCode]));
  if Options.Device <> 0 then
  begin
    WriteLn('playing on device ', Options.Device);
    Flush(Output);
  end;
  At := Position(Stream);
  Moved := Now_;
  LateUntil := 0;
  while Waited < Limit do
  begin
    State := BASS_ChannelIsActive(Stream);
    if State = BASS_ACTIVE_STOPPED then
    begin
      Ended := True;
      Break;
    end;
    Inc(Waited);
    CheckStop;
    Was := At;
    At := Position(Stream);
    if At <> Was then
      Moved := Now_;
    Reported := tovrin_getDeviceStatus() = TOVRIN_DEVICE_FAILED;
    if Reported and (State = BASS_ACTIVE_PLAYING) and (Now_ < LateUntil) then
    begin
      tovrin_resetDeviceStatus();
      LateUntil := 0;
      Reported := False;
      WriteLn('device failure reported late, the stall before: not a new failure');
      Flush(Output);
    end;
    if Reported or (((State = BASS_ACTIVE_PLAYING) or (State = BASS_ACTIVE_PAUSED_DEVICE)) and
      (Now_ - Moved >= StallSeconds)) then
    begin
      { Reset first, then react: a failure that BASS reports while the
        device is being reopened stays recorded for the next poll. }
      tovrin_resetDeviceStatus();
      Failure := NewFailure(Rec);
      Failure^.Seen := Now_ - Start;
      Failure^.UnixTime := TimeOfDay;
      Failure^.State := BASS_ChannelIsActive(Stream);
      Failure^.Stalled := not Reported;
      if Failure^.Stalled then
        WriteLn(Format('device stalled: the stream made no progress for %d s, which BASS did ' +
          'not report', [StallSeconds]));
      WriteLn(Format('device failure seen at %.3f s (unix time %.3f); status reset; ' +
        'channel state %d', [Failure^.Seen, Failure^.UnixTime, Failure^.State], Numbers));
      Flush(Output);
      if not Recover(Options, Stream, Failure) then
        raise EDeviceGone.Create('');
      WriteLn(Format('device back after %.3f s (BASS_ChannelPlay error %d, %d BASS_Init ' +
        'with BASS_DEVICE_REINIT); playing on', [Failure^.BackAfter, Failure^.PlayError,
        Failure^.Tries], Numbers));
      Flush(Output);
      { A device that starts again can hold its first buffer for a while
        (PulseAudio's, 2 s): that much more time to play, and the time a
        stall took to see. }
      Inc(Limit, RestartStall * 100);
      if Failure^.Stalled then
        Inc(Limit, StallSeconds * 100);
      Moved := Now_;
      At := Position(Stream);
      if Failure^.Stalled then
        LateUntil := Moved + LateReportSeconds
      else
        LateUntil := 0;
    end;
    Wait(10);
  end;
  BASS_ChannelStop(Stream);
  PollDevice;
  CheckStop;
  Result := '';
  if not Ended or Tap.Overflow then
    Result := 'the stream did not play to its end';
end;

{ What --play saw of the device, at the end. }
procedure Report(const Options: TOptions; const Rec: TRecord);
var
  Device: BASS_DEVICEINFO;
  Name: string;
  I, Kept: Int64;

  procedure Line(const Failure: TFailure);
  var
    Seen: string;
  begin
    Seen := Format('seen at %.3f s', [Failure.Seen], Numbers);
    if Failure.Stalled then
      Seen := Seen + ' (stalled)';
    if Failure.BackAfter >= 0 then
      WriteLn(Format('  failure %d: %s, back after %.3f s',
        [Failure.Number, Seen, Failure.BackAfter], Numbers))
    else
      WriteLn(Format('  failure %d: %s, not back within %d s',
        [Failure.Number, Seen, Options.RecoverWithin], Numbers));
  end;

begin
  Name := 'no name';
  if BASS_GetDeviceInfo(Options.Device, Device) and (Device.name <> nil) then
    Name := string(AnsiString(Device.name));
  if Rec.Count = 1 then
    WriteLn(Format('played on device %d (%s): 1 device failure', [Options.Device, Name]))
  else
    WriteLn(Format('played on device %d (%s): %d device failures',
      [Options.Device, Name, Rec.Count]));
  for I := 0 to Min(Rec.Count, Listed) - 1 do
    Line(Rec.First[I]);
  Kept := Max(0, Min(Rec.Count - Listed, Listed));
  if Rec.Count - Kept > Listed then
    WriteLn(Format('  failures %d to %d: not kept', [Listed + 1, Rec.Count - Kept]));
  for I := Rec.Count - Kept to Rec.Count - 1 do
    Line(Rec.Last[(I - Listed) mod Listed]);
  Flush(Output);
end;

{ Boosts Stream into OUTPUT: checks the channel and the input, registers
  tovrin's callbacks, queues the input and ends the stream, decodes or plays
  it and writes; '' or what went wrong. The callbacks are removed again. }
function Boost(Stream: DWORD; const Options: TOptions; const Input: TBytes;
  var Rec: TRecord): string;
var
  Info: BASS_CHANNELINFO;
  Size: Int64;
  Frame, Dsp, Sync, Copy: DWORD;
  Output: TMemoryStream;
  Tap: TTap;
begin
  Size := Length(Input);
  Result := Unsuitable(Stream);
  if Result <> '' then
    Exit;
  Frame := Options.SampleBytes * Options.Channels;
  if Size mod Frame <> 0 then
    Exit(Format('refused: %s is %d bytes, not a whole number of %d-byte sample frames',
      [Options.Input, Size, Frame]));
  if Exists(Options.Output) then
    Exit(Options.Output + ' exists already; give a new file');
  if Options.NoRamp and not BASS_ChannelSetAttribute(Stream, BASS_ATTRIB_NORAMP, 1) then
    Exit(Format('cannot turn the start ramp off (error %d)', [BASS_ErrorGetCode]));
  BASS_ChannelGetInfo(Stream, Info);
  Dsp := BASS_ChannelSetDSP(Stream, tovrin_DSP_getProcAddress_boost(Info.chans), nil, 0);
  Sync := BASS_ChannelSetSync(Stream, BASS_SYNC_DEV_FAIL, 0, tovrin_DSP_getProcAddress_deviceFail(),
    nil);
  Copy := 0;
  Tap.Size := 0;
  Tap.Overflow := False;
  Output := TMemoryStream.Create;
  try
    if Options.Play then
    begin
      SetLength(Tap.Data, Size);
      Copy := BASS_ChannelSetDSP(Stream, @CopyOut, @Tap, -1);
    end;
    if (Dsp = 0) or (Sync = 0) or (Options.Play and (Copy = 0)) then
      Result := Format('cannot register tovrin''s callbacks (error %d)', [BASS_ErrorGetCode])
    else
    begin
      tovrin_DSP_setVolume(ToSingle(Options.Gain));
      { The input and the end of the stream, after the callbacks: a stream
        that plays takes its first buffer through them at once. Without the
        end flag BASS waits for more data for ever. }
      if BASS_StreamPutData(Stream, Pointer(Input), DWORD(Size) or BASS_STREAMPROC_END) =
        DWORD(-1) then
        Result := Format('BASS_StreamPutData failed (error %d)', [BASS_ErrorGetCode])
      else if Options.Play then
        try
          Result := Play(Options, Stream, Tap, Frame, Rec);
        finally
          if Options.Device <> 0 then
            Report(Options, Rec);
        end
      else
        Result := Decode(Stream, Output, Size);
      if Result = '' then
        if Options.Play then
          Result := WriteWhole(Options.Output, PByte(Tap.Data), Tap.Size)
        else
          Result := WriteWhole(Options.Output, Output.Memory, Output.Size);
    end;
  finally
    Output.Free;
    { BASS calls the callbacks no more once they are removed and the stream
      freed; only then is tovrin's lock destroyed. }
    if Dsp <> 0 then
      BASS_ChannelRemoveDSP(Stream, Dsp);
    if Copy <> 0 then
      BASS_ChannelRemoveDSP(Stream, Copy);
    if Sync <> 0 then
      BASS_ChannelRemoveSync(Stream, Sync);
  end;
end;

var
  Options: TOptions;
  Input: TBytes;
  Why: string;
  Stream, Version, Flags: DWORD;
  BassStarted, TovrinStarted: Boolean;
  Status: Int32;
  Rec: TRecord;
begin
  Numbers := DefaultFormatSettings;
  Numbers.DecimalSeparator := '.';
  Why := Parse(Options);
  if Why <> '' then
  begin
    WriteLn(ErrOutput, ParamStr(0), ': ', Why, '; usage: ', ParamStr(0), ' ', Usage);
    Halt(2);
  end;
  CatchSignals;
  { On Linux, BASS's threads, started from this one, inherit its
    floating-point exceptions: masked, as C has them. }
  SetExceptionMask([exInvalidOp, exDenormalized, exZeroDivide, exOverflow, exUnderflow,
    exPrecision]);
  Status := 1;
  Rec.Count := 0;
  BassStarted := False;
  TovrinStarted := False;
  Stream := 0;
  try
    try
      Why := ReadInput(Options.Input, Input);
      if Why <> '' then
        raise Exception.Create(Why);
{$IFDEF TOVRIN_DYNAMIC}
      Why := LoadTovrin;
      if Why <> '' then
        raise Exception.Create(Why);
{$ENDIF}
      if Options.Play then
      begin
        Version := BASS_GetVersion;
        WriteLn(Format('BASS version %d.%d.%d.%d', [Version shr 24, Version shr 16 and $FF,
          Version shr 8 and $FF, Version and $FF]));
        Flush(Output);
      end;
      if not BASS_Init(Options.Device, Frequency, Options.DeviceFlags, nil, nil) then
        Why := Format('BASS_Init of device %d failed (error %d)', [Options.Device,
          BASS_ErrorGetCode])
      else
      begin
        BassStarted := True;
        if Options.FloatDsp and not BASS_SetConfig(BASS_CONFIG_FLOATDSP, 1) then
          Why := Format('cannot turn BASS_CONFIG_FLOATDSP on (error %d)', [BASS_ErrorGetCode])
        else
        begin
          tovrin_init();
          TovrinStarted := True;
          Flags := Options.Flags;
          if not Options.Play then
            Flags := Flags or BASS_STREAM_DECODE;
          Stream := BASS_StreamCreate(Frequency, Options.Channels, Flags, STREAMPROC_PUSH, nil);
          if Stream = 0 then
            Why := Format('BASS_StreamCreate failed (error %d)', [BASS_ErrorGetCode])
          else
            Why := Boost(Stream, Options, Input, Rec);
        end;
      end;
      if Why = '' then
        Status := 0;
    except
      on EInterrupted do
        Status := StopStatus;
      on EDeviceGone do
      begin
        Why := Format('device %d did not come back within %d s: giving up',
          [Options.Device, Options.RecoverWithin]);
        Status := StatusDeviceGone;
      end;
      on E: Exception do
        if E.ClassType = Exception then
          Why := E.Message
        else
          Why := E.ClassName + ': ' + E.Message;
    end;
  finally
    if Stream <> 0 then
      BASS_StreamFree(Stream);
    if TovrinStarted then
      tovrin_free();
    if BassStarted then
    begin
      { On a device whose sound server has stopped, this can block. }
      if Options.Device <> 0 then
        ArmWatchdog(FreeWithin, 'BASS_Free');
      BASS_Free;
      DisarmWatchdog;
    end;
{$IFDEF TOVRIN_DYNAMIC}
    UnloadTovrin;
{$ENDIF}
  end;
  if StopStatus <> 0 then
    Status := StopStatus
  else if Why <> '' then
    WriteLn(ErrOutput, Why);
  Flush(Output);
  Flush(ErrOutput);
  EndNow(Status);
end.
