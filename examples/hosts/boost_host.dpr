{ A whole host of tovrin in Delphi or Free Pascal (fpc -Mdelphi): boosts raw
  PCM (stereo, 44100 Hz) through a BASS decoding stream with tovrin's DSP
  callback, and watches for a device failure with tovrin's sync callback.

    boost_host INPUT OUTPUT GAIN [s16|u8|f32]

  INPUT holds interleaved little-endian samples in the given format (s16 by
  default); OUTPUT, which must not exist yet, gets the boosted samples. A
  channel whose DSP data would not be 16-bit integers is refused with a
  message and status 1, as is any other error; OUTPUT is then not left
  behind. Linked to tovrin through the unit Tovrin; compiled with
  -dTOVRIN_DYNAMIC, it loads tovrin at run time through TovrinDynamic. }
program boost_host;

{$IFDEF MSWINDOWS}
  {$APPTYPE CONSOLE}
{$ENDIF}

uses
  Classes, SysUtils,
{$IFDEF TOVRIN_DYNAMIC}
  TovrinDynamic;
{$ELSE}
  Tovrin;
{$ENDIF}

{ The part of BASS this host calls, declared as its documentation gives it:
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
  BASS_CONFIG_FLOATDSP = 25;
  BASS_SYNC_DEV_FAIL = 14;
  BASS_ERROR_ENDED = 45;
  STREAMPROC_PUSH = Pointer(-1);
  Frequency = 44100;
  Channels = 2;

type
  DWORD = UInt32;
  BASS_CHANNELINFO = record
    freq, chans, flags, ctype, origres, plugin, sample: DWORD;
    filename: PAnsiChar;
  end;

function BASS_Init(device: Int32; freq, flags: DWORD; win, dsguid: Pointer): LongBool;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external BassLibrary;
function BASS_Free: LongBool; {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF}
  external BassLibrary;
function BASS_ErrorGetCode: Int32; {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF}
  external BassLibrary;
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

{ Why tovrin's gain callbacks cannot run on this channel, or '' if they can:
  they need 16-bit integer samples in the DSP buffers. }
function Unsuitable(Stream: DWORD): string;
var
  Info: BASS_CHANNELINFO;
begin
  if not BASS_ChannelGetInfo(Stream, Info) then
    Result := 'BASS_ChannelGetInfo failed'
  else if Info.flags and BASS_SAMPLE_FLOAT <> 0 then
    Result := 'the channel has 32-bit floating-point samples'
  else if Info.flags and BASS_SAMPLE_8BITS <> 0 then
    Result := 'the channel has 8-bit samples'
  else if BASS_GetConfig(BASS_CONFIG_FLOATDSP) <> 0 then
    Result := 'BASS_CONFIG_FLOATDSP is on: DSP functions get floating-point data'
  else
    Result := '';
end;

{ Boosts Stream, a suitable channel, into Output; '' or what went wrong. }
function Boost(Stream: DWORD; Output: TStream; Gain: Single): string;
var
  Info: BASS_CHANNELINFO;
  Dsp, Sync, Got: DWORD;
  Buffer: array[0..4095] of Byte;
begin
  Result := '';
  BASS_ChannelGetInfo(Stream, Info);
  Dsp := BASS_ChannelSetDSP(Stream, tovrin_DSP_getProcAddress_boost(Info.chans), nil, 0);
  Sync := BASS_ChannelSetSync(Stream, BASS_SYNC_DEV_FAIL, 0, tovrin_DSP_getProcAddress_deviceFail(),
    nil);
  if (Dsp = 0) or (Sync = 0) then
    Result := Format('cannot register tovrin''s callbacks (error %d)', [BASS_ErrorGetCode]);
  tovrin_DSP_setVolume(Gain);
  while Result = '' do
  begin
    Got := BASS_ChannelGetData(Stream, @Buffer, SizeOf(Buffer));
    if Got = DWORD(-1) then
      Break;
    Output.WriteBuffer(Buffer, Got);
    { Poll after each buffer: on a failure reset first, then react. }
    if tovrin_getDeviceStatus() = TOVRIN_DEVICE_FAILED then
    begin
      tovrin_resetDeviceStatus();
      WriteLn('device failure seen; status reset, carrying on');
    end;
  end;
  if (Result = '') and (BASS_ErrorGetCode <> BASS_ERROR_ENDED) then
    Result := Format('BASS_ChannelGetData failed (error %d)', [BASS_ErrorGetCode]);
  BASS_ChannelRemoveDSP(Stream, Dsp);
  BASS_ChannelRemoveSync(Stream, Sync);
end;

var
  Input: TMemoryStream;
  Output: TFileStream;
  Gain: Double;
  Flags, Stream: DWORD;
  Format_, Why: string;
  Status: Integer;
begin
  if (ParamCount < 3) or (ParamCount > 4) then
  begin
    WriteLn(ErrOutput, 'usage: boost_host INPUT OUTPUT GAIN [s16|u8|f32]');
    Halt(2);
  end;
  if not TryStrToFloat(ParamStr(3), Gain,
    {$IFDEF FPC} DefaultFormatSettings {$ELSE} TFormatSettings.Invariant {$ENDIF}) then
  begin
    WriteLn(ErrOutput, 'GAIN must be a number, not ''', ParamStr(3), '''');
    Halt(2);
  end;
  Format_ := 's16';
  if ParamCount = 4 then
    Format_ := ParamStr(4);
  Flags := BASS_STREAM_DECODE;
  if Format_[1] = 'u' then
    Flags := Flags or BASS_SAMPLE_8BITS
  else if Format_[1] = 'f' then
    Flags := Flags or BASS_SAMPLE_FLOAT;
{$IFDEF TOVRIN_DYNAMIC}
  Why := LoadTovrin;
  if Why <> '' then
  begin
    WriteLn(ErrOutput, Why);
    Halt(1);
  end;
{$ENDIF}
  Input := TMemoryStream.Create;
  try
    try
      Input.LoadFromFile(ParamStr(1));
    except
      on E: Exception do
      begin
        WriteLn(ErrOutput, 'cannot read ', ParamStr(1), ': ', E.Message);
        Halt(1);
      end;
    end;
    if not BASS_Init(0, Frequency, 0, nil, nil) then
    begin
      WriteLn(ErrOutput, 'BASS_Init failed (error ', BASS_ErrorGetCode, ')');
      Halt(1);
    end;
    tovrin_init();
    Stream := BASS_StreamCreate(Frequency, Channels, Flags, STREAMPROC_PUSH, nil);
    BASS_StreamPutData(Stream, Input.Memory, Input.Size);
  finally
    Input.Free;
  end;
  Status := 1;
  Why := Unsuitable(Stream);
  if Why <> '' then
    WriteLn(ErrOutput, 'refused: ', Why, '; tovrin''s boost needs 16-bit integer samples')
  else if FileExists(ParamStr(2)) then
    WriteLn(ErrOutput, ParamStr(2), ' exists already; give a new file')
  else
  begin
    Output := nil;
    try
      try
        Output := TFileStream.Create(ParamStr(2), fmCreate);
        Why := Boost(Stream, Output, Gain);
        if Why = '' then
          Status := 0
        else
          WriteLn(ErrOutput, Why);
      except
        on E: Exception do
          WriteLn(ErrOutput, 'cannot write ', ParamStr(2), ': ', E.Message);
      end;
    finally
      Output.Free;
    end;
    if Status <> 0 then
      DeleteFile(ParamStr(2)); { whole or not at all }
  end;
  { The DSP and the sync are removed: free the stream, then tovrin's lock. }
  BASS_StreamFree(Stream);
  tovrin_free();
  BASS_Free;
{$IFDEF TOVRIN_DYNAMIC}
  UnloadTovrin;
{$ENDIF}
  Halt(Status);
end.
