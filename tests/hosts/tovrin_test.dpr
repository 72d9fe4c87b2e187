{ Drives the library through the Delphi unit: known answers of the arithmetic
  and the device-flag cycle, calling the callbacks' addresses as the engine
  would, and handing them to a stand-in engine whose binding takes
  procedural types. Exits non-zero on the first wrong result. }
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

{ The stand-in engine, declared as bindings often declare the engine: the
  registration functions take procedural types, and a host casts tovrin's
  Pointer to that type to pass it. }
const
{$IFDEF MSWINDOWS}
  EngineLibrary = 'tovrin_stand_in_engine.dll';
{$ELSE}
  EngineLibrary = 'libtovrin_stand_in_engine.so';
{$ENDIF}

type
  TEngineDspProc = procedure(dsp, channel: UInt32; buffer: Pointer; length: UInt32;
    user: Pointer); {$IFDEF WIN32} stdcall; {$ELSE} cdecl; {$ENDIF}
  TEngineSyncProc = procedure(sync, channel, data: UInt32; user: Pointer);
    {$IFDEF WIN32} stdcall; {$ELSE} cdecl; {$ENDIF}

function engine_set_dsp(channel: UInt32; proc: TEngineDspProc; user: Pointer): UInt32; cdecl;
  external EngineLibrary;
function engine_set_sync(channel: UInt32; proc: TEngineSyncProc; user: Pointer): UInt32; cdecl;
  external EngineLibrary;
function engine_play(buffer: Pointer; length: UInt32): Int32; cdecl; external EngineLibrary;
function engine_fail_device: Int32; cdecl; external EngineLibrary;
function engine_dsp_address: Pointer; cdecl; external EngineLibrary;
function engine_sync_address: Pointer; cdecl; external EngineLibrary;
procedure engine_remove_all; cdecl; external EngineLibrary;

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
  tovrin_init;
  engine_set_dsp(7, TEngineDspProc(tovrin_DSP_getProcAddress_boost(2)), nil);
  engine_set_sync(7, TEngineSyncProc(tovrin_DSP_getProcAddress_deviceFail), nil);
  Expect(engine_dsp_address = tovrin_DSP_getProcAddress_boost(2), 'the engine holds the boost');
  Expect(engine_sync_address = tovrin_DSP_getProcAddress_deviceFail, 'the engine holds the sync');
  tovrin_DSP_setVolume(2.0);
  Buffer[0] := 100;
  Buffer[1] := -100;
  Buffer[2] := 20000;
  Buffer[3] := -20000;
  Expect(engine_play(@Buffer, SizeOf(Buffer)) = 1, 'the engine plays');
  Expect((Buffer[0] = 200) and (Buffer[1] = -200) and (Buffer[2] = 32767) and
    (Buffer[3] = -32768), 'the engine''s buffer is scaled by 2');
  Expect(engine_fail_device = 1, 'the engine reports a failure');
  Expect(tovrin_getDeviceStatus = TOVRIN_DEVICE_FAILED, 'the failure reached tovrin');
  engine_remove_all;
  tovrin_free;

  if Failures = 0 then
    WriteLn('Delphi host: all checks passed');
  if Failures <> 0 then
    Halt(1);
end.
