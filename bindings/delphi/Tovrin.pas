{ Declarations of tovrin for Delphi and Free Pascal (in Delphi mode).

  The exports are cdecl on every platform. The callbacks use the engine's
  convention, stdcall on 32-bit Windows and the only one elsewhere; the
  getters return their addresses as untyped Pointers, to hand to the
  engine's registration functions unchanged; where a binding declares such a
  parameter with a procedural type, cast the Pointer to it. The constants
  and the procedural types come from tovrin.inc, which TovrinDynamic
  shares; keep it beside this file.
  Linked statically like this, the library stays loaded for the life of the
  process; a host that loads it with LoadLibrary must not free it while a
  callback is registered.

  Poll tovrin_getDeviceStatus from the host's own thread; on a failure call
  tovrin_resetDeviceStatus first, then react, so that a failure reported
  while the host reacts stays recorded for the next poll. Remove the DSP and
  the sync and stop the channel before tovrin_free. The gain and the flag
  are one per loaded library file, shared by every channel and component. }
unit Tovrin;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}

interface

{$I tovrin.inc}

function tovrin_DSP_setVolume(gain: Single): Int32; cdecl; external TovrinLibrary;
function tovrin_DSP_getProcAddress_boost(channels: Int32): Pointer; cdecl;
  external TovrinLibrary;
function tovrin_init: Int32; cdecl; external TovrinLibrary;
function tovrin_free: Int32; cdecl; external TovrinLibrary;
function tovrin_getDeviceStatus: Int32; cdecl; external TovrinLibrary;
function tovrin_resetDeviceStatus: Int32; cdecl; external TovrinLibrary;
function tovrin_DSP_getProcAddress_deviceFail: Pointer; cdecl; external TovrinLibrary;

implementation

end.
