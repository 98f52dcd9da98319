{ tixorexample: a short Pascal host of liblxtixor.so. It shows the title of the interface,
  both analog inputs in volts, and switches relay A on and reads it back.

  Build it with an i386 Free Pascal compiler and the unit lxtixor.pas, which is installed in
  share/lxtixor/pascal under the prefix (in the source tree: pascal/):

    fpc -Fu/usr/local/share/lxtixor/pascal tixorexample.pas

  (The compiler that make setup unpacks into .cache/fpc-i386 has no configuration file: give
  it the flags of pascal/CMakeLists.txt as well. The build of the project compiles this
  example and runs it on the simulator.)

  Run it with the path of the library (by default the loader looks for liblxtixor.so in its
  usual folders), on the real interface (read-write access to /dev/port and CAP_SYS_RAWIO)
  or on the simulator, which takes the place of /dev/port:

    ./tixorexample /usr/local/lib/i386-linux-gnu/liblxtixor.so
    LD_PRELOAD=/usr/local/lib/i386-linux-gnu/libtixorsim.so TIXOR_SIM_CH0=512 ./tixorexample

  The texts of the library are ISO-8859-1; those printed here are plain ASCII. }
program tixorexample;

{$mode objfpc}{$H+}

uses
  lxtixor;

var
  libraryfile, message: AnsiString;
  channel, answer: longint;
begin
  libraryfile := 'liblxtixor.so';
  if ParamCount >= 1 then
    libraryfile := ParamStr(1);
  if not LoadLxtixor(libraryfile, message) then
  begin
    writeln(StdErr, 'tixorexample: ', message);
    halt(1);
  end;

  writeln(titre());
  for channel := 0 to 1 do
    writeln(nead(channel), ': ', ead(channel):0:3, ' V');
  answer := sb(0, 1);
  writeln(nsb(0), ': sb answers ', answer, ', reads back ', rsb(0));
  UnloadLxtixor;
end.
