{ lxtixor: the 45 functions of liblxtixor.so for Free Pascal hosts on i386 Linux.

  The library is loaded at run time: call LoadLxtixor with its path, then call the
  procedure variables below by name. Until LoadLxtixor has returned True every one of them
  is nil. UnloadLxtixor unloads the library (the relays stay as the last call left them).

    uses lxtixor;
    var message: AnsiString;
    begin
      if not LoadLxtixor('/usr/local/lib/i386-linux-gnu/liblxtixor.so', message) then
      begin
        writeln(StdErr, message);
        halt(1);
      end;
      writeln(titre(), ': ', ead(0):0:4, ' V');
      sb(2, 1);                       // relay C on
    end.

  Calling conventions, exactly as the library expects them:
  - `pascal`: arguments pushed first to last, the callee removes them. The base functions
    with stack arguments and the whole double family.
  - `stdcall`: the std family.
  - `register`: pead, nsa and psad (EAX, EDX, ECX; nothing on the stack). psad takes its
    value by address, which is what a constref parameter passes.
  - titre and detail take no arguments; any convention calls them.
  Results: longint in EAX, PChar and PDouble in EAX, double in ST(0).

  Numbers that a function does not support answer -777 (or -777.0, or an empty text).
  Texts are ISO-8859-1 and belong to the library: never free or write them. The text of
  nea/stdnea and the values behind pead and psad are overwritten by the next call of the
  same function, so copy them if they are needed later.

  The double family converts its real arguments under the caller's x87 control word.
  Free Pascal starts with the invalid-operation exception unmasked, so a NaN or an
  infinity handed to a double function raises in the host (EInvalidOp, or run-time error
  207 without sysutils). Mask it with math.SetExceptionMask to have such a value become
  channel 0 instead. A port device failure inside a call is reported on the standard error
  stream by the library and ends the process. }
unit lxtixor;

{$mode objfpc}{$H+}

interface

uses
  dynlibs;

var
  { Analog inputs: 0 and 1 are the two converters, 2 restores the port for a printer,
    3 initialises the interface again. }
  ea: function(channel: longint): longint; pascal;
  nea: function(channel: longint): PChar; pascal;
  ead: function(channel: longint): double; pascal;
  nead: function(channel: longint): PChar; pascal;
  pead: function(channel: longint): PDouble; register;

  { The fictitious analog output 0 (reads back 2). nsa looks at the low 16 bits only. }
  sa: function(channel, value: longint): longint; pascal;
  nsa: function(channel: smallint): PChar; register;
  sad: function(channel: longint; value: double): double; pascal;
  nsad: function(channel: longint): PChar; pascal;
  rsa: function(channel: longint): longint; pascal;
  rsad: function(channel: longint): double; pascal;
  psad: function(channel: longint; constref value: double): PDouble; register;

  { Binary inputs 0 and 1 (fictitious, answer 0 and 1) and the relays 0 to 3:
    sb(relay, 1) switches a relay on, any other value off, and returns relay * 100 + value. }
  eb: function(channel: longint): longint; pascal;
  neb: function(channel: longint): PChar; pascal;
  sb: function(relay, value: longint): longint; pascal;
  nsb: function(relay: longint): PChar; pascal;
  rsb: function(relay: longint): longint; pascal;

  { Identification texts. }
  titre: function: PChar; pascal;
  detail: function: PChar; pascal;

  { The base functions under stdcall. stdnsa passes a 32-bit slot of which nsa sees the
    low 16 bits. }
  stdea: function(channel: longint): longint; stdcall;
  stdnea: function(channel: longint): PChar; stdcall;
  stdead: function(channel: longint): double; stdcall;
  stdnead: function(channel: longint): PChar; stdcall;
  stdsa: function(channel, value: longint): longint; stdcall;
  stdnsa: function(channel: longint): PChar; stdcall;
  stdsad: function(channel: longint; value: double): double; stdcall;
  stdnsad: function(channel: longint): PChar; stdcall;
  stdrsad: function(channel: longint): double; stdcall;
  stdeb: function(channel: longint): longint; stdcall;
  stdneb: function(channel: longint): PChar; stdcall;
  stdsb: function(relay, value: longint): longint; stdcall;
  stdnsb: function(relay: longint): PChar; stdcall;
  stdrsb: function(relay: longint): longint; stdcall;
  stdtitre: function: PChar; stdcall;
  stddetail: function: PChar; stdcall;

  { Every number as a real. Reals become integers under the caller's rounding control and
    keep their low 32 bits (eadouble and neadouble: their low 16 bits); eadouble gives volts. }
  eadouble: function(channel: double): double; pascal;
  neadouble: function(channel: double): PChar; pascal;
  sadouble: function(channel, value: double): double; pascal;
  nsadouble: function(channel: double): PChar; pascal;
  rsadouble: function(channel: double): double; pascal;
  ebdouble: function(channel: double): double; pascal;
  nebdouble: function(channel: double): PChar; pascal;
  sbdouble: function(relay, value: double): double; pascal;
  nsbdouble: function(relay: double): PChar; pascal;
  rsbdouble: function(relay: double): double; pascal;

{ The library that an empty path stands for, searched by the loader in its usual folders
  (LD_LIBRARY_PATH, the cache of ldconfig, the i386 library folders). }
const
  DefaultLxtixor = 'liblxtixor.so';

{ Loads the library at Path (DefaultLxtixor when Path is empty; a name without "/" is
  searched by the loader) and looks up all 45 functions. On success returns True and leaves
  Message empty. Otherwise returns False, sets Message to the reason, naming the library it
  tried (the loader's own message for a missing or unloadable library, or the name of the
  first missing function), unloads what it loaded and leaves every function nil. Loading
  runs the library's start-up, which reads and writes the port once. }
function LoadLxtixor(const Path: AnsiString; out Message: AnsiString): Boolean;

{ Unloads the library, if loaded, and sets every function back to nil. }
procedure UnloadLxtixor;

{ True between a successful LoadLxtixor and UnloadLxtixor. }
function LxtixorLoaded: Boolean;

implementation

type
  TEntry = record
    Name: PChar;
    Address: PPointer;
  end;

var
  Handle: TLibHandle = NilHandle;

const
  { The compiler checks that there are exactly 45. }
  Table: array[1..45] of TEntry = (
    (Name: 'ea'; Address: @ea),
    (Name: 'nea'; Address: @nea),
    (Name: 'ead'; Address: @ead),
    (Name: 'nead'; Address: @nead),
    (Name: 'pead'; Address: @pead),
    (Name: 'sa'; Address: @sa),
    (Name: 'nsa'; Address: @nsa),
    (Name: 'sad'; Address: @sad),
    (Name: 'nsad'; Address: @nsad),
    (Name: 'rsa'; Address: @rsa),
    (Name: 'rsad'; Address: @rsad),
    (Name: 'psad'; Address: @psad),
    (Name: 'eb'; Address: @eb),
    (Name: 'neb'; Address: @neb),
    (Name: 'sb'; Address: @sb),
    (Name: 'nsb'; Address: @nsb),
    (Name: 'rsb'; Address: @rsb),
    (Name: 'titre'; Address: @titre),
    (Name: 'detail'; Address: @detail),
    (Name: 'stdea'; Address: @stdea),
    (Name: 'stdnea'; Address: @stdnea),
    (Name: 'stdead'; Address: @stdead),
    (Name: 'stdnead'; Address: @stdnead),
    (Name: 'stdsa'; Address: @stdsa),
    (Name: 'stdnsa'; Address: @stdnsa),
    (Name: 'stdsad'; Address: @stdsad),
    (Name: 'stdnsad'; Address: @stdnsad),
    (Name: 'stdrsad'; Address: @stdrsad),
    (Name: 'stdeb'; Address: @stdeb),
    (Name: 'stdneb'; Address: @stdneb),
    (Name: 'stdsb'; Address: @stdsb),
    (Name: 'stdnsb'; Address: @stdnsb),
    (Name: 'stdrsb'; Address: @stdrsb),
    (Name: 'stdtitre'; Address: @stdtitre),
    (Name: 'stddetail'; Address: @stddetail),
    (Name: 'eadouble'; Address: @eadouble),
    (Name: 'neadouble'; Address: @neadouble),
    (Name: 'sadouble'; Address: @sadouble),
    (Name: 'nsadouble'; Address: @nsadouble),
    (Name: 'rsadouble'; Address: @rsadouble),
    (Name: 'ebdouble'; Address: @ebdouble),
    (Name: 'nebdouble'; Address: @nebdouble),
    (Name: 'sbdouble'; Address: @sbdouble),
    (Name: 'nsbdouble'; Address: @nsbdouble),
    (Name: 'rsbdouble'; Address: @rsbdouble)
  );

procedure ClearEntries;
var
  Entry: TEntry;
begin
  for Entry in Table do
    Entry.Address^ := nil;
end;

function LoadLxtixor(const Path: AnsiString; out Message: AnsiString): Boolean;
var
  Entry: TEntry;
  Tried: AnsiString;
begin
  Message := '';
  UnloadLxtixor;
  { An empty name would load the program itself: it stands for the library's own name. }
  Tried := Path;
  if Tried = '' then
    Tried := DefaultLxtixor;
  Handle := LoadLibrary(Tried);
  if Handle = NilHandle then
  begin
    Message := 'cannot load the library ' + Tried + ': ' + GetLoadErrorStr;
    Exit(False);
  end;
  for Entry in Table do
  begin
    Entry.Address^ := GetProcAddress(Handle, Entry.Name);
    if Entry.Address^ = nil then
    begin
      Message := 'the library ' + Tried + ' has no function ' + Entry.Name +
        ': it is not liblxtixor.so or a version of it with all 45 functions';
      UnloadLxtixor;
      Exit(False);
    end;
  end;
  Result := True;
end;

procedure UnloadLxtixor;
begin
  if Handle <> NilHandle then
    UnloadLibrary(Handle);
  Handle := NilHandle;
  ClearEntries;
end;

function LxtixorLoaded: Boolean;
begin
  Result := Handle <> NilHandle;
end;

end.
