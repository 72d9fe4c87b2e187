{ Declarations of tovrin for Delphi and Free Pascal (in Delphi mode) that load
  the library at run time, for hosts that must start without it or choose
  its file themselves. The same names as the unit Tovrin, as procedural
  variables: call LoadTovrin first, and UnloadTovrin only after the engine
  can no longer call a callback (remove the DSP and the sync, free the
  channel, call tovrin_free).

  Under Free Pascal the dynlibs unit loads it (dlopen, LoadLibrary); under
  Delphi the Windows API. The exports are cdecl on every platform; the
  callbacks' addresses go to the engine's registration functions unchanged.
  The constants and the procedural types come from tovrin.inc, shared with
  the unit Tovrin; keep it beside this file. }
unit TovrinDynamic;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}

interface

{$DEFINE TOVRIN_LOAD_AT_RUN_TIME}
{$I tovrin.inc}

var
  tovrin_DSP_setVolume: function(gain: Single): Int32; cdecl;
  tovrin_DSP_getProcAddress_boost: function(channels: Int32): Pointer; cdecl;
  tovrin_init: function: Int32; cdecl;
  tovrin_free: function: Int32; cdecl;
  tovrin_getDeviceStatus: function: Int32; cdecl;
  tovrin_resetDeviceStatus: function: Int32; cdecl;
  tovrin_DSP_getProcAddress_deviceFail: function: Pointer; cdecl;

{ Loads the library (by default TovrinLibrary, found as the system finds
  libraries; best a full path) and looks up the seven exports. Returns an
  empty string on success, else what went wrong; nothing stays loaded then. }
function LoadTovrin(const Path: string = TovrinLibrary): string;
procedure UnloadTovrin;

implementation

uses
{$IFDEF FPC}
  dynlibs;
{$ELSE}
  Windows, SysUtils;
{$ENDIF}

var
  Handle: {$IFDEF FPC} TLibHandle {$ELSE} HMODULE {$ENDIF} = 0;

function LoadTovrin(const Path: string): string;
var
  Missing: string;

  function LookUp(const Name: string): Pointer;
  begin
{$IFDEF FPC}
    Result := GetProcedureAddress(Handle, Name);
{$ELSE}
    Result := GetProcAddress(Handle, PChar(Name));
{$ENDIF}
    if (Result = nil) and (Missing = '') then
      Missing := Name;
  end;

begin
  Result := '';
  Missing := '';
  UnloadTovrin;
{$IFDEF FPC}
  Handle := LoadLibrary(Path);
{$ELSE}
  Handle := LoadLibrary(PChar(Path));
{$ENDIF}
  if Handle = 0 then
  begin
{$IFDEF FPC}
    Result := 'cannot load ' + Path + ': ' + GetLoadErrorStr;
{$ELSE}
    Result := 'cannot load ' + Path + ': ' + SysErrorMessage(GetLastError);
{$ENDIF}
    Exit;
  end;
  @tovrin_DSP_setVolume := LookUp('tovrin_DSP_setVolume');
  @tovrin_DSP_getProcAddress_boost := LookUp('tovrin_DSP_getProcAddress_boost');
  @tovrin_init := LookUp('tovrin_init');
  @tovrin_free := LookUp('tovrin_free');
  @tovrin_getDeviceStatus := LookUp('tovrin_getDeviceStatus');
  @tovrin_resetDeviceStatus := LookUp('tovrin_resetDeviceStatus');
  @tovrin_DSP_getProcAddress_deviceFail := LookUp('tovrin_DSP_getProcAddress_deviceFail');
  if Missing <> '' then
  begin
    Result := Path + ' has no export ' + Missing;
    UnloadTovrin;
  end;
end;

procedure UnloadTovrin;
begin
  if Handle <> 0 then
{$IFDEF FPC}
    UnloadLibrary(Handle);
{$ELSE}
    FreeLibrary(Handle);
{$ENDIF}
  Handle := 0;
end;

end.
