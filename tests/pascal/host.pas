{ A Free Pascal host that calls every function of liblxtixor.so through the lxtixor unit and
  prints what it gets, for comparison with host.expected. Run it against the simulator:

    LD_PRELOAD=libtixorsim.so TIXOR_SIM_DATA=0x4C TIXOR_SIM_CH0=683 TIXOR_SIM_CH1=341 \
      host LIBRARY [all | unmasked]

  all       (default) every export under Free Pascal's own x87 control word, then a NaN
            channel with the invalid operation masked, then the other rounding controls.
  unmasked  a NaN channel handed to ebdouble under Free Pascal's control word, which
            unmasks the invalid operation: the host's own floating-point error follows. }
program host;

{$mode objfpc}{$H+}
{$asmmode intel}

uses
  lxtixor, math;

function IntToStr(Value: LongInt): AnsiString;
begin
  Str(Value, Result);
end;

{ A text as a Pascal literal: printable ASCII as it is, every other byte as #nnn. }
function Quoted(Text: PChar): AnsiString;
var
  Inside: Boolean;
begin
  if Text = nil then
    Exit('nil');
  Result := '';
  Inside := False;
  while Text^ <> #0 do
  begin
    if (Text^ >= ' ') and (Text^ <= '~') and (Text^ <> '''') then
    begin
      if not Inside then
        Result := Result + '''';
      Inside := True;
      Result := Result + Text^;
    end
    else
    begin
      if Inside then
        Result := Result + '''';
      Inside := False;
      Result := Result + '#' + IntToStr(Ord(Text^));
    end;
    Inc(Text);
  end;
  if Inside then
    Result := Result + ''''
  else if Result = '' then
    Result := '''''';
end;

function Decimal(Value: Double): AnsiString;
begin
  Str(Value: 0: 10, Result);
end;

procedure Show(const Call: AnsiString; Value: LongInt); overload;
begin
  writeln(Call, ' = ', Value);
end;

procedure Show(const Call: AnsiString; Value: Double); overload;
begin
  writeln(Call, ' = ', Decimal(Value));
end;

procedure Show(const Call: AnsiString; Text: PChar); overload;
begin
  writeln(Call, ' = ', Quoted(Text));
end;

procedure Show(const Call: AnsiString; Same: Boolean); overload;
begin
  writeln(Call, ': ', Same);
end;

procedure ControlWord(const When: AnsiString);
begin
  writeln('x87 control word ', When, ': $', HexStr(Get8087CW, 4));
end;

procedure AnalogInputs;
var
  Buffer: PChar;
  Stored: PDouble;
begin
  Show('ea(0)', ea(0));
  Show('ea(1)', ea(1));
  Show('ea(-1)', ea(-1));
  Buffer := nea(0);
  Show('nea(0)', Buffer);
  Show('nea(1)', nea(1));
  Show('nea(1) reuses the buffer of nea(0)', nea(1) = Buffer);
  Show('nea(7)', nea(7));
  Show('ead(0)', ead(0));
  Show('ead(1)', ead(1));
  Show('ead(2)', ead(2));
  Show('ead(3)', ead(3));
  Show('ead(9)', ead(9));
  Show('nead(0)', nead(0));
  Show('nead(1)', nead(1));
  Show('nead(2)', nead(2));
  Show('nead(3)', nead(3));
  Show('nead(7)', nead(7));
  Stored := pead(1);
  Show('pead(1)^', Stored^);
  Show('pead(9)^', pead(9)^);
  Show('pead(9) is the store of pead(1)', pead(9) = Stored);
end;

procedure AnalogOutputs;
var
  Value: Double;
begin
  Show('sa(0, 100)', sa(0, 100));
  Show('nsa(0)', nsa(0));
  Show('nsa(1)', nsa(1));
  Show('sad(0, 3.5)', sad(0, 3.5));
  Show('sad(7, -1.0)', sad(7, -1.0));
  Show('nsad(0)', nsad(0));
  Show('nsad(65536)', nsad(65536));
  Show('rsa(0)', rsa(0));
  Show('rsa(1)', rsa(1));
  Show('rsad(0)', rsad(0));
  Show('rsad(-1)', rsad(-1));
  Value := 1.5;
  Show('psad(3, 1.5)^', psad(3, Value)^);
  writeln('psad left its value at ', Decimal(Value));
end;

procedure Binary;
var
  Relay: LongInt;
begin
  Show('eb(0)', eb(0));
  Show('eb(1)', eb(1));
  Show('eb(2)', eb(2));
  Show('neb(0)', neb(0));
  Show('neb(1)', neb(1));
  Show('neb(2)', neb(2));
  Show('sb(2, 1)', sb(2, 1));
  Show('sb(0, 1)', sb(0, 1));
  Show('sb(1, 5)', sb(1, 5));
  Show('sb(4, 1)', sb(4, 1));
  Show('sb(3, 2147483647)', sb(3, 2147483647));
  for Relay := -1 to 4 do
  begin
    Show('rsb(' + IntToStr(Relay) + ')', rsb(Relay));
    Show('nsb(' + IntToStr(Relay) + ')', nsb(Relay));
  end;
end;

procedure Identification;
begin
  Show('titre', titre());
  Show('detail', detail());
end;

procedure StandardVariants;
begin
  Show('stdea(0)', stdea(0));
  Show('stdea(2)', stdea(2));
  Show('stdnea(0)', stdnea(0));
  Show('stdnea(0) is the buffer of nea', stdnea(0) = nea(1));
  Show('stdead(1)', stdead(1));
  Show('stdnead(1)', stdnead(1));
  Show('stdsa(0, 100)', stdsa(0, 100));
  Show('stdnsa(0)', stdnsa(0));
  Show('stdnsa(65536)', stdnsa(65536));
  Show('stdnsa(1)', stdnsa(1));
  Show('stdsad(0, 1.5)', stdsad(0, 1.5));
  Show('stdnsad(0)', stdnsad(0));
  Show('stdnsad(65536)', stdnsad(65536));
  Show('stdrsad(0)', stdrsad(0));
  Show('stdrsad(1)', stdrsad(1));
  Show('stdeb(1)', stdeb(1));
  Show('stdneb(0)', stdneb(0));
  Show('stdsb(3, 1)', stdsb(3, 1));
  Show('stdsb(-1, 1)', stdsb(-1, 1));
  Show('stdnsb(3)', stdnsb(3));
  Show('stdrsb(3)', stdrsb(3));
  Show('stdrsb(4)', stdrsb(4));
  Show('stdtitre', stdtitre());
  Show('stdtitre is the text of titre', stdtitre() = titre());
  Show('stddetail is the text of detail', stddetail() = detail());
end;

procedure RealVariants;
begin
  Show('eadouble(0.5)', eadouble(0.5));
  Show('eadouble(65537.0)', eadouble(65537.0));
  Show('eadouble(1.5)', eadouble(1.5));
  Show('neadouble(-1.0)', neadouble(-1.0));
  Show('neadouble(65536.0)', neadouble(65536.0));
  Show('neadouble(2.5) is the text of nead(2)', neadouble(2.5) = nead(2));
  Show('sadouble(0.0, 1.5)', sadouble(0.0, 1.5));
  Show('nsadouble(0.0)', nsadouble(0.0));
  Show('nsadouble(65536.0)', nsadouble(65536.0));
  Show('rsadouble(0.5)', rsadouble(0.5));
  Show('rsadouble(1.5)', rsadouble(1.5));
  Show('ebdouble(4294967297.0)', ebdouble(4294967297.0));
  Show('ebdouble(65537.0)', ebdouble(65537.0));
  Show('nebdouble(1.0)', nebdouble(1.0));
  Show('sbdouble(2.5, 1.0)', sbdouble(2.5, 1.0));
  Show('sbdouble(3.5, 1.0)', sbdouble(3.5, 1.0));
  Show('sbdouble(1.0, 0.0)', sbdouble(1.0, 0.0));
  Show('nsbdouble(2.0)', nsbdouble(2.0));
  Show('rsbdouble(2.0)', rsbdouble(2.0));
  Show('rsbdouble(1.0)', rsbdouble(1.0));
  Show('rsbdouble(4.0)', rsbdouble(4.0));
end;

{ With the invalid operation masked, a NaN or an infinity becomes channel 0. }
procedure MaskedInvalidOperation;
var
  Previous: TFPUExceptionMask;
begin
  Previous := SetExceptionMask([exInvalidOp, exDenormalized, exZeroDivide, exOverflow,
    exUnderflow, exPrecision]);
  ControlWord('masked');
  Show('rsadouble(NaN)', rsadouble(NaN));
  Show('nsadouble(NaN)', nsadouble(NaN));
  Show('ebdouble(Infinity)', ebdouble(Infinity));
  Show('eadouble(-Infinity)', eadouble(-Infinity));
  SetExceptionMask(Previous);
end;

{ The conversion follows the host's rounding control. }
procedure RoundingControl;
const
  Names: array[TFPURoundingMode] of AnsiString = ('nearest', 'down', 'up', 'truncate');
var
  Mode, Previous: TFPURoundingMode;
begin
  for Mode in TFPURoundingMode do
  begin
    Previous := SetRoundMode(Mode);
    Show('rounding ' + Names[Mode] + ': sbdouble(2.0, 1.5)', sbdouble(2.0, 1.5));
    Show('rounding ' + Names[Mode] + ': sbdouble(2.0, -0.5)', sbdouble(2.0, -0.5));
    SetRoundMode(Previous);
  end;
end;

{ The caller's ESP, as it was before the call of this function. }
function StackPointer: PtrUInt; assembler; nostackframe;
asm
  lea eax, [esp + 4]
end;

procedure Balanced(const Call: AnsiString; Before, After: PtrUInt);
begin
  Show(Call + ' leaves ESP as it was', Before = After);
end;

{ ESP around a call of each convention and argument size: the library must remove exactly
  what this compiler pushed for a pascal or stdcall declaration, and nothing for register
  ones, or ESP differs after the statement. }
procedure StackBalance;
var
  Before, After: PtrUInt;
  Value: Double;
begin
  Value := 0.25;
  Before := StackPointer; ea(0); After := StackPointer; Balanced('ea', Before, After);
  Before := StackPointer; sb(1, 1); After := StackPointer; Balanced('sb', Before, After);
  Before := StackPointer; sad(0, 1.5); After := StackPointer; Balanced('sad', Before, After);
  Before := StackPointer; pead(9); After := StackPointer; Balanced('pead', Before, After);
  Before := StackPointer; nsa(0); After := StackPointer; Balanced('nsa', Before, After);
  Before := StackPointer; psad(0, Value); After := StackPointer; Balanced('psad', Before, After);
  Before := StackPointer; titre(); After := StackPointer; Balanced('titre', Before, After);
  Before := StackPointer; stdsb(1, 0); After := StackPointer; Balanced('stdsb', Before, After);
  Before := StackPointer; stdsad(0, 1.5); After := StackPointer; Balanced('stdsad', Before, After);
  Before := StackPointer; stdtitre(); After := StackPointer; Balanced('stdtitre', Before, After);
  Before := StackPointer; eadouble(9.0); After := StackPointer; Balanced('eadouble', Before, After);
  Before := StackPointer; sadouble(0.0, 1.5); After := StackPointer; Balanced('sadouble', Before, After);
  Before := StackPointer; sbdouble(1.0, 1.0); After := StackPointer; Balanced('sbdouble', Before, After);
end;

procedure UnmaskedInvalidOperation;
begin
  ControlWord('at start');
  writeln('ebdouble(NaN) with the invalid operation unmasked');
  Flush(Output);
  Show('ebdouble(NaN) returned', ebdouble(NaN));
end;

var
  Message: AnsiString;
begin
  if (ParamCount < 1) or (ParamCount > 2) then
  begin
    writeln(StdErr, 'usage: host LIBRARY [all | unmasked]');
    Halt(2);
  end;
  if not LoadLxtixor(ParamStr(1), Message) then
  begin
    writeln(StdErr, Message);
    Halt(1);
  end;
  if ParamStr(2) = 'unmasked' then
    UnmaskedInvalidOperation
  else
  begin
    ControlWord('at start');
    AnalogInputs;
    AnalogOutputs;
    Binary;
    Identification;
    StandardVariants;
    RealVariants;
    StackBalance;
    ControlWord('after every export');
    MaskedInvalidOperation;
    RoundingControl;
    ControlWord('at the end');
  end;
  UnloadLxtixor;
end.
