{ BASS declared in Delphi: right declarations, and wrong ones of each kind,
  each marked on the line that the check must report (with -WIN32 where only
  the convention on 32-bit Windows is wrong). }
program wrong;

const
  BASS_SAMPLE_FLOAT = 256;
  BASS_CONFIG_FLOATDSP = 25; { DIFFERS }
  BASS_STREAMPROC_END = $80000000;
  STREAMPROC_PUSH = Pointer(-1);

type
  BASS_CHANNELINFO = packed record { DIFFERS: 36 bytes }
    freq, chans, flags, ctype, origres, plugin, sample: UInt32;
    filename: PAnsiChar; { DIFFERS: at offset 28 }
  end;
  DSPPROC = procedure(handle, channel: UInt32; buffer: Pointer; length: UInt32; user: Pointer); cdecl; { DIFFERS-WIN32 }
  SYNCPROC = procedure(handle, channel, data: UInt32; user: Pointer);
    {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF}

function BASS_Init(device: Int32; freq, flags: UInt32; win, dsguid: Pointer): LongBool;
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external 'bass';
function BASS_ChannelGetInfo(handle: UInt32; info: BASS_CHANNELINFO): LongBool; { DIFFERS }
  {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external 'bass';
function BASS_ChannelSetSync(handle, type_: UInt32; param: UInt64; proc: SYNCPROC;
  user: Pointer): UInt32; {$IFDEF MSWINDOWS} stdcall; {$ELSE} cdecl; {$ENDIF} external 'bass';
function BASS_GetConfig(option: UInt32): UInt32; external 'bass'; { DIFFERS-WIN32: register }

begin
end.
