{ A whole host of tovrin in Delphi or Free Pascal (fpc -Mdelphi): boosts raw
  PCM (44100 Hz) through a BASS decoding stream with tovrin's DSP callback,
  and watches for a device failure with tovrin's sync callback.

    boost_host INPUT OUTPUT GAIN [--channels N] [--format s16|u8|f32]
               [--float-dsp]

  INPUT holds interleaved little-endian samples in the given format (s16 by
  default) with N channels (2 by default); OUTPUT, which must not exist yet,
  gets the boosted samples. --float-dsp turns BASS_CONFIG_FLOATDSP on first,
  as a host's other components might. A channel whose DSP data would not be
  16-bit integers is refused with a message and status 1, as is an input
  that is not whole sample frames and any other error; OUTPUT is then not
  left behind. OUTPUT is written whole or not at all: into OUTPUT.part, then
  renamed. A usage error is one line and status 2. Linked to tovrin through
  the unit Tovrin; compiled with -dTOVRIN_DYNAMIC, it loads tovrin at run
  time through TovrinDynamic. }
program boost_host;

{$IFDEF MSWINDOWS}
  {$APPTYPE CONSOLE}
{$ENDIF}

uses
  Classes, Math, SysUtils,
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
  STREAMPROC_PUSH = Pointer(-1);
  Frequency = 44100;
  { BASS_StreamPutData takes the end-of-stream flag in bit 31 of the length. }
  MaxInput = $7FFFFFFF;
  Usage = 'INPUT OUTPUT GAIN [--channels N] [--format s16|u8|f32] [--float-dsp]';

type
  DWORD = UInt32;
  BASS_CHANNELINFO = record
    freq, chans, flags, ctype, origres, plugin, sample: DWORD;
    filename: PAnsiChar;
  end;

  TOptions = record
    Input, Output: string;
    Gain: Double;
    Channels, Flags, SampleBytes: DWORD;
    FloatDsp: Boolean;
  end;

function BASS_Init(device: Int32; freq, flags: DWORD; win, dsguid: Pointer): LongBool;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external BassLibrary;
function BASS_Free: LongBool; {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF}
  external BassLibrary;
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
function BASS_ChannelSetDSP(handle: DWORD; proc, user: Pointer; priority: Int32): DWORD;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external BassLibrary;
function BASS_ChannelRemoveDSP(handle, dsp: DWORD): LongBool;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external BassLibrary;
function BASS_ChannelSetSync(handle, type_: DWORD; param: UInt64; proc, user: Pointer): DWORD;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external BassLibrary;
function BASS_ChannelRemoveSync(handle, sync: DWORD): LongBool;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external BassLibrary;

{ Whether Text is a whole number (digits only), and which. }
function WholeNumber(const Text: string; out Value: DWORD): Boolean;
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
end;

{ '' with Options filled in, or why the usage line is printed. }
function Parse(out Options: TOptions): string;
var
  I: Integer;
  Value: string;
begin
  Result := '';
  Options.Channels := 2;
  Options.Flags := 0;
  Options.SampleBytes := 2;
  Options.FloatDsp := False;
  if ParamCount < 3 then
    Exit('INPUT, OUTPUT and GAIN are needed');
  Options.Input := ParamStr(1);
  Options.Output := ParamStr(2);
  if not TryStrToFloat(ParamStr(3), Options.Gain,
    {$IFDEF FPC} DefaultFormatSettings {$ELSE} TFormatSettings.Invariant {$ENDIF}) then
    Exit('GAIN must be a number');
  I := 4;
  while I <= ParamCount do
  begin
    Value := '';
    if I < ParamCount then
      Value := ParamStr(I + 1);
    if ParamStr(I) = '--channels' then
    begin
      if not WholeNumber(Value, Options.Channels) or (Options.Channels < 1) or
        (Options.Channels > 32) then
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
    else
      Exit('unknown option');
    Inc(I);
  end;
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

{ The whole of a file in Data (none if it is larger than BASS takes at once)
  and its length in Size; raises an exception if it cannot be read. }
procedure ReadWhole(const Path: string; out Data: TBytes; out Size: Int64);
var
  Input: TFileStream;
begin
  Data := nil;
  Input := TFileStream.Create(Path, fmOpenRead or fmShareDenyNone);
  try
    Size := Input.Size;
    if Size <= MaxInput then
    begin
      SetLength(Data, Size);
      if Size > 0 then
        Input.ReadBuffer(Data[0], Size);
    end;
  finally
    Input.Free;
  end;
end;

{ Writes Size bytes at Data to Path whole or not at all: into PATH.part,
  renamed to PATH once written and closed; '' or what went wrong. }
function WriteWhole(const Path: string; Data: Pointer; Size: Int64): string;
var
  Part: string;
  Output: TFileStream;
begin
  Part := Path + '.part';
  if FileExists(Part) or DirectoryExists(Part) then
    Exit(Part + ' exists already; remove it or give another OUTPUT');
  try
    Output := TFileStream.Create(Part, fmCreate);
  except
    on Exception do
      Exit('cannot create ' + Part);
  end;
  Result := '';
  try
    try
      Output.WriteBuffer(Data^, Size);
    finally
      Output.Free;
    end;
    if not RenameFile(Part, Path) then
      Result := 'cannot write ' + Path;
  except
    on Exception do
      Result := 'cannot write ' + Path;
  end;
  if Result <> '' then
    DeleteFile(Part);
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

{ Boosts Stream into OUTPUT: checks the channel and the input, registers
  tovrin's callbacks, queues the input and ends the stream, decodes and
  writes; '' or what went wrong. The callbacks are removed again. }
function Boost(Stream: DWORD; const Options: TOptions; const Input: TBytes; Size: Int64): string;
var
  Info: BASS_CHANNELINFO;
  Frame, Dsp, Sync: DWORD;
  Output: TMemoryStream;
begin
  Result := Unsuitable(Stream);
  if Result <> '' then
    Exit;
  Frame := Options.SampleBytes * Options.Channels;
  if Size mod Frame <> 0 then
    Exit(Format('refused: %s is %d bytes, not a whole number of %d-byte sample frames',
      [Options.Input, Size, Frame]));
  if Size > MaxInput then
    Exit(Format('refused: %s is too large: BASS takes at most %d bytes at once',
      [Options.Input, MaxInput]));
  if FileExists(Options.Output) or DirectoryExists(Options.Output) then
    Exit(Options.Output + ' exists already; give a new file');
  BASS_ChannelGetInfo(Stream, Info);
  Dsp := BASS_ChannelSetDSP(Stream, tovrin_DSP_getProcAddress_boost(Info.chans), nil, 0);
  Sync := BASS_ChannelSetSync(Stream, BASS_SYNC_DEV_FAIL, 0, tovrin_DSP_getProcAddress_deviceFail(),
    nil);
  Output := TMemoryStream.Create;
  try
    if (Dsp = 0) or (Sync = 0) then
      Result := Format('cannot register tovrin''s callbacks (error %d)', [BASS_ErrorGetCode])
    else
    begin
      tovrin_DSP_setVolume(ToSingle(Options.Gain));
      { The input and the end of the stream, after the callbacks (a stream
        that played would take its first buffer through them at once).
        Without the end flag BASS waits for more data for ever. }
      if BASS_StreamPutData(Stream, Pointer(Input), DWORD(Size) or BASS_STREAMPROC_END) =
        DWORD(-1) then
        Result := Format('BASS_StreamPutData failed (error %d)', [BASS_ErrorGetCode])
      else
        Result := Decode(Stream, Output, Size);
      if Result = '' then
        Result := WriteWhole(Options.Output, Output.Memory, Output.Size);
    end;
  finally
    Output.Free;
    { BASS calls the callbacks no more once they are removed and the stream
      freed; only then is tovrin's lock destroyed. }
    if Dsp <> 0 then
      BASS_ChannelRemoveDSP(Stream, Dsp);
    if Sync <> 0 then
      BASS_ChannelRemoveSync(Stream, Sync);
  end;
end;

var
  Options: TOptions;
  Input: TBytes;
  Size: Int64;
  Why: string;
  Stream: DWORD;
  BassStarted, TovrinStarted: Boolean;
begin
  Why := Parse(Options);
  if Why <> '' then
  begin
    WriteLn(ErrOutput, ParamStr(0), ': ', Why, '; usage: ', ParamStr(0), ' ', Usage);
    Halt(2);
  end;
  try
    ReadWhole(Options.Input, Input, Size);
  except
    on Exception do
    begin
      WriteLn(ErrOutput, 'cannot read ', Options.Input);
      Halt(1);
    end;
  end;
{$IFDEF TOVRIN_DYNAMIC}
  Why := LoadTovrin;
  if Why <> '' then
  begin
    WriteLn(ErrOutput, Why);
    Halt(1);
  end;
{$ENDIF}
  BassStarted := False;
  TovrinStarted := False;
  Stream := 0;
  try
    if not BASS_Init(0, Frequency, 0, nil, nil) then
      Why := Format('BASS_Init failed (error %d)', [BASS_ErrorGetCode])
    else
    begin
      BassStarted := True;
      if Options.FloatDsp and not BASS_SetConfig(BASS_CONFIG_FLOATDSP, 1) then
        Why := Format('cannot turn BASS_CONFIG_FLOATDSP on (error %d)', [BASS_ErrorGetCode])
      else
      begin
        tovrin_init();
        TovrinStarted := True;
        Stream := BASS_StreamCreate(Frequency, Options.Channels,
          BASS_STREAM_DECODE or Options.Flags, STREAMPROC_PUSH, nil);
        if Stream = 0 then
          Why := Format('BASS_StreamCreate failed (error %d)', [BASS_ErrorGetCode])
        else
          Why := Boost(Stream, Options, Input, Size);
      end;
    end;
  except
    on E: Exception do
      Why := E.ClassName + ': ' + E.Message;
  end;
  if Stream <> 0 then
    BASS_StreamFree(Stream);
  if TovrinStarted then
    tovrin_free();
  if BassStarted then
    BASS_Free;
{$IFDEF TOVRIN_DYNAMIC}
  UnloadTovrin;
{$ENDIF}
  if Why <> '' then
  begin
    WriteLn(ErrOutput, Why);
    Halt(1);
  end;
end.
