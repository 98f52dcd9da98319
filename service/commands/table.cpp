// The command table of the service: every header it accepts, with the kinds of its
// parameters, its handler, and the line of the README that documents it.
#include "commands/command.h"

namespace service {

using namespace handlers;

// Ties each accepted header to its handler and documentation in one list, which commandmarkdown
// also renders in this order. An entry holds the header pattern, the parameter kinds, the handler
// and the summary. A command and its query are separate entries with separate handlers, as with
// `*ESE` and `*ESE?`. The order of the kinds is a contract with the handler, which reads its
// arguments by position: `DATA:REMove?` lists readings and then an optional wait, and remove takes
// the number from argument 0 and tests argument 1 for presence.
const std::vector<Entry> &commandtable() {
  static const std::vector<Entry> table = {
      // IEEE 488.2 common commands
      {"*IDN?", {}, identify, "`lxtixor,TITLE,0,VERSION`: the project, the interface's title, serial 0, the version"},
      {"*RST", {}, reset, "stops this connection's scan and resets its scan settings and buffer; relays are left as they are (they are shared)"},
      {"*CLS", {}, clear, "clears this connection's error queue and event registers"},
      {"*ESE", {{Kind::mask8}}, seteventenable, "sets the event status enable register"},
      {"*ESE?", {}, eventenable, "the event status enable register"},
      {"*ESR?", {}, eventstatus, "the event status register, which the query clears"},
      {"*OPC", {}, operationcomplete, "sets bit 0 of the event status register once this connection's finite scan has ended (at once without one)"},
      {"*OPC?", {}, operationcompletequery, "`1` once this connection's finite scan has ended (at once without one, or with an endless one)"},
      {"*SRE", {{Kind::mask8}}, setrequestenable, "sets the service request enable register (bit 6 is ignored)"},
      {"*SRE?", {}, requestenable, "the service request enable register"},
      {"*STB?", {}, statusbyte, "the status byte: bit 2 error queue, 3 questionable, 4 message available, 5 event summary, 6 master summary, 7 operation"},
      {"*TST?", {}, selftest, "reads both inputs: `0` when the interface works, `1` when it does not (the error queue says why)"},
      {"*WAI", {}, wait, "waits, as *OPC? does, before the next command of this connection"},
      // SYSTem
      {"SYSTem:ERRor[:NEXT]?", {}, nexterror, "the oldest error of this connection's queue, `0,\"No error\"` when it is empty"},
      {"SYSTem:ERRor:COUNt?", {}, errorcount, "the number of errors in the queue"},
      {"SYSTem:VERSion?", {}, version, "`1999.0`, the SCPI version"},
      {"SYSTem:INTerface:TITLe?", {}, interfacetitle, "the interface's title, as a string: `\"TIXOR en LPT1:\"`"},
      {"SYSTem:INTerface:DETail?", {}, interfacedetail, "the interface's detail text (its maker and date), as a string"},
      {"SYSTem:INTerface:INFOrmation?", {}, information, "the interface's texts as pairs of strings, a key then its text: `\"title\",\"TIXOR en LPT1:\",\"detail\",...,\"library\",PATH,\"input0\",NAME,\"label0\",LABEL` (inputs 0 and 1), `\"action2\"`, `\"action3\"`, `\"output0\"`, `\"outputvalue0\"`, `\"binary0\"`, `\"binaryvalue0\"` (and 1), `\"relay0\"` to `\"relay3\"`: what `tixor info` shows"},
      {"SYSTem:COMMunicate:ADDRess?", {}, addresses, "the addresses the service listens on, as strings: `\"unix:/run/tixor/tixor.sock\",\"127.0.0.1:5025\",\"http://127.0.0.1:5080/\"`"},
      // STATus
      {"STATus:QUEStionable[:EVENt]?", {}, questionableevent, "the questionable event register (bit 2: a scan fell behind its timer; bit 9: a scan's buffer overflowed), which the query clears"},
      {"STATus:QUEStionable:CONDition?", {}, questionablecondition, "the questionable condition register"},
      {"STATus:QUEStionable:ENABle", {{Kind::mask16}}, setquestionableenable, "sets the questionable enable register"},
      {"STATus:QUEStionable:ENABle?", {}, questionableenable, "the questionable enable register"},
      {"STATus:OPERation[:EVENt]?", {}, operationevent, "the operation event register (bit 4: a scan is measuring), which the query clears"},
      {"STATus:OPERation:CONDition?", {}, operationcondition, "the operation condition register"},
      {"STATus:OPERation:ENABle", {{Kind::mask16}}, setoperationenable, "sets the operation enable register"},
      {"STATus:OPERation:ENABle?", {}, operationenable, "the operation enable register"},
      {"STATus:PRESet", {}, presetstatus, "clears the questionable and operation enable registers"},
      // MEASure
      {"MEASure:VOLTage[:DC]?", {{Kind::inputs}}, measurevolts, "one conversion per channel, in the order of the list: the volts of each, comma-separated (`9.91E37` for one that failed)"},
      {"MEASure:VOLTage[:DC]:RAW?", {{Kind::inputs}}, measurecounts, "the same, as counts 0 to 1023"},
      // ROUTe: the relays 0 to 3
      {"ROUTe:CLOSe", {{Kind::relays}}, close, "switches the relays on, one after the other"},
      {"ROUTe:OPEN", {{Kind::relays}}, open, "switches the relays off"},
      {"ROUTe:CLOSe?", {{Kind::relays}}, closedquery, "`1` for each relay that is on, `0` for each that is off"},
      {"ROUTe:OPEN?", {{Kind::relays}}, openquery, "`1` for each relay that is off, `0` for each that is on"},
      {"ROUTe:OPEN:ALL", {}, openall, "switches all four relays off"},
      // The two actions of the interface
      {"PORT:RESTore", {}, restoreprinter, "\"RAZ pour impression\": writes back the data lines as the worker found them when it started, for a printer on the same port"},
      {"PORT:REINitialize", {}, reinitialise, "\"Réinitialisation\": saves the data lines again and sets the interface's initial levels"},
      // Scans
      {"CONFigure:VOLTage[:DC]", {{Kind::inputs}}, configure, "the scan list: the inputs each sweep reads, in order"},
      {"CONFigure?", {}, configuration, "`\"VOLT (@0,1)\"`, the scan list"},
      {"TRIGger[:SEQuence]:SOURce", {{Kind::source}}, setsource, "`IMMediate`: sweeps back to back; `TIMer`: a sweep every TRIGger:TIMer seconds"},
      {"TRIGger[:SEQuence]:SOURce?", {}, source, "`IMM` or `TIM`"},
      {"TRIGger[:SEQuence]:TIMer", {{Kind::seconds}}, settimer, "the interval between the starts of two sweeps, 0 to 86400 s (default 1)"},
      {"TRIGger[:SEQuence]:TIMer?", {}, timer, "the interval in seconds"},
      {"TRIGger[:SEQuence]:COUNt", {{Kind::sweeps}}, setcount, "the number of sweeps, 1 to 2147483647 or INFinity (default 1)"},
      {"TRIGger[:SEQuence]:COUNt?", {}, count, "the number of sweeps, `9.9E37` for INFinity"},
      {"INITiate[:IMMediate]", {}, initiate, "clears the buffer and starts the scan"},
      {"ABORt", {}, abort, "stops the scan; its readings stay in the buffer"},
      {"READ?", {}, read, "INITiate, then FETCh?"},
      {"FETCh?", {}, fetch, "waits for the scan to end, then every reading in the buffer (which keeps them)"},
      {"DATA:POINts?", {}, points, "the number of readings in the buffer"},
      {"DATA:REMove?", {{Kind::readings}, {Kind::wait, true}}, remove, "takes the oldest N readings out of the buffer; with WAIT, waits until there are N or the scan has ended"},
      // The service's recording, shared by every client (the web page downloads it)
      {"RECord:STARt", {{Kind::interval, true}}, startrecording, "starts recording both inputs every so many seconds (default 0.1; 0: back to back) until RECord:STOP, replacing the last recording"},
      {"RECord:STOP", {}, stoprecording, "ends the recording; its samples stay, to be downloaded"},
      {"RECord:STATe?", {}, recordingstate, "`1` while a recording runs, `0` otherwise"},
      {"RECord:POINts?", {}, recordingpoints, "the number of samples recorded"},
      {"RECord:INTerval?", {}, recordinginterval, "the interval of the last recording started, in seconds"},
      {"RECord:ERRor?", {}, recordingerror, "the recording's last problem (samples lost, sampling behind its interval), `0,\"No error\"` when none"},
  };
  // The table is a function-local static, built on the first call and destroyed only at program
  // exit, so callers may keep the reference and pointers to its entries. Nothing may be added at
  // run time, as the vector is const. When a row is changed, its handler has to follow: the mask
  // handlers cast their argument to unsigned without a range test of their own, and a handler
  // whose parameter is marked optional must test present before using the value, as startrecording
  // does. A new Kind also needs a case in syntax, or the README shows a question mark for it.
  return table;
}

}  // namespace service
