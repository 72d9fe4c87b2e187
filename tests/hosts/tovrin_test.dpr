{ Drives the library through the Delphi unit: known answers of the arithmetic
  and the device-flag cycle, calling the callbacks' addresses as the engine
  would. Exits non-zero on the first wrong result. }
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

  if Failures = 0 then
    WriteLn('Delphi host: all checks passed');
  if Failures <> 0 then
    Halt(1);
end.
