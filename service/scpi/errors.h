// The SCPI error and event numbers the service queues, with their standard texts.
#pragma once

#include <string>
#include <vector>

namespace service::scpi {

enum Error : int {
  noerror = 0,
  commanderror = -100,
  invalidcharacter = -101,
  syntaxerror = -102,
  datatypeerror = -104,
  parameternotallowed = -108,
  missingparameter = -109,
  undefinedheader = -113,
  headersuffixoutofrange = -114,
  suffixnotallowed = -138,
  initignored = -213,
  settingsconflict = -221,
  dataoutofrange = -222,
  illegalparametervalue = -224,
  datastale = -230,
  dataquestionable = -231,
  hardwareerror = -240,
  hardwaremissing = -241,
  systemerror = -310,
  queueoverflow = -350,
  inputbufferoverrun = -363,
};

struct ErrorInfo {
  Error number;
  const char *text;  // the standard text, as SYSTem:ERRor? gives it before any ";" detail
  const char *when;  // when this service queues it (the README's error table)
};

// Every number above, in order.
const std::vector<ErrorInfo> &errortable();

// The standard text of a number ("Undefined header").
const char *errortext(Error number);

// The Standard Event Status Register bit that an error sets: command errors (-100 to -199)
// bit 5, execution errors (-200 to -299) bit 4, device-specific errors (-300 to -399) bit 3,
// query errors (-400 to -499) bit 2; 0 for the others (-350 included: the error it stands
// for has set its own bit).
unsigned esrbit(Error number);
// A command error (-100 to -199): the rest of its message is not run.
bool iscommanderror(Error number);

// The error as SYSTem:ERRor? answers it: -113,"Undefined header;FOO". The detail may hold
// any UTF-8 text: quotes are doubled, control characters become spaces, invalid UTF-8 becomes
// U+FFFD, and the quoted part is cut (on a character boundary) to 255 bytes.
std::string formaterror(Error number, const std::string &detail);

}  // namespace service::scpi
