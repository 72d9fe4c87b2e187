{ Drives the library through the Delphi unit: known answers of the arithmetic
  and the device-flag cycle, calling the callbacks' addresses as the engine
  would, and handing them to the stand-in engine through a binding that takes
  procedural types. Exits non-zero on any wrong result. }
program tovrin_test;

{$IFDEF MSWINDOWS}
  {$APPTYPE CONSOLE}
{$ENDIF}

uses
  Math, SysUtils, Tovrin;

var
  Failures: Integer = 0;

procedure Expect(Ok: Boolean; const What: string);
begin
  if not Ok then
  begin
    WriteLn(ErrOutput, 'FAILED: ', What);
    Inc(Failures);
  end;
end;

{ The (stand-in) engine, declared as bindings often declare it: the
  registration functions take procedural types, and a host casts tovrin's
  Pointer to that type to pass it. }
const
{$IFDEF MSWINDOWS}
  BassLibrary = 'bass.dll';
{$ELSE}
  BassLibrary = 'libbass.so';
{$ENDIF}

type
  DSPPROC = procedure(handle, channel: UInt32; buffer: Pointer; length: UInt32;
    user: Pointer); {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF}
  SYNCPROC = procedure(handle, channel, data: UInt32; user: Pointer);
    {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF}

function BASS_Init(device: Int32; freq, flags: UInt32; win, dsguid: Pointer): LongBool;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external BassLibrary;
function BASS_Free: LongBool; {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF}
  external BassLibrary;
function BASS_StreamCreate(freq, chans, flags: UInt32; proc, user: Pointer): UInt32;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external BassLibrary;
function BASS_StreamPutData(handle: UInt32; buffer: Pointer; length: UInt32): UInt32;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external BassLibrary;
function BASS_StreamFree(handle: UInt32): LongBool; {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF}
  external BassLibrary;
function BASS_ChannelGetData(handle: UInt32; buffer: Pointer; length: UInt32): UInt32;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external BassLibrary;
function BASS_ChannelSetDSP(handle: UInt32; proc: DSPPROC; user: Pointer; priority: Int32): UInt32;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external BassLibrary;
function BASS_ChannelSetSync(handle, type_: UInt32; param: UInt64; proc: SYNCPROC;
  user: Pointer): UInt32; {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external BassLibrary;
{ The stand-in engine's own call, which BASS does not have: the device fails
  now; it calls every BASS_SYNC_DEV_FAIL sync and returns how many it called. }
function BASS_StandIn_FailDevice: UInt32; {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF}
  external BassLibrary;

type
  TCase = record
    Gain: Single;
    Input, Output: array[0..3] of SmallInt;
  end;

const
  { Four samples each: gain, input, output. }
  Cases: array[0..4] of TCase = (
    (Gain: 1.0; Input: (32767, -32768, 5, 0); Output: (32767, -32768, 5, 0)),
    (Gain: 0.5; Input: (3, -3, 1, -1); Output: (1, -1, 0, 0)),
    (Gain: 0.9; Input: (100, -100, 0, 1); Output: (89, -89, 0, 0)),
    (Gain: 2.0; Input: (20000, -20000, 16383, -16384); Output: (32767, -32768, 32766, -32768)),
    (Gain: -1.0; Input: (-32768, 32767, 1, 0); Output: (32767, -32767, -1, 0)));

var
  Boost: TTovrinDspProc;
  Fail: TTovrinSyncProc;
  Buffer: array[0..3] of SmallInt;
  Channels, I, J: Integer;
  Stream: UInt32;
begin
  for Channels := 1 to 2 do
  begin
    Boost := TTovrinDspProc(tovrin_DSP_getProcAddress_boost(Channels));
    for I := Low(Cases) to High(Cases) do
    begin
      Expect(tovrin_DSP_setVolume(Cases[I].Gain) = 1, 'tovrin_DSP_setVolume returns 1');
      for J := 0 to 3 do
        Buffer[J] := Cases[I].Input[J];
      Boost(0, 0, @Buffer, SizeOf(Buffer), nil);
      for J := 0 to 3 do
        Expect(Buffer[J] = Cases[I].Output[J],
          Format('%d channel(s), gain %g, sample %d: got %d, want %d',
            [Channels, Cases[I].Gain, J, Buffer[J], Cases[I].Output[J]]));
    end;
  end;

  { A NaN gain silences. }
  tovrin_DSP_setVolume(NaN);
  Buffer[0] := 1234;
  Boost(0, 0, @Buffer, 2, nil);
  Expect(Buffer[0] = 0, 'NaN gain gives 0');
  { An infinite gain saturates by sign and leaves 0 at 0, raising none of the
    floating-point exceptions that Pascal unmasks (0 times infinity would). }
  tovrin_DSP_setVolume(Infinity);
  Buffer[0] := 1;
  Buffer[1] := 0;
  Buffer[2] := -1;
  Boost(0, 0, @Buffer, 6, nil);
  Expect((Buffer[0] = 32767) and (Buffer[1] = 0) and (Buffer[2] = -32768),
    'infinite gain saturates');

  Fail := TTovrinSyncProc(tovrin_DSP_getProcAddress_deviceFail);
  Expect(tovrin_init = 1, 'tovrin_init returns 1');
  Expect(tovrin_getDeviceStatus = TOVRIN_DEVICE_HEALTHY, 'healthy after init');
  Fail(1, 2, 3, nil);
  Expect(tovrin_getDeviceStatus = TOVRIN_DEVICE_FAILED, 'failure recorded');
  Expect(tovrin_resetDeviceStatus = 1, 'tovrin_resetDeviceStatus returns 1');
  Expect(tovrin_getDeviceStatus = TOVRIN_DEVICE_HEALTHY, 'healthy after reset');
  Expect(tovrin_free = 1, 'tovrin_free returns 1');

  { Through the engine's typed parameters: a cast of the Pointer. }
  Expect(BASS_Init(0, 44100, 0, nil, nil), 'BASS_Init');
  tovrin_init;
  Buffer[0] := 100;
  Buffer[1] := -100;
  Buffer[2] := 20000;
  Buffer[3] := -20000;
  Stream := BASS_StreamCreate(44100, 2, $200000, Pointer(-1), nil);
  BASS_StreamPutData(Stream, @Buffer, SizeOf(Buffer));
  Expect(BASS_ChannelSetDSP(Stream, DSPPROC(tovrin_DSP_getProcAddress_boost(2)), nil, 0) <> 0,
    'the boost is registered');
  Expect(BASS_ChannelSetSync(Stream, 14, 0, SYNCPROC(tovrin_DSP_getProcAddress_deviceFail),
    nil) <> 0, 'the sync is registered');
  tovrin_DSP_setVolume(2.0);
  Expect(BASS_ChannelGetData(Stream, @Buffer, SizeOf(Buffer)) = SizeOf(Buffer), 'the engine plays');
  Expect((Buffer[0] = 200) and (Buffer[1] = -200) and (Buffer[2] = 32767) and
    (Buffer[3] = -32768), 'the engine''s buffer is scaled by 2');
  Expect(BASS_StandIn_FailDevice = 1, 'the engine reports a failure');
  Expect(tovrin_getDeviceStatus = TOVRIN_DEVICE_FAILED, 'the failure reached tovrin');
  BASS_StreamFree(Stream);
  BASS_Free;
  tovrin_free;

  if Failures = 0 then
    WriteLn('Delphi host: all checks passed');
  if Failures <> 0 then
    Halt(1);
end.
