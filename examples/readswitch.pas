{ readswitch.pas: the same host in Free Pascal, with the unit lxtixor.pas, which loads the
  library at run time. It prints the interface's title and both analog inputs in volts, then
  switches relay A on and reads it back:

    TIXOR en LPT1:
    E. analogique 0: 2.500 V
    E. analogique 1: 1.250 V
    relais A switched on, reads back 1

  Build it with an i386 Free Pascal compiler and the unit, which is installed as source in
  share/lxtixor/pascal under the prefix; -FU gives the compiler a folder of your own for the
  compiled unit, which it would otherwise write beside the installed source:

    fpc -Fu/usr/local/share/lxtixor/pascal -FU$HOME/lxtixor-units readswitch.pas

  The compiler that 'make setup' unpacks is called through the build's wrapper instead, with
  the same options (README.md, "Building a host"): build/fpc-i386 -Fu... readswitch.pas.

  Run it with the path of the library, or none for liblxtixor.so from the loader's folders:

    ./readswitch /usr/local/lib/i386-linux-gnu/liblxtixor.so
    LD_PRELOAD=libtixorsim.so TIXOR_SIM_CH0=512 TIXOR_SIM_CH1=256 ./readswitch

  A failing port device is reported by the library on the standard error stream and ends
  the process. The texts of the library are ISO-8859-1; these are plain ASCII. }
program readswitch;

{$mode objfpc}{$H+}

uses
  lxtixor;

var
  message: AnsiString;
  input: longint;
begin
  if not LoadLxtixor(ParamStr(1), message) then
  begin
    writeln(StdErr, 'readswitch: ', message);
    halt(1);
  end;
  writeln(titre());
  for input := 0 to 1 do
    writeln(nead(input), ': ', ead(input):0:3, ' V');
  { sb answers relay * 100 + value: 1 for relay 0 switched on. }
  if sb(0, 1) <> 1 then
  begin
    writeln(StdErr, 'readswitch: relay A was not switched');
    halt(1);
  end;
  writeln(nsb(0), ' switched on, reads back ', rsb(0));
  UnloadLxtixor;
end.
