{ tixorexample: a short Pascal host of liblxtixor.so. It shows the title of the interface,
  both analog inputs in volts, and switches relay A on and reads it back.

  Build it with the i386 Free Pascal compiler and the unit lxtixor.pas, installed in
  share/lxtixor/pascal under the prefix (in this tree: pascal/):

    ppc386 -Fu/usr/local/share/lxtixor/pascal -Fl/usr/local/lib/i386-linux-gnu tixorexample.pas

  Run it on the real interface (read-write access to /dev/port and CAP_SYS_RAWIO), or on the
  simulator, which takes the place of /dev/port:

    LD_PRELOAD=/usr/local/lib/i386-linux-gnu/libtixorsim.so TIXOR_SIM_CH0=512 ./tixorexample

  The texts of the library are ISO-8859-1; those printed here are plain ASCII. }
program tixorexample;

uses
  lxtixor;

var
  channel: longint;
begin
  writeln(titre);
  for channel := 0 to 1 do
    writeln(nead(channel), ': ', ead(channel):0:3, ' V');
  writeln(nsb(0), ': sb answers ', sb(0, 1), ', reads back ', rsb(0));
end.
