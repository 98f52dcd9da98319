// All 45 exports of a loaded library, each through its pointer type of exporttypes.h.
#pragma once

#include "exporttypes.h"
#include "host.h"

namespace testhost {

// Looks every export up once, at construction, so that tests call plain members. Each member's
// type carries the calling convention, and the call site writes its arguments in the order of that
// type: last argument first for the left-to-right functions. The members are bare addresses and do
// not keep the library loaded, so the Library given to the constructor must outlive every call
// through them.
struct Exports {
  // A missing name records a test failure and leaves its member null, and the lookups go on, so
  // one run reports all the absent exports. The type named in each lookup is a plain cast: nothing
  // checks it against the function found.
  explicit Exports(const testhost::Library &l)
      : ea(l.function<IntOf>("ea")), nea(l.function<TextOf>("nea")), ead(l.function<RealOf>("ead")),
        nead(l.function<TextOf>("nead")), pead(l.function<StoreOf>("pead")), sa(l.function<IntOfTwo>("sa")),
        nsa(l.function<TextOfRegister>("nsa")), sad(l.function<RealOfIntReal>("sad")),
        nsad(l.function<TextOf>("nsad")), rsa(l.function<IntOf>("rsa")), rsad(l.function<RealOf>("rsad")),
        psad(l.function<StoreOfAddress>("psad")), eb(l.function<IntOf>("eb")), neb(l.function<TextOf>("neb")),
        sb(l.function<IntOfTwo>("sb")), nsb(l.function<TextOf>("nsb")), rsb(l.function<IntOf>("rsb")),
        titre(l.function<TextOfNothing>("titre")), detail(l.function<TextOfNothing>("detail")),
        stdea(l.function<IntOf>("stdea")), stdnea(l.function<TextOf>("stdnea")),
        stdead(l.function<RealOf>("stdead")), stdnead(l.function<TextOf>("stdnead")),
        stdsa(l.function<IntOfTwoStd>("stdsa")), stdnsa(l.function<TextOf>("stdnsa")),
        stdsad(l.function<RealOfIntRealStd>("stdsad")), stdnsad(l.function<TextOf>("stdnsad")),
        stdrsad(l.function<RealOf>("stdrsad")), stdeb(l.function<IntOf>("stdeb")),
        stdneb(l.function<TextOf>("stdneb")), stdsb(l.function<IntOfTwoStd>("stdsb")),
        stdnsb(l.function<TextOf>("stdnsb")), stdrsb(l.function<IntOf>("stdrsb")),
        stdtitre(l.function<TextOfNothing>("stdtitre")), stddetail(l.function<TextOfNothing>("stddetail")),
        eadouble(l.function<RealOfReal>("eadouble")), neadouble(l.function<TextOfReal>("neadouble")),
        sadouble(l.function<RealOfTwoReals>("sadouble")), nsadouble(l.function<TextOfReal>("nsadouble")),
        rsadouble(l.function<RealOfReal>("rsadouble")), ebdouble(l.function<RealOfReal>("ebdouble")),
        nebdouble(l.function<TextOfReal>("nebdouble")), sbdouble(l.function<RealOfTwoReals>("sbdouble")),
        nsbdouble(l.function<TextOfReal>("nsbdouble")), rsbdouble(l.function<RealOfReal>("rsbdouble")) {}

  IntOf ea;
  TextOf nea;
  RealOf ead;
  TextOf nead;
  StoreOf pead;
  // Reversed: sa(5, 1) passes channel 1 and value 5.
  IntOfTwo sa;
  // Takes its integer in EAX, unlike nsad and stdnsa, which take theirs on the stack.
  TextOfRegister nsa;
  RealOfIntReal sad;
  TextOf nsad;
  IntOf rsa;
  RealOf rsad;
  StoreOfAddress psad;
  IntOf eb;
  TextOf neb;
  IntOfTwo sb;
  TextOf nsb;
  IntOf rsb;
  TextOfNothing titre;
  TextOfNothing detail;
  IntOf stdea;
  TextOf stdnea;
  RealOf stdead;
  TextOf stdnead;
  // Channel first: stdsa(1, 5) passes the same arguments as sa(5, 1).
  IntOfTwoStd stdsa;
  TextOf stdnsa;
  RealOfIntRealStd stdsad;
  TextOf stdnsad;
  RealOf stdrsad;
  IntOf stdeb;
  TextOf stdneb;
  IntOfTwoStd stdsb;
  TextOf stdnsb;
  IntOf stdrsb;
  TextOfNothing stdtitre;
  TextOfNothing stddetail;
  RealOfReal eadouble;
  TextOfReal neadouble;
  // Reversed like sa, but both arguments are doubles, so the compiler accepts them swapped.
  RealOfTwoReals sadouble;
  TextOfReal nsadouble;
  RealOfReal rsadouble;
  RealOfReal ebdouble;
  TextOfReal nebdouble;
  RealOfTwoReals sbdouble;
  TextOfReal nsbdouble;
  RealOfReal rsbdouble;
};

}  // namespace testhost
